#include "converter/put_back.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/records_internal.h"
#include "boardlib/share.h"
#include "boardlib/whole_file.h"
#include "converter/index_build.h"
#include "converter/journal.h"
#include "platform/platform.h"

namespace {

// What is to be done to one file, decided before anything is done.
enum Action { LEAVE, CUT_BACK, REMOVE, REWRITE };

struct FilePlan {
  Action action;
  int64_t length_now;
  int64_t records_cut;  // USERS.DAT: the run's users cut off
  std::string note;     // for LEAVE: why
};

// Who wrote one record past USERS.DAT's length in the journal.
struct RecordSeen {
  int64_t offset;
  int64_t run_user;  // the journal's user it is (whole or torn), or -1: another program's
  bool whole;        // byte for byte that user's record
};

struct Plan {
  FilePlan files[JOURNAL_FILE_COUNT];
  std::vector<RecordSeen> records;
  int64_t first_foreign;  // the index in records of the first other program's user, or -1
  std::string problem;
};

constexpr int64_t RECORD = static_cast<int64_t>(USER_RECORD_SIZE);

std::string path_of(int index) { return board_path(journal_file_tail(index)); }

// The run's own streams of USERS.DAT and USERS.SUP, where a run puts its
// board back: they hold the append region, which any other stream of the
// file would lose at its close.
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

bool is_user_file(int index) { return index == JOURNAL_USERS_DAT || index == JOURNAL_USERS_SUP; }

bool is_index_file(int index) { return index == JOURNAL_USERS_IDX || index == JOURNAL_ALIAS_IDX; }

std::string name_of(int index) { return journal_file_name(index); }

int64_t run_user_count(const JournalImage& image) {
  return static_cast<int64_t>(image.run_users.size() / USER_RECORD_SIZE);
}

const uint8_t* run_user(const JournalImage& image, int64_t k) {
  return image.run_users.data() + k * RECORD;
}

// Where the run's first record went: over a partial last record, if any.
int64_t users_whole_end(const JournalImage& image) {
  int64_t length = image.files[JOURNAL_USERS_DAT].length;
  return length - length % RECORD;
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

// Bytes [offset, offset + count) of the stream, read under their lock.
bool read_at(FILE* stream, int64_t offset, uint8_t* buffer, size_t count) {
  return host_seek(stream, offset) == 0 && locked_read(buffer, 1, static_cast<uint16_t>(count), stream) == count;
}

std::string record_problem(const char* name, int64_t record, const char* what) {
  return std::string(name) + " record " + std::to_string(record) + " " + what;
}

// A record the run wrote, as a power cut may leave it: the run's bytes up to
// some point, then what the place held before (old, the partial record the
// run wrote over, or nothing) or zeros, up to the record's end or the file's.
bool is_runs_write(const uint8_t* on_disk, size_t count, const uint8_t* expected, const std::vector<uint8_t>& old) {
  size_t i = 0;
  while (i < count && on_disk[i] == expected[i]) ++i;
  bool zeros = true, as_before = true;
  for (size_t j = i; j < count; ++j) {
    if (on_disk[j] != 0) zeros = false;
    if (on_disk[j] != (j < old.size() ? old[j] : 0)) as_before = false;
  }
  return zeros || as_before;
}

// Every whole or partial record of USERS.DAT past the journal's length, in
// order: the run's next user, or one another program appended.
void read_records(const JournalImage& image, Plan* plan) {
  FilePlan& file = plan->files[JOURNAL_USERS_DAT];
  int64_t from = users_whole_end(image);
  const std::vector<uint8_t>& partial = image.files[JOURNAL_USERS_DAT].content;
  if (file.length_now <= image.files[JOURNAL_USERS_DAT].length) return;
  FILE* stream = open_file(JOURNAL_USERS_DAT, "rb");
  if (stream == nullptr) {
    plan->problem = "USERS.DAT cannot be opened";
    return;
  }
  int64_t next_user = 0;
  for (int64_t offset = from; offset < file.length_now; offset += RECORD) {
    size_t count = static_cast<size_t>(std::min(RECORD, file.length_now - offset));
    uint8_t on_disk[USER_RECORD_SIZE];
    if (!read_at(stream, offset, on_disk, count)) {
      plan->problem = record_problem("USERS.DAT", offset / RECORD + 1, "cannot be read");
      break;
    }
    static const std::vector<uint8_t> nothing;
    const std::vector<uint8_t>& old = offset == from ? partial : nothing;
    RecordSeen seen{offset, -1, false};
    if (next_user < run_user_count(image) && is_runs_write(on_disk, count, run_user(image, next_user), old)) {
      seen.whole = count == USER_RECORD_SIZE && memcmp(on_disk, run_user(image, next_user), count) == 0;
      seen.run_user = next_user++;
    }
    if (seen.run_user < 0 && plan->first_foreign < 0) plan->first_foreign = static_cast<int64_t>(plan->records.size());
    plan->records.push_back(seen);
  }
  close_file(JOURNAL_USERS_DAT, stream);
  file.records_cut = static_cast<int64_t>(plan->records.size());
}

// The run writes its users' supplement records empty: a byte that is not 0
// past the journal's length is another program's, and is not cut.
void check_supplements(const JournalImage& image, Plan* plan) {
  const JournalFileEntry& entry = image.files[JOURNAL_USERS_SUP];
  FilePlan& file = plan->files[JOURNAL_USERS_SUP];
  if (file.length_now <= entry.length) return;
  int64_t size = image.user_sup_size == 0 ? 1 : image.user_sup_size;
  FILE* stream = open_file(JOURNAL_USERS_SUP, "rb");
  if (stream == nullptr) {
    plan->problem = "USERS.SUP cannot be opened";
    return;
  }
  std::vector<uint8_t> block(60000);
  for (int64_t offset = entry.length; plan->problem.empty() && offset < file.length_now;) {
    size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), file.length_now - offset));
    if (!read_at(stream, offset, block.data(), count)) {
      plan->problem = "USERS.SUP cannot be read";
      break;
    }
    for (size_t i = 0; i < count; ++i) {
      if (block[i] == 0) continue;
      plan->problem = record_problem("USERS.SUP", (offset + static_cast<int64_t>(i)) / size + 1,
                                     "was not written by the run");
      break;
    }
    offset += static_cast<int64_t>(count);
  }
  close_file(JOURNAL_USERS_SUP, stream);
}

