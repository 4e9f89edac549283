#include "boardcheck/check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "boardcheck/report.h"
#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/share.h"
#include "boardlib/whole_file.h"
#include "common/bytes.h"
#include "common/crc32.h"

namespace {

struct BoardImage {
  FileBytes sysdat1, mconf, farea, users, users_sup, users_idx, alias_idx;
  bool aliases;
  int64_t user_count;
  size_t sup_size;
};

struct CheckTally {
  int problems;
  int shared;
};

void problem(CheckTally& tally, const std::string& line) {
  printf("Problem: %s\n", line.c_str());
  ++tally.problems;
}

bool read_required(const char* tail, const char* name, FileBytes* into) {
  FileRead result = read_whole_file(board_path(tail), into);
  if (result == FILE_READ) return true;
  printf("Unreadable: %s %s\n", name, file_read_failure(result));
  return false;
}

// Every file the board needs, read whole; false (reported) when one is missing
// or unreadable. ALIAS.IDX is needed only while the board keeps aliases.
bool load_board(BoardImage& b) {
  if (!read_required("\\SYSDAT1.DAT", "SYSDAT1.DAT", &b.sysdat1)) return false;
  if (b.sysdat1.size() < SYSDAT_RECORD_SIZE) {
    printf("Unreadable: SYSDAT1.DAT holds %zu bytes, less than its 256-byte record\n", b.sysdat1.size());
    return false;
  }
  b.aliases = get_u16(b.sysdat1.data() + ALIASES_ENABLED_OFFSET) != 0;
  if (!read_required("\\MWORK\\MCONF.DAT", "MWORK\\MCONF.DAT", &b.mconf) ||
      !read_required("\\MWORK\\FAREA.DAT", "MWORK\\FAREA.DAT", &b.farea) ||
      !read_required("\\MWORK\\USERS.DAT", "MWORK\\USERS.DAT", &b.users) ||
      !read_required("\\MWORK\\USERS.SUP", "MWORK\\USERS.SUP", &b.users_sup) ||
      !read_required("\\MWORK\\USERS.IDX", "MWORK\\USERS.IDX", &b.users_idx))
    return false;
  if (b.aliases && !read_required("\\MWORK\\ALIAS.IDX", "MWORK\\ALIAS.IDX", &b.alias_idx)) return false;
  b.user_count = static_cast<int64_t>(b.users.size() / USER_RECORD_SIZE);
  size_t conferences = b.mconf.size() / CONFERENCE_RECORD_SIZE;
  size_t file_areas = b.farea.size() / FILE_AREA_RECORD_SIZE;
  b.sup_size = conferences * CONFERENCE_ENTRY_SIZE + file_areas * FILE_AREA_ENTRY_SIZE;
  return true;
}

// User r's record (from 1).
const uint8_t* user_record(const BoardImage& b, int64_t r) {
  return b.users.data() + (r - 1) * USER_RECORD_SIZE;
}

std::string user_name(const BoardImage& b, int64_t r) { return user_name_text(user_record(b, r)); }
std::string user_alias(const BoardImage& b, int64_t r) { return user_alias_text(user_record(b, r)); }

std::string user_label(const BoardImage& b, int64_t r) {
  return "user " + std::to_string(r) + " " + quoted(user_name(b, r));
}

// ---------------------------------------------------------------- files and counts

void check_counts(const BoardImage& b, CheckTally& tally) {
  printf("SYSDAT1.DAT: aliases %s\n", b.aliases ? "enabled" : "disabled");
  printf("MCONF.DAT: %s\n", counted(static_cast<int64_t>(b.mconf.size() / CONFERENCE_RECORD_SIZE), "conference", "conferences").c_str());
  printf("FAREA.DAT: %s\n", counted(static_cast<int64_t>(b.farea.size() / FILE_AREA_RECORD_SIZE), "file area", "file areas").c_str());
  printf("USERS.DAT: %s\n", counted(b.user_count, "user", "users").c_str());
  if (size_t stray = b.users.size() % USER_RECORD_SIZE)
    problem(tally, "USERS.DAT: " + counted(static_cast<int64_t>(stray), "byte", "bytes") +
                       " after its last whole record");
  if (b.user_count > MAX_RECORD_NUMBER)
    problem(tally, "USERS.DAT: " + counted(b.user_count, "user", "users") +
                       ", more than the 32767 a board can number (\"Too many users: USERS.DAT\")");
}

void check_supplement(const BoardImage& b, CheckTally& tally) {
  size_t length = b.users_sup.size();
  if (b.sup_size > MAX_USER_SUP_SIZE) {
    printf("USERS.SUP: %zu bytes, records of %zu bytes\n", length, b.sup_size);
    problem(tally, "USERS.SUP: records of " + std::to_string(b.sup_size) +
                       " bytes, more than the 65535 a board accepts "
                       "(\"Too many conferences and file areas: USERS.SUP\")");
    return;
  }
  if (b.sup_size == 0) {
    printf("USERS.SUP: %zu bytes; with no conferences and no file areas its records are empty\n", length);
    if (length != 0) problem(tally, "USERS.SUP: " + std::to_string(length) + " bytes, but its records are empty");
    return;
  }
  size_t expected = static_cast<size_t>(b.user_count) * b.sup_size;
  if (length == expected) {
    printf("USERS.SUP: %s of %zu bytes, one per user\n",
           counted(static_cast<int64_t>(length / b.sup_size), "record", "records").c_str(), b.sup_size);
    return;
  }
  printf("USERS.SUP: %zu bytes, records of %zu bytes\n", length, b.sup_size);
  problem(tally, "USERS.SUP: " + std::to_string(length) + " bytes, but " +
                     counted(b.user_count, "user", "users") + " x " + std::to_string(b.sup_size) +
                     " bytes make " + std::to_string(expected));
}

// ---------------------------------------------------------------- index files

uint32_t entry_key(const FileBytes& file, size_t i) { return index_key(file.data(), i); }

std::string hex_key(uint32_t key) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", key);
  return text;
}

