// The buffered text reader's tests on either host: a plain statement of the
// fold to compare with, the fillers the files are made of, and the fixture
// that opens a reader on a file of given bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardlib/textio.h"
#include "tests/support/scratch.h"

// What the reader must deliver for a file, straight from the rules: byte 26
// ends the text; a CR followed by zero or more CRs and then an LF comes out,
// with all of them, as one LF; any other CR comes out as itself alone.
std::vector<int> reference_fold(const Bytes& in);

// Letters with a line end now and then, no byte the fold treats specially.
Bytes filler(size_t length);

// filler(length) with pattern laid over it from offset on, cut at the end.
Bytes with_pattern(size_t length, size_t offset, const std::string& pattern);

class TextReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_board_for_test();
    board.share_installed = 1;
    path = dir / "BULLETIN.TXT";
  }
  void TearDown() override { close_all_text_readers(); }

  TextReader* open_on(const Bytes& bytes) {
    write_file(path, bytes);
    TextReader* reader = open_text_reader(path.c_str());
    EXPECT_NE(reader, nullptr);
    return reader;
  }

  ScratchDir dir;
  std::string path;
};
