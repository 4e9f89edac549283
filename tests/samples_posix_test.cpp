// The sample maker's refusals and failures, told on standard error: a real
// full disk (every write and close is checked), a folder that is not a pair
// of its own, a link where a pair's file belongs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <unistd.h>

#include "tests/support/board_builder.h"
#include "tests/support/child_run.h"
#include "tests/support/small_file_system.h"

namespace fs = std::filesystem;

// The first full write ends the maker with the host's reason, at a write or,
// for a file still in the stream's buffer, at its close; nothing is said to
// be done.
TEST(SamplesOnAFullDisk, TheFirstLostWriteEndsItWithTheReason) {
  struct Case {
    const char* what;
    const char* size;
    std::vector<std::string> options;
    const char* lost;  // the file whose bytes did not fit
  };
  const Case cases[] = {
      // 315,000 bytes of Spitfire records run out of room at a write.
      {"a file cut short at a write", "size=64k", {"--spitfire-users", "1000"}, "/spitfire/WORK/SFUSERS.DAT"},
      // 6,300 bytes of records fill both pages; SYSDAT1.DAT's few bytes wait
      // in the buffer until the close finds no room.
      {"a small file lost at its close", "size=8k", {}, "/orvale/SYSDAT1.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallFileSystem small(c.size);
    if (!small.mounted) GTEST_SKIP() << "cannot mount a small file system here (" << small.error << ")";
    std::string out = small.mount_point / "try";
    std::vector<std::string> args = {out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramResult r = run_program(MAKE_SAMPLES_BINARY, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "make_samples: cannot write " + out + c.lost + ": no space left on device\n");
  }
}

// Where no file system can be mounted, the same checks meet a device that is
// always full.
TEST(SamplesOnAFullDisk, AWriteAndACloseThatFailAreErrors) {
  for (size_t size : {size_t{100000}, size_t{10}}) {
    SCOPED_TRACE(size);
    try {
      write_file("/dev/full", Bytes(size, 'x'));
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "cannot write /dev/full: no space left on device");
    }
  }
}

// A folder that holds something other than a pair of its own is someone's:
// refused before anything is written, whatever it holds.
TEST(Samples, AFolderThatIsNoPairOfItsOwnIsRefusedUntouched) {
  struct Case {
    const char* what;
    std::function<void(const std::string& out)> lay_out;
    std::string reason;  // after "make_samples: OUT"
  };
  const Case cases[] = {
      {"a folder of other files", [](const std::string& out) { write_file(out + "/notes.txt", bytes_of("mine")); },
       " holds files and no sample pair; give a new or empty folder; nothing was written"},
      {"a board with a file no sample holds",
       [](const std::string& out) {
         build_board(out + "/orvale", BoardSetup{});
         write_file(out + "/orvale/MWORK/NODE.DAT", bytes_of("node"));
       },
       " is not a sample pair: OUT/orvale/MWORK/NODE.DAT is none of its files; nothing was written"},
      {"a Spitfire folder with another folder in it",
       [](const std::string& out) { make_dir(out + "/spitfire/GAMES"); },
       " is not a sample pair: OUT/spitfire/GAMES is none of its files; nothing was written"},
      {"a file named as a pair's folder",
       [](const std::string& out) { write_file(out + "/orvale", bytes_of("not a folder")); },
       "/orvale is not a folder of a sample pair; nothing was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir out;
    c.lay_out(out.path);
    std::map<std::string, FileState> before = snapshot_files(out.path);
    ProgramResult r = run_program(MAKE_SAMPLES_BINARY, {out.path});
    EXPECT_EQ(r.status, 1);
    std::string reason = c.reason;
    for (size_t at = reason.find("OUT"); at != std::string::npos; at = reason.find("OUT"))
      reason.replace(at, 3, out.path);
    EXPECT_EQ(r.errors, "make_samples: " + out.path + reason + "\n");
    EXPECT_EQ(snapshot_files(out.path), before);
  }
}

// A pair's file that is a link is no file of a pair: refused, and the file it
// points to keeps its bytes.
TEST(Samples, ALinkInAPairIsRefusedAndNotWrittenThrough) {
  ScratchDir out, elsewhere;
  ASSERT_EQ(run_program(MAKE_SAMPLES_BINARY, {out.path}).status, 0);
  write_file(elsewhere / "precious", bytes_of("keep me"));
  fs::remove(out / "orvale/SYSDAT1.DAT");
  fs::create_symlink(elsewhere / "precious", out / "orvale/SYSDAT1.DAT");
  ProgramResult r = run_program(MAKE_SAMPLES_BINARY, {out.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "make_samples: " + out.path + " is not a sample pair: " + out.path +
                          "/orvale/SYSDAT1.DAT is none of its files; nothing was written\n");
  EXPECT_EQ(read_file(elsewhere / "precious"), bytes_of("keep me"));
}

// A folder it may not make ends it at once, with the host's reason.
TEST(Samples, AFolderItCannotMakeEndsItWithTheReason) {
  if (!unprivileged_run_possible()) GTEST_SKIP() << "cannot give up root for user 'nobody'";
  ScratchDir parent;
  hand_over_to_unprivileged_user(parent.path);
  fs::permissions(parent.path, static_cast<fs::perms>(0555));
  ProgramResult r = run_program(MAKE_SAMPLES_BINARY, {parent / "try"}, "", become_unprivileged);
  fs::permissions(parent.path, static_cast<fs::perms>(0755));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "make_samples: cannot make the folder " + parent / "try/spitfire/WORK" + ": permission denied\n");
  EXPECT_TRUE(list_files(parent.path).empty());
}
