// Shared-file access on either host: the opener does not wait for a file
// that is missing.
#include <gtest/gtest.h>

#include <cerrno>

#include "boardlib/share.h"
#include "tests/support/scratch.h"
#include "tests/support/share_fixture.h"

// ---------------------------------------------------------------- share_open

TEST(ShareOpen, MissingFileAnswersAtOnce) {
  start_shared();
  CountedPauses pauses;
  ScratchDir dir;
  for (const char* tail : {"\\NOFILE.DAT", "\\MWORK\\USERS.DAT"}) {
    errno = 0;
    EXPECT_EQ(share_open((dir.path + tail).c_str(), "r+b", SHARE_DENY_NONE), nullptr) << tail;
    EXPECT_EQ(errno, ENOENT) << tail;
  }
  EXPECT_EQ(CountedPauses::count, 0);
}