void order_problems(const char* name, const FileBytes& file, std::vector<std::string>& found) {
  size_t entries = file.size() / INDEX_ENTRY_SIZE;
  size_t first = 0, descents = 0;
  for (size_t i = 1; i < entries; ++i) {
    if (entry_key(file, i) >= entry_key(file, i - 1)) continue;
    if (descents++ == 0) first = i;
  }
  if (descents == 0) return;
  std::string text = std::string(name) + ": not in ascending key order: entry " + std::to_string(first + 1) +
                     " (key " + hex_key(entry_key(file, first)) + ") follows entry " + std::to_string(first) +
                     " (key " + hex_key(entry_key(file, first - 1)) + ")";
  if (descents > 1) text += "; " + std::to_string(descents) + " entries in all have a smaller key than the one before";
  found.push_back(text);
}

// Each entry must hold a user of USERS.DAT under the key of that user's own
// text, and each user must be held by exactly one entry.
void record_problems(const char* name, const FileBytes& file, const BoardImage& b, bool alias,
                     std::vector<std::string>& found) {
  size_t entries = file.size() / INDEX_ENTRY_SIZE;
  std::vector<int> held(static_cast<size_t>(b.user_count) + 1, 0);
  std::string entry_of = std::string(name) + ": entry ";
  for (size_t i = 0; i < entries; ++i) {
    uint16_t record = index_record(file.data(), i);
    if (record < 1 || record > b.user_count) {
      found.push_back(entry_of + std::to_string(i + 1) + " holds record " + std::to_string(record) +
                      ", but USERS.DAT " +
                      (b.user_count == 0 ? std::string("has no users")
                                         : "has users 1 to " + std::to_string(b.user_count)));
      continue;
    }
    ++held[record];
    uint32_t own_key = alias ? user_alias_key(user_record(b, record)) : user_name_key(user_record(b, record));
    if (entry_key(file, i) != own_key)
      found.push_back(entry_of + std::to_string(i + 1) + " holds " + user_label(b, record) + " under key " +
                      hex_key(entry_key(file, i)) + "; its " + (alias ? "alias" : "name") + " has key " +
                      hex_key(own_key));
  }
  for (int64_t r = 1; r <= b.user_count; ++r) {
    if (held[r] == 0) found.push_back(std::string(name) + ": no entry holds " + user_label(b, r));
    if (held[r] > 1)
      found.push_back(std::string(name) + ": " + std::to_string(held[r]) + " entries hold " + user_label(b, r));
  }
}

