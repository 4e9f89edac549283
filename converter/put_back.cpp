#include "converter/put_back.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "boardlib/dataset.h"
#include "boardlib/records_internal.h"
#include "boardlib/share.h"
#include "converter/user_mapping.h"
#include "converter/journal_state.h"
#include "converter/source_record.h"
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

struct Plan {
  FilePlan files[JOURNAL_FILE_COUNT];
  std::string problem;
};

std::string path_of(int index) { return board_path(journal_file_tail(index)); }

bool is_user_file(int index) { return index == JOURNAL_USERS_DAT || index == JOURNAL_USERS_SUP; }

// The file's length now, -1 when it is not there; *problem says why it could
// not be looked at.
int64_t length_now(int index, std::string* problem) {
  FILE* stream = share_open(path_of(index).c_str(), "rb", SHARE_DENY_NONE);
  if (stream == nullptr) {
    if (errno != ENOENT) *problem = std::string(journal_file_name(index)) + " cannot be opened: " + strerror(errno);
    return -1;
  }
  int64_t length = host_length(stream);
  fclose(stream);
  if (length < 0) *problem = std::string(journal_file_name(index)) + " cannot be read";
  return length;
}

// Bytes [offset, offset + count) of the stream, read under their lock.
bool read_at(FILE* stream, int64_t offset, uint8_t* buffer, size_t count) {
  return host_seek(stream, offset) == 0 && locked_read(buffer, 1, static_cast<uint16_t>(count), stream) == count;
}

// The run's next user as a conversion maps it into *user, from the Spitfire
// stream; false when the file has no further live record.
bool next_run_user(FILE* source, UserRecord* user) {
  SpitfireUserRecord record;
  for (;;) {
    if (fread(record, SOURCE_RECORD_SIZE, 1, source) != 1) return false;
    if (!source_record_live(record)) continue;
    map_user_record(record, *user);
    return true;
  }
}

std::string record_problem(const char* name, int64_t record, const char* what) {
  return std::string(name) + " record " + std::to_string(record) + " " + what;
}

// Every whole or partial record of USERS.DAT past the journal's length must be
// the run's next user, in order.
void check_users(const JournalImage& image, Plan* plan) {
  const JournalFileEntry& entry = image.files[JOURNAL_USERS_DAT];
  FilePlan& file = plan->files[JOURNAL_USERS_DAT];
  if (file.length_now <= entry.length) return;
  FILE* board_file = share_open(path_of(JOURNAL_USERS_DAT).c_str(), "rb", SHARE_DENY_NONE);
  FILE* source = image.source_path.empty() ? nullptr : host_open(image.source_path.c_str(), "rb", SHARE_DENY_NONE);
  if (board_file == nullptr) {
    plan->problem = "USERS.DAT cannot be opened";
  } else if (entry.length % static_cast<int64_t>(USER_RECORD_SIZE) != 0) {
    plan->problem = "USERS.DAT did not end in a whole record when the run began";
  }
  for (int64_t offset = entry.length; plan->problem.empty() && offset < file.length_now;
       offset += static_cast<int64_t>(USER_RECORD_SIZE)) {
    int64_t record = offset / static_cast<int64_t>(USER_RECORD_SIZE) + 1;
    size_t count = static_cast<size_t>(std::min<int64_t>(USER_RECORD_SIZE, file.length_now - offset));
    uint8_t on_disk[USER_RECORD_SIZE];
    UserRecord expected;
    if (source == nullptr || !next_run_user(source, &expected)) {
      plan->problem = record_problem("USERS.DAT", record, source == nullptr && !image.source_path.empty()
                                                              ? "cannot be told from the run's (the Spitfire file is gone)"
                                                              : "was not written by the run");
    } else if (!read_at(board_file, offset, on_disk, count)) {
      plan->problem = record_problem("USERS.DAT", record, "cannot be read");
    } else if (memcmp(on_disk, expected, count) != 0) {
      plan->problem = record_problem("USERS.DAT", record, "was not written by the run");
    }
  }
  file.records_cut = (file.length_now - entry.length + static_cast<int64_t>(USER_RECORD_SIZE) - 1) /
                     static_cast<int64_t>(USER_RECORD_SIZE);
  if (board_file != nullptr) fclose(board_file);
  if (source != nullptr) fclose(source);
}

