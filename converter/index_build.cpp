/*
 * Keeps the user and alias index tables in memory, grows them as records are keyed, and writes
 * both to disk sorted. New entries go in at the place keyed_records gives; it adds that up from
 * counters in board and conversion, so a counter must be raised before its record is keyed. The
 * record itself travels through board.user_record. finish_indexes comes last, since it sorts and
 * saves just the entries counted by then.
 */
#include "converter/index_build.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/output.h"
#include "boardlib/share.h"
#include "boardlib/standard_error.h"
#include "common/bytes.h"
#include "converter/manifest.h"
#include "converter/run_state.h"
#include "platform/platform.h"
#include "recovery/journal.h"
#include "rules/messages.h"
#include "rules/plan.h"

namespace {

// Makes room for exactly wanted entries, keeping the content. Entries a null
// table gains are zero until filled.
void grow_table(uint8_t** table, size_t* capacity, size_t wanted, const char* failure) {
  uint8_t* grown = static_cast<uint8_t*>(realloc(*table, wanted * INDEX_ENTRY_SIZE));
  if (grown == nullptr) report_fatal(failure);
  // Only a new table is zeroed: one that grows keeps its entries, and its added tail stays
  // undefined until it is keyed.
  if (*table == nullptr) memset(grown, 0, wanted * INDEX_ENTRY_SIZE);
  *table = grown;
  *capacity = wanted;
}

// Makes room for entries entries; past the room reserved for the run, the
// block grows by doubling, so that the users of other programs cost O(1) each.
void reserve_entries(uint8_t** table, size_t* capacity, size_t entries, const char* failure) {
  if (*table != nullptr && entries <= *capacity) return;
  // With room for 100 entries, a request for 101 makes room for 200; an empty table asked for 1
  // gets 64.
  size_t wanted = *capacity * 2;
  if (wanted < entries) wanted = entries;
  if (wanted < 64) wanted = 64;
  grow_table(table, capacity, wanted, failure);
}

}  // namespace

void reserve_index_entries(size_t entries) {
  // realloc for zero bytes may answer null, which grow_table would report as a lack of memory.
  if (entries == 0) return;
  if (board.user_index == nullptr || board.user_index_capacity < entries)
    grow_table(&board.user_index, &board.user_index_capacity, entries, NOT_ENOUGH_MEMORY);
  if (board.alias_index == nullptr || board.alias_index_capacity < entries)
    grow_table(&board.alias_index, &board.alias_index_capacity, entries, ALIAS_INDEX_NO_MEMORY);
}

std::vector<UserKeys> keys_of_board_users() {
  std::vector<UserKeys> keys;
  keys.reserve(board.users);
  std::vector<uint8_t> block(static_cast<size_t>(USER_BLOCK_RECORDS) * USER_RECORD_SIZE);
  for (uint32_t first = 1; first <= board.users; first += USER_BLOCK_RECORDS) {
    uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(USER_BLOCK_RECORDS, board.users - first + 1));
    read_user_block(static_cast<int16_t>(first), count, block.data());
    for (uint16_t k = 0; k < count; ++k) keys.push_back(keys_of_user(block.data() + static_cast<size_t>(k) * USER_RECORD_SIZE));
  }
  return keys;
}

void key_existing_aliases() {
  if (board_aliases_enabled() || board.users == 0) return;
  PlanBoard start{board.users, false, board.user_index, nullptr, {}};
  start.alias_keys.reserve(board.users);
  for (const UserKeys& keys : keys_of_board_users()) start.alias_keys.push_back(keys.alias);
  reserve_entries(&board.alias_index, &board.alias_index_capacity, board.users, ALIAS_INDEX_NO_MEMORY);
  // The entries are copied into the board's own block rather than pointed at, since a later growth
  // hands that block to realloc.
  memcpy(board.alias_index, starting_tables(start).aliases.data(), board.users * INDEX_ENTRY_SIZE);
}