// True when the board could load the index: at least one entry per user.
bool check_index(const char* name, const FileBytes& file, const BoardImage& b, bool alias, CheckTally& tally) {
  int64_t entries = static_cast<int64_t>(file.size() / INDEX_ENTRY_SIZE);
  std::vector<std::string> found;
  if (size_t stray = file.size() % INDEX_ENTRY_SIZE)
    found.push_back(std::string(name) + ": " + counted(static_cast<int64_t>(stray), "byte", "bytes") +
                    " after its last whole entry");
  if (entries != b.user_count) {
    std::string text = std::string(name) + ": " + counted(entries, "entry", "entries") + " for " +
                       counted(b.user_count, "user", "users");
    if (entries < b.user_count) text += "; the board cannot load it (\"Disk read error: " + std::string(name) + "\")";
    found.push_back(text);
  }
  order_problems(name, file, found);
  record_problems(name, file, b, alias, found);
  printf("%s: %s%s\n", name, counted(entries, "entry", "entries").c_str(),
         found.empty() ? ", in ascending key order, one entry per user" : "");
  for (const std::string& line : found) problem(tally, line);
  return entries >= b.user_count;
}

// ---------------------------------------------------------------- lookups

// The first user_count entries of an index file, as the board loads them.
uint8_t* loaded_table(const FileBytes& file, const BoardImage& b) {
  size_t bytes = static_cast<size_t>(b.user_count) * INDEX_ENTRY_SIZE;
  uint8_t* table = static_cast<uint8_t*>(malloc(bytes == 0 ? 1 : bytes));
  if (table == nullptr) report_fatal("Not enough memory!");
  // An empty file's data may be null, which memcpy must never get.
  if (bytes != 0) memcpy(table, file.data(), bytes);
  return table;
}

bool user_holds(const BoardImage& b, int64_t r, const std::string& text) {
  return user_name(b, r) == text || (b.aliases && user_alias(b, r) == text);
}

int16_t lookup(const std::string& text) { return find_user(crc32_buffer(text.data(), text.size())); }

bool table_holds(const uint8_t* table, int64_t entries, uint32_t key) {
  for (int64_t i = 0; i < entries; ++i)
    if (index_key(table, static_cast<size_t>(i)) == key) return true;
  return false;
}

// A user is found when the lookup of the text leads to that user, or to another
// user holding the same text (a shared name, noted on its own line).
void check_lookup(const BoardImage& b, int64_t r, const std::string& text, bool alias, CheckTally& tally) {
  int16_t found = lookup(text);
  if (found == r) return;
  if (found >= 1 && found <= b.user_count && user_holds(b, found, text)) return;
  const char* table_name = alias ? "ALIAS.IDX" : "USERS.IDX";
  const uint8_t* table = alias ? board.alias_index : board.user_index;
  std::string why;
  if (found >= 1 && found <= b.user_count)
    why = "its key leads to " + user_label(b, found);
  else if (found != -1)
    why = "its key leads to record " + std::to_string(found) + ", which USERS.DAT does not hold";
  else if (table_holds(table, b.user_count, crc32_buffer(text.data(), text.size())))
    why = std::string("its key is in ") + table_name + ", but the lookup does not reach it";
  else
    why = std::string(table_name) + " holds no entry with its key";
  problem(tally, "user " + std::to_string(r) + " " + quoted(text) + " is not found by its " +
                     (alias ? "alias" : "name") + ": " + why);
}

