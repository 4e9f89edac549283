#include "recovery/put_back.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/share.h"
#include "boardlib/whole_file.h"
#include "platform/platform.h"
#include "rules/journal_slots.h"
#include "rules/plan.h"
#include "rules/user_mapping.h"

namespace {

constexpr int64_t RECORD = static_cast<int64_t>(USER_RECORD_SIZE);
constexpr int64_t BLOCK_RECORDS = 128;

std::string path_of(int index) { return board_file_path(journal_board_file(index)); }
std::string name_of(int index) { return board_file(journal_board_file(index)).name; }
IndexKey key_of(int index) { return board_file(journal_board_file(index)).key; }


// The streams of USERS.DAT and USERS.SUP that hold their append regions (the
// run's own, or the undo's): any other stream of the file would lose that
// hold at its close, so these are used and left open.
FILE* held_streams[JOURNAL_FILE_COUNT];

FILE* open_file(int index, const char* mode) {
  if (held_streams[index] != nullptr) return held_streams[index];
  return share_open(path_of(index).c_str(), mode, SHARE_DENY_NONE);
}

// A held stream stays open: its bytes are flushed instead.
int close_file(int index, FILE* stream) {
  if (stream == held_streams[index]) return fflush(stream);
  return fclose(stream);
}

// The file's length now, -1 when it is not there; *problem says why it could
// not be looked at.
int64_t length_now(int index, std::string* problem) {
  FILE* stream = open_file(index, "rb");
  if (stream == nullptr) {
    if (errno != ENOENT) *problem = name_of(index) + " cannot be opened: " + host_open_failure_reason();
    return -1;
  }
  int64_t length = host_length(stream);
  close_file(index, stream);
  if (length < 0) *problem = name_of(index) + " cannot be read";
  return length;
}

bool read_at(FILE* stream, int64_t offset, uint8_t* buffer, size_t count) {
  return host_seek(stream, offset) == 0 && locked_read(buffer, 1, static_cast<uint16_t>(count), stream) == count;
}

bool write_at(FILE* stream, int64_t offset, const uint8_t* buffer, size_t count) {
  return host_seek(stream, offset) == 0 &&
         locked_write(buffer, 1, static_cast<uint16_t>(count), stream) == count;
}

std::string plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// ---------------------------------------------------------------- what is found

struct Found {
  const JournalImage& image;
  const JournalSource& journal;
  int64_t lengths[JOURNAL_FILE_COUNT];  // now, -1 where the file is not there
  SlotPlan slots;
  size_t cut_slot;                      // putting back: the first slot cut off
  int64_t sup_size;
  bool aliases;                         // the board keeps an alias index
};

int64_t users_at_start(const Found& found) { return static_cast<int64_t>(found.image.users); }

// USERS.SUP up to the journal's last user, where the run's first record went
// over the part of one that stood past it.
int64_t sup_floor(const Found& found) {
  return std::min(found.image.files[JOURNAL_USERS_SUP].length, users_at_start(found) * found.sup_size);
}

// The journal's own fields against each other and the board, before any of
// them is acted on: a journal that does not fit the board changes nothing.
std::string misfit(const JournalImage& image) {
  const JournalFileEntry& users = image.files[JOURNAL_USERS_DAT];
  if (users.length / RECORD != image.users)
    return "the journal does not fit the board (its user count is not USERS.DAT's length)";
  if (users.content.size() != static_cast<size_t>(users.length % RECORD))
    return "the journal does not fit the board (its partial record of USERS.DAT)";
  const JournalFileEntry& sup = image.files[JOURNAL_USERS_SUP];
  int64_t sup_whole = static_cast<int64_t>(image.users) * image.user_sup_size;
  if (sup.content.size() != static_cast<size_t>(std::max<int64_t>(0, sup.length - sup_whole)))
    return "the journal does not fit the board (its partial record of USERS.SUP)";
  for (int index : {JOURNAL_USERS_IDX, JOURNAL_ALIAS_IDX}) {
    const JournalFileEntry& entry = image.files[index];
    if (entry.content.size() != static_cast<size_t>(entry.length))
      return "the journal's copy of " + name_of(index) + " is not the file's length";
  }
  return "";
}

// Whether the board keeps aliases, from SYSDAT1.DAT as it is now; a board
// whose SYSDAT1.DAT cannot be read is taken to keep them, so that its alias
// index is held to the stricter rule.
bool board_keeps_aliases() {
  FileBytes sysdat;
  if (read_whole_file(board_file_path(FILE_SYSDAT1_DAT), &sysdat) != FILE_READ || sysdat.size() < SYSDAT_RECORD_SIZE)
    return true;
  return sysdat1_aliases_enabled(sysdat.data());
}

bool find(Found* found, std::string* problem) {
  const JournalImage& image = found->image;
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) {
    found->lengths[i] = length_now(i, problem);
    if (!problem->empty()) return false;
  }
  for (int index : {JOURNAL_USERS_DAT, JOURNAL_USERS_SUP}) {
    const JournalFileEntry& entry = image.files[index];
    int64_t floor = index == JOURNAL_USERS_DAT ? users_at_start(*found) * RECORD : sup_floor(*found);
    if (entry.existed && found->lengths[index] < floor) {
      *problem = name_of(index) + (found->lengths[index] < 0 ? " is gone"
                                                              : " is shorter than when the run began (" +
                                                                    std::to_string(found->lengths[index]) +
                                                                    " bytes, then " + std::to_string(floor) + ")");
      return false;
    }
  }
  if (found->lengths[JOURNAL_USERS_DAT] < 0) return true;
  FILE* users = open_file(JOURNAL_USERS_DAT, "rb");
  if (users == nullptr) {
    *problem = "USERS.DAT cannot be opened: " + host_open_failure_reason();
    return false;
  }
  bool judged = judge_user_slots(users, found->lengths[JOURNAL_USERS_DAT], image, found->journal, &found->slots, problem);
  close_file(JOURNAL_USERS_DAT, users);
  if (!judged) return false;
  const std::vector<SlotOwner>& owners = found->slots.owners;
  found->cut_slot = found->slots.first_run_slot;
  // The old part of a record, or a prefix of it, is put back whole.
  if (!owners.empty() && owners[0] == SLOT_OLD_PARTIAL) found->cut_slot = 0;
  return true;
}

