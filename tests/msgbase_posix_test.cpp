// A conference's message files as the host calls show them: record moves and
// counts that need no reopen, both index searches probe by probe, and retries
// that go back to the conference opened last for that file.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>

#include "boardlib/dataset.h"
#include "boardlib/msgbase.h"
#include "boardlib/share.h"
#include "platform/platform.h"
#include "tests/support/conference_builder.h"
#include "tests/support/conference_calls.h"
#include "tests/support/host_faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/msgbase_fixture.h"

// Lays out conference 3's index with one record for each key, then tail bytes too few to make a
// record, and opens it. The two logs are cleared last, so that a test sees only the locks and
// opens of its own calls.
void MsgBase::open_index(const std::vector<int32_t>& keys, size_t tail) {
  Bytes file = conf_idx_bytes(keys);
  file.insert(file.end(), tail, 0x77);
  write_file(conference_file(dir.path, 3, "IDX"), file);
  // run_cases comes here once for each case, so the stream of the case before is closed and its
  // pointer cleared before the file is opened again.
  if (board.conf_idx_stream != nullptr) fclose(board.conf_idx_stream);
  board.conf_idx_stream = nullptr;
  open_conf_idx(3);
  lock_requests.clear();
  opened_paths.clear();
}

namespace {

// Recovers the search path from the lock log: a probe locks just the 16 bytes of its record, so a
// lock starting at byte 32 is record 32 / 16 + 1 = 3. Locks of another length are passed over.
std::vector<int32_t> probed_records() {
  std::vector<int32_t> records;
  for (const LockRequest& r : lock_requests)
    if (r.length == 16) records.push_back(static_cast<int32_t>(r.start / 16 + 1));
  return records;
}

Bytes buffer_of(const uint8_t* buffer, size_t size) { return Bytes(buffer, buffer + size); }

// ---------------------------------------------------------------- records and counts

struct RecordFile {
  const char* ext;
  // open takes a conference number; read and write take a record number, counted from 1.
  void (*open)(int16_t);
  void (*read)(int16_t);
  void (*write)(int16_t);
  // The transfers have no buffer argument: write sends what stands in this board field and read
  // fills it, so a test must set it before the one and look at it after the other.
  uint8_t* buffer;
  size_t size;
  Bytes (*record)(uint8_t seed);
  int16_t (*count)();
};

const RecordFile RECORD_FILES[] = {
    {"PTR", open_conf_ptr, read_conf_ptr, write_conf_ptr, board.conf_ptr_record, 239,
     conf_ptr_record_bytes, count_conf_ptr_records},
    {"IDX", open_conf_idx, read_conf_idx, write_conf_idx, board.conf_idx_record, 16,
     [](uint8_t seed) { return conf_idx_record_bytes(-1000 * seed, seed); }, count_conf_idx_records},
};

// Record 1 is written again after record 2, so the file must end as seed 3 followed by seed 2,
// still two records long: a write replaces its record in place and moves no other.
TEST_F(MsgBase, RecordsMoveWholeAtTheirNumber) {
  for (const RecordFile& f : RECORD_FILES) {
    SCOPED_TRACE(f.ext);
    f.open(12);
    opened_paths.clear();
    auto put = [&](int16_t n, uint8_t seed) {
      Bytes record = f.record(seed);
      memcpy(f.buffer, record.data(), f.size);
      f.write(n);
    };
    put(1, 1);
    put(2, 2);
    put(1, 3);
    Bytes expected = f.record(3);
    Bytes second = f.record(2);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(read_file(conference_file(dir.path, 12, f.ext)), expected);
    EXPECT_EQ(f.count(), 2);

    // The buffer still holds seed 3 from the last put; zeroing it makes sure that what is compared
    // came from the read. Record 2 is then read before record 1, so the number and not the
    // stream's position must decide the place.
    memset(f.buffer, 0, f.size);
    f.read(2);
    EXPECT_EQ(buffer_of(f.buffer, f.size), f.record(2));
    f.read(1);
    EXPECT_EQ(buffer_of(f.buffer, f.size), f.record(3));
    EXPECT_TRUE(opened_paths.empty()) << "a transfer needed a reopen";
  }
}

TEST_F(MsgBase, AnAppendedIndexRecordIsSeenByEveryCount) {
  open_index({10, 20, 30});
  Bytes record = conf_idx_record_bytes(40, 4);
  memcpy(board.conf_idx_record, record.data(), 16);
  // One past the count is the append position: three records give number 4, and the write makes
  // the file longer.
  write_conf_idx(static_cast<int16_t>(count_conf_idx_records() + 1));
  EXPECT_EQ(read_file(conference_file(dir.path, 3, "IDX")), conf_idx_bytes({10, 20, 30, 40}));
  EXPECT_EQ(count_conf_idx_records(), 4);
  EXPECT_EQ(find_conf_idx(40), 4);
  EXPECT_EQ(find_conf_idx_at_or_after(35), 4);
  EXPECT_TRUE(opened_paths.empty());
}

// ---------------------------------------------------------------- searches

struct SearchCase {
  const char* what;
  // In file order, so keys[0] is record 1.
  std::vector<int32_t> keys;
  int32_t key;
  int16_t equal;        // find_conf_idx
  int16_t at_or_after;  // find_conf_idx_at_or_after
  // Whether the keys ascend; the limit on the number of probes is checked only then.
  bool ordered;
  size_t tail;  // bytes of a partial record after the last one
};

class MsgBaseSearch : public MsgBase {
 protected:
  // Runs one search and checks its answer, the records it probed and what it leaves in the board's
  // record buffer.
  void expect_search(const SearchCase& c, bool at_or_after) {
    SCOPED_TRACE(std::string(c.what) + ", key " + std::to_string(c.key) +
                 (at_or_after ? ", at or after" : ", equal"));
    int16_t expected = at_or_after ? c.at_or_after : c.equal;
    // Record numbers are int16_t, so the searches see at most 32767 records: an index of 40000
    // keys counts as 32767 here.
    int32_t count = std::min<int32_t>(static_cast<int32_t>(c.keys.size()), 32767);
    lock_requests.clear();
    memset(board.conf_idx_record, 0x5A, 16);
    int16_t got = at_or_after ? find_conf_idx_at_or_after(c.key) : find_conf_idx(c.key);
    EXPECT_EQ(got, expected);

    std::vector<int32_t> probes = probed_records();
    // Without a whole record nothing may be probed, and the buffer keeps its 0x5A fill.
    if (count == 0) {
      EXPECT_TRUE(probes.empty());
      EXPECT_EQ(buffer_of(board.conf_idx_record, 16), Bytes(16, 0x5A));
      return;
    }
    ASSERT_FALSE(probes.empty());
    for (int32_t r : probes) {
      EXPECT_GE(r, 1);
      EXPECT_LE(r, count);
    }
    // The buffer must hold the record probed last, key and number both. On a hit that is also the
    // record returned, so a caller can use the buffer without another read.
    int32_t last = probes.back();
    EXPECT_EQ(buffer_of(board.conf_idx_record, 16),
              conf_idx_record_bytes(c.keys[static_cast<size_t>(last - 1)], static_cast<uint32_t>(last)));
    if (expected != -1) {
      EXPECT_EQ(last, expected);
    }
    // When every key looked at is too small, the search ends on the last record it counts. That is
    // record 32767 when the file holds more.
    if (at_or_after && expected == -1) {
      EXPECT_EQ(last, count);
    }
    if (c.ordered) {
      // A bisection of count records needs at most bit_width(count) probes: 2 for 3 records, 15
      // for 20000. The search for at or after may take two more, because the record it returns
      // must be the last one read even if the bisection ended on another.
      size_t bisection = static_cast<size_t>(std::bit_width(static_cast<uint32_t>(count)));
      EXPECT_LE(probes.size(), bisection + (at_or_after ? 2 : 0));
    }
  }

