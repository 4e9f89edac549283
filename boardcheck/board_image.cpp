/*
 * Reads a board's files into one BoardImage, derives its counts, names and record sizes, and
 * answers questions about them. Loading goes file by file through helpers that turn each read
 * result into success or a line saying why not, and stops at the first failure. The later
 * functions work from what loading filled in, so the image must be loaded before an index is
 * judged.
 */
#include "boardcheck/board_image.h"

#include <algorithm>
#include <cstring>

#include "boardcheck/report.h"
#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "common/bytes.h"

namespace {

// A missing file that is not needed succeeds with *present false and *failure untouched. Any other
// result but a full read fails, needed or not.
bool file_readable(FileRead result, const char* name, bool needed, bool* present, std::string* failure) {
  *present = result == FILE_READ;
  if (result == FILE_READ || (result == FILE_MISSING && !needed)) return true;
  *failure = std::string("Unreadable: ") + name + " " + file_read_failure(result);
  return false;
}

// A file is named by where it lies under the board ("MWORK\USERS.DAT").
const char* name_under_board(BoardFileId file) { return board_file(file).tail + 1; }

bool read_file_of(BoardFileId file, bool needed, FileBytes* into, bool* present, std::string* failure) {
  return file_readable(read_whole_file(board_file_path(file), into), name_under_board(file), needed, present, failure);
}

bool length_of(BoardFileId file, bool needed, int64_t* length, std::string* failure) {
  bool present = false;
  return file_readable(file_length_of(board_file_path(file), length), name_under_board(file), needed, &present, failure);
}

// A user's name or alias, as the holders of each text are gathered: sorted
// by the text, then in the order the texts are met (each user's name before
// his alias), so that the first holder of a text comes first.
struct Holding {
  const std::string* text;
  int32_t user;
  bool alias;
};

// Record order breaks ties between equal texts, and name before alias breaks ties within one user.
// Two equal holdings compare false both ways, as std::sort requires.
bool held_before(const Holding& x, const Holding& y) {
  int order = x.text->compare(*y.text);
  if (order != 0) return order < 0;
  if (x.user != y.user) return x.user < y.user;
  return !x.alias && y.alias;
}

}  // namespace

// With user 1 "Ann" alias "Bo" and user 2 "Bo" alias "Ann", the sort gives Ann(1), Ann(2, alias),
// Bo(1, alias), Bo(2). The result is Ann with users {1, 2}, first held as a name, and Bo with {1,
// 2}, first held as an alias.
std::vector<SharedText> shared_texts(const BoardUsers& users, bool aliases) {
  std::vector<Holding> holdings;
  holdings.reserve(users.names.size() * (aliases ? 2 : 1));
  for (size_t i = 0; i < users.names.size(); ++i) {
    int32_t user = static_cast<int32_t>(i + 1);
    holdings.push_back(Holding{&users.names[i], user, false});
    if (aliases) holdings.push_back(Holding{&users.aliases[i], user, true});
  }
  std::sort(holdings.begin(), holdings.end(), held_before);
  std::vector<SharedText> shared;
  for (size_t at = 0, end; at < holdings.size(); at = end) {
    const Holding& first = holdings[at];
    SharedText text{first.text, {first.user}, first.alias};
    // Comparing with the last user added is enough, since the sort puts one user's holdings of a
    // text side by side. A user whose name equals his alias is counted once.
    for (end = at + 1; end < holdings.size() && *holdings[end].text == *first.text; ++end)
      if (holdings[end].user != text.users.back()) text.users.push_back(holdings[end].user);
    if (text.users.size() > 1) shared.push_back(std::move(text));
  }
  return shared;
}

// r must lie between 1 and the number of names: 0 would wrap round to a huge index.
std::string user_label(const BoardUsers& users, int64_t r) {
  return "user " + std::to_string(r) + " " + quoted(users.names[static_cast<size_t>(r - 1)]);
}

bool load_board(BoardImage& b, MissingFiles missing, std::string* failure) {
  bool present = false;
  if (!read_file_of(FILE_SYSDAT1_DAT, true, &b.sysdat1, &present, failure)) return false;
  // The length is checked before the alias setting is taken from the record, which is handed on as
  // a bare pointer without its size.
  if (b.sysdat1.size() < SYSDAT_RECORD_SIZE) {
    *failure = "Unreadable: SYSDAT1.DAT holds " + std::to_string(b.sysdat1.size()) +
               " bytes, less than its 256-byte record";
    return false;
  }
  // Must be set before the reads below, as it decides whether ALIAS.IDX is needed.
  b.aliases = sysdat1_aliases_enabled(b.sysdat1.data());
  bool strict = missing == MISSING_UNREADABLE;
  FileBytes& users = b.users_dat;
  if (!length_of(FILE_MCONF_DAT, strict, &b.mconf_length, failure) ||
      !length_of(FILE_FAREA_DAT, strict, &b.farea_length, failure) ||
      !read_file_of(FILE_USERS_DAT, strict, &users, &present, failure) ||
      !length_of(FILE_USERS_SUP, strict, &b.users_sup_length, failure) ||
      !read_file_of(FILE_USERS_IDX, strict, &b.users_idx, &present, failure) ||
      !read_file_of(FILE_ALIAS_IDX, strict && b.aliases, &b.alias_idx, &b.alias_idx_present, failure))
    return false;
  b.users_length = static_cast<int64_t>(users.size());
  b.user_count = static_cast<int64_t>(users.size() / USER_RECORD_SIZE);
  b.users.names.reserve(static_cast<size_t>(b.user_count));
  b.users.aliases.reserve(static_cast<size_t>(b.user_count));
  // Stops before a part record at the end, so the names and aliases number exactly user_count.
  for (size_t at = 0; at + USER_RECORD_SIZE <= users.size(); at += USER_RECORD_SIZE) {
    b.users.names.push_back(user_name_text(users.data() + at));
    b.users.aliases.push_back(user_alias_text(users.data() + at));
  }
  size_t conferences = static_cast<size_t>(b.mconf_length) / CONFERENCE_RECORD_SIZE;
  size_t file_areas = static_cast<size_t>(b.farea_length) / FILE_AREA_RECORD_SIZE;
  b.sup_size = supplement_record_size(conferences, file_areas);
  return true;
}

// A part entry at the end of the index is not counted, and a user count above MAX_RECORD_NUMBER
// rules out loading whatever the index holds.
bool index_loads(const BoardImage& b, bool alias) {
  const FileBytes& index = alias ? b.alias_idx : b.users_idx;
  return b.user_count <= MAX_RECORD_NUMBER &&
         index_loadable(static_cast<int64_t>(index.size() / INDEX_ENTRY_SIZE), b.user_count);
}

bool indexes_load(const BoardImage& b) { return index_loads(b, false) && (!b.aliases || index_loads(b, true)); }