// ---------------------------------------------------------------- the users as recovery leaves them

// The keys of the first count users of USERS.DAT, read in blocks under their locks.
bool read_user_keys(int64_t count, std::vector<UserKeys>* keys, std::string* problem) {
  keys->clear();
  if (count == 0) return true;
  FILE* stream = open_file(JOURNAL_USERS_DAT, "rb");
  if (stream == nullptr) {
    *problem = "USERS.DAT cannot be opened: " + host_open_failure_reason();
    return false;
  }
  std::vector<uint8_t> block(static_cast<size_t>(BLOCK_RECORDS * RECORD));
  bool ok = true;
  for (int64_t r = 0; ok && r < count; r += BLOCK_RECORDS) {
    int64_t records = std::min(BLOCK_RECORDS, count - r);
    ok = read_at(stream, r * RECORD, block.data(), static_cast<size_t>(records * RECORD));
    for (int64_t i = 0; ok && i < records; ++i) keys->push_back(keys_of_user(block.data() + i * RECORD));
  }
  close_file(JOURNAL_USERS_DAT, stream);
  if (!ok) *problem = "USERS.DAT cannot be read";
  return ok;
}

// One entry per user, in key order, each keyed as its user: a table the
// board finds every one of them in. first: how many entries of the table are looked at.
bool is_true_index(const uint8_t* table, size_t entries, const std::vector<UserKeys>& keys, size_t users,
                   bool on_alias) {
  if (entries != users || users > keys.size()) return false;
  std::vector<bool> seen(users + 1, false);
  for (size_t i = 0; i < entries; ++i) {
    uint32_t key = index_key(table, i);
    uint16_t record = index_record(table, i);
    if (i > 0 && key < index_key(table, i - 1)) return false;
    if (record < 1 || record > users || seen[record]) return false;
    seen[record] = true;
    if (key != (on_alias ? keys[record - 1u].alias : keys[record - 1u].name)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- writing files

void put_time_back(FILE* stream, const HostFileTime& time, PutBackResult* result, std::string* note) {
  if (host_set_time(stream, &time) == 0) return;
  *note = std::string(" (its last-write time could not be restored: ") + host_reason(errno) + ")";
  result->times_not_restored = true;
}

bool write_whole(int index, const std::vector<uint8_t>& content, const HostFileTime* time, PutBackResult* result,
                 std::string* note) {
  FILE* stream = share_open(path_of(index).c_str(), "wb", SHARE_DENY_NONE);
  if (stream == nullptr) return false;
  result->changed = true;
  bool written = content.empty() || fwrite(content.data(), 1, content.size(), stream) == content.size();
  written = written && fflush(stream) == 0;
  // The time is set before the sync that makes it durable.
  if (written && time != nullptr) put_time_back(stream, *time, result, note);
  bool done = written && host_sync(stream) == 0;
  return fclose(stream) == 0 && done;
}

bool remove_file(int index, PutBackResult* result) {
  if (host_remove(path_of(index).c_str()) == 0) {
    result->changed = true;
    return true;
  }
  return errno == ENOENT;
}

std::string failed(int index, const std::string& why) {
  return name_of(index) + ": could not be put back (" + (why.empty() ? host_reason(errno) : why) + ")";
}

// Cuts a user file at cut_to and writes partial there (the part of a record
// the run's first record went over), under a lock of the bytes past cut_to
// and of the place the next record would take, and only while the file is
// as long as it was found: a user appended since those bytes were judged is
// never cut with them. A careful program that holds that place through every
// attempt without writing is not appending, and the cut goes ahead. The hold
// on the append region then reaches down to the new end, so that no careful
// program appends before recovery is over.
bool cut_at(int index, int64_t found_length, int64_t cut_to, const std::vector<uint8_t>& partial, int64_t record_size,
            bool from_start, const HostFileTime& time, PutBackResult* result, std::string* why, std::string* note) {
  FILE* stream = open_file(index, "r+b");
  if (stream == nullptr) return false;
  uint32_t from = static_cast<uint32_t>(cut_to);
  // A hold on the append region comes down to where the cut is before the
  // bytes are cut, so that once they are, no careful program appends before
  // recovery is over; the bytes it cuts are then inside it.
  if (stream == held_streams[index] && held_append_region(stream) > from && !hold_append_region(stream, from)) {
    close_file(index, stream);
    *why = "another program holds its end";
    return false;
  }
  uint32_t own = static_cast<uint32_t>(std::max<int64_t>(0, found_length - cut_to));
  uint32_t next = static_cast<uint32_t>(found_length);
  bool locked = own == 0 || share_lock(stream, from, own);
  bool next_held = locked && own != 0 && record_size > 0 && share_lock(stream, next, static_cast<uint32_t>(record_size));
  bool unchanged = locked && host_length(stream) == found_length;
  bool cut = unchanged && (found_length == cut_to || host_truncate(stream, cut_to) == 0);
  if (cut && found_length != cut_to) result->changed = true;
  if (cut && !partial.empty()) {
    cut = host_seek(stream, cut_to) == 0 && fwrite(partial.data(), 1, partial.size(), stream) == partial.size() &&
          fflush(stream) == 0;
    result->changed = true;
  }
  if (next_held) share_unlock(stream, next, static_cast<uint32_t>(record_size));
  if (locked && own != 0) share_unlock(stream, from, own);
  if (locked && !unchanged) *why = "another program wrote to it meanwhile";
  // The time goes back with the bytes wherever the file is as before the
  // run again, also where a stopped undo left its bytes as before already.
  if (cut && from_start) put_time_back(stream, time, result, note);
  bool done = cut && host_sync(stream) == 0;
  return close_file(index, stream) == 0 && done;
}

// ---------------------------------------------------------------- the indexes

enum IndexChoice { INDEX_AS_BEFORE, INDEX_REMOVED, INDEX_KEPT, INDEX_AS_THE_RUN_WRITES, INDEX_REBUILT };

// Each index ends as a true index of USERS.DAT as recovery leaves it: the
// journal's copy where the board holds the users it was made for, the file as
// it is where it is one already (another program keyed its users in it), the
// run's own way of writing it where the journal's copy is a true index of the
// users before the run, and rebuilt from USERS.DAT where nothing else is. An
// alias index the board does not keep is the journal's copy where the users
// are as before, and what a run writes otherwise.
bool settle_index(const Found& found, int index, const std::vector<UserKeys>& keys, PutBackResult* result) {
  const JournalFileEntry& entry = found.image.files[index];
  bool on_alias = key_of(index) == KEYS_ALIAS;
  bool kept_by_board = !on_alias || found.aliases;
  size_t before = found.image.users;
  size_t now = keys.size();
  const std::vector<uint8_t>& copy = entry.content;
  bool copy_holds_before = copy.size() >= before * INDEX_ENTRY_SIZE;
  bool copy_true_before = before == 0 || (copy_holds_before && is_true_index(copy.data(), before, keys, before, on_alias));

  IndexChoice choice = INDEX_REBUILT;
  FileBytes current;
  if (now == before && (!kept_by_board || copy_true_before)) {
    choice = entry.existed ? INDEX_AS_BEFORE : INDEX_REMOVED;
  } else if (kept_by_board && read_whole_file(path_of(index), &current) == FILE_READ &&
             is_true_index(current.data(), current.size() / INDEX_ENTRY_SIZE, keys, now, on_alias) &&
             current.size() % INDEX_ENTRY_SIZE == 0) {
    choice = INDEX_KEPT;
  } else if (!kept_by_board || copy_true_before) {
    choice = INDEX_AS_THE_RUN_WRITES;
  }

  std::string name = name_of(index), note;
  std::string entries = plural(static_cast<int64_t>(now), "entry", "entries");
  bool ok = true;
  std::string line;
  switch (choice) {
    case INDEX_AS_BEFORE:
      ok = write_whole(index, copy, &entry.time, result, &note);
      line = name + ": put back as before the run (" + plural(static_cast<int64_t>(copy.size() / INDEX_ENTRY_SIZE), "entry", "entries") + ")" + note;
      break;
    case INDEX_REMOVED:
      ok = remove_file(index, result);
      line = name + ": removed (the run had created it)";
      break;
    case INDEX_KEPT:
      line = name + ": kept as it is (" + entries + ", one for each user)";
      break;
    case INDEX_AS_THE_RUN_WRITES: {
      // The run's starting table: the copy's entries for the users before
      // it, or (an alias index the board does not keep) their alias keys.
      std::vector<uint8_t> start_copy(before * INDEX_ENTRY_SIZE, 0);
      if (copy_holds_before) memcpy(start_copy.data(), copy.data(), start_copy.size());
      PlanBoard start{before, kept_by_board, start_copy.data(), start_copy.data(), {}};
      if (!kept_by_board)
        for (size_t r = 0; r < before; ++r) start.alias_keys.push_back(keys[r].alias);
      std::vector<UserKeys> appended(keys.begin() + static_cast<long>(before), keys.end());
      IndexTablePair tables = tables_after_conversion(start, appended);
      ok = write_whole(index, table_keyed_on(tables, key_of(index)), nullptr, result, &note);
      line = name + ": written as the run writes it (" + entries + ")";
      break;
    }
    case INDEX_REBUILT: {
      IndexTablePair tables = rebuilt_tables(keys);
      ok = write_whole(index, table_keyed_on(tables, key_of(index)), nullptr, result, &note);
      line = name + ": rebuilt from USERS.DAT (" + entries + ")";
      break;
    }
  }
  if (choice != INDEX_AS_BEFORE && choice != INDEX_REMOVED) result->as_before = false;
  if (!ok) {
    result->problem = failed(index, "");
    result->lines.push_back(result->problem);
    return false;
  }
  result->lines.push_back(line);
  return true;
}

bool settle_indexes(const Found& found, int64_t users_now, PutBackResult* result) {
  std::vector<UserKeys> keys;
  if (!read_user_keys(users_now, &keys, &result->problem)) return false;
  return settle_index(found, JOURNAL_USERS_IDX, keys, result) && settle_index(found, JOURNAL_ALIAS_IDX, keys, result);
}

bool rebuild_indexes(int64_t users_now, PutBackResult* result) {
  std::vector<UserKeys> keys;
  if (!read_user_keys(users_now, &keys, &result->problem)) return false;
  IndexTablePair rebuilt = rebuilt_tables(keys);
  for (int index : {JOURNAL_USERS_IDX, JOURNAL_ALIAS_IDX}) {
    std::string note;
    if (!write_whole(index, table_keyed_on(rebuilt, key_of(index)), nullptr, result, &note)) {
      result->problem = name_of(index) + ": could not be written (" + host_reason(errno) + ")";
      return false;
    }
    result->lines.push_back(name_of(index) + ": rebuilt from USERS.DAT (" +
                            plural(users_now, "entry", "entries") + ")");
  }
  return true;
}

// A part of a record past the last whole user that is not the run's: a
// program that takes no locks is in the middle of its append.
const char PART_OF_A_RECORD_BEING_WRITTEN[] =
    "USERS.DAT ends in part of a record another program is writing: run the undo again when it is done";

// Whole users of USERS.DAT now, or -1 (with the problem) where it ends in
// part of one or holds more than a board can number.
int64_t whole_users_now(PutBackResult* result) {
  std::string problem;
  int64_t length = length_now(JOURNAL_USERS_DAT, &problem);
  if (!problem.empty()) {
    result->problem = problem;
    return -1;
  }
  if (length < 0) length = 0;
  if (length % RECORD != 0) {
    result->problem = PART_OF_A_RECORD_BEING_WRITTEN;
    return -1;
  }
  if (length / RECORD > MAX_RECORD_NUMBER) {
    result->problem = "USERS.DAT holds more than " + std::to_string(MAX_RECORD_NUMBER) + " users";
    return -1;
  }
  return length / RECORD;
}

// ---------------------------------------------------------------- putting back

// The other files the run may have created: gone once they are still empty.
void remove_created_files(const Found& found, PutBackResult* result) {
  for (int index : {JOURNAL_MCONF_DAT, JOURNAL_FAREA_DAT}) {
    const JournalFileEntry& entry = found.image.files[index];
    std::string line = name_of(index) + ": as before the run";
    if (!entry.existed && found.lengths[index] == 0 && remove_file(index, result))
      line = name_of(index) + ": removed (the run had created it)";
    else if (!entry.existed && found.lengths[index] > 0)
      line = name_of(index) + ": left: another program has written to it";
    result->lines.push_back(line);
  }
}

bool put_back_user_file(const Found& found, int index, PutBackResult* result) {
  const JournalFileEntry& entry = found.image.files[index];
  int64_t length = found.lengths[index];
  std::string name = name_of(index);
  if (length < 0) {
    result->lines.push_back(name + ": as before the run");
    return true;
  }
  bool users = index == JOURNAL_USERS_DAT;
  int64_t record = users ? RECORD : found.sup_size;
  int64_t slot_base = users_at_start(found) * record;
  bool from_start = found.cut_slot == 0;
  int64_t cut_to = from_start ? (users ? slot_base : sup_floor(found))
                              : slot_base + static_cast<int64_t>(found.cut_slot) * record;
  if (!from_start && length <= cut_to) {
    result->lines.push_back(name + ": " + (length == entry.length ? "as before the run" : "left as it is"));
    return true;
  }
  const std::vector<uint8_t> none;
  const std::vector<uint8_t>& partial = from_start ? entry.content : none;
  std::string why, note;
  if (!cut_at(index, length, cut_to, partial, record, from_start && entry.existed, entry.time, result, &why, &note)) {
    result->problem = failed(index, why);
    result->lines.push_back(result->problem);
    return false;
  }
  if (!entry.existed && cut_to + static_cast<int64_t>(partial.size()) == 0) {
    if (!remove_file(index, result)) {
      result->problem = failed(index, "");
      result->lines.push_back(result->problem);
      return false;
    }
    result->lines.push_back(name + ": removed (the run had created it)");
    return true;
  }
  int64_t kept = users ? users_at_start(found) + static_cast<int64_t>(found.cut_slot) : 0;
  int64_t cut = 0;
  for (SlotOwner owner : found.slots.owners)
    if (slot_is_the_runs(owner)) ++cut;
  std::string line;
  if (length == entry.length || (users && cut == 0 && found.cut_slot == 0)) line = name + ": as before the run" + note;
  else if (users && found.cut_slot == 0)
    line = name + ": cut back to " + plural(kept, "user", "users") + " (" + std::to_string(cut) +
           " added by the run removed)" + note;
  else if (users)
    line = name + ": cut back to " + plural(kept, "user", "users") + " (" + std::to_string(cut) +
           " added by the run removed, " + std::to_string(found.cut_slot) + " added by other programs kept)" + note;
  else
    line = name + ": cut back to " + std::to_string(cut_to + static_cast<int64_t>(partial.size())) + " bytes" + note;
  result->lines.push_back(line);
  return true;
}

void put_back(const Found& found, PutBackResult* result) {
  result->outcome = found.slots.outcome;
  result->as_before = found.cut_slot == 0;
  // The user files, then the indexes, then the files the run only created:
  // the first that cannot be put back stops the rest, so that the board
  // stays one the journal still describes. The lines go in the journal's
  // order of the files.
  if (!put_back_user_file(found, JOURNAL_USERS_DAT, result)) return;
  if (!put_back_user_file(found, JOURNAL_USERS_SUP, result)) return;
  // The users the board keeps: those before the run's, and those of other
  // programs in front of its first slot (one of which may still be in the
  // middle of its append).
  int64_t users = users_at_start(found) + static_cast<int64_t>(found.cut_slot);
  int64_t keeps = users * RECORD + (found.cut_slot == 0 ? static_cast<int64_t>(found.image.files[JOURNAL_USERS_DAT].content.size()) : 0);
  if (found.lengths[JOURNAL_USERS_DAT] >= 0 && found.cut_slot > 0 && std::min(found.lengths[JOURNAL_USERS_DAT], keeps) % RECORD != 0) {
    result->problem = PART_OF_A_RECORD_BEING_WRITTEN;
    return;
  }
  if (!settle_indexes(found, users, result)) return;
  remove_created_files(found, result);
  std::rotate(result->lines.begin(), result->lines.end() - 2, result->lines.end());
  result->done = true;
}

// ---------------------------------------------------------------- completing the run

std::string user_at(int64_t slot_offset) {
  FILE* stream = open_file(JOURNAL_USERS_DAT, "rb");
  uint8_t record[USER_RECORD_SIZE] = {0};
  if (stream != nullptr) {
    read_at(stream, slot_offset, record, 30);
    close_file(JOURNAL_USERS_DAT, stream);
  }
  std::string name(reinterpret_cast<const char*>(record), strnlen(reinterpret_cast<const char*>(record), 30));
  return "user " + std::to_string(slot_offset / RECORD + 1) + " \"" + name + "\"";
}

std::string name_of_user(const uint8_t* record) {
  return std::string(reinterpret_cast<const char*>(record), strnlen(reinterpret_cast<const char*>(record), 30));
}

// The bytes completing writes: its leftovers written whole, the rest of
// its users, their supplement records, both indexes whole.
int64_t bytes_to_complete(const Found& found, int64_t users_after) {
  int64_t leftovers = 0;
  for (SlotOwner owner : found.slots.owners)
    if (owner == SLOT_RUN_LEFTOVER) ++leftovers;
  int64_t records = leftovers + found.slots.run_users_to_append;
  int64_t sup_growth = std::max<int64_t>(0, users_after * found.sup_size - std::max<int64_t>(0, found.lengths[JOURNAL_USERS_SUP]));
  return records * RECORD + sup_growth + 2 * users_after * static_cast<int64_t>(INDEX_ENTRY_SIZE) + 4 * 4096;
}

bool complete_users(const Found& found, PutBackResult* result, RunUsers& run_users, int64_t* users_after) {
  const SlotPlan& slots = found.slots;
  int64_t length = found.lengths[JOURNAL_USERS_DAT];
  if (length % RECORD != 0 && !slots.owners.empty() && !slot_is_the_runs(slots.owners.back())) {
    result->problem = PART_OF_A_RECORD_BEING_WRITTEN;
    return false;
  }
  int64_t whole_slots = static_cast<int64_t>(slots.owners.size());
  int64_t room = MAX_RECORD_NUMBER - users_at_start(found) - whole_slots;
  if (room < 0) {
    result->problem = "USERS.DAT holds more than " + std::to_string(MAX_RECORD_NUMBER) + " users";
    return false;
  }
  int64_t appended = std::min(slots.run_users_to_append, std::max<int64_t>(0, room));
  *users_after = users_at_start(found) + whole_slots + appended;
  int64_t needed = bytes_to_complete(found, *users_after);
  int64_t free = host_free_space(mwork_path().c_str());
  if (free >= 0 && free < needed) {
    result->problem = "not enough disk space to complete the run: it needs about " + std::to_string(needed) +
                      " bytes on the disk of MWORK, and " + std::to_string(free) + " are free";
    return false;
  }
  FILE* stream = open_file(JOURNAL_USERS_DAT, "r+b");
  if (stream == nullptr) {
    result->problem = std::string("USERS.DAT cannot be opened: ") + host_reason(errno);
    return false;
  }
  bool ok = true;
  int64_t first_slot = users_at_start(found) * RECORD;
  for (size_t s = 0; ok && s < slots.owners.size(); ++s) {
    if (slots.owners[s] != SLOT_RUN_LEFTOVER) continue;
    const uint8_t* user = run_users.user(static_cast<uint32_t>(slots.run_user[s]));
    ok = user != nullptr && write_at(stream, first_slot + static_cast<int64_t>(s) * RECORD, user, USER_RECORD_SIZE);
    result->changed = result->changed || ok;
  }
  int64_t next_user = static_cast<int64_t>(found.image.run_users) - slots.run_users_to_append;
  int64_t end = first_slot + whole_slots * RECORD;
  for (int64_t i = 0; ok && i < appended; ++i, ++next_user, end += RECORD) {
    const uint8_t* user = run_users.user(static_cast<uint32_t>(next_user));
    ok = user != nullptr && write_at(stream, end, user, USER_RECORD_SIZE);
    result->changed = result->changed || ok;
  }
  for (; next_user < static_cast<int64_t>(found.image.run_users); ++next_user) {
    const uint8_t* user = run_users.user(static_cast<uint32_t>(next_user));
    result->left_out.push_back(user != nullptr ? name_of_user(user) : "?");
  }
  if (!ok) result->problem = std::string("USERS.DAT could not be written: ") + host_reason(errno);
  ok = host_sync(stream) == 0 && ok;
  ok = close_file(JOURNAL_USERS_DAT, stream) == 0 && ok;
  if (!ok && result->problem.empty()) result->problem = std::string("USERS.DAT could not be synced: ") + host_reason(errno);
  return ok;
}

// A run's supplement record is zeros: one the run wrote that a stop left as
// what stood there before (the old part of a record) or cut short is written
// whole, one the board has used since is kept, every user gets one.
bool complete_supplements(const Found& found, int64_t users_after, PutBackResult* result) {
  int64_t size = found.sup_size;
  if (size == 0) return true;
  FILE* stream = open_file(JOURNAL_USERS_SUP, "r+b");
  if (stream == nullptr) {
    result->problem = std::string("USERS.SUP cannot be opened: ") + host_reason(errno);
    return false;
  }
  int64_t length = host_length(stream);
  bool ok = length >= 0;
  std::vector<uint8_t> record(static_cast<size_t>(size)), zeros(static_cast<size_t>(size), 0);
  const std::vector<uint8_t>& old = found.image.files[JOURNAL_USERS_SUP].content;
  int64_t base = users_at_start(found) * size;
  for (size_t s = 0; ok && s < found.slots.owners.size(); ++s) {
    if (!slot_is_the_runs(found.slots.owners[s])) continue;
    int64_t at = base + static_cast<int64_t>(s) * size;
    if (at >= length) break;
    size_t count = static_cast<size_t>(std::min(size, length - at));
    ok = read_at(stream, at, record.data(), count);
    static const std::vector<uint8_t> nothing;
    const std::vector<uint8_t>& before = s == 0 ? old : nothing;
    bool zero = std::all_of(record.begin(), record.begin() + static_cast<long>(count), [](uint8_t b) { return b == 0; });
    bool leftover = true;
    for (size_t j = 0; j < count; ++j)
      if (record[j] != 0 && (j >= before.size() || record[j] != before[j])) leftover = false;
    if (ok && leftover && (!zero || count < record.size())) {
      ok = write_at(stream, at, zeros.data(), zeros.size());
      result->changed = true;
    }
  }
  length = host_length(stream);
  int64_t wanted = users_after * size;
  if (ok && length >= 0 && length < wanted) {
    std::vector<uint8_t> more(static_cast<size_t>(wanted - length), 0);
    ok = host_seek(stream, length) == 0 && fwrite(more.data(), 1, more.size(), stream) == more.size() &&
         fflush(stream) == 0;
    result->changed = true;
  }
  ok = host_sync(stream) == 0 && ok;
  ok = close_file(JOURNAL_USERS_SUP, stream) == 0 && ok;
  if (!ok) result->problem = std::string("USERS.SUP could not be written: ") + host_reason(errno);
  return ok;
}

void complete(const Found& found, PutBackResult* result) {
  result->outcome = RECOVER_COMPLETE;
  result->as_before = false;
  int64_t first_other = users_at_start(found) + static_cast<int64_t>(found.slots.first_other_after_run);
  result->completed_for = user_at(first_other * RECORD);
  RunUsers run_users{found.image, found.journal};
  int64_t users_after = 0;
  if (!complete_users(found, result, run_users, &users_after)) return;
  int64_t run_on_board = static_cast<int64_t>(found.image.run_users) - static_cast<int64_t>(result->left_out.size());
  result->lines.push_back("USERS.DAT: completed: " + plural(users_after, "user", "users") + " (the run's " +
                          std::to_string(run_on_board) + " among them)");
  if (!complete_supplements(found, users_after, result)) return;
  result->lines.push_back("USERS.SUP: completed: " + plural(users_after, "record", "records"));
  if (!settle_indexes(found, users_after, result)) return;
  result->done = true;
}

// A rebuild that failed while it ran puts the old indexes back as they were,
// whatever they held: it is the rebuild that was asked for, not a repair.
bool put_old_indexes_back(const JournalImage& image, PutBackResult* result) {
  for (int index : {JOURNAL_USERS_IDX, JOURNAL_ALIAS_IDX}) {
    const JournalFileEntry& entry = image.files[index];
    std::string note;
    bool ok = entry.existed ? write_whole(index, entry.content, &entry.time, result, &note) : remove_file(index, result);
    if (!ok) {
      result->problem = failed(index, "");
      result->lines.push_back(result->problem);
      return false;
    }
    result->lines.push_back(name_of(index) + (entry.existed ? ": put back as before the run (" +
                                                                  plural(static_cast<int64_t>(entry.content.size() / INDEX_ENTRY_SIZE), "entry", "entries") + ")" + note
                                                            : ": removed (the run had created it)"));
  }
  return true;
}

PutBackResult recover(const JournalImage& image, const JournalSource& journal, bool rebuild) {
  PutBackResult result{false, RECOVER_PUT_BACK, false, false, false, "", {}, "", {}, ""};
  if (image.kind == JOURNAL_REINDEX) {
    int64_t users = rebuild ? whole_users_now(&result) : 0;
    result.done = rebuild ? users >= 0 && rebuild_indexes(users, &result) : put_old_indexes_back(image, &result);
    result.as_before = !rebuild && result.done && !result.times_not_restored;
    return result;
  }
  // From here on the journal is a conversion's.
  result.problem = misfit(image);
  if (!result.problem.empty()) return result;
  Found found{image, journal, {}, SlotPlan{}, 0, static_cast<int64_t>(image.user_sup_size), board_keeps_aliases()};
  found.slots.outcome = RECOVER_NOTHING_OF_THE_RUN;
  if (!find(&found, &result.problem)) return result;
  if (found.slots.outcome == RECOVER_COMPLETE) complete(found, &result);
  else put_back(found, &result);
  return result;
}

}  // namespace

PutBackResult put_board_back(const JournalImage& image, const JournalSource& journal, bool rebuild, FILE* users,
                             FILE* supplements) {
  for (FILE*& held : held_streams) held = nullptr;
  // A stream whose file another program has replaced meanwhile is not the board's.
  for (int index : {JOURNAL_USERS_DAT, JOURNAL_USERS_SUP}) {
    FILE* stream = index == JOURNAL_USERS_DAT ? users : supplements;
    if (stream != nullptr && host_same_file(stream, path_of(index).c_str())) held_streams[index] = stream;
  }
  try {
    return recover(image, journal, rebuild);
  } catch (const std::bad_alloc&) {
    PutBackResult result{false, RECOVER_PUT_BACK, true, false, false, "", {}, "not enough memory", {}, ""};
    return result;
  }
}
