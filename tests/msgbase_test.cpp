// A conference's pointer, index and text files: where the openers put them,
// and the counts of their records.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "boardlib/dataset.h"
#include "boardlib/msgbase.h"
#include "boardlib/share.h"
#include "tests/support/conference_builder.h"
#include "tests/support/msgbase_fixture.h"

namespace {

// ---------------------------------------------------------------- openers

struct Opener {
  const char* ext;
  void (*open)(int16_t);
  // Points at the board's own field, so a test sees whichever stream the latest open stored there.
  FILE** stream;
  int16_t* number;  // null: the opener remembers no number
  // The whole text of the FatalError, since the comparison is of complete strings.
  const char* failure;
};

const Opener OPENERS[] = {
    {"PTR", open_conf_ptr, &board.conf_ptr_stream, &board.conf_ptr_number, "Unable to open: Conference PTR file"},
    {"IDX", open_conf_idx, &board.conf_idx_stream, &board.conf_idx_number, "Unable to open: Conference IDX file"},
    {"TXT", open_conf_txt, &board.conf_txt_stream, nullptr, "Unable to open: Conference TXT file"},
};

TEST_F(MsgBase, OpenersCreateFourDigitFilesUnderAnyBoardDirectory) {
  // Three components of 60 letters, each with its slash, add 3 * 61 = 183 characters to the
  // scratch path.
  std::string deep = dir.path + "/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(60, 'c');
  struct Case {
    const char* what;
    std::string root;       // where MWORK lies
    std::string directory;  // as the caller stores it
  } cases[] = {
      {"plain", dir.path, dir.path},
      {"trailing backslash", dir.path, dir.path + "\\"},
      {"longer than a DOS path", deep, deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_board_for_test();
    // The openers do not make MWORK themselves; without it they throw, as a later test shows.
    make_dir(c.root + "/MWORK");
    set_board_directory(c.directory);
    open_conf_ptr(7);
    open_conf_idx(7);
    open_conf_txt(7);
    // A second number for PTR alone: it must move conf_ptr_number to 123 and leave conf_idx_number
    // at 7. It also shows the padding, 7 giving M0007 and 123 giving M0123.
    open_conf_ptr(123);
    // Comparing the whole list also catches a stray file made under a wrong name.
    EXPECT_EQ(list_files(c.root + "/MWORK"),
              (std::vector<std::string>{"M0007.IDX", "M0007.PTR", "M0007.TXT", "M0123.PTR"}));
    for (const char* name : {"M0007.IDX", "M0007.PTR", "M0007.TXT", "M0123.PTR"})
      EXPECT_TRUE(read_file(c.root + "/MWORK/" + name).empty()) << name;
    EXPECT_EQ(board.conf_ptr_number, 123);
    EXPECT_EQ(board.conf_idx_number, 7);
    // The counts are of the files opened last, M0123.PTR and M0007.IDX; an empty file counts as 0
    // and is no error.
    EXPECT_EQ(count_conf_ptr_records(), 0);
    EXPECT_EQ(count_conf_idx_records(), 0);
  }
}

TEST_F(MsgBase, OpenersKeepAnExistingFile) {
  Bytes idx = conf_idx_bytes({10, 20});
  write_file(conference_file(dir.path, 42, "IDX"), idx);
  write_file(conference_file(dir.path, 42, "TXT"), bytes_of("Hello\r\n"));
  open_conf_idx(42);
  open_conf_txt(42);
  EXPECT_EQ(count_conf_idx_records(), 2);
  // An opener that truncated on open would leave this file empty, so the bytes are compared as
  // well as the count.
  EXPECT_EQ(read_file(conference_file(dir.path, 42, "IDX")), idx);
  EXPECT_EQ(read_file(conference_file(dir.path, 42, "TXT")), bytes_of("Hello\r\n"));
}

TEST_F(MsgBase, OpenerThatCannotCreateItsFileReportsItAfterRememberingTheNumber) {
  // remove() deletes an empty directory only, so MWORK must hold no files at this point.
  std::filesystem::remove(dir / "MWORK");
  for (const Opener& o : OPENERS) {
    SCOPED_TRACE(o.ext);
    try {
      o.open(9);
      // Reached only if the opener returned. The failure is not fatal, so the remaining openers
      // are still tried.
      ADD_FAILURE() << "opened without MWORK";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), o.failure);
    }
    // The TXT row has a null pointer here, which must not be followed.
    if (o.number != nullptr) {
      EXPECT_EQ(*o.number, 9);
    }
  }
  // Looked at again after the TXT opener has failed too, which must not have changed either
  // number.
  EXPECT_EQ(board.conf_ptr_number, 9);
  EXPECT_EQ(board.conf_idx_number, 9);
  EXPECT_TRUE(list_files(dir.path).empty());
}

