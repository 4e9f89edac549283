// The file copy on either host: a missing source leaves the target alone.
#include <gtest/gtest.h>

#include "boardlib/textio.h"
#include "tests/support/copy_file_fixture.h"
#include "tests/support/scratch.h"

TEST_F(CopyFile, AMissingSourceCreatesNoTarget) {
  CountedPauses pauses;
  copy_file(source.c_str(), target.c_str());
  EXPECT_FALSE(file_exists(target));
  EXPECT_EQ(CountedPauses::count, 0);

  write_file(target, bytes_of("kept"));
  copy_file(source.c_str(), target.c_str());
  EXPECT_EQ(read_file(target), bytes_of("kept"));
}
