/*
 * Reads a board's files into memory and derives what the checks need from them: the alias flag,
 * the user count, each user's name and alias, and the size of a supplement record. load_board
 * reads SYSDAT1.DAT first, because its alias flag decides whether ALIAS.IDX may be absent. The
 * first file that fails ends the load with a message naming it.
 */
#include "boardcheck/board_image.h"

#include <cstring>

#include "boardcheck/report.h"
#include "boardlib/dataset.h"
#include "boardlib/records_internal.h"
#include "common/bytes.h"

namespace {

// A file that is missing but not needed is a success with *present false; other read failures
// count even for a file that is not needed. tail is the path under the board, name the form shown
// in the message.
bool read_file_of(const char* tail, const char* name, bool needed, FileBytes* into, bool* present,
                  std::string* failure) {
  FileRead result = read_whole_file(board_path(tail), into);
  *present = result == FILE_READ;
  if (result == FILE_READ || (result == FILE_MISSING && !needed)) return true;
  *failure = std::string("Unreadable: ") + name + " " + file_read_failure(result);
  return false;
}

}  // namespace

std::string record_name(const uint8_t* record) {
  const char* text = reinterpret_cast<const char*>(record);
  return std::string(text, strnlen(text, USER_RECORD_SIZE));
}

// The scan ends at the record's end, so an alias without a NUL cannot run into the next user's
// record.
std::string record_alias(const uint8_t* record) {
  const char* text = reinterpret_cast<const char*>(record + USER_ALIAS_OFFSET);
  return std::string(text, strnlen(text, USER_RECORD_SIZE - USER_ALIAS_OFFSET));
}

// r must lie between 1 and the number of names; it is not checked here.
std::string user_label(const BoardUsers& users, int64_t r) {
  return "user " + std::to_string(r) + " " + quoted(users.names[static_cast<size_t>(r - 1)]);
}

// The users' lists are appended to, so b must come in with both empty.
bool load_board(BoardImage& b, MissingFiles missing, std::string* failure) {
  bool present = false;
  if (!read_file_of("\\SYSDAT1.DAT", "SYSDAT1.DAT", true, &b.sysdat1, &present, failure)) return false;
  if (b.sysdat1.size() < SYSDAT_RECORD_SIZE) {
    *failure = "Unreadable: SYSDAT1.DAT holds " + std::to_string(b.sysdat1.size()) +
               " bytes, less than its 256-byte record";
    return false;
  }
  b.aliases = sysdat1_aliases_enabled(b.sysdat1.data());
  bool strict = missing == MISSING_UNREADABLE;
  FileBytes& users = b.users_dat;
  // The chain stops at the first failure, so *failure tells of that file alone. Only the last call
  // keeps its present flag; the others overwrite one throwaway variable.
  if (!read_file_of("\\MWORK\\MCONF.DAT", "MWORK\\MCONF.DAT", strict, &b.mconf, &present, failure) ||
      !read_file_of("\\MWORK\\FAREA.DAT", "MWORK\\FAREA.DAT", strict, &b.farea, &present, failure) ||
      !read_file_of("\\MWORK\\USERS.DAT", "MWORK\\USERS.DAT", strict, &users, &present, failure) ||
      !read_file_of("\\MWORK\\USERS.SUP", "MWORK\\USERS.SUP", strict, &b.users_sup, &present, failure) ||
      !read_file_of("\\MWORK\\USERS.IDX", "MWORK\\USERS.IDX", strict, &b.users_idx, &present, failure) ||
      !read_file_of("\\MWORK\\ALIAS.IDX", "MWORK\\ALIAS.IDX", strict && b.aliases, &b.alias_idx,
                    &b.alias_idx_present, failure))
    return false;
  b.users_length = static_cast<int64_t>(users.size());
  b.user_count = static_cast<int64_t>(users.size() / USER_RECORD_SIZE);
  b.users.names.reserve(static_cast<size_t>(b.user_count));
  b.users.aliases.reserve(static_cast<size_t>(b.user_count));
  // The condition leaves out a partial record at the end, so the lists hold exactly user_count
  // entries; users_length keeps the full byte count, from which the leftover can be told.
  for (size_t at = 0; at + USER_RECORD_SIZE <= users.size(); at += USER_RECORD_SIZE) {
    b.users.names.push_back(record_name(users.data() + at));
    b.users.aliases.push_back(record_alias(users.data() + at));
  }
  size_t conferences = b.mconf.size() / CONFERENCE_RECORD_SIZE;
  size_t file_areas = b.farea.size() / FILE_AREA_RECORD_SIZE;
  // The record size follows from the board's own counts: 2 conferences and 3 file areas give two
  // conference entries plus three file area entries. With neither it is 0, so callers must test it
  // before dividing.
  b.sup_size = conferences * CONFERENCE_ENTRY_SIZE + file_areas * FILE_AREA_ENTRY_SIZE;
  return true;
}
