// Refusals that other tests show on a real host only as a user who is not
// root, or on a small file system that only root can mount, shown here on any
// host through the host call table: the host refuses the opens for writing,
// or says how little room is free, and the run refuses before its first
// change, with the message it gives on a real host; the preview, which only
// asks the host, foresees each with the line it prints on a real host.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>

#include "boardcheck/preview.h"
#include "boardlib/dataset.h"
#include "tests/support/child_run.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/converter_runs.h"
#include "tests/support/forked_child.h"
#include "tests/support/host_faults.h"
#include "tests/support/report_lines.h"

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

// The host says the file (or folder) may not be written, as it says to a
// program that is not root.
void refuse_write_check(const std::string& file) {
  HostFaults::arm(
      {.call = HostCall::ACCESS, .times = HostFault::EVERY, .error = EACCES, .file = file, .open_flags = W_OK});
}

// boardcheck --preview sf orv, in a forked child under the toolkit.
ProgramResult preview_in_child(const std::string& sf, const std::string& orv, const std::function<void()>& host) {
  return run_in_forked_child([&] {
    HostFaults::install();
    host();
    reset_board_for_test();
    int status = preview_conversion(sf.c_str(), orv.c_str(), false);
    close_board_files();
    return status;
  });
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

TEST(ForeseenOnAnyHost, ThePreviewForeseesFilesTheRunCouldNotWriteAndADiskWithoutRoom) {
  const std::string refused = "Warning: the conversion would be refused (";
  const std::string journal_not_created =
      refused + "\"Unable to open: BRELMOXA.JNL\"): MWORK\\BRELMOXA.JNL cannot be created";
  struct Case {
    const char* what;
    bool without_areas;  // so that a missing USERS.SUP or FAREA.DAT is no problem of the board's
    const char* removed;
    std::function<void()> host;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"USERS.DAT read-only", false, nullptr, [] { refuse_write_check("USERS.DAT"); },
       {refused + "\"Unable to open: USERS.DAT\"): MWORK\\USERS.DAT cannot be opened for writing"}},
      {"FAREA.DAT missing in a read-only MWORK", true, "FAREA.DAT", [] { refuse_write_check("MWORK"); },
       {refused + "\"Unable to open: FAREA.DAT\"): MWORK\\FAREA.DAT cannot be created", journal_not_created}},
      {"USERS.SUP missing in a read-only MWORK", true, "USERS.SUP", [] { refuse_write_check("MWORK"); },
       {refused + "\"Unable to open: USERS.SUP\"): MWORK\\USERS.SUP cannot be created", journal_not_created}},
      // As the run reckons it: 256 + 22 appended, both indexes grown from 18
      // to 4 x 6 bytes, the journal's 1024 and both old indexes' 18, and
      // 32768 for the files' last blocks.
      {"a disk with 4 KiB free", false, nullptr, [] { HostFaults::free_space(4096); },
       {refused + "\"Not enough disk space: MWORK\"): the file system of MWORK has 4,096 bytes free, and the "
                  "conversion writes about 34,118 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sf, orv;
    BoardSetup setup = three_users();
    if (c.without_areas) setup.conferences = 0, setup.file_areas = 0;
    build_board(orv.path, setup);
    write_spitfire_users(sf.path, {live_user("DEE DUNN")});
    if (c.removed) fs::remove(orv.path + "/MWORK/" + c.removed);
    std::map<std::string, FileState> before = snapshot_files(orv.path);

    ProgramResult r = preview_in_child(sf.path, orv.path, c.host);

    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(warnings_of(r), c.warnings) << r.output;
    EXPECT_EQ(last_line(r), "Summary: the conversion would be refused; 1 user in the file, 0 to skip, " +
                                std::to_string(c.warnings.size()) + (c.warnings.size() == 1 ? " warning" : " warnings"));
    EXPECT_EQ(snapshot_files(orv.path), before);
  }
}
