#include "tests/support/board_use.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "boardlib/index.h"
#include "common/bytes.h"
#include "samples/records.h"
#include "tests/support/host_faults.h"
#include "tests/support/scratch.h"

namespace {

constexpr size_t RECORD = 256;

// The board's software takes fcntl locks and waits for them.
struct LockedFile {
  int fd;
  explicit LockedFile(const std::string& path) : fd(open(path.c_str(), O_RDWR)) {
    if (fd < 0) throw std::runtime_error("cannot open " + path);
  }
  ~LockedFile() { close(fd); }
  void lock(off_t start, off_t length, bool on) const {
    struct flock range;
    memset(&range, 0, sizeof range);
    range.l_type = on ? F_WRLCK : F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    if (fcntl(fd, F_OFD_SETLKW, &range) != 0) throw std::runtime_error("cannot lock");
  }
  Bytes read_at(off_t at, size_t count) const {
    Bytes bytes(count);
    if (pread(fd, bytes.data(), count, at) != static_cast<ssize_t>(count)) throw std::runtime_error("short read");
    return bytes;
  }
  void write_at(off_t at, const Bytes& bytes) const {
    if (pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("short write");
  }
  off_t length() const { return lseek(fd, 0, SEEK_END); }
};

std::string users_path(const std::string& orv) { return orv + "/MWORK/USERS.DAT"; }
std::string sup_path(const std::string& orv) { return orv + "/MWORK/USERS.SUP"; }

// A logon: the caller's record read and written back under its lock, his
// counter and his last call changed; his first conference's counter too.
UseMade log_on(const std::string& orv, int64_t user, size_t sup_size) {
  LockedFile users(users_path(orv));
  off_t at = static_cast<off_t>((user - 1) * RECORD);
  users.lock(at, RECORD, true);
  Bytes record = users.read_at(at, RECORD);
  put_u32(record.data() + 181, get_u32(record.data() + 181) + 1);
  memcpy(record.data() + 124, "01/03/27", 9);
  users.write_at(at, record);
  users.lock(at, RECORD, false);
  LockedFile sups(sup_path(orv));
  off_t sup_at = static_cast<off_t>((user - 1) * static_cast<int64_t>(sup_size));
  UseMade made;
  if (sup_size >= 10 && sups.length() >= sup_at + static_cast<off_t>(sup_size)) {
    sups.lock(sup_at, static_cast<off_t>(sup_size), true);
    Bytes sup = sups.read_at(sup_at, sup_size);
    put_u16(sup.data() + 8, static_cast<uint16_t>(get_u16(sup.data() + 8) + 1));
    sups.write_at(sup_at, sup);
    sups.lock(sup_at, static_cast<off_t>(sup_size), false);
    made.supplement = sup;
  }
  made.made = true;
  made.user = user;
  made.record = record;
  return made;
}

// The first of the run's users standing whole in a slot of his own.
int64_t a_run_user_on_the_board(const std::string& orv, const std::vector<std::string>& run_names) {
  Bytes users = read_file(users_path(orv));
  for (size_t r = 0; r + RECORD <= users.size(); r += RECORD) {
    std::string name(reinterpret_cast<const char*>(users.data() + r), strnlen(reinterpret_cast<const char*>(users.data() + r), 30));
    if (std::find(run_names.begin(), run_names.end(), name) != run_names.end()) return static_cast<int64_t>(r / RECORD) + 1;
  }
  return 0;
}

// An index as the board's software keeps it: the entry added, the table
// sorted by key again, written whole.
void key_into(const std::string& path, uint32_t key, uint16_t record) {
  Bytes file = file_exists(path) ? read_file(path) : Bytes();
  std::vector<IndexPair> entries = read_index_pairs(file);
  entries.push_back({key, record});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const IndexPair& a, const IndexPair& b) { return a.first < b.first; });
  write_file(path, index_bytes(entries));
}

// A caller registering: his record and an empty supplement record appended
// past the last whole user, and keyed into both indexes; the careful way
// under a lock of that place, an older program's way without any.
UseMade register_caller(const std::string& orv, bool careful, size_t sup_size) {
  // A second caller since the run began gets a name of his own.
  bool first = a_run_user_on_the_board(orv, {"Walk In"}) == 0;
  Bytes record = first ? user_record_bytes({"Walk In", "WALK IN"}) : user_record_bytes({"Late Caller", "LATE CALLER"});
  memcpy(record.data() + 31, "Cork", 5);
  LockedFile users(users_path(orv));
  off_t end = users.length() / static_cast<off_t>(RECORD) * static_cast<off_t>(RECORD);
  if (careful) users.lock(end, 0, true);
  int64_t user = end / static_cast<off_t>(RECORD) + 1;
  users.write_at(end, record);
  LockedFile sups(sup_path(orv));
  Bytes supplement(sup_size, 0);
  sups.write_at(static_cast<off_t>((user - 1) * static_cast<int64_t>(sup_size)), supplement);
  key_into(orv + "/MWORK/USERS.IDX", user_name_key(record.data()), static_cast<uint16_t>(user));
  key_into(orv + "/MWORK/ALIAS.IDX", user_alias_key(record.data()), static_cast<uint16_t>(user));
  if (careful) users.lock(end, 0, false);
  UseMade made;
  made.made = true;
  made.user = user;
  made.record = record;
  made.supplement = supplement;
  made.registered = true;
  return made;
}

