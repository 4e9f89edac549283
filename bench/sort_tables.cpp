/*
 * Rebuilds both tables from files alone: entries of the users who were there before come from the
 * old index files in the order those hold them, and entries of appended users are computed from
 * the new USERS.DAT and placed behind them. time_final_sorts then sorts fresh copies of that
 * result and compares the last pair byte for byte with the saved index files. Short files, a
 * shrunken USERS.DAT and a mismatch go to bench_fail. Both calls need the same after directory, or
 * the comparison means nothing.
 */
#include "bench/sort_tables.h"

#include <chrono>
#include <cstring>

#include "boardlib/boardfiles.h"
#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "common/bytes.h"
#include "common/crc32.h"
#include "converter/plan.h"

namespace {

// The key covers the text up to its first NUL, or all of room when there is none; the bound keeps
// the scan inside the record.
uint32_t text_key(const uint8_t* field, size_t room) {
  return crc32_buffer(field, strnlen(reinterpret_cast<const char*>(field), room));
}

// The first count entries of an index file, as the startup loads them.
void load_entries(Bytes& table, const std::string& path, size_t count) {
  Bytes file = read_bytes(path);
  // Surplus entries are accepted and left out. The table must already be sized for count entries,
  // since the copy writes straight into it.
  if (file.size() < count * INDEX_ENTRY_SIZE) bench_fail(path + " holds fewer entries than USERS.DAT");
  std::memcpy(table.data(), file.data(), count * INDEX_ENTRY_SIZE);
}

}  // namespace

PresortTables rebuild_presort_tables(const std::string& before, const std::string& after) {
  Bytes old_users = read_bytes(board_file(before, "MWORK\\USERS.DAT"));
  Bytes new_users = read_bytes(board_file(after, "MWORK\\USERS.DAT"));
  Bytes sysdat1 = read_bytes(board_file(before, "SYSDAT1.DAT"));
  PresortTables t;
  t.users = old_users.size() / USER_RECORD_SIZE;
  size_t total = new_users.size() / USER_RECORD_SIZE;
  if (total < t.users) bench_fail("USERS.DAT shrank during the run");
  t.converted = total - t.users;
  // Sized for all users at once because entries are written in place: with 3 old and 2 appended
  // users, slots 0 to 2 are filled from the old board and slots 3 and 4 by the last loop.
  t.user_index.assign(total * INDEX_ENTRY_SIZE, 0);
  t.alias_index.assign(total * INDEX_ENTRY_SIZE, 0);
  if (t.users != 0) {
    load_entries(t.user_index, board_file(before, "MWORK\\USERS.IDX"), t.users);
    // The size test comes first so that the flag is read from a whole record. With aliases off,
    // the old users' entries are computed in record order, not loaded.
    if (sysdat1.size() >= SYSDAT_RECORD_SIZE && sysdat1_aliases_enabled(sysdat1.data())) {
      load_entries(t.alias_index, board_file(before, "MWORK\\ALIAS.IDX"), t.users);
    } else {
      for (size_t r = 0; r < t.users; ++r)
        set_index_entry(t.alias_index.data(), r,
                        text_key(old_users.data() + r * USER_RECORD_SIZE + USER_ALIAS_OFFSET,
                                 USER_RECORD_SIZE - USER_ALIAS_OFFSET),
                        static_cast<uint16_t>(r + 1));
    }
  }
  // Numbering goes on from the old users: after 3 of them, r = 3 becomes record number 4.
  for (size_t r = t.users; r < total; ++r) {
    const uint8_t* record = new_users.data() + r * USER_RECORD_SIZE;
    uint16_t number = static_cast<uint16_t>(r + 1);
    set_index_entry(t.user_index.data(), r, text_key(record, USER_RECORD_SIZE), number);
    set_index_entry(t.alias_index.data(), r,
                    text_key(record + USER_ALIAS_OFFSET, USER_RECORD_SIZE - USER_ALIAS_OFFSET), number);
  }
  return t;
}

double time_final_sorts(const PresortTables& tables, const std::string& after, int reps) {
  size_t count = tables.users + tables.converted;
  std::vector<double> seconds;
  Bytes user_index;
  Bytes alias_index;
  for (int rep = 0; rep < reps; ++rep) {
    // sort_index works in place, so each repetition needs an unsorted copy, made before the clock
    // starts. With reps below 1 the copies compared after the loop would stay empty.
    user_index = tables.user_index;
    alias_index = tables.alias_index;
    auto start = std::chrono::steady_clock::now();
    sort_index(user_index.data(), count);
    sort_index(alias_index.data(), count);
    auto end = std::chrono::steady_clock::now();
    seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  if (user_index != read_bytes(board_file(after, "MWORK\\USERS.IDX")))
    bench_fail("the saved USERS.IDX is not the sorted table of the run");
  if (alias_index != read_bytes(board_file(after, "MWORK\\ALIAS.IDX")))
    bench_fail("the saved ALIAS.IDX is not the sorted table of the run");
  return median(seconds);
}