  // Both searches run on the same open index, the second with the stream as the first left it.
  // opened_paths is not cleared between them, so one check covers both.
  void run_cases(const std::vector<SearchCase>& cases) {
    for (const SearchCase& c : cases) {
      open_index(c.keys, c.tail);
      expect_search(c, false);
      expect_search(c, true);
      EXPECT_TRUE(opened_paths.empty()) << c.what << ": a probe needed a reopen";
    }
  }
};

TEST_F(MsgBaseSearch, SmallIndexes) {
  const std::vector<int32_t> three = {10, 20, 30};
  // Among equal keys the answer is not the first: the middle of the five records is 3, which holds
  // 20, and the search stops there although record 2 holds 20 too.
  const std::vector<int32_t> repeated = {10, 20, 20, 20, 30};
  // Compared as unsigned, -5 would come after 7 and these lookups would go the wrong way.
  const std::vector<int32_t> signed_keys = {-5, 0, 7};
  // The distance between the outer keys does not fit in 32 bits, so comparing by subtraction would
  // overflow here.
  const std::vector<int32_t> extremes = {INT32_MIN, -1, 0, INT32_MAX};
  // In the last rows the order is broken and a key that is present can be missed. With 7, -5 the
  // search for -5 meets 7 at record 1 and looks no further right, so equal gives -1 and at or
  // after gives 1.
  run_cases({
      {"10 20 30", three, 20, 2, 2, true, 0},
      {"10 20 30", three, 25, -1, 3, true, 0},
      {"10 20 30", three, 5, -1, 1, true, 0},
      {"10 20 30", three, 15, -1, 2, true, 0},
      {"10 20 30", three, 30, 3, 3, true, 0},
      {"10 20 30", three, 31, -1, -1, true, 0},
      {"10 20 30", three, 10, 1, 1, true, 0},
      {"equal keys: where the bisection meets one", repeated, 20, 3, 3, true, 0},
      {"signed order", signed_keys, -5, 1, 1, true, 0},
      {"signed order", signed_keys, -6, -1, 1, true, 0},
      {"signed order", signed_keys, -1, -1, 2, true, 0},
      {"signed order", signed_keys, 8, -1, -1, true, 0},
      {"signed extremes", extremes, INT32_MIN, 1, 1, true, 0},
      {"signed extremes", extremes, INT32_MAX, 4, 4, true, 0},
      {"signed extremes", extremes, -2, -1, 2, true, 0},
      {"one record", {10}, 10, 1, 1, true, 0},
      {"one record", {10}, 11, -1, -1, true, 0},
      {"one record", {10}, 9, -1, 1, true, 0},
      {"partial record after the last", three, 40, -1, -1, true, 15},
      {"empty", {}, 0, -1, -1, true, 0},
      {"only a partial record", {}, 0, -1, -1, true, 5},
      {"out of order", {7, -5}, -5, -1, 1, false, 0},
      {"descending", {50, 40, 30, 20, 10}, 35, -1, -1, false, 0},
      {"descending", {50, 40, 30, 20, 10}, 30, 3, 3, false, 0},
      {"descending", {50, 40, 30, 20, 10}, 60, -1, -1, false, 0},
  });
}

TEST_F(MsgBaseSearch, NegativeKeyIsStoredAsItsTwosComplement) {
  Bytes file = conf_idx_bytes({-5, 0, 7});
  // The key takes bytes 8 to 11 of the record, low byte first: -5 is 0xFFFFFFFB, stored as FB FF
  // FF FF.
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 12), (Bytes{0xFB, 0xFF, 0xFF, 0xFF}));
  open_index({-5, 0, 7});
  EXPECT_EQ(find_conf_idx(-5), 1);
  EXPECT_EQ(find_conf_idx(static_cast<int32_t>(0xFFFFFFFBu)), 1);
}