// The operator mends the name of the first of the run's users with another
// of them standing whole after him: a name mended is no sign of the same
// person, only the run's user after him is.
UseMade rename_a_run_user(const std::string& orv, const std::vector<std::string>& run_names) {
  Bytes found = read_file(users_path(orv));
  int64_t first = a_run_user_on_the_board(orv, run_names);
  if (first == 0 || static_cast<size_t>(first + 1) * RECORD > found.size()) return UseMade{};
  const char* after = reinterpret_cast<const char*>(found.data() + static_cast<size_t>(first) * RECORD);
  if (std::find(run_names.begin(), run_names.end(), std::string(after, strnlen(after, 30))) == run_names.end())
    return UseMade{};
  off_t at = static_cast<off_t>((first - 1) * static_cast<int64_t>(RECORD));
  LockedFile users(users_path(orv));
  users.lock(at, RECORD, true);
  Bytes record = users.read_at(at, RECORD);
  UseMade made;
  made.renamed_from = std::string(reinterpret_cast<const char*>(record.data()), strnlen(reinterpret_cast<const char*>(record.data()), 30));
  memset(record.data(), 0, 31);
  memcpy(record.data(), "Mended Name", 12);
  users.write_at(at, record);
  users.lock(at, RECORD, false);
  // His entry in USERS.IDX keyed on the name he has now, as the board's software rekeys him.
  std::string index = orv + "/MWORK/USERS.IDX";
  std::vector<IndexPair> entries = read_index_pairs(read_file(index));
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const IndexPair& e) { return e.second == static_cast<uint16_t>(first); }),
                entries.end());
  write_file(index, index_bytes(entries));
  key_into(index, user_name_key(record.data()), static_cast<uint16_t>(first));
  made.made = true;
  made.user = first;
  made.record = record;
  return made;
}

// The operator mends the city of the board's second user.
UseMade edit_a_user(const std::string& orv) {
  LockedFile users(users_path(orv));
  users.lock(RECORD, RECORD, true);
  Bytes record = users.read_at(RECORD, RECORD);
  memset(record.data() + 31, 0, 16);
  memcpy(record.data() + 31, "Edited City", 12);
  users.write_at(RECORD, record);
  users.lock(RECORD, RECORD, false);
  UseMade made;
  made.made = true;
  made.user = 2;
  made.record = record;
  return made;
}

// ---------------------------------------------------------------- changes counted

std::string tally_path;
int kill_at = 0;
bool counting = false;
int counted = 0;

void count_one() {
  if (!counting) return;
  ++counted;
  int fd = open(tally_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd >= 0) {
    if (write(fd, "x", 1) != 1) {}
    close(fd);
  }
  if (counted == kill_at) kill(getpid(), SIGKILL);
}

}  // namespace

const char* board_use_name(BoardUse use) {
  switch (use) {
    case BoardUse::OLD_USER_LOGS_ON: return "an old user logs on";
    case BoardUse::RUN_USER_LOGS_ON: return "a user of the run logs on";
    case BoardUse::CAREFUL_REGISTRATION: return "a caller registers the careful way";
    case BoardUse::REGISTRATION_WITHOUT_LOCKS: return "a caller is appended without locks";
    case BoardUse::OPERATOR_EDITS_A_USER: return "the operator edits a user";
    case BoardUse::OPERATOR_RENAMES_A_RUN_USER: return "the operator mends the name of a user of the run";
  }
  return "?";
}

UseMade use_board(const std::string& orv, BoardUse use, const std::vector<std::string>& run_names, size_t sup_size) {
  switch (use) {
    case BoardUse::OLD_USER_LOGS_ON: return log_on(orv, 1, sup_size);
    case BoardUse::RUN_USER_LOGS_ON: {
      int64_t user = a_run_user_on_the_board(orv, run_names);
      return user == 0 ? UseMade{} : log_on(orv, user, sup_size);
    }
    case BoardUse::CAREFUL_REGISTRATION: return register_caller(orv, true, sup_size);
    case BoardUse::REGISTRATION_WITHOUT_LOCKS: return register_caller(orv, false, sup_size);
    case BoardUse::OPERATOR_EDITS_A_USER: return edit_a_user(orv);
    case BoardUse::OPERATOR_RENAMES_A_RUN_USER: return rename_a_run_user(orv, run_names);
  }
  return UseMade{};
}

void count_changes(const std::string& tally, int nth, bool from_trigger) {
  tally_path = tally;
  kill_at = nth;
  counting = !from_trigger;
  counted = 0;
  HostFaults::install();
  for (HostCall call : {HostCall::PWRITE, HostCall::FTRUNCATE, HostCall::UNLINK, HostCall::FUTIMENS})
    HostFaults::arm({.call = call, .times = HostFault::EVERY, .before = count_one});
  HostFaults::arm({.call = HostCall::OPEN, .times = HostFault::EVERY, .open_flags = O_TRUNC, .before = count_one});
}

void start_counting_changes() { counting = true; }

int changes_counted(const std::string& tally) {
  return file_exists(tally) ? static_cast<int>(read_file(tally).size()) : 0;
}
