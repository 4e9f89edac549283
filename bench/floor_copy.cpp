// The durable floor a conversion is measured against: the same file work as
// the run with the fewest calls. A journal holding both old indexes and the
// user records the run appends is written and synced with its folder; the user files get the run's records appended in
// large blocks, the indexes are rewritten whole; every changed file is synced;
// then the journal is removed and the folder synced. No locks, no
// record-by-record positioning.
//
//   floor_copy FROMDIR TODIR NAME...
//
// makes each TODIR/NAME what FROMDIR/NAME is: a NAME ending in .IDX is
// rewritten whole (and kept in the journal first), any other gets the bytes of
// FROMDIR/NAME past its own length appended (those of USERS.DAT kept in the
// journal first).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t BLOCK = 1 << 16;

bool read_all(const std::string& path, std::vector<char>* bytes) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char block[BLOCK];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    bytes->insert(bytes->end(), block, block + got);
  }
  return close(fd) == 0;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size < BLOCK ? size : BLOCK);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool sync_folder(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

bool is_index(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".IDX") == 0; }

// The journal: both old indexes whole and the appended user records, synced
// with the folder before any change.
bool write_journal(const std::string& journal, const std::string& from, const std::string& to,
                   const std::vector<std::string>& names) {
  std::vector<char> content, old, final_bytes;
  for (const std::string& name : names) {
    if (!read_all(to + "/" + name, &old)) old.clear();
    if (is_index(name)) {
      content.insert(content.end(), old.begin(), old.end());
    } else if (name == "USERS.DAT" && read_all(from + "/" + name, &final_bytes) && final_bytes.size() > old.size()) {
      content.insert(content.end(), final_bytes.begin() + static_cast<long>(old.size()), final_bytes.end());
    }
  }
  int fd = open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, content.data(), content.size()) && fsync(fd) == 0;
  return close(fd) == 0 && ok && sync_folder(to);
}

bool make_file(const std::string& from, const std::string& to, bool whole) {
  std::vector<char> bytes;
  if (!read_all(from, &bytes)) return false;
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (whole ? O_TRUNC : 0), 0644);
  if (fd < 0) return false;
  off_t start = whole ? 0 : lseek(fd, 0, SEEK_END);
  bool ok = start >= 0 && static_cast<size_t>(start) <= bytes.size() &&
            write_all(fd, bytes.data() + start, bytes.size() - static_cast<size_t>(start)) && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "Use as: floor_copy FROMDIR TODIR NAME...\n");
    return 2;
  }
  std::string from = argv[1], to = argv[2];
  std::vector<std::string> names(argv + 3, argv + argc);
  std::string journal = to + "/BRELMOXA.JNL";
  if (!write_journal(journal, from, to, names)) {
    fprintf(stderr, "floor_copy: cannot write the journal %s\n", journal.c_str());
    return 1;
  }
  for (const std::string& name : names) {
    if (!make_file(from + "/" + name, to + "/" + name, is_index(name))) {
      fprintf(stderr, "floor_copy: cannot make %s\n", name.c_str());
      return 1;
    }
  }
  if (unlink(journal.c_str()) != 0 || !sync_folder(to)) {
    fprintf(stderr, "floor_copy: cannot remove the journal %s\n", journal.c_str());
    return 1;
  }
  return 0;
}