// The journal's own fields against each other and the board, before any of
// them is acted on: a journal that does not fit the board changes nothing.
std::string misfit(const JournalImage& image) {
  const JournalFileEntry& users = image.files[JOURNAL_USERS_DAT];
  if (image.kind == JOURNAL_CONVERSION && users_whole_end(image) / RECORD != image.users)
    return "the journal does not fit the board (its user count is not USERS.DAT's length)";
  if (users.content.size() != static_cast<size_t>(users.length % RECORD))
    return "the journal does not fit the board (its partial record of USERS.DAT)";
  for (int index : {JOURNAL_USERS_IDX, JOURNAL_ALIAS_IDX}) {
    const JournalFileEntry& entry = image.files[index];
    if (entry.content.size() != static_cast<size_t>(entry.length))
      return "the journal's copy of " + name_of(index) + " is not the file's length";
  }
  return "";
}

void plan_file(const JournalImage& image, int index, Plan* plan) {
  const JournalFileEntry& entry = image.files[index];
  FilePlan& file = plan->files[index];
  file = FilePlan{LEAVE, -1, 0, ""};
  std::string problem;
  file.length_now = length_now(index, &problem);
  if (!problem.empty()) {
    if (plan->problem.empty()) plan->problem = problem;
    return;
  }
  if (is_index_file(index)) {
    file.action = entry.existed ? REWRITE : (file.length_now >= 0 ? REMOVE : LEAVE);
    return;
  }
  if (file.length_now < 0) {
    if (entry.existed && plan->problem.empty()) plan->problem = name_of(index) + " is gone";
    return;
  }
  if (is_user_file(index) && image.kind == JOURNAL_CONVERSION) {
    if (file.length_now < entry.length) {
      if (plan->problem.empty())
        plan->problem = name_of(index) + " is shorter than when the run began (" + std::to_string(file.length_now) +
                        " bytes, then " + std::to_string(entry.length) + ")";
      return;
    }
    file.action = entry.existed ? CUT_BACK : REMOVE;
    return;
  }
  // A file the run only created empty, or did not change: left as it is
  // unless the run created it and nobody has written to it since.
  if (!entry.existed && file.length_now == 0) file.action = REMOVE;
  if (!entry.existed && file.length_now > 0) file.note = "left: another program has written to it";
}

