// The fixture of the index-building tests on either host: a built board,
// opened as the run opens it, and the paths of its files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "boardlib/dataset.h"
#include "converter/run_state.h"
#include "tests/support/board_builder.h"

class IndexBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_board_for_test();
    conversion = ConversionRun{};
  }
  void TearDown() override { reset_board_for_test(); }

  void open_board(const BoardSetup& setup) {
    reset_board_for_test();
    dir = std::make_unique<ScratchDir>();
    build_board(dir->path, setup);
    strcpy(board.directory, dir->path.c_str());
    open_board_files();
  }

  std::string path(const std::string& name) const { return *dir / ("MWORK/" + name); }

  std::unique_ptr<ScratchDir> dir;
};
