// The fixture of a conference's message-file tests on either host: a board
// directory with its MWORK folder, the sharing service detected, and the
// host calls watched where they can be.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "boardlib/boardfiles.h"
#include "boardlib/share.h"
#include "tests/support/scratch.h"

// Starts recording every lock taken and every file opened (from nothing), and
// puts the host calls back again. Only a POSIX host can watch its calls
// (tests/support/conference_calls.h tells what was seen); elsewhere these do
// nothing.
void watch_conference_calls();
void stop_watching_conference_calls();

class MsgBase : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_board_for_test();
    make_dir(dir / "MWORK");
    set_board_directory(dir.path);
    detect_share();
    watch_conference_calls();
  }

  void TearDown() override {
    stop_watching_conference_calls();
    reset_board_for_test();
  }

  // Conference 3's index file holds keys (then tail bytes of a partial
  // record) and is the one open, with nothing recorded yet. Defined beside
  // the tests that use it, which watch the host calls.
  void open_index(const std::vector<int32_t>& keys, size_t tail = 0);

  static void set_board_directory(const std::string& dir) {
    snprintf(board.directory, sizeof board.directory, "%s", dir.c_str());
  }

  ScratchDir dir;
};
