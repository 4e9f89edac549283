/*
 * Rebuilds both index files from the user records, in two stages. The first opens the board,
 * measures USERS.DAT, reads the old indexes and the user keys, measures USERS.DAT again and works
 * out both the differences and the new tables in memory. The second opens the journal, saves each
 * index, prints its counts and commits. The checks made here stand in the first stage, so a
 * refusal by one of them leaves the indexes untouched. Both stages work on the shared board state,
 * whose user count sizes the comparison and the saved tables.
 */
#include "converter/reindex.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/standard_error.h"
#include "boardlib/whole_file.h"
#include "converter/index_build.h"
#include "converter/preflight.h"
#include "platform/platform.h"
#include "recovery/journal.h"
#include "recovery/undo.h"
#include "rules/messages.h"
#include "rules/plan.h"

namespace {

// The files the rebuild writes: the board's indexes, in the table's order.
std::vector<const BoardFileRow*> rebuilt_files() {
  std::vector<const BoardFileRow*> indexes;
  for (const BoardFileRow& row : BOARD_FILES)
    if (row.rebuild == REWRITTEN) indexes.push_back(&row);
  return indexes;
}

// How the file replaced differs from the rebuilt table (see reindex.h).
struct IndexRepair {
  size_t missing;
  size_t wrong;
  size_t extra;
  bool out_of_order;
};

int64_t users_length() {
  int64_t length = host_length(board.users_stream);
  if (length < 0) report_fatal(file_message(MESSAGE_READ_FAILED, FILE_USERS_DAT));
  return length;
}

// A partial record is a user that may still be being written, or a damaged
// file: an index built around it would be wrong either way.
void refuse_partial_record(int64_t length) {
  // The remainder past the last whole record: with records of S bytes, a length of 3 * S + 10
  // gives 10 here and 3 whole records in the message, while a length of 0 passes.
  int64_t stray = length % static_cast<int64_t>(USER_RECORD_SIZE);
  if (stray == 0) return;
  report_fatal_with_detail(PARTIAL_RECORD,
                           "USERS.DAT is " + std::to_string(length) + " bytes long: " +
                               std::to_string(length / static_cast<int64_t>(USER_RECORD_SIZE)) +
                               " whole records of " + std::to_string(USER_RECORD_SIZE) + " bytes and " +
                               std::to_string(stray) +
                               " bytes of one more. The indexes are rebuilt from whole records only, so they were "
                               "left as they were.");
}

// The old file, compared with the rebuilt one afterwards. One that cannot be
// read is refused here, while nothing has changed yet.
FileBytes read_replaced(const BoardFileRow& index) {
  FileBytes content;
  FileRead result = read_whole_file(board_path(index.tail), &content);
  if (result == FILE_UNREADABLE) {
    report_fatal_with_detail(file_message(MESSAGE_READ_FAILED, index.id), std::string(index.name) +
                                                     " cannot be read, so the rebuild cannot tell what it replaces; "
                                                     "the indexes were left as they were.");
  }
  // A missing index is no refusal: the content stays empty, so the comparison counts each user's
  // entry as missing.
  if (result == FILE_MISSING) {
    print_error_line("%s does not exist: it is written new.", index.name);
  }
  return content;
}

// A user added while the records were read would have no entry, and one cut
// off would keep its entry: either way the indexes would not fit the file.
void refuse_changed_users(int64_t length_at_start) {
  int64_t length = users_length();
  if (length == length_at_start) return;
  report_fatal_with_detail(length > length_at_start ? USERS_ADDED : file_message(MESSAGE_READ_FAILED, FILE_USERS_DAT),
                           "USERS.DAT went from " + std::to_string(length_at_start) + " to " + std::to_string(length) +
                               " bytes while the indexes were rebuilt; they were left as they were. Run the rebuild "
                               "again when no other program is changing the user file.");
}

uint32_t key_of(const UserKeys& keys, bool on_alias) { return on_alias ? keys.alias : keys.name; }

// keys holds the keys of record r at r - 1.
IndexRepair compare_entries(const FileBytes& replaced, const std::vector<UserKeys>& keys, bool on_alias) {
  // Each old entry ends up right, wrong or extra, and each record right, wrong or missing. With
  // two users whose keys are 10 and 20, the old entries (10, 2), (10, 1), (10, 1) give: the second
  // is right for record 1, the first is wrong for record 2, the third is extra, and none is
  // missing.
  size_t entries = replaced.size() / INDEX_ENTRY_SIZE;
  const uint8_t* old = replaced.data();
  std::vector<bool> used(entries, false);
  std::vector<uint8_t> found(board.users + 1u, 0);  // 0 none, 1 right, 2 wrong
  IndexRepair repair{};
  auto held_record = [&](size_t i) {
    // A record number outside 1 to board.users becomes 0, which keeps it from indexing keys or
    // found and leaves its entry to be counted as extra.
    uint16_t record = index_record(old, i);
    return record >= 1 && record <= board.users ? record : 0;
  };
  for (size_t i = 0; i < entries; ++i) {
    uint16_t record = held_record(i);
    if (record == 0 || found[record] != 0 || index_key(old, i) != key_of(keys[record - 1u], on_alias)) continue;
    found[record] = 1;
    used[i] = true;
  }
  // Wrong entries are taken only after all the right ones are known; in a single pass, a wrong
  // entry standing before the right one for the same record would claim it.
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
  // Starts at 1, so an empty file compares nothing; equal neighbouring keys count as in order.
  for (size_t i = 1; i < entries; ++i)
    if (index_key(old, i) < index_key(old, i - 1)) repair.out_of_order = true;
  return repair;
}

void print_repair(const BoardFileRow& index, const IndexRepair& repair) {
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
  // The lists indexes, replaced and repairs run in parallel: position i is the same file in all
  // three.
  std::vector<const BoardFileRow*> indexes = rebuilt_files();
  std::vector<FileBytes> replaced;
  for (const BoardFileRow* index : indexes) replaced.push_back(read_replaced(*index));
  std::vector<UserKeys> keys = keys_of_board_users();
  // Measured again only after the keys are read, so that a change of length during the reading is
  // caught before the journal is begun.
  refuse_changed_users(length);
  std::vector<IndexRepair> repairs;
  for (size_t i = 0; i < indexes.size(); ++i)
    repairs.push_back(compare_entries(replaced[i], keys, indexes[i]->key == KEYS_ALIAS));
  IndexTablePair rebuilt = rebuilt_tables(keys);

  journal_begin(JOURNAL_REINDEX, nullptr, nullptr, 0, nullptr, nullptr);
  for (size_t i = 0; i < indexes.size(); ++i) {
    // Reached only between two files, never while one of them is partly saved.
    if (i > 0) journal_safe_point();
    save_index_file(indexes[i]->id, table_keyed_on(rebuilt, indexes[i]->key).data(), board.users);
    print_repair(*indexes[i], repairs[i]);
  }
  journal_commit();
  return 0;
}
