// The sample maker on a real full disk and through a link: every write and
// close is checked, and a link is never written through.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "tests/support/board_builder.h"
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
    EXPECT_EQ(r.errors, "make_samples: cannot write " + out + c.lost + ": No space left on device\n");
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
      EXPECT_STREQ(e.what(), "cannot write /dev/full: No space left on device");
    }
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
