#include "tests/support/scratch.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include "boardlib/dataset.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "brelmoxa-test-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = name.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Permission tests may leave folders that cannot be entered.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return fs::exists(path); }

void make_dir(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> list_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Files and folders below dir, relative names, folders with a trailing "/".
std::vector<std::string> list_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).string();
    names.push_back(entry.is_directory() ? name + "/" : name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::map<std::string, FileState> snapshot_files(const std::string& dir) {
  std::map<std::string, FileState> files;
  for (const std::string& name : list_entries(dir)) {
    struct stat st;
    std::string path = dir + "/" + name;
    if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    files[name] = FileState{S_ISDIR(st.st_mode) ? Bytes() : read_file(path), mtime};
  }
  return files;
}

void age_files(const std::string& dir) {
  const struct timespec long_ago[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  for (const std::string& name : list_entries(dir)) {
    std::string path = dir + "/" + name;
    if (utimensat(AT_FDCWD, path.c_str(), long_ago, 0) != 0) throw std::runtime_error("cannot age " + path);
  }
}

std::map<std::string, Bytes> read_tree(const std::string& dir) {
  std::map<std::string, Bytes> tree;
  for (const std::string& name : list_files(dir)) tree[name] = read_file(dir + "/" + name);
  return tree;
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::function<void()>& in_child) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    FILE* null_in = freopen("/dev/null", "r", stdin);
    (void)null_in;
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (in_child) in_child();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string output;
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ProgramResult{code, output};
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