TEST_F(MsgBaseSearch, TwentyThousandRecords) {
  std::vector<int32_t> keys;
  // Record i holds 2 * i, so an even key is found at key / 2 and an odd one falls between two
  // records: 20001 lies after record 10000 and gives 10001.
  for (int32_t i = 1; i <= 20000; ++i) keys.push_back(2 * i);
  run_cases({
      {"first", keys, 2, 1, 1, true, 0},
      {"last", keys, 40000, 20000, 20000, true, 0},
      {"middle", keys, 20000, 10000, 10000, true, 0},
      {"below all", keys, 1, -1, 1, true, 0},
      {"between", keys, 20001, -1, 10001, true, 0},
      {"between, near the end", keys, 39999, -1, 20000, true, 0},
      {"above all", keys, 40001, -1, -1, true, 0},
  });
}

// Record 32768 holds 65536 and is on disk, yet neither search may return it. Key 65535 therefore
// gives -1 even for at or after, although a greater key follows.
TEST_F(MsgBaseSearch, RecordsPastTheLastNumberAreIgnored) {
  std::vector<int32_t> keys;
  for (int32_t i = 1; i <= 40000; ++i) keys.push_back(2 * i);
  run_cases({
      {"record 32767", keys, 2 * 32767, 32767, 32767, true, 0},
      {"record 32768", keys, 2 * 32768, -1, -1, true, 0},
      {"after record 32767", keys, 2 * 32767 + 1, -1, -1, true, 0},
      {"last on disk", keys, 80000, -1, -1, true, 0},
      {"above all", keys, INT32_MAX, -1, -1, true, 0},
      {"first", keys, 2, 1, 1, true, 0},
  });
}

// ---------------------------------------------------------------- retries

