// The journal's bytes on disk: what it holds, how it is laid out and checked.
// The layout is one list of fields (JOURNAL_FIELDS in journal_layout.cpp): the
// writer, the parser, the longest journal a run can write and the table of
// the layout in docs/journal.md all follow from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "boardlib/file_table.h"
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

// The board file (file_table.h) at that place of the journal: its row gives
// the file's name, where it lies and its messages.
BoardFileId journal_board_file(int index);

// What a journal protects: a conversion appends users and rewrites both
// indexes; an index rebuild rewrites the indexes alone.
enum JournalKind : uint32_t {
  JOURNAL_CONVERSION = 1,
  JOURNAL_REINDEX = 2,
};

struct JournalFileEntry {
  int index;                     // a JournalFileIndex
  bool existed;                  // before the run opened the board
  int64_t length;                // when the journal was written (0 where it did not exist)
  HostFileTime time;             // last-write time then
  // The two indexes: the whole file. USERS.DAT and USERS.SUP: the part of a
  // record past the board's last whole user, which the run's first record
  // goes over.
  std::vector<uint8_t> content;
};

struct JournalImage {
  uint32_t kind;                  // a JournalKind
  bool committed;                 // where removing a file takes two steps: marked so, the run is done
  uint32_t user_sup_size;         // bytes of one USERS.SUP record
  uint32_t users;                 // users on the board when the run began
  uint32_t run_users;             // the user records the run appends
  JournalFileEntry files[JOURNAL_FILE_COUNT];
  int64_t run_users_at;           // where the first of them lies in the journal (read by read_run_user)
  std::string source_path;        // the Spitfire file, absolute, for messages only; empty for a rebuild
  int64_t source_length;
  HostFileTime source_time;
  std::string typed_directory;    // the board as the operator typed it (not stored)
};

// Where a journal's bytes are read from: a file, or bytes in memory. Each
// read takes count bytes at offset, or fails.
struct JournalSource {
  bool (*read)(const void* context, int64_t offset, uint8_t* out, size_t count);
  const void* context;
  int64_t length;
};
JournalSource journal_source_of(const std::vector<uint8_t>& bytes);
// length: the stream's file length as its caller found it.
JournalSource journal_source_of(FILE* stream, int64_t length);

// What the bytes of a journal are, before the board is looked at.
enum JournalBytes {
  JOURNAL_BYTES_WHOLE,          // every check holds: the image is what the run wrote
  JOURNAL_BYTES_NEVER_WHOLE,    // no header holds, and its bytes are what a stop while it was first
                                // written leaves: it never reached the disk whole
  JOURNAL_BYTES_CONTENT_FAILS,  // the header holds, the rest does not (cut short, zeros at its end, a
                                // checksum that fails): never whole unless the board holds users of
                                // its run, damaged where it does
  JOURNAL_BYTES_DAMAGED,        // no header that holds, or longer than its header says or any run writes
  JOURNAL_BYTES_FOREIGN,        // another layout version, or a kind this program does not know
};

// The header's bytes, which are read first, and the longest journal a run can write.
extern const size_t JOURNAL_HEADER_SIZE;
extern const int64_t JOURNAL_MAX_LENGTH;
constexpr int64_t JOURNAL_MAX_INDEX_BYTES = 1 << 24;

// The journal's bytes, checksums included; run_users holds the run's user
// records (image.run_users of them, USER_RECORD_SIZE each).
std::vector<uint8_t> journal_bytes(const JournalImage& image, const std::vector<uint8_t>& run_users);

// The same in three parts, for a run that streams its user records between
// them: the bytes before the run's image.run_users user records, and those
// after them up to the final checksum (a CRC-32 of all three parts).
std::vector<uint8_t> journal_head(const JournalImage& image);
std::vector<uint8_t> journal_tail(const JournalImage& image);

// A journal's header (its first JOURNAL_HEADER_SIZE bytes), marked as its run's commit.
std::vector<uint8_t> journal_commit_header(const std::vector<uint8_t>& header);

// Writes the whole length and both checksums of a journal's bytes (at least
// a header and a checksum long) to fit what they hold, as a run writes them.
void seal_journal(std::vector<uint8_t>* bytes);

// Reads back what journal_bytes wrote, without holding the run's user
// records: they stay in the source, for read_run_user. Tells a journal that
// never reached the disk whole (the run syncs it whole before its first
// change) from a damaged one. *image holds the header's fields (and where
// its run's users begin) whenever the header holds (JOURNAL_BYTES_WHOLE,
// JOURNAL_BYTES_CONTENT_FAILS), and every field for JOURNAL_BYTES_WHOLE.
JournalBytes parse_journal(const JournalSource& source, JournalImage* image);
JournalBytes parse_journal(const std::vector<uint8_t>& bytes, JournalImage* image);

// The whole length a journal's header names (-1 where it cannot be read).
int64_t journal_whole_length(const JournalSource& source);

// Of the run's users, how many the source holds whole from the first on (a
// journal cut short holds fewer than its header names).
uint32_t run_users_held(const JournalSource& source, const JournalImage& image);

// User record k (from 0) of the run, from the journal parse_journal read.
bool read_run_user(const JournalSource& source, const JournalImage& image, uint32_t k, uint8_t* user);

// The layout version a journal of another layout names (0 when none can be read).
uint32_t journal_layout_version(const std::vector<uint8_t>& bytes);

// The layout as a Markdown table (offset, size, field), for docs/journal.md.
std::string journal_layout_table();
