// The journal's bytes on disk: what it holds, how it is laid out and checked.
// The layout is the README's table "The journal, MWORK\BRELMOXA.JNL".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "converter/run_files.h"
#include "platform/platform.h"

// What a journal protects: a conversion appends users and rewrites both
// indexes; an index rebuild rewrites the indexes alone.
enum JournalKind : uint32_t {
  JOURNAL_CONVERSION = 1,
  JOURNAL_REINDEX = 2,
  // Where removing a file is not one step (Windows), the commit first marks
  // the journal's header so, synced: from there the run is done, and a
  // journal left marked is removed by whoever finds it.
  JOURNAL_COMMITTED = 3,
};

struct JournalFileEntry {
  int index;                     // a JournalFileIndex
  bool existed;                  // before the run opened the board
  int64_t length;                // when the journal was written (0 where it did not exist)
  HostFileTime time;             // last-write time then
  std::vector<uint8_t> content;  // the two indexes: the whole file; USERS.DAT: its partial last record
};

struct JournalImage {
  uint32_t kind;                  // a JournalKind
  uint32_t user_sup_size;         // bytes of one USERS.SUP record
  uint32_t users;                 // users on the board when the run began
  JournalFileEntry files[JOURNAL_FILE_COUNT];
  std::vector<uint8_t> run_users;  // the user records the run appends, in order, USER_RECORD_SIZE each
  std::string source_path;         // the Spitfire file, absolute, for messages only; empty for a rebuild
  int64_t source_length;
  HostFileTime source_time;
  std::string typed_directory;     // the board as the operator typed it (not stored)
};

// What the bytes at the journal's path are.
enum JournalBytes {
  JOURNAL_WHOLE,            // every checksum holds: *image is what the run wrote
  JOURNAL_TORN_HEADERLESS,  // cut short or zeroed before a header could be read: nothing was changed
  JOURNAL_TORN,             // the header holds, the rest did not reach the disk: *image has the header's fields
  JOURNAL_BYTES_DAMAGED,    // as long as its header says (or longer than any run writes), a checksum fails
  JOURNAL_FOREIGN_LAYOUT,   // another layout version, or a kind this program does not know
  JOURNAL_COMMIT_MARKED,    // the header marks a run that committed
};

// The header's bytes, which are read first, and the longest journal a run can
// write: one longer is refused without being read.
constexpr size_t JOURNAL_HEADER_SIZE = 236;
constexpr int64_t JOURNAL_MAX_INDEX_BYTES = 1 << 24;
constexpr int64_t JOURNAL_MAX_LENGTH =
    static_cast<int64_t>(JOURNAL_HEADER_SIZE) + 2 * (8 + JOURNAL_MAX_INDEX_BYTES) + 4 + 256 + 32767LL * 256 +
    28 + 65536 + 4;

// The journal's bytes, checksums included.
std::vector<uint8_t> journal_bytes(const JournalImage& image);

// The same in three parts, for a run that streams its user records between
// them: the bytes before the run's run_users user records, and those after
// them up to the final checksum (a CRC-32 of all three parts).
std::vector<uint8_t> journal_head(const JournalImage& image, uint32_t run_users);
std::vector<uint8_t> journal_tail(const JournalImage& image);

// A journal's header (its first JOURNAL_HEADER_SIZE bytes), marked as its run's commit.
std::vector<uint8_t> journal_commit_header(const std::vector<uint8_t>& header);

// Writes the whole length and both checksums of a journal's bytes (at least
// a header and a checksum long) to fit what they hold, as a run writes them.
void seal_journal(std::vector<uint8_t>* bytes);

// Reads back what journal_bytes wrote, telling a torn journal from a damaged
// one: a journal is written whole and synced before the run's first change.
JournalBytes parse_journal(const std::vector<uint8_t>& bytes, JournalImage* image);

// The layout version a journal of another layout names (0 when none can be read).
uint32_t journal_layout_version(const std::vector<uint8_t>& bytes);