Plan make_plan(const JournalImage& image) {
  Plan plan;
  plan.first_foreign = -1;
  plan.problem = misfit(image);
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) plan_file(image, i, &plan);
  if (plan.problem.empty() && image.kind == JOURNAL_CONVERSION) read_records(image, &plan);
  if (plan.problem.empty() && image.kind == JOURNAL_CONVERSION && plan.first_foreign < 0)
    check_supplements(image, &plan);
  return plan;
}

// A file's last-write time, put back where the host lets this program set it
// (the owner may; a member of the board's group who is not may not): the bytes
// are what matters, and a time that could not be set is said, not a failure.
void put_time_back(FILE* stream, const HostFileTime& time, std::string* note) {
  if (host_set_time(stream, &time) != 0) *note = std::string(" (its last-write time could not be restored: ") + strerror(errno) + ")";
}

// Cuts the file back to its length in the journal (a partial last record put
// back as it was), under a lock of the bytes past that length, and only while
// the file is as long as the plan found it: a user appended since those bytes
// were checked is never cut with them. The place the next record would take,
// where a careful program appends under its lock, is waited for too; a program
// that holds it through every attempt without writing is not appending, and
// the cut goes ahead.
bool cut_back(int index, const JournalImage& image, const FilePlan& file, std::string* why, std::string* note) {
  const JournalFileEntry& entry = image.files[index];
  FILE* stream = open_file(index, "r+b");
  if (stream == nullptr) return false;
  int64_t record_size = index == JOURNAL_USERS_DAT ? RECORD : image.user_sup_size;
  int64_t cut_to = index == JOURNAL_USERS_DAT ? users_whole_end(image) : entry.length;
  const std::vector<uint8_t>& partial = index == JOURNAL_USERS_DAT ? entry.content : std::vector<uint8_t>();
  uint32_t from = static_cast<uint32_t>(cut_to);
  uint32_t own = static_cast<uint32_t>(file.length_now - cut_to);
  uint32_t next = static_cast<uint32_t>(file.length_now);
  bool changed = file.length_now != entry.length || index == JOURNAL_USERS_DAT;
  bool locked = own == 0 || share_lock(stream, from, own);
  bool next_held = locked && own != 0 && share_lock(stream, next, static_cast<uint32_t>(record_size));
  bool unchanged = locked && host_length(stream) == file.length_now;
  bool cut = unchanged && (!changed || host_truncate(stream, cut_to) == 0);
  if (cut && !partial.empty())
    cut = host_seek(stream, cut_to) == 0 && fwrite(partial.data(), 1, partial.size(), stream) == partial.size() &&
          fflush(stream) == 0;
  if (next_held) share_unlock(stream, next, static_cast<uint32_t>(record_size));
  if (locked && own != 0) share_unlock(stream, from, own);
  if (locked && !unchanged) *why = "another program wrote to it meanwhile";
  if (cut && changed) put_time_back(stream, entry.time, note);
  bool done = cut && host_sync(stream) == 0;
  return close_file(index, stream) == 0 && done;
}

bool write_whole(int index, const std::vector<uint8_t>& content, const HostFileTime* time, std::string* note) {
  FILE* stream = share_open(path_of(index).c_str(), "wb", SHARE_DENY_NONE);
  if (stream == nullptr) return false;
  bool written = content.empty() || fwrite(content.data(), 1, content.size(), stream) == content.size();
  written = written && fflush(stream) == 0;
  // The time is set before the sync that makes it durable.
  if (written && time != nullptr) put_time_back(stream, *time, note);
  bool done = written && host_sync(stream) == 0;
  return fclose(stream) == 0 && done;
}

bool remove_file(int index) { return host_remove(path_of(index).c_str()) == 0 || errno == ENOENT; }

std::string apply(const JournalImage& image, int index, const FilePlan& file, bool* ok) {
  const JournalFileEntry& entry = image.files[index];
  std::string name = name_of(index);
  std::string why, note;
  switch (file.action) {
    case CUT_BACK:
      if (!cut_back(index, image, file, &why, &note)) break;
      if (file.length_now == entry.length) return name + ": as before the run" + note;
      if (index == JOURNAL_USERS_DAT)
        return name + ": cut back to " + std::to_string(image.users) + " users (" + std::to_string(file.records_cut) +
               " added by the run removed)" + note;
      return name + ": cut back to " + std::to_string(entry.length) + " bytes" + note;
    case REMOVE:
      // A user file the run created holds nothing but the run's records: it
      // is emptied under the same guard as a cut before it goes.
      if (is_user_file(index) && !cut_back(index, image, file, &why, &note)) break;
      if (!remove_file(index)) break;
      return name + ": removed (the run had created it)";
    case REWRITE:
      if (!write_whole(index, entry.content, &entry.time, &note)) break;
      return name + ": put back as before the run (" + std::to_string(entry.content.size() / INDEX_ENTRY_SIZE) +
             " entries)" + note;
    case LEAVE:
      return name + ": " + (file.note.empty() ? "as before the run" : file.note);
  }
  *ok = false;
  return name + ": could not be put back (" + (why.empty() ? strerror(errno) : why) + ")";
}