// The run writes its users' supplement records empty. (How many of them there
// are need not match the users left past the journal's length: another
// program may have cut USERS.DAT short. A user of another program among them
// has stopped the undo at USERS.DAT already.)
void check_supplements(const JournalImage& image, Plan* plan) {
  const JournalFileEntry& entry = image.files[JOURNAL_USERS_SUP];
  FilePlan& file = plan->files[JOURNAL_USERS_SUP];
  if (file.length_now <= entry.length) return;
  int64_t size = image.user_sup_size == 0 ? 1 : image.user_sup_size;
  FILE* stream = share_open(path_of(JOURNAL_USERS_SUP).c_str(), "rb", SHARE_DENY_NONE);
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
  fclose(stream);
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
  bool is_index = index == JOURNAL_USERS_IDX || index == JOURNAL_ALIAS_IDX;
  bool user_file = is_user_file(index);
  if (is_index) {
    file.action = entry.existed ? REWRITE : (file.length_now >= 0 ? REMOVE : LEAVE);
    return;
  }
  if (file.length_now < 0) {
    if (entry.existed && plan->problem.empty()) plan->problem = std::string(journal_file_name(index)) + " is gone";
    return;
  }
  if (user_file && image.kind == JOURNAL_CONVERSION) {
    if (file.length_now < entry.length) {
      if (plan->problem.empty())
        plan->problem = std::string(journal_file_name(index)) + " is shorter than when the run began (" +
                        std::to_string(file.length_now) + " bytes, then " + std::to_string(entry.length) + ")";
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
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) plan_file(image, i, &plan);
  if (plan.problem.empty() && image.kind == JOURNAL_CONVERSION) check_users(image, &plan);
  if (plan.problem.empty() && image.kind == JOURNAL_CONVERSION) check_supplements(image, &plan);
  return plan;
}

// Cuts the file back to its length in the journal, under a lock of the bytes
// past that length, and only while the file is as long as the plan found it:
// a user appended since those bytes were checked is never cut with them. The
// place the next record would take, where a careful program appends under its
// lock, is waited for too; a program that holds it through every attempt
// without writing is not appending, and the cut goes ahead.
bool cut_back(int index, const JournalImage& image, const FilePlan& file, std::string* why) {
  const JournalFileEntry& entry = image.files[index];
  FILE* stream = share_open(path_of(index).c_str(), "r+b", SHARE_DENY_NONE);
  if (stream == nullptr) return false;
  int64_t record_size = index == JOURNAL_USERS_DAT ? static_cast<int64_t>(USER_RECORD_SIZE) : image.user_sup_size;
  uint32_t from = static_cast<uint32_t>(entry.length);
  uint32_t own = static_cast<uint32_t>(file.length_now - entry.length);
  uint32_t next = static_cast<uint32_t>(file.length_now);
  bool locked = own == 0 || share_lock(stream, from, own);
  bool next_held = locked && own != 0 && share_lock(stream, next, static_cast<uint32_t>(record_size));
  bool unchanged = locked && host_length(stream) == file.length_now;
  bool cut = unchanged && host_truncate(stream, entry.length) == 0;
  if (next_held) host_unlock(stream, next, static_cast<uint32_t>(record_size));
  if (locked && own != 0) host_unlock(stream, from, own);
  if (locked && !unchanged) *why = "another program wrote to it meanwhile";
  bool done = cut && host_set_time(stream, &entry.time) == 0 && host_sync(stream) == 0;
  return fclose(stream) == 0 && done;
}

bool rewrite(int index, const JournalFileEntry& entry) {
  FILE* stream = share_open(path_of(index).c_str(), "wb", SHARE_DENY_NONE);
  if (stream == nullptr) return false;
  const std::vector<uint8_t>& content = entry.content;
  bool written = content.empty() || fwrite(content.data(), 1, content.size(), stream) == content.size();
  bool done = written && host_sync(stream) == 0 && host_set_time(stream, &entry.time) == 0;
  return fclose(stream) == 0 && done;
}

bool remove_file(int index) { return host_remove(path_of(index).c_str()) == 0 || errno == ENOENT; }

std::string apply(const JournalImage& image, int index, const FilePlan& file, bool* ok) {
  const JournalFileEntry& entry = image.files[index];
  std::string name = journal_file_name(index);
  std::string why;
  switch (file.action) {
    case CUT_BACK:
      if (!cut_back(index, image, file, &why)) break;
      if (file.length_now == entry.length) return name + ": as before the run";
      if (index == JOURNAL_USERS_DAT)
        return name + ": cut back to " + std::to_string(entry.length / static_cast<int64_t>(USER_RECORD_SIZE)) +
               " users (" + std::to_string(file.records_cut) + " added by the run removed)";
      return name + ": cut back to " + std::to_string(entry.length) + " bytes";
    case REMOVE:
      // A user file the run created holds nothing but the run's records: it
      // is emptied under the same guard as a cut before it goes.
      if (is_user_file(index) && !cut_back(index, image, file, &why)) break;
      if (!remove_file(index)) break;
      return name + ": removed (the run had created it)";
    case REWRITE:
      if (!rewrite(index, entry)) break;
      return name + ": put back as before the run (" +
             std::to_string(entry.content.size() / INDEX_ENTRY_SIZE) + " entries)";
    case LEAVE:
      return name + ": " + (file.note.empty() ? "as before the run" : file.note);
  }
  *ok = false;
  return name + ": could not be put back (" + (why.empty() ? strerror(errno) : why) + ")";
}

}  // namespace

PutBackResult put_board_back(const JournalImage& image) {
  PutBackResult result{false, "", {}};
  Plan plan = make_plan(image);
  if (!plan.problem.empty()) {
    result.problem = plan.problem;
    return result;
  }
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
