// A file's messages and the line beside them name it as its row does: a
// length that cannot be read is told of the file counted, for each file the
// open counts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "boardlib/dataset.h"
#include "boardlib/fatal.h"
#include "platform/platform.h"
#include "tests/support/board_builder.h"
#include "tests/support/dataset_fixture.h"
#include "tests/support/host_faults.h"

TEST(FileTable, ALengthThatCannotBeReadIsToldOfTheFileCounted) {
  // The open's own look at each file passes; the count's fails.
  for (const char* file : {"MCONF.DAT", "FAREA.DAT", "USERS.DAT"}) {
    SCOPED_TRACE(file);
    reset_board_for_test();
    ScratchDir dir;
    build_board(dir.path, three_users(true));
    set_board_directory(dir.path);
    HostFaults faults;
    HostFaults::fail_on(file, HostCall::FSTAT, 2, EIO, HostFault::EVERY);
    EXPECT_EQ(open_message(), std::string("Disk read error: ") + file);
    EXPECT_EQ(fatal_detail(), std::string(file) + ": its length cannot be read: " + host_reason(EIO));
  }
}
