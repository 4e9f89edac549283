// The file copy: whole blocks and a tail under their own locks, the source's
// date and time on a complete copy only, and the cases where the target must
// not be touched at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "boardlib/share.h"
#include "boardlib/textio.h"
#include "tests/support/copy_file_fixture.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scratch.h"

namespace {

// Far enough in the past that no fresh write can carry it by chance.
const struct timespec SOURCE_TIME = {981173106, 123456789};  // 2001-02-03 04:05:06.123456789

Bytes pattern_bytes(size_t length) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return b;
}

void set_mtime(const std::string& path, const struct timespec& when) {
  struct timespec times[2] = {{0, UTIME_OMIT}, when};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}

struct timespec mtime_of(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error("stat " + path);
  return info.st_mtim;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void CopyFile::make_source(const Bytes& bytes) {
  write_file(source, bytes);
  set_mtime(source, SOURCE_TIME);
}

TEST_F(CopyFile, CopiesInBlocksAndKeepsTheSourcesTime) {
  struct Case {
    size_t length;
    std::vector<std::pair<off_t, off_t>> blocks;
  };
  const Case cases[] = {
      {0, {}},
      {1, {{0, 1}}},
      {61440, {{0, 61440}}},
      {61441, {{0, 61440}, {61440, 1}}},
      {122881, {{0, 61440}, {61440, 61440}, {122880, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes bytes = pattern_bytes(c.length);
    make_source(bytes);
    write_file(target, pattern_bytes(200000));  // an older, longer target is replaced
    HostFaults faults;
    copy_file(source.c_str(), target.c_str());
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_TRUE(same_time(mtime_of(target), SOURCE_TIME));
    std::vector<RecordedLock> expected;
    for (const auto& [start, length] : c.blocks) {
      expected.push_back({F_RDLCK, start, length, 0});
      expected.push_back({F_UNLCK, start, length, 0});
      expected.push_back({F_WRLCK, start, length, 0});
      expected.push_back({F_UNLCK, start, length, 0});
    }
    EXPECT_EQ(HostFaults::locks, expected);
    EXPECT_EQ(HostFaults::count(HostCall::PWRITE), static_cast<int>(c.blocks.size())) << "one write per block";
    EXPECT_EQ(read_file(source), bytes);
  }
}

TEST_F(CopyFile, ACopyOntoItselfLeavesTheFileIntact) {
  Bytes bytes = pattern_bytes(70000);
  make_source(bytes);
  // The same name, and the same file under a name differing in case.
  for (const std::string& same : {source, dir.path + "\\bulletin.txt"}) {
    SCOPED_TRACE(same);
    copy_file(source.c_str(), same.c_str());
    EXPECT_EQ(read_file(source), bytes);
    EXPECT_TRUE(same_time(mtime_of(source), SOURCE_TIME));
  }
}

// A copy that stops part way keeps what it wrote, with the time of that
// writing: only a complete copy may claim to be the source's.
TEST_F(CopyFile, AnIncompleteCopyDoesNotGetTheSourcesTime) {
  Bytes bytes = pattern_bytes(61441);
  struct Case {
    const char* name;
    std::function<void()> copy;
    size_t written;
  };
  const Case cases[] = {
      {"tail write fails",
       [&] {
         HostFaults faults;
         HostFaults::fail(HostCall::PWRITE, 2, ENOSPC);
         copy_file(source.c_str(), target.c_str());
       },
       61440},
      {"first read fails",
       [&] {
         HostFaults faults;
         HostFaults::fail(HostCall::PREAD, 1, EIO);
         copy_file(source.c_str(), target.c_str());
       },
       0},
      {"tail locked by another program",
       [&] {
         LockHolder other(source, 61440, 1);
         CountedPauses pauses;
         copy_file(source.c_str(), target.c_str());
         EXPECT_EQ(CountedPauses::count, 60);
       },
       61440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_source(bytes);
    if (file_exists(target)) remove(target.c_str());
    c.copy();
    Bytes got = read_file(target);
    EXPECT_EQ(got, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.written)));
    EXPECT_FALSE(same_time(mtime_of(target), SOURCE_TIME));
    EXPECT_EQ(read_file(source), bytes);
  }
}