namespace {

// Keys board.user_record as record n, the table's n-th entry.
void key_user_record(size_t n) {
  reserve_entries(&board.user_index, &board.user_index_capacity, n, NOT_ENOUGH_MEMORY);
  reserve_entries(&board.alias_index, &board.alias_index_capacity, n, ALIAS_INDEX_NO_MEMORY);
  // The table pointers are read from board only now, as either reservation may have moved its
  // block.
  key_user(board.user_index, board.alias_index, n, keys_of_user(board.user_record));
}

}  // namespace

size_t keyed_records() {
  return board.users + static_cast<size_t>(conversion.others) + static_cast<size_t>(conversion.converted);
}

// The conversion must already be counted in conversion.converted: with 100 users at startup, 2 of
// other programs and the 5th conversion, the record becomes entry 107.
void add_index_entries() { key_user_record(keyed_records()); }

// from must be the first record not yet keyed, so that entry and record numbers stay equal: with
// 100 keyed, record 101 becomes entry 101. Each read replaces board.user_record, so a caller
// cannot keep a record of its own there across this call.
void key_users_of_other_programs(int16_t from) {
  int32_t records = whole_records(board.users_stream, FILE_USERS_DAT);
  if (!users_fit(records, 0)) report_fatal(TOO_MANY_USERS);
  for (int32_t r = from; r <= records; ++r) {
    read_user(static_cast<int16_t>(r));
    ++conversion.others;
    key_user_record(keyed_records());
    std::string name(reinterpret_cast<const char*>(board.user_record), strnlen(reinterpret_cast<const char*>(board.user_record), 30));
    print_error_line("user %d \"%s\" was added to USERS.DAT by another program during the run: kept and keyed into "
                     "the indexes",
                     static_cast<int>(r), shown_name(name, stderr).c_str());
  }
}

void save_index_file(BoardFileId index, const uint8_t* table, size_t count) {
  std::string path = board_file_path(index);
  FILE* stream = share_open(path.c_str(), "wb", SHARE_DENY_NONE);
  if (stream == nullptr) report_fatal(file_message(MESSAGE_OPEN_FAILED, index));
  // A short fwrite need not set errno; cleared first, it cannot name an older failure, and 0 leads
  // to "not written whole" below.
  errno = 0;
  size_t written = count == 0 ? 0 : fwrite(table, INDEX_ENTRY_SIZE, count, stream);
  int error = written != count ? errno : 0;
  // Synced before the journal goes: after a power loss the board holds the
  // new index, or the journal that puts the old one back.
  bool synced = host_sync(stream) == 0;
  // The first failure's reason is kept, as later ones may only follow from it.
  if (!synced && error == 0) error = errno;
  int closed = fclose(stream);
  if (closed != 0 && error == 0) error = errno;
  if (written == count && synced && closed == 0) return;
  report_fatal_with_detail(file_message(MESSAGE_WRITE_FAILED, index), host_map_path(path.c_str()) + ": " +
                                              (error != 0 ? host_reason(error) : std::string("not written whole")) +
                                              " (" + std::to_string(count) + " entries to write)");
}

namespace {

// A phase line shows in a log as its phase begins.
void print_phase(const char* line) {
  fputs(line, stdout);
  flush_output();
}

}  // namespace

void finish_indexes() {
  size_t count = keyed_records();
  bool first = true;
  for (const BoardFileRow& index : BOARD_FILES) {
    if (index.conversion != REWRITTEN) continue;
    uint8_t* table = index.key == KEYS_ALIAS ? board.alias_index : board.user_index;
    if (!first) journal_safe_point();
    first = false;
    print_phase(index.sort_line);
    sort_index(table, count);
    // The save empties the old index file as it opens it, so a pending stop signal is answered
    // here, before that file is touched.
    journal_safe_point();
    print_phase(index.save_line);
    save_index_file(index.id, table, count);
  }
}
