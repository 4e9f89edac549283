// What the board data set's tests share on either host: the board directory
// as the run stores it, the message an open ends with, a board of three
// users, sparse files of a given length, and the four single-record files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/board_builder.h"

// board.directory becomes dir with a trailing backslash.
void set_board_directory(const std::string& dir);

// The message open_board_files reported, or "" when it came up.
std::string open_message();

extern const std::vector<BoardUser> THREE_USERS;

// THREE_USERS on a board of 2 conferences and 3 file areas.
BoardSetup three_users(bool aliases);

// A file of records whose content does not matter, made sparse so that
// boards at the 16-bit limits cost nothing.
void sized_file(const std::string& path, uintmax_t bytes);

struct SingleRecordCase {
  const char* name;
  void (*read)();
  void (*write)();
  uint8_t* buffer;
  std::string path;  // the host path of the file
};

// The four single-record files, laid out under dir: SYSDAT1.DAT in the board
// directory, SYSDAT2.DAT and NODE.DAT in the current directory, DOORS.TMP in
// a directory of its own.
std::vector<SingleRecordCase> single_record_files(const ScratchDir& dir);

// Runs the test body with the scratch directory as the current directory.
struct InDirectory {
  explicit InDirectory(const std::string& dir) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous); }
  std::filesystem::path previous;
};

// The message operation ended with, or "" when it returned.
std::string message_of(void (*operation)());
