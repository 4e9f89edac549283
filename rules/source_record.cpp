/*
 * Tests a record's skip byte, and builds the opened and the displayed path from one shared table
 * tail.
 */
#include "rules/source_record.h"

#include "boardlib/file_table.h"
#include "common/text.h"

bool source_record_live(const uint8_t* record) { return record[SOURCE_SKIP_OFFSET] == 0; }

std::string source_file_path(const char* spitfire_directory) {
  return spitfire_directory + std::string(board_file(FILE_SFUSERS_DAT).tail);
}

std::string source_file_name(const char* spitfire_directory) {
  std::string directory = spitfire_directory;
  // Changes a copy, so the caller's directory keeps its typed case for source_file_path.
  upper_case(directory.data());
  return directory + board_file(FILE_SFUSERS_DAT).tail;
}