PutBackResult put_back_files(const JournalImage& image, const Plan& plan) {
  PutBackResult result{false, false, "", "", {}};
  // The files go in the journal's order, the user files before the indexes;
  // the first that cannot be put back stops the rest, so that the board
  // stays one that the journal still describes and a later undo can finish.
  bool ok = true;
  for (int i = 0; i < JOURNAL_FILE_COUNT && ok; ++i) {
    std::string line = apply(image, i, plan.files[i], &ok);
    result.lines.push_back(line);
    if (!ok) result.problem = line;
  }
  result.done = ok;
  return result;
}

// ---------------------------------------------------------------- completing the run

// Both indexes from USERS.DAT alone, in record order, sorted as a run sorts
// them: the outcome of a conversion or a rebuild is fixed by the user file.
bool rebuild_indexes(std::vector<std::string>* lines, std::string* problem) {
  FileBytes users;
  FileRead read = read_whole_file(path_of(JOURNAL_USERS_DAT), &users);
  if (read != FILE_READ && read != FILE_MISSING) {
    *problem = std::string("USERS.DAT ") + file_read_failure(read);
    return false;
  }
  if (users.size() % USER_RECORD_SIZE != 0) {
    *problem = "USERS.DAT ends in part of a record";
    return false;
  }
  size_t count = users.size() / USER_RECORD_SIZE;
  if (count > static_cast<size_t>(MAX_RECORD_NUMBER)) {
    *problem = "USERS.DAT holds more than 32767 users";
    return false;
  }
  uint32_t (*const keys[2])(const uint8_t*) = {user_name_key, user_alias_key};
  const int files[2] = {JOURNAL_USERS_IDX, JOURNAL_ALIAS_IDX};
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> table(count * INDEX_ENTRY_SIZE);
    for (size_t r = 0; r < count; ++r)
      set_index_entry(table.data(), r, keys[i](users.data() + r * USER_RECORD_SIZE), static_cast<uint16_t>(r + 1));
    sort_index(table.data(), count);
    std::string note;
    if (!write_whole(files[i], table, nullptr, &note)) {
      *problem = name_of(files[i]) + ": could not be written (" + strerror(errno) + ")";
      return false;
    }
    lines->push_back(name_of(files[i]) + ": rebuilt from USERS.DAT (" + std::to_string(count) + " entries)");
  }
  return true;
}

// Writes the run's user k at offset of USERS.DAT under the record's lock.
bool write_run_user(FILE* stream, const JournalImage& image, int64_t k, int64_t offset) {
  return host_seek(stream, offset) == 0 &&
         locked_write(run_user(image, k), 1, static_cast<uint16_t>(USER_RECORD_SIZE), stream) == USER_RECORD_SIZE;
}

bool complete_users(const JournalImage& image, const Plan& plan, int64_t* users_now, std::string* problem) {
  const FilePlan& file = plan.files[JOURNAL_USERS_DAT];
  if (file.length_now % RECORD != 0) {
    *problem = "USERS.DAT ends in part of a record another program is writing: run the undo again when it is done";
    return false;
  }
  FILE* stream = open_file(JOURNAL_USERS_DAT, "r+b");
  if (stream == nullptr) {
    *problem = std::string("USERS.DAT cannot be opened: ") + strerror(errno);
    return false;
  }
  int64_t left = run_user_count(image);
  for (const RecordSeen& seen : plan.records)
    if (seen.run_user >= 0) left = run_user_count(image) - seen.run_user - 1;
  if (file.length_now / RECORD + left > MAX_RECORD_NUMBER) {
    close_file(JOURNAL_USERS_DAT, stream);
    *problem = "USERS.DAT would hold more than 32767 users with the rest of the run's; nothing was changed";
    return false;
  }
  bool ok = true;
  int64_t next_user = 0;
  for (const RecordSeen& seen : plan.records) {
    if (seen.run_user < 0) continue;
    next_user = seen.run_user + 1;
    if (!seen.whole) ok = ok && write_run_user(stream, image, seen.run_user, seen.offset);
  }
  int64_t end = file.length_now;
  for (; ok && next_user < run_user_count(image); ++next_user, end += RECORD) {
    if (end / RECORD >= MAX_RECORD_NUMBER) {
      *problem = "USERS.DAT would hold more than 32767 users";
      ok = false;
    } else {
      ok = write_run_user(stream, image, next_user, end);
    }
  }
  if (!ok && problem->empty()) *problem = std::string("USERS.DAT could not be written: ") + strerror(errno);
  ok = host_sync(stream) == 0 && ok;
  ok = close_file(JOURNAL_USERS_DAT, stream) == 0 && ok;
  *users_now = end / RECORD;
  return ok;
}

