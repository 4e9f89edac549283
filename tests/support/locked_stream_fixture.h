// The fixture of the locked stream operations' tests on either host: a file
// of given content opened deny-none, and what is on disk afterwards.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "boardlib/share.h"
#include "tests/support/scratch.h"

class LockedStream : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_board_for_test();
    board.share_installed = 1;
    path = dir / "NOTES.TXT";
  }

  FILE* open_with(const std::string& content, const char* mode) {
    write_file(path, bytes_of(content));
    FILE* stream = share_open(path.c_str(), mode, SHARE_DENY_NONE);
    if (stream == nullptr) throw std::runtime_error("cannot open " + path);
    return stream;
  }

  std::string on_disk() {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
  }

  ScratchDir dir;
  std::string path;
};
