// Shared-file access: the opener that waits while a file is busy, and block
// transfers that lock exactly their bytes while another program works on the
// same file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "boardlib/share.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/scratch.h"
#include "tests/support/share_fixture.h"

namespace {

// Byte i is the letter 'a' + i % 26, so the byte at a given offset can be worked out: offset 256
// holds 'w', as 256 % 26 is 22. The text is all lower case, which lets the tests below tell it
// from the capitals they write.
std::string numbered_bytes(size_t length) {
  std::string s(length, 0);
  for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- share_open

TEST(ShareOpen, BusyFileIsWaitedForUpToSixtyAttempts) {
  struct Case {
    int refusals;
    bool opened;
    int pauses;
  };
  const std::vector<Case> cases = {
      {0, true, 0},     // free at once
      {10, true, 10},   // let go after ten seconds: opened on the eleventh attempt
      {59, true, 59},   // the last attempt still counts
      {60, false, 60},  // held for the whole minute (and the last pause)
      {61, false, 60},
  };
  for (const Case& c : cases) {
    start_shared();
    CountedPauses pauses;
    ScratchDir dir;
    write_file(dir / "BUSY.DAT", bytes_of("x"));
    HostFaults faults;
    // Refuses the first c.refusals opens with EBUSY and lets later ones through to the file, which
    // exists, so the armed refusals are what holds share_open up.
    HostFaults::fail(HostCall::OPEN, 1, EBUSY, c.refusals);
    FILE* stream = share_open((dir / "BUSY.DAT").c_str(), "r+b", SHARE_DENY_NONE);
    EXPECT_EQ(stream != nullptr, c.opened) << c.refusals;
    EXPECT_EQ(CountedPauses::count, c.pauses) << c.refusals;
    EXPECT_EQ(CountedPauses::total_ms, 1000u * static_cast<unsigned>(c.pauses)) << c.refusals;
    // One attempt more than there were refusals, up to the limit: 10 refusals make 11 opens, 59
    // make 60, and 60 or 61 stop at 60.
    EXPECT_EQ(HostFaults::count(HostCall::OPEN), std::min(c.refusals + 1, 60)) << c.refusals;
    if (stream != nullptr) fclose(stream);
    else EXPECT_EQ(errno, EBUSY) << "the caller must not take a busy file for a missing one";
  }
}

// Only a busy file is waited for; what waiting cannot mend fails at once,
// with its errno, and is never taken for a missing file. Too many open files
// is among those: a wait of minutes would end the same way.
TEST(ShareOpen, OnlyABusyFileIsWaitedFor) {
  struct Case {
    int failure;
    bool busy;
  };
  const Case cases[] = {
      {EBUSY, true},   {ETXTBSY, true}, {EAGAIN, true}, {ENFILE, false}, {EMFILE, false},
      {EACCES, false}, {EPERM, false},  {EROFS, false}, {EISDIR, false}, {ELOOP, false},
      {EIO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strerror(c.failure));
    start_shared();
    CountedPauses pauses;
    ScratchDir dir;
    write_file(dir / "F.DAT", bytes_of("x"));
    HostFaults faults;
    // Three refusals are armed for both kinds of error. A busy file uses them up with three pauses
    // and opens on the fourth attempt; any other error must end at the first.
    HostFaults::fail(HostCall::OPEN, 1, c.failure, 3);
    FILE* stream = share_open((dir / "F.DAT").c_str(), "rb", SHARE_DENY_WRITE);
    if (c.busy) {
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(CountedPauses::count, 3);
      fclose(stream);
    } else {
      EXPECT_EQ(stream, nullptr);
      EXPECT_EQ(errno, c.failure);
      EXPECT_EQ(CountedPauses::count, 0);
      // A single open shows that the other two armed refusals were not reached, so there was no
      // silent retry without a pause.
      EXPECT_EQ(HostFaults::count(HostCall::OPEN), 1);
    }
  }
}

// ---------------------------------------------------------------- locked transfers

TEST(LockedTransfer, LocksExactlyTheBytesAndTheKindTheStreamAllows) {
  start_shared();
  ScratchDir dir;
  std::string path = dir / "F.DAT";
  write_file(path, bytes_of(numbered_bytes(100)));
  uint8_t buffer[60];

  FILE* reader = share_open(path.c_str(), "rb", SHARE_DENY_NONE);
  ASSERT_NE(reader, nullptr);
  // The lock must start at the stream's position, not at the start of the file: 5 elements of 6
  // bytes from 30 cover bytes 30 to 59.
  fseek(reader, 30, SEEK_SET);
  {
    HostFaults faults;
    EXPECT_EQ(locked_read(buffer, 6, 5, reader), 5);
    EXPECT_EQ(HostFaults::locks,
              (std::vector<RecordedLock>{{F_RDLCK, 30, 30, 0}, {F_UNLCK, 30, 30, 0}}));
  }
  EXPECT_EQ(std::memcmp(buffer, numbered_bytes(100).data() + 30, 30), 0);
  fclose(reader);

  FILE* writer = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(writer, nullptr);
  fseek(writer, 7, SEEK_SET);
  {
    HostFaults faults;
    // 4 elements of 2 bytes from position 7 cover bytes 7 to 14, which is why the first and last
    // letters are looked for at exactly those two offsets below.
    EXPECT_EQ(locked_write("ABCDEFGH", 2, 4, writer), 4);
    EXPECT_EQ(HostFaults::locks,
              (std::vector<RecordedLock>{{F_WRLCK, 7, 8, 0}, {F_UNLCK, 7, 8, 0}}));
  }
  fclose(writer);
  EXPECT_EQ(read_file(path)[7], 'A');
  EXPECT_EQ(read_file(path)[14], 'H');
}

TEST(LockedTransfer, ConflictingLockForAllSixtyAttemptsMovesNothing) {
  for (bool writing : {false, true}) {
    start_shared();
    CountedPauses pauses;
    ScratchDir dir;
    std::string path = dir / "USERS.DAT";
    const std::string original = numbered_bytes(768);
    write_file(path, bytes_of(original));
    LockHolder other(path, 256, 256);  // record 2
    FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
    ASSERT_NE(stream, nullptr);
    fseek(stream, 256, SEEK_SET);
    uint8_t buffer[256];
    // 0x5A is a capital 'Z', which the file does not contain, so a single byte read into the
    // buffer would show; in the writing pass, a single byte written would show in the file.
    std::memset(buffer, 0x5A, sizeof buffer);
    uint16_t moved = writing ? locked_write(buffer, 256, 1, stream) : locked_read(buffer, 256, 1, stream);
    EXPECT_EQ(moved, 0) << writing;
    // The sixtieth refusal is followed by a pause too, as in the opener, so 60 attempts cost 60
    // pauses of 1000 ms.
    EXPECT_EQ(CountedPauses::count, 60) << writing;
    EXPECT_EQ(CountedPauses::total_ms, 60000u) << writing;
    // The position stays at the record, so a caller can try the same transfer again without
    // seeking.
    EXPECT_EQ(ftell(stream), 256) << writing;
    for (uint8_t b : buffer) ASSERT_EQ(b, 0x5A) << "nothing read into the buffer";
    fclose(stream);
    other.release();
    EXPECT_EQ(read_file(path), bytes_of(original)) << "nothing written";
  }
}

// The neighbours hold bytes 0 to 255 and 512 to 767, and the transfer takes 256 to 511. A lock one
// byte too long at either end would meet one of them and pause.
TEST(LockedTransfer, LockOnOtherBytesDoesNotWait) {
  for (bool writing : {false, true}) {
    start_shared();
    CountedPauses pauses;
    ScratchDir dir;
    std::string path = dir / "USERS.DAT";
    write_file(path, bytes_of(numbered_bytes(768)));
    LockHolder before(path, 0, 256);   // record 1, up to the first byte of ours
    LockHolder after(path, 512, 256);  // record 3, from the byte after our last
    FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
    ASSERT_NE(stream, nullptr);
    fseek(stream, 256, SEEK_SET);
    uint8_t buffer[256];
    std::memset(buffer, 'Z', sizeof buffer);
    uint16_t moved = writing ? locked_write(buffer, 256, 1, stream) : locked_read(buffer, 256, 1, stream);
    EXPECT_EQ(moved, 1) << writing;
    EXPECT_EQ(CountedPauses::count, 0) << writing;
    EXPECT_EQ(ftell(stream), 512) << writing;
    fclose(stream);
    // Byte 300 lies inside the record written, and its 'Z' can only have come from the buffer. The
    // reading pass finds the file's 'w' from offset 256 instead.
    if (writing) EXPECT_EQ(read_file(path)[300], 'Z');
    else EXPECT_EQ(buffer[0], static_cast<uint8_t>(numbered_bytes(768)[256]));
  }
}

TEST(LockedTransfer, LockReleasedAtTheTenthPauseIsTakenOnTheEleventhAttempt) {
  for (bool writing : {false, true}) {
    start_shared();
    CountedPauses pauses;
    ScratchDir dir;
    std::string path = dir / "USERS.DAT";
    write_file(path, bytes_of(numbered_bytes(512)));
    LockHolder other(path, 0, 512);
    // The hook runs inside the transfer's own wait, so the release falls between the tenth refusal
    // and the next attempt. It holds other by reference and is good only while this pass's holder
    // lives.
    CountedPauses::on_pause = [&](int count) {
      if (count == 10) other.release();
    };
    FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
    ASSERT_NE(stream, nullptr);
    uint8_t buffer[256];
    std::memset(buffer, 'Q', sizeof buffer);
    uint16_t moved = writing ? locked_write(buffer, 256, 1, stream) : locked_read(buffer, 256, 1, stream);
    EXPECT_EQ(moved, 1) << writing;
    EXPECT_EQ(CountedPauses::count, 10) << writing;
    fclose(stream);
    EXPECT_TRUE(range_is_free(path, 0, 512)) << "the lock was let go again";
  }
}

TEST(LockedTransfer, WithoutTheSharingServiceNothingIsLockedOrAwaited) {
  start_shared();
  // Set after start_shared, so that this is the value the transfers find.
  board.share_installed = 0;
  CountedPauses pauses;
  ScratchDir dir;
  std::string path = dir / "USERS.DAT";
  write_file(path, bytes_of(numbered_bytes(512)));
  LockHolder other(path, 0, 512);  // would refuse every lock
  FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  // Made after the open, so the locks recorded are those of the two transfers alone.
  HostFaults faults;
  uint8_t buffer[256];
  EXPECT_EQ(locked_read(buffer, 256, 1, stream), 1);
  // The read has already left the position at 256. The seek is there because a stream open for
  // update needs a positioning call between a read and the write that follows it.
  fseek(stream, 256, SEEK_SET);
  EXPECT_EQ(locked_write(buffer, 256, 1, stream), 1);
  EXPECT_TRUE(HostFaults::locks.empty());
  EXPECT_EQ(CountedPauses::count, 0);
  fclose(stream);
}

// A lock of length 0 means "to the end of the file, however far it grows", so an empty transfer
// that passed its 0 bytes on to the lock would claim everything after its position.
TEST(LockedTransfer, EmptyTransfersNeverLock) {
  start_shared();
  CountedPauses pauses;
  ScratchDir dir;
  std::string path = dir / "USERS.DAT";
  write_file(path, bytes_of(numbered_bytes(512)));
  LockHolder other(path, 0, 0);  // the whole file and beyond
  FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  HostFaults faults;
  uint8_t buffer[16];
  struct Case {
    uint16_t size, count;
  };
  // A size of 0, a count of 0 and both: the product is 0 bytes in each case, whichever factor
  // causes it.
  for (const Case& c : {Case{0, 5}, Case{6, 0}, Case{0, 0}}) {
    EXPECT_EQ(locked_read(buffer, c.size, c.count, stream), 0);
    EXPECT_EQ(locked_write(buffer, c.size, c.count, stream), 0);
  }
  EXPECT_TRUE(HostFaults::locks.empty());
  EXPECT_EQ(CountedPauses::count, 0);
  EXPECT_EQ(ftell(stream), 0);
  fclose(stream);
  other.release();
  EXPECT_EQ(read_file(path), bytes_of(numbered_bytes(512)));
}

TEST(LockedTransfer, AWriteIsOnDiskBeforeItsLockGoes) {
  start_shared();
  ScratchDir dir;
  std::string path = dir / "USERS.DAT";
  write_file(path, bytes_of(std::string(512, '.')));
  FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  fseek(stream, 256, SEEK_SET);
  HostFaults faults;
  EXPECT_EQ(locked_write(std::string(256, 'W').data(), 256, 1, stream), 1);
  // The one write to the host lies between the lock and the unlock.
  ASSERT_EQ(HostFaults::locks.size(), 2u);
  // pwrites_before is the number of host writes made before that lock call: 0 when the lock is
  // taken and 1 when it is dropped, so the stream's buffer was flushed in between. Flushing after
  // the unlock would let another program read the old record under a lock of its own.
  EXPECT_EQ(HostFaults::locks[0].pwrites_before, 0);
  EXPECT_EQ(HostFaults::locks[1].pwrites_before, 1);
  EXPECT_EQ(HostFaults::count(HostCall::PWRITE), 1);
  // So another reader sees the record as soon as the call returns.
  EXPECT_EQ(read_file(path), bytes_of(std::string(256, '.') + std::string(256, 'W')));
  fclose(stream);
}

TEST(LockedTransfer, AWriteThatCannotReachTheDiskCountsAsNothingAndUnlocks) {
  start_shared();
  ScratchDir dir;
  std::string path = dir / "USERS.DAT";
  write_file(path, bytes_of(std::string(256, '.')));
  FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  {
    // The faults end with this block, before the stream is closed. If the stream still held the
    // refused bytes, fclose could now write them, and the last check would find them in the file.
    HostFaults faults;
    HostFaults::fail(HostCall::PWRITE, 1, ENOSPC);
    // The stream's buffer can take all 256 bytes before the disk refuses them, so the result has
    // to follow the flush and not the buffering.
    EXPECT_EQ(locked_write(std::string(256, 'W').data(), 256, 1, stream), 0);
    // Asked while the stream is still open, so it is the failed write that let the lock go and not
    // the closing of the file.
    EXPECT_TRUE(range_is_free(path, 0, 256));
  }
  fclose(stream);
  EXPECT_EQ(read_file(path), bytes_of(std::string(256, '.')));
}

TEST(LockedTransfer, ShortReadReturnsTheWholeElementsThatArrived) {
  start_shared();
  ScratchDir dir;
  std::string path = dir / "USERS.IDX";
  write_file(path, bytes_of(numbered_bytes(14)));  // two entries and a stray part
  FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  ASSERT_NE(stream, nullptr);
  uint8_t buffer[18];
  // 18 bytes are asked for and 14 are there: 14 / 6 gives 2 whole entries, and the 2 bytes left
  // over are not counted.
  EXPECT_EQ(locked_read(buffer, 6, 3, stream), 2);
  // Checks all 18 bytes asked for, since a lock may reach past the end of the file and must be
  // dropped over that part as well.
  EXPECT_TRUE(range_is_free(path, 0, 18));
  fclose(stream);
}
