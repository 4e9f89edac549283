// The fixture of the file copy's tests on either host: a source and a target
// beside it in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "boardlib/boardfiles.h"
#include "tests/support/scratch.h"

class CopyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_board_for_test();
    board.share_installed = 1;
    source = dir / "BULLETIN.TXT";
    target = dir / "BULLETIN.BAK";
  }

  // Writes the source and dates it long ago, through the POSIX host's own
  // calls: it is defined beside the tests that use it, which only a POSIX
  // host builds.
  void make_source(const Bytes& bytes);

  ScratchDir dir;
  std::string source;
  std::string target;
};
