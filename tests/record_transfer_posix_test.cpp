// A numbered-record transfer moves its bytes between the record buffer and the
// file while it holds the record's lock, and touches the file for nothing
// else: no read ahead when it seeks, none before a write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

#include "boardlib/dataset.h"
#include "tests/support/board_builder.h"
#include "tests/support/host_faults.h"

namespace {

class RecordTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_board_for_test();
    BoardSetup setup;
    // Supplement records of 1400 bytes: no read in these tests reaches the
    // end of its file, where the host needs one more read to see the end.
    setup.conferences = 100;
    setup.file_areas = 200;
    for (int i = 1; i <= 40; ++i) setup.users.push_back({"User " + std::to_string(i), "", 0});
    build_board(dir.path, setup);
    snprintf(board.directory, sizeof board.directory, "%s\\", dir.path.c_str());
    open_board_files();
    faults = std::make_unique<HostFaults>();
  }

  void TearDown() override {
    faults.reset();
    reset_board_for_test();
  }

  ScratchDir dir;
  std::unique_ptr<HostFaults> faults;
};

// Lock requests (and their releases) since the counts were zeroed.
int lock_requests() { return HostFaults::count(HostCall::LOCK) + HostFaults::count(HostCall::UNLOCK); }

// Another program's write of bytes at offset of a board file, through a
// descriptor of its own.
void write_elsewhere(const std::string& path, off_t offset, const Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

}  // namespace

// Each read comes after one that filled the stream with the bytes around
// the record; the record is rewritten just before the lock it is read under.
TEST_F(RecordTransfer, ReadGetsTheBytesOnDiskWhenItsLockIsGranted) {
  std::string users_dat = dir / "MWORK/USERS.DAT";
  std::string users_sup = dir / "MWORK/USERS.SUP";
  Bytes changed_user = user_record_bytes({"Changed Elsewhere", "", 0});
  Bytes changed_areas(400, 0x5A);  // the file-area part of supplement record 5
  struct Case {
    const char* what;
    std::function<void()> before;
    int nth_lock;
    std::function<void()> action;
    std::function<void()> read;
    std::function<bool()> saw_change;
  } cases[] = {
      {"user record after its neighbour", [] { read_user(1); }, 1,
       [&] { write_elsewhere(users_dat, 256, changed_user); }, [] { read_user(2); },
       [] { return std::string(reinterpret_cast<char*>(board.user_record)) == "Changed Elsewhere"; }},
      {"second part of a supplement record", [] { read_user_sup(4); }, 2,
       [&] { write_elsewhere(users_sup, 4 * 1400 + 1000, changed_areas); }, [] { read_user_sup(5); },
       [&] { return Bytes(board.file_area_table, board.file_area_table + 400) == changed_areas; }},
  };
  for (const Case& c : cases) {
    c.before();
    // What another program does to the file just before our lock comes through.
    HostFaults::arm({.call = HostCall::LOCK, .nth = c.nth_lock, .before = c.action});
    c.read();
    EXPECT_TRUE(c.saw_change()) << c.what;
  }
}

TEST_F(RecordTransfer, EachPartTouchesTheFileOnceUnderItsOwnLock) {
  struct Case {
    const char* what;
    std::function<void()> transfer;
    struct {
      int reads, writes, locks;  // lock and unlock requests alike
    } expected;
  } cases[] = {
      {"write_user appending", [] { write_user(41); }, {0, 1, 2}},
      {"write_user inside the file", [] { write_user(17); }, {0, 1, 2}},
      {"write_user_sup appending, two parts", [] { write_user_sup(41); }, {0, 2, 4}},
      {"read_user", [] { read_user(2); }, {1, 0, 2}},
      {"read_user_sup, two parts", [] { read_user_sup(5); }, {2, 0, 4}},
  };
  for (const Case& c : cases) {
    read_user(3);  // leaves the streams in use, as in a run
    read_user_sup(3);
    HostFaults::zero_counts();
    c.transfer();
    EXPECT_EQ(HostFaults::count(HostCall::PREAD), c.expected.reads) << c.what;
    EXPECT_EQ(HostFaults::count(HostCall::PWRITE), c.expected.writes) << c.what;
    EXPECT_EQ(lock_requests(), c.expected.locks) << c.what;
  }
}
