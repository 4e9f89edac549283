#include "tests/support/scratch.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>

#include "boardlib/dataset.h"
#include "boardlib/dataset.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "tests/support/scratch_host.h"

namespace fs = std::filesystem;

ScratchDir::ScratchDir() : path(make_scratch_directory()) {}

// Each entry is removed once, deepest first. The library's remove_all is not
// used: on Windows a file that a test still holds open with delete sharing
// stays listed (delete pending) after its removal, and remove_all then spins
// on its folder for good; here that folder merely stays behind.
ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::vector<fs::path> entries;
  // Permission tests may leave folders that cannot be entered.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    entries.push_back(it->path());
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  // A folder's entries come after it in the walk.
  for (size_t i = entries.size(); i-- > 0;) fs::remove(entries[i], ignored);
  fs::remove(path, ignored);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void append_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot append to " + path);
}

bool file_exists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> list_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Files and folders below dir, relative names, folders with a trailing "/".
std::vector<std::string> list_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).generic_string();
    names.push_back(entry.is_directory() ? name + "/" : name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::map<std::string, FileState> snapshot_files(const std::string& dir) {
  std::map<std::string, FileState> files;
  for (const std::string& name : list_entries(dir)) {
    std::string path = dir + "/" + name;
    int64_t mtime = last_write_ns(path);
    // A FIFO or a device is named but never read: reading one could wait forever.
    files[name] = FileState{fs::is_regular_file(path) ? read_file(path) : Bytes(), mtime};
  }
  return files;
}

void age_files(const std::string& dir) {
  // 2001-01-01 and a fraction of a second that a host's 100-ns clock still
  // keeps: a time put back without its fraction shows.
  for (const std::string& name : list_entries(dir)) set_last_write(dir + "/" + name, 978307200, 123456700);
}

std::map<std::string, Bytes> read_tree(const std::string& dir) {
  std::map<std::string, Bytes> tree;
  for (const std::string& name : list_files(dir)) tree[name] = read_file(dir + "/" + name);
  return tree;
}

namespace {

void throwing_hook(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw FatalError(message);
}

}  // namespace

void reset_board_for_test() {
  close_board_files();
  clear_fatal_detail();
  board = BoardFiles{};
  board.error_hook = throwing_hook;
}

int CountedPauses::count = 0;
unsigned CountedPauses::total_ms = 0;
std::function<void(int)> CountedPauses::on_pause;

namespace {
void counting_pause(unsigned ms) {
  ++CountedPauses::count;
  CountedPauses::total_ms += ms;
  if (CountedPauses::on_pause) CountedPauses::on_pause(CountedPauses::count);
}
}  // namespace

CountedPauses::CountedPauses() {
  count = 0;
  total_ms = 0;
  on_pause = nullptr;
  host_pause = counting_pause;
}

CountedPauses::~CountedPauses() {
  host_pause = host_sleep_ms;
  on_pause = nullptr;
}

uint64_t SetClock::now_ms = 0;
std::function<void()> SetClock::on_read;

namespace {
uint64_t set_clock() {
  if (SetClock::on_read) SetClock::on_read();
  return SetClock::now_ms;
}
}  // namespace

SetClock::SetClock() {
  now_ms = 0;
  on_read = nullptr;
  host_clock_ms = set_clock;
}

SetClock::~SetClock() {
  host_clock_ms = host_monotonic_ms;
  on_read = nullptr;
}

std::map<std::string, FileState> file_states(const std::string& dir) {
  std::map<std::string, FileState> files = snapshot_files(dir);
  std::erase_if(files, [](const auto& entry) { return entry.first.back() == '/'; });
  return files;
}
