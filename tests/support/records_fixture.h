// The fixture of the numbered-record tests on either host: a board of three
// users whose records hold distinct bytes in every numbered file, opened as
// the run opens it, and the byte patterns the tests build records from.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "tests/support/board_builder.h"

// length bytes that differ from file to file (seed) and from record to record.
Bytes pattern(size_t length, uint8_t seed);
Bytes joined(const std::vector<Bytes>& parts);
Bytes slice(const Bytes& b, size_t from, size_t length);

class Records : public ::testing::Test {
 protected:
  void SetUp() override { reset_board_for_test(); }
  void TearDown() override { reset_board_for_test(); }

  // A board of three users, the given conferences and file areas, whose
  // records hold distinct bytes in every numbered file, opened as the run
  // opens it.
  void open_board(int conferences, int file_areas) {
    reset_board_for_test();
    dir = std::make_unique<ScratchDir>();
    BoardSetup setup;
    setup.conferences = conferences;
    setup.file_areas = file_areas;
    setup.users = {{"Ann Archer", ""}, {"Bob Baker", ""}, {"Cy Cole", ""}};
    for (size_t i = 0; i < setup.users.size(); ++i)
      setup.users[i].supplement = supplement_bytes(conferences, file_areas, {}, static_cast<uint8_t>(0x20 + 0x40 * i));
    build_board(dir->path, setup);
    write_file(path("MCONF.DAT"), pattern(static_cast<size_t>(conferences) * 256, 0x11));
    write_file(path("FAREA.DAT"), pattern(static_cast<size_t>(file_areas) * 1280, 0x22));
    write_file(path("USERS.DAT"), pattern(3 * 256, 0x33));
    strcpy(board.directory, dir->path.c_str());
    open_board_files();
    ASSERT_EQ(board.conferences, conferences);
    ASSERT_EQ(board.file_areas, file_areas);
  }

  std::string path(const std::string& name) const { return *dir / ("MWORK/" + name); }

  std::unique_ptr<ScratchDir> dir;
};