TEST_F(MsgBase, RetryReopensTheConferenceOpenedLastForThatFile) {
  // The index file is conference 3's, the pointer file conference 5's, and
  // each also exists for the other conference with other content.
  for (int conf : {3, 5}) {
    // The keys tell the conferences apart: record 1 holds 30 in conference 3 and 50 in conference
    // 5, so a retry on the wrong file shows in the buffer.
    write_file(conference_file(dir.path, conf, "IDX"), conf_idx_bytes({conf * 10, conf * 10 + 1}));
    write_file(conference_file(dir.path, conf, "PTR"), conf_ptr_record_bytes(static_cast<uint8_t>(conf)));
  }
  struct Case {
    const char* ext;
    int conf;
    size_t size;
    void (*read)();
    uint8_t* buffer;
    Bytes expected;
  } cases[] = {
      {"IDX", 3, 16, [] { read_conf_idx(1); }, board.conf_idx_record, conf_idx_record_bytes(30, 1)},
      {"PTR", 5, 239, [] { read_conf_ptr(1); }, board.conf_ptr_record, conf_ptr_record_bytes(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    // The pointer file is opened last, for another conference. A retry of the index must go by the
    // index's own number, 3, and not by the latest conference opened.
    open_conf_idx(3);
    open_conf_ptr(5);
    std::string path = conference_file(dir.path, c.conf, c.ext);
    CountedPauses pauses;
    LockHolder holder(path, 0, static_cast<off_t>(c.size));
    // The first attempt gives up after its 60 refused locks; the other
    // program is done by then.
    CountedPauses::on_pause = [&](int n) {
      // Let go one pause earlier, the lock would be won within the first attempt and no reopen
      // would happen.
      if (n == SHARE_ATTEMPTS) holder.release();
    };
    opened_paths.clear();
    memset(c.buffer, 0, c.size);
    c.read();
    // The second attempt gets its lock at once, so no pause is added to the first sixty.
    EXPECT_EQ(CountedPauses::count, SHARE_ATTEMPTS);
    EXPECT_EQ(opened_paths, std::vector<std::string>{path});
    EXPECT_EQ(buffer_of(c.buffer, c.size), c.expected);
    // The retry of one file must leave both numbers as they were and the other file's stream on
    // its own conference.
    EXPECT_EQ(board.conf_idx_number, 3);
    EXPECT_EQ(board.conf_ptr_number, 5);
    EXPECT_EQ(host_same_file(board.conf_idx_stream, (dir.path + "\\MWORK\\M0003.IDX").c_str()), 1);
    EXPECT_EQ(host_same_file(board.conf_ptr_stream, (dir.path + "\\MWORK\\M0005.PTR").c_str()), 1);
  }
}

TEST_F(MsgBase, TransferThatKeepsFailingEndsAfterTenAttempts) {
  std::string idx = conference_file(dir.path, 3, "IDX");
  std::string ptr = conference_file(dir.path, 5, "PTR");
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* message;
    std::string reopened;  // every reopen is of this file
    // Ten attempts have nine reopens between them. A record number below 1 fails at once, without
    // a retry, and gives 0.
    size_t reopens;
  } cases[] = {
      {"index record past the end", [] { read_conf_idx(2); }, "Disk read error: Conference IDX file", idx, 9},
      {"pointer record past the end", [] { read_conf_ptr(2); }, "Disk read error: Conference PTR file", ptr, 9},
      {"index write on a full disk",
       [] {
         // Set when run is called, after the loop has laid out and opened both files. With no room
         // at all, appending record 2 must leave the file at its one record.
         HostFaults::disk_budget(0);
         write_conf_idx(2);
       },
       "Disk write error: Conference IDX file", idx, 9},
      {"pointer write on a full disk",
       [] {
         HostFaults::disk_budget(0);
         write_conf_ptr(2);
       },
       "Disk write error: Conference PTR file", ptr, 9},
      {"search probe that cannot be read",
       [] {
         // EVERY makes each read fail from the first one on; a single failure would be cured by
         // the first retry.
         HostFaults::fail(HostCall::PREAD, 1, EIO, HostFault::EVERY);
         find_conf_idx(10);
       },
       "Disk read error: Conference IDX file", idx, 9},
      {"record number 0", [] { read_conf_idx(0); }, "Disk read error: Conference IDX file", idx, 0},
      {"negative record number", [] { write_conf_ptr(-1); }, "Disk write error: Conference PTR file", ptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are laid out afresh for each case, so the comparison after the run shows that
    // neither the failed transfer nor its retries changed them.
    write_file(idx, conf_idx_bytes({10}));
    write_file(ptr, conf_ptr_record_bytes(1));
    open_conf_idx(3);
    open_conf_ptr(5);
    opened_paths.clear();
    {
      HostFaults faults;  // over the conference watcher, which goes on recording
      try {
        c.run();
        ADD_FAILURE() << "no error";
      } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
    EXPECT_EQ(opened_paths, std::vector<std::string>(c.reopens, c.reopened));
    EXPECT_EQ(read_file(idx), conf_idx_bytes({10}));
    EXPECT_EQ(read_file(ptr), conf_ptr_record_bytes(1));
    fclose(board.conf_idx_stream);
    fclose(board.conf_ptr_stream);
  }
}

}  // namespace