// Every user gets his supplement record: the run's are empty, and so is the
// place of one another program wrote without it.
bool complete_supplements(const JournalImage& image, int64_t users, std::string* problem) {
  FILE* stream = open_file(JOURNAL_USERS_SUP, "r+b");
  if (stream == nullptr) {
    *problem = std::string("USERS.SUP cannot be opened: ") + strerror(errno);
    return false;
  }
  int64_t wanted = users * static_cast<int64_t>(image.user_sup_size);
  int64_t length = host_length(stream);
  bool ok = length >= 0;
  if (ok && length < wanted) {
    std::vector<uint8_t> zeros(static_cast<size_t>(wanted - length), 0);
    ok = host_seek(stream, length) == 0 && fwrite(zeros.data(), 1, zeros.size(), stream) == zeros.size() &&
         fflush(stream) == 0;
  }
  ok = host_sync(stream) == 0 && ok;
  ok = close_file(JOURNAL_USERS_SUP, stream) == 0 && ok;
  if (!ok) *problem = std::string("USERS.SUP could not be written: ") + strerror(errno);
  return ok;
}

std::string foreign_user(const Plan& plan) {
  const RecordSeen& seen = plan.records[static_cast<size_t>(plan.first_foreign)];
  int64_t number = seen.offset / RECORD + 1;
  FILE* stream = open_file(JOURNAL_USERS_DAT, "rb");
  uint8_t record[USER_RECORD_SIZE] = {0};
  if (stream != nullptr) {
    read_at(stream, seen.offset, record, 30);
    close_file(JOURNAL_USERS_DAT, stream);
  }
  std::string name(reinterpret_cast<const char*>(record), strnlen(reinterpret_cast<const char*>(record), 30));
  return "user " + std::to_string(number) + " \"" + name + "\"";
}

PutBackResult complete_run(const JournalImage& image, const Plan& plan) {
  PutBackResult result{false, true, foreign_user(plan), "", {}};
  int64_t users = 0;
  if (!complete_users(image, plan, &users, &result.problem)) return result;
  result.lines.push_back("USERS.DAT: completed: " + std::to_string(users) + " users (the run's " +
                         std::to_string(run_user_count(image)) + " among them)");
  if (!complete_supplements(image, users, &result.problem)) return result;
  result.lines.push_back("USERS.SUP: completed: " + std::to_string(users) + " records");
  result.done = rebuild_indexes(&result.lines, &result.problem);
  return result;
}

}  // namespace

PutBackResult put_board_back(const JournalImage& image, bool rebuild, FILE* users, FILE* supplements) {
  for (FILE*& held : held_streams) held = nullptr;
  // A stream whose file another program has replaced meanwhile is not the board's.
  for (int index : {JOURNAL_USERS_DAT, JOURNAL_USERS_SUP}) {
    FILE* stream = index == JOURNAL_USERS_DAT ? users : supplements;
    if (stream != nullptr && host_same_file(stream, path_of(index).c_str())) held_streams[index] = stream;
  }
  PutBackResult result{false, false, "", "", {}};
  if (image.kind == JOURNAL_REINDEX && rebuild) {
    result.done = rebuild_indexes(&result.lines, &result.problem);
    return result;
  }
  Plan plan = make_plan(image);
  if (!plan.problem.empty()) {
    result.problem = plan.problem;
    return result;
  }
  if (plan.first_foreign >= 0) return complete_run(image, plan);
  return put_back_files(image, plan);
}
