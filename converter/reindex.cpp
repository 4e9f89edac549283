#include "converter/reindex.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/records_internal.h"
#include "boardlib/standard_error.h"
#include "boardlib/whole_file.h"
#include "converter/foresee.h"
#include "converter/index_build.h"
#include "converter/journal.h"
#include "converter/plan.h"
#include "converter/undo.h"
#include "platform/platform.h"

namespace {

struct IndexFile {
  const char* name;
  const char* tail;
  const char* open_failure;
  const char* read_failure;
  const char* write_failure;
  std::vector<uint8_t> IndexTablePair::*table;  // the rebuilt one
  bool on_alias;
};

const IndexFile INDEX_FILES[] = {
    {"USERS.IDX", "\\MWORK\\USERS.IDX", "Unable to open: USERS.IDX", "Disk read error: USERS.IDX",
     "Disk write error: USERS.IDX", &IndexTablePair::users, false},
    {"ALIAS.IDX", "\\MWORK\\ALIAS.IDX", "Unable to open: ALIAS.IDX", "Disk read error: ALIAS.IDX",
     "Disk write error: ALIAS.IDX", &IndexTablePair::aliases, true},
};
constexpr size_t INDEX_FILE_COUNT = sizeof INDEX_FILES / sizeof INDEX_FILES[0];

// How the file replaced differs from the rebuilt table (see reindex.h).
struct IndexRepair {
  size_t missing;
  size_t wrong;
  size_t extra;
  bool out_of_order;
};

int64_t users_length() {
  int64_t length = host_length(board.users_stream);
  if (length < 0) report_fatal("Disk read error: USERS.DAT");
  return length;
}

// A partial record is a user that may still be being written, or a damaged
// file: an index built around it would be wrong either way.
void refuse_partial_record(int64_t length) {
  int64_t stray = length % static_cast<int64_t>(USER_RECORD_SIZE);
  if (stray == 0) return;
  report_fatal_with_detail("Partial record at the end: USERS.DAT",
                           "USERS.DAT is " + std::to_string(length) + " bytes long: " +
                               std::to_string(length / static_cast<int64_t>(USER_RECORD_SIZE)) +
                               " whole records of " + std::to_string(USER_RECORD_SIZE) + " bytes and " +
                               std::to_string(stray) +
                               " bytes of one more. The indexes are rebuilt from whole records only, so they were "
                               "left as they were.");
}

// The old file, compared with the rebuilt one afterwards. One that cannot be
// read is refused here, while nothing has changed yet.
FileBytes read_replaced(const IndexFile& index) {
  FileBytes content;
  FileRead result = read_whole_file(board_path(index.tail), &content);
  if (result == FILE_UNREADABLE) {
    report_fatal_with_detail(index.read_failure, std::string(index.name) +
                                                     " cannot be read, so the rebuild cannot tell what it replaces; "
                                                     "the indexes were left as they were.");
  }
  if (result == FILE_MISSING) {
    fflush(stdout);
    print_error_line("%s does not exist: it is written new.", index.name);
  }
  return content;
}

// A user added while the records were read would have no entry, and one cut
// off would keep its entry: either way the indexes would not fit the file.
void refuse_changed_users(int64_t length_at_start) {
  int64_t length = users_length();
  if (length == length_at_start) return;
  report_fatal_with_detail(length > length_at_start ? "Users added by another program: USERS.DAT"
                                                    : "Disk read error: USERS.DAT",
                           "USERS.DAT went from " + std::to_string(length_at_start) + " to " + std::to_string(length) +
                               " bytes while the indexes were rebuilt; they were left as they were. Run the rebuild "
                               "again when no other program is changing the user file.");
}

uint32_t key_of(const UserKeys& keys, bool on_alias) { return on_alias ? keys.alias : keys.name; }

// keys holds the keys of record r at r - 1.
IndexRepair compare_entries(const FileBytes& replaced, const std::vector<UserKeys>& keys, bool on_alias) {
  size_t entries = replaced.size() / INDEX_ENTRY_SIZE;
  const uint8_t* old = replaced.data();
  std::vector<bool> used(entries, false);
  std::vector<uint8_t> found(board.users + 1u, 0);  // 0 none, 1 right, 2 wrong
  IndexRepair repair{};
  auto held_record = [&](size_t i) {
    uint16_t record = index_record(old, i);
    return record >= 1 && record <= board.users ? record : 0;
  };
  for (size_t i = 0; i < entries; ++i) {
    uint16_t record = held_record(i);
    if (record == 0 || found[record] != 0 || index_key(old, i) != key_of(keys[record - 1u], on_alias)) continue;
    found[record] = 1;
    used[i] = true;
  }
  for (size_t i = 0; i < entries; ++i) {
    uint16_t record = held_record(i);
    if (used[i] || record == 0 || found[record] != 0) continue;
    found[record] = 2;
    used[i] = true;
    ++repair.wrong;
  }
  for (uint16_t r = 1; r <= board.users; ++r)
    if (found[r] == 0) ++repair.missing;
  for (size_t i = 0; i < entries; ++i)
    if (!used[i]) ++repair.extra;
  for (size_t i = 1; i < entries; ++i)
    if (index_key(old, i) < index_key(old, i - 1)) repair.out_of_order = true;
  return repair;
}

void print_repair(const IndexFile& index, const IndexRepair& repair) {
  printf("%s: %u %s written; %zu %s missing, %zu wrong, %zu extra%s\n", index.name,
         static_cast<unsigned>(board.users), board.users == 1 ? "entry" : "entries", repair.missing,
         repair.missing == 1 ? "was" : "were", repair.wrong, repair.extra,
         repair.out_of_order ? "; the file replaced was not in key order" : "");
}

}  // namespace

int run_reindex(const char* typed_directory) {
  ignore_output_signals();
  if (!set_board_directory(typed_directory)) {
    refuse_long_directory("Orvale", typed_directory);
    return 1;
  }
  if (refuse_folder_that_is_no_board(typed_directory)) return 1;
  refuse_unfinished_run(typed_directory);
  journal_note_board(typed_directory);
  board.hold_append_regions = true;
  open_board_files_without_indexes();
  int64_t length = users_length();
  refuse_partial_record(length);

  refuse_unwritable_indexes();
  FileBytes replaced[INDEX_FILE_COUNT];
  for (size_t i = 0; i < INDEX_FILE_COUNT; ++i) replaced[i] = read_replaced(INDEX_FILES[i]);
  std::vector<UserKeys> keys = keys_of_board_users();
  refuse_changed_users(length);
  IndexRepair repairs[INDEX_FILE_COUNT];
  for (size_t i = 0; i < INDEX_FILE_COUNT; ++i) repairs[i] = compare_entries(replaced[i], keys, INDEX_FILES[i].on_alias);
  IndexTablePair rebuilt = rebuilt_tables(keys);

  journal_begin(JOURNAL_REINDEX, nullptr, nullptr, 0, nullptr, nullptr);
  for (size_t i = 0; i < INDEX_FILE_COUNT; ++i) {
    if (i > 0) journal_safe_point();
    const IndexFile& index = INDEX_FILES[i];
    save_index(index.tail, (rebuilt.*index.table).data(), board.users, index.open_failure, index.write_failure);
    print_repair(index, repairs[i]);
  }
  journal_commit();
  return 0;
}
