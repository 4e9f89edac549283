// The journal's bytes on disk: what it holds, how it is laid out and checked.
// The layout is the README's table "The journal, MWORK\BRELMOXA.JNL".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

// The files a run may create or change, in the journal's order.
enum JournalFileIndex {
  JOURNAL_MCONF_DAT,
  JOURNAL_FAREA_DAT,
  JOURNAL_USERS_DAT,
  JOURNAL_USERS_SUP,
  JOURNAL_USERS_IDX,
  JOURNAL_ALIAS_IDX,
  JOURNAL_FILE_COUNT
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

// The board's name of a file of the journal ("USERS.DAT"), and where it is
// under the board directory ("\MWORK\USERS.DAT").
const char* journal_file_name(int index);
const char* journal_file_tail(int index);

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

// The commit: removes the journal at path that stream holds (see
// host_remove_open: no other program ever finds it unheld), then syncs the
// directory dir. The stream is closed either way. False when the journal
// could not be removed.
bool remove_journal(FILE* stream, const char* path, const char* dir);
