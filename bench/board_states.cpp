/*
 * Brings a board into a broken or altered state by changing its files in place. The killed
 * conversion runs in a forked child whose pwrite hook is swapped for one that raises SIGKILL on
 * USERS.IDX; the parent then checks how the child ended and that the journal exists. The other two
 * functions rewrite whole files through read_bytes and write_bytes. Appending the other program's
 * user only makes sense after the kill, since it adds to whatever USERS.DAT holds then.
 */
#include "bench/board_states.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/harness.h"
#include "boardlib/formats.h"
#include "converter/command_line.h"
#include "platform/posix_calls.h"
#include "samples/records.h"

namespace {

bool names_user_index(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  // readlink writes no terminating zero; the size passed to it leaves one byte free for this one.
  target[length] = 0;
  const char* name = strrchr(target, '/');
  return name != nullptr && strcmp(name + 1, "USERS.IDX") == 0;
}

ssize_t pwrite_killed_at_user_index(int fd, const void* buffer, size_t length, off_t offset) {
  // The signal comes before the write is passed on and cannot be caught, so this call puts no byte
  // into the index.
  if (names_user_index(fd)) raise(SIGKILL);
  return host_calls_default.pwrite(fd, buffer, length, offset);
}

size_t records_of(const std::string& path, size_t record_size) {
  return static_cast<size_t>(file_size(path)) / record_size;
}

}  // namespace

void kill_conversion_before_its_indexes(const std::string& spitfire, const std::string& orvale) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) bench_fail(std::string("fork: ") + strerror(errno));
  if (pid == 0) {
    int out = open("/dev/null", O_WRONLY);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    // The child has its own copy of host_calls after the fork, so the benchmark itself keeps
    // writing normally.
    host_calls.pwrite = pwrite_killed_at_user_index;
    std::string program = "brelmoxa", sf = spitfire, orv = orvale;
    char* argv[] = {program.data(), sf.data(), orv.data(), nullptr};
    // Reaching this line means the kill never happened. Both codes are ordinary exits, so the
    // parent's WIFSIGNALED test turns either into a failure.
    _exit(run_converter(3, argv) == 0 ? 125 : 124);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) bench_fail(std::string("waitpid: ") + strerror(errno));
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
    bench_fail("the conversion of " + orvale + " to be killed was not killed at its index");
  if (!std::filesystem::exists(board_file(orvale, "MWORK\\BRELMOXA.JNL")))
    bench_fail("the killed conversion of " + orvale + " left no journal");
}

void add_user_of_another_program(const std::string& orvale) {
  std::string users = board_file(orvale, "MWORK\\USERS.DAT");
  std::string sup = board_file(orvale, "MWORK\\USERS.SUP");
  // One user's supplement record has an entry for each conference and each file area, so its size
  // follows from the record counts of this board's two configuration files.
  size_t sup_size = records_of(board_file(orvale, "MWORK\\MCONF.DAT"), CONFERENCE_RECORD_SIZE) * CONFERENCE_ENTRY_SIZE +
                    records_of(board_file(orvale, "MWORK\\FAREA.DAT"), FILE_AREA_RECORD_SIZE) * FILE_AREA_ENTRY_SIZE;
  Bytes record = user_record_bytes({"Late Comer", "LATE COMER"});
  Bytes with_user = read_bytes(users);
  with_user.insert(with_user.end(), record.begin(), record.end());
  write_bytes(users, with_user);
  Bytes with_supplement = read_bytes(sup);
  with_supplement.resize(with_supplement.size() + sup_size, 0);
  write_bytes(sup, with_supplement);
}

void shuffle_user_index(const std::string& orvale) {
  std::string path = board_file(orvale, "MWORK\\USERS.IDX");
  Bytes index = read_bytes(path);
  size_t entries = index.size() / INDEX_ENTRY_SIZE;
  std::vector<size_t> order(entries);
  for (size_t i = 0; i < entries; ++i) order[i] = i;
  // The fixed seed gives the same disorder on every run, which keeps timings comparable.
  std::mt19937 random(1);
  std::shuffle(order.begin(), order.end(), random);
  Bytes shuffled(index.size());
  for (size_t i = 0; i < entries; ++i)
    std::memcpy(&shuffled[i * INDEX_ENTRY_SIZE], &index[order[i] * INDEX_ENTRY_SIZE], INDEX_ENTRY_SIZE);
  write_bytes(path, shuffled);
}