// Three different numbers, so that a text opener storing its 7 in either field would show.
TEST_F(MsgBase, TextOpenerRemembersNoNumber) {
  open_conf_ptr(4);
  open_conf_idx(5);
  open_conf_txt(7);
  EXPECT_EQ(board.conf_ptr_number, 4);
  EXPECT_EQ(board.conf_idx_number, 5);
}

TEST_F(MsgBase, OpenerLeavesThePreviousStreamOpen) {
  for (const Opener& o : OPENERS) {
    SCOPED_TRACE(o.ext);
    o.open(7);
    // Kept here because the next open overwrites the board's field, and the earlier stream could
    // then no longer be reached to close it.
    FILE* previous = *o.stream;
    o.open(8);
    ASSERT_NE(*o.stream, previous);
    // A write that arrives in the file of conference 7 proves the old stream is still usable.
    // fwrite may only fill the buffer, so the flush after it is what would reveal a failed write.
    ASSERT_EQ(fwrite("abc", 1, 3, previous), 3u);
    ASSERT_EQ(fflush(previous), 0);
    EXPECT_EQ(fclose(previous), 0);
    EXPECT_EQ(read_file(conference_file(dir.path, 7, o.ext)), bytes_of("abc"));
    EXPECT_TRUE(read_file(conference_file(dir.path, 8, o.ext)).empty());
  }
}

// ---------------------------------------------------------------- records and counts

TEST_F(MsgBase, CountsAreWholeRecordsUpToTheLastNumberable) {
  // The count is the length divided by the record size, rounded down, and held at 32767, the
  // largest int16_t. For PTR, 239 * 3 + 238 = 955 bytes give 3 records with 238 bytes left over;
  // for IDX, 16 * 32768 bytes would give 32768, one more than the type can hold.
  struct Case {
    const char* ext;
    uintmax_t length;
    int16_t expected;
  } cases[] = {
      {"PTR", 0, 0},
      {"PTR", 239 * 3 + 238, 3},
      {"PTR", 239ull * 33000, 32767},
      {"IDX", 16 * 2 + 15, 2},
      {"IDX", 16 * 32767, 32767},
      {"IDX", 16 * 32768, 32767},
      {"IDX", 16ull * 65537, 32767},  // 65537 cut to 16 bits would be 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " of " + std::to_string(c.length) + " bytes");
    std::string path = conference_file(dir.path, 1, c.ext);
    // resize_file needs a file that exists; it then extends it with zero bytes, so the large cases
    // need no buffer of their size.
    write_file(path, {});
    std::filesystem::resize_file(path, c.length);
    if (std::string(c.ext) == "PTR") {
      open_conf_ptr(1);
      EXPECT_EQ(count_conf_ptr_records(), c.expected);
      // Closed here because the next open replaces the board's pointer without closing the stream
      // behind it.
      fclose(board.conf_ptr_stream);
    } else {
      open_conf_idx(1);
      EXPECT_EQ(count_conf_idx_records(), c.expected);
      fclose(board.conf_idx_stream);
    }
  }
}

TEST_F(MsgBase, OperationsBeforeAnyOpenerAreReportedNotCrashed) {
  struct Case {
    const char* what;
    // Wrapped in a function so that the call is made inside the try block below, not while the
    // table is built.
    std::function<void()> run;
    const char* message;
  } cases[] = {
      {"count_conf_ptr_records", [] { count_conf_ptr_records(); }, "Disk read error: Conference PTR file"},
      {"count_conf_idx_records", [] { count_conf_idx_records(); }, "Disk read error: Conference IDX file"},
      {"find_conf_idx", [] { find_conf_idx(1); }, "Disk read error: Conference IDX file"},
      {"find_conf_idx_at_or_after", [] { find_conf_idx_at_or_after(1); }, "Disk read error: Conference IDX file"},
  };
  // Nothing in this test calls an opener, so each operation meets the board without a conference
  // stream and has to answer with its read error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.run();
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
