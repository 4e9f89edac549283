// An index save that must never report a half-written index as done, on a
// disk that fills up part way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "boardlib/dataset.h"
#include "converter/index_build.h"
#include "platform/posix_calls.h"
#include "tests/support/board_builder.h"
#include "tests/support/host_call_recorder.h"
#include "tests/support/index_build_fixture.h"

namespace {

size_t write_budget = 0;

// A disk that takes write_budget more bytes and then reports itself full.
ssize_t budgeted_pwrite(int fd, const void* buffer, size_t length, off_t offset) {
  if (write_budget == 0) {
    errno = ENOSPC;
    return -1;
  }
  size_t put = std::min(length, write_budget);
  ssize_t done = host_calls_default.pwrite(fd, buffer, put, offset);
  if (done > 0) write_budget -= static_cast<size_t>(done);
  return done;
}

}  // namespace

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
  for (const char* file : {"USERS.IDX", "ALIAS.IDX"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(file) + ": " + c.name);
      Bytes table(c.entries * 6, 0x3C);
      std::string tail = std::string("\\MWORK\\") + file;
      std::string write_failure = std::string("Disk write error: ") + file;
      HostCallRecorder recorder;
      host_calls.pwrite = budgeted_pwrite;
      write_budget = c.budget;
      try {
        save_index(tail.c_str(), table.data(), c.entries, "Unable to open", write_failure.c_str());
        ADD_FAILURE() << "reported as saved";
      } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()), write_failure);
      }
    }
  }
}
