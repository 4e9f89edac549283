// An index save that must never report a half-written index as done, on a
// disk that fills up part way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "boardlib/dataset.h"
#include "converter/index_build.h"
#include "tests/support/board_builder.h"
#include "tests/support/host_faults.h"
#include "tests/support/index_build_fixture.h"

// Whether the failure shows in the write itself or only when the stream's
// buffer goes out at the close, an index that did not reach the disk whole is
// a fatal error.
TEST_F(IndexBuild, SaveReportsAnIndexThatWasNotWrittenWhole) {
  struct Case {
    const char* name;
    size_t entries;
    size_t budget;
  };
  const Case cases[] = {
      {"a small index, failing at the close", 10, 0},
      {"a small index, cut short at the close", 10, 30},
      {"an index larger than the stream's buffer, failing at once", 5000, 0},
      {"an index larger than the stream's buffer, cut short", 5000, 12000},
  };
  open_board(BoardSetup{});
  for (BoardFileId index : {FILE_USERS_IDX, FILE_ALIAS_IDX}) {
    const char* file = board_file(index).name;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(file) + ": " + c.name);
      Bytes table(c.entries * 6, 0x3C);
      std::string write_failure = std::string("Disk write error: ") + file;
      HostFaults faults;
      HostFaults::disk_budget(c.budget);
      try {
        save_index_file(index, table.data(), c.entries);
        ADD_FAILURE() << "reported as saved";
      } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()), write_failure);
      }
    }
  }
}