void note_shared_names(const BoardImage& b, bool looked_up, CheckTally& tally) {
  std::map<std::string, std::set<int32_t>> holders;
  for (int64_t r = 1; r <= b.user_count; ++r) {
    holders[user_name(b, r)].insert(static_cast<int32_t>(r));
    if (b.aliases) holders[user_alias(b, r)].insert(static_cast<int32_t>(r));
  }
  std::vector<std::pair<std::vector<int32_t>, std::string>> shared;
  for (const auto& [text, users] : holders)
    if (users.size() > 1) shared.emplace_back(std::vector<int32_t>(users.begin(), users.end()), text);
  std::sort(shared.begin(), shared.end());
  for (const auto& [users, text] : shared) {
    std::string line = "Shared name: " + quoted(text) + " belongs to users " + number_list(users);
    if (looked_up) {
      int16_t found = lookup(text);
      bool among = std::find(users.begin(), users.end(), found) != users.end();
      line += among ? "; a lookup finds user " + std::to_string(found) : "; a lookup finds none of them";
    }
    printf("%s\n", line.c_str());
    ++tally.shared;
  }
}

// Looks every user up by name, and by alias while the board keeps aliases, in
// the tables exactly as the board would load them.
bool check_lookups(const BoardImage& b, bool loadable, CheckTally& tally) {
  if (!loadable || b.user_count > MAX_RECORD_NUMBER) {
    printf("Note: no user was looked up, since the board cannot load its indexes\n");
    return false;
  }
  memcpy(board.sysdat1_record, b.sysdat1.data(), SYSDAT_RECORD_SIZE);
  board.users = static_cast<uint16_t>(b.user_count);
  board.user_index = loaded_table(b.users_idx, b);
  board.alias_index = b.aliases ? loaded_table(b.alias_idx, b) : nullptr;
  for (int64_t r = 1; r <= b.user_count; ++r) {
    check_lookup(b, r, user_name(b, r), false, tally);
    if (b.aliases) check_lookup(b, r, user_alias(b, r), true, tally);
  }
  return true;
}

void release_tables() {
  free(board.user_index);
  free(board.alias_index);
  board.user_index = nullptr;
  board.alias_index = nullptr;
}

void print_summary(const BoardImage& b, const CheckTally& tally) {
  if (tally.problems > 0) {
    printf("Summary: %s: the board is not consistent\n", counted(tally.problems, "problem", "problems").c_str());
    return;
  }
  std::string line = "Summary: consistent: ";
  if (b.user_count == 0)
    line += "no users";
  else
    line += counted(b.user_count, "user", "users") + ", each found by " + (b.aliases ? "name and alias" : "name");
  if (tally.shared > 0) line += "; " + counted(tally.shared, "shared name", "shared names");
  printf("%s\n", line.c_str());
}

}  // namespace

int check_board(const char* dir) {
  printf("Board: %s\n", dir);
  if (!set_board_directory(dir)) {
    printf("Unreadable: the directory name is too long\n");
    printf("Summary: the board cannot be read, nothing was checked\n");
    return 2;
  }
  detect_share();
  BoardImage b{};
  if (!load_board(b)) {
    printf("Summary: the board cannot be read, nothing was checked\n");
    return 2;
  }
  CheckTally tally{};
  check_counts(b, tally);
  check_supplement(b, tally);
  bool loadable = check_index("USERS.IDX", b.users_idx, b, false, tally);
  if (b.aliases)
    loadable = check_index("ALIAS.IDX", b.alias_idx, b, true, tally) && loadable;
  else
    printf("ALIAS.IDX: not used, aliases are disabled\n");
  bool looked_up = check_lookups(b, loadable, tally);
  note_shared_names(b, looked_up, tally);
  release_tables();
  print_summary(b, tally);
  return tally.problems > 0 ? 1 : 0;
}
