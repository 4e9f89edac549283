// Refusals that other tests show on a real host only as a user who is not
// root, or on a small file system that only root can mount, shown here on any
// host through the host call table: the host refuses the opens for writing,
// or says how little room is free, and the run refuses before its first
// change, with the message it gives on a real host.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>

#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/converter_runs.h"
#include "tests/support/host_faults.h"

namespace fs = std::filesystem;

namespace {

// Every open of file (every file, when empty) that writes, or that creates
// (create), is refused as a file the user may not write.
void refuse_writing(const std::string& file, bool create) {
  if (create) {
    HostFaults::arm({.call = HostCall::OPEN, .times = HostFault::EVERY, .error = EACCES, .file = file,
                     .open_flags = O_CREAT});
    return;
  }
  for (int flags : {O_WRONLY, O_RDWR})
    HostFaults::arm(
        {.call = HostCall::OPEN, .times = HostFault::EVERY, .error = EACCES, .file = file, .open_flags = flags});
}

}  // namespace

TEST(ForeseenOnAnyHost, FilesTheRunCouldNotWriteAndADiskWithoutRoomAreRefusedFirst) {
  struct Case {
    const char* what;
    std::function<void(ConversionFixture*)> shape;
    std::function<void(const std::string& orv)> remove;
    std::function<void()> host;
    const char* message;
  };
  const Case cases[] = {
      {"ALIAS.IDX read-only on a board with aliases disabled",
       [](ConversionFixture* f) { f->board.aliases_enabled = false; }, nullptr,
       [] { refuse_writing("ALIAS.IDX", false); }, "Unable to open: ALIAS.IDX"},
      {"USERS.IDX missing in a MWORK that takes no new file", [](ConversionFixture* f) { f->board.users = {}; },
       [](const std::string& orv) {
         fs::remove(orv + "/MWORK/USERS.IDX");
         fs::remove(orv + "/MWORK/ALIAS.IDX");
       },
       [] { refuse_writing("", true); }, "Unable to open: BRELMOXA.JNL"},
      {"a disk with 4 KiB free", [](ConversionFixture*) {}, nullptr, [] { HostFaults::free_space(4096); },
       "Not enough disk space: MWORK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionFixture fixture = two_users_and_three_to_convert();
    c.shape(&fixture);
    ScratchDir sf, orv;
    lay_out_fixture(fixture, sf.path, orv.path);
    if (c.remove) c.remove(orv.path);
    age_files(orv.path);
    std::map<std::string, FileState> before = file_states(orv.path);

    ChildRun r = run_converter_in_child({sf.path, orv.path}, [&c] {
      HostFaults::install();
      c.host();
    });

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, BANNER + c.message);
    EXPECT_EQ(file_states(orv.path), before);
  }
}
