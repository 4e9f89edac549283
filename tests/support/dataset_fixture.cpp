/*
 * Sets up board paths, users and files for the data set tests, and turns a FatalError into its
 * message, with an empty string for a normal return. The doors path is shared: single_record_files
 * sets it and the argument-free wrappers read it when called.
 */
#include "tests/support/dataset_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "boardlib/dataset.h"

namespace fs = std::filesystem;

void set_board_directory(const std::string& dir) {
  std::string with_separator = dir + "\\";
  // The strict comparison leaves room for the terminating null; on failure the macro returns at
  // once, so the copy below is never reached.
  ASSERT_LT(with_separator.size(), sizeof board.directory);
  std::strcpy(board.directory, with_separator.c_str());
}

std::string open_message() {
  try {
    open_board_files();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "";
}

const std::vector<BoardUser> THREE_USERS = {{"Ann Able", "Annie"}, {"Bob Baker", ""}, {"Cy Cole", "CC"}};

BoardSetup three_users(bool aliases) {
  BoardSetup setup;
  setup.aliases_enabled = aliases;
  setup.conferences = 2;
  setup.file_areas = 3;
  setup.users = THREE_USERS;
  return setup;
}

void sized_file(const std::string& path, uintmax_t bytes) {
  write_file(path, {});
  fs::resize_file(path, bytes);
}

namespace {

std::string doors_dir;
void read_doors() { read_doors_tmp(doors_dir.c_str()); }
void write_doors() { write_doors_tmp(doors_dir.c_str()); }

}  // namespace

std::vector<SingleRecordCase> single_record_files(const ScratchDir& dir) {
  // Cases hold plain function pointers, so a later call with another directory also redirects the
  // DOORS.TMP cases returned earlier.
  doors_dir = dir.path + "\\\\NODE1";
  return {
      {"SYSDAT1.DAT", read_sysdat1, write_sysdat1, board.sysdat1_record, dir / "SYSDAT1.DAT"},
      {"SYSDAT2.DAT", read_sysdat2, write_sysdat2, board.sysdat2_record, dir / "SYSDAT2.DAT"},
      {"NODE.DAT", read_node, write_node, board.node_record, dir / "NODE.DAT"},
      {"DOORS.TMP", read_doors, write_doors, board.doors_tmp_record, dir / "node1/doors.tmp"},
  };
}

std::string message_of(void (*operation)()) {
  try {
    operation();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "";
}
