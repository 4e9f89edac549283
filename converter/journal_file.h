// The journal's bytes on disk: what it holds, how it is laid out and checked.
// The layout is the README's table "The journal, MWORK\BRELMOXA.JNL".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "converter/run_files.h"
#include "platform/platform.h"

struct JournalFileEntry {
  int index;                     // a JournalFileIndex
  bool existed;                  // before the run opened the board
  int64_t length;                // when the journal was written (0 where it did not exist)
  HostFileTime time;             // last-write time then
  std::vector<uint8_t> content;  // the whole file: the two indexes only
};

struct JournalImage {
  uint32_t kind;                 // a JournalKind
  uint32_t user_sup_size;        // bytes of one USERS.SUP record
  uint32_t users;                // users on the board when the run began
  std::string source_path;       // the Spitfire file as the run opened it; empty for a rebuild
  JournalFileEntry files[JOURNAL_FILE_COUNT];
  std::string typed_directory;   // the board as the operator typed it (not stored)
};

// The journal's bytes, checksum included.
std::vector<uint8_t> journal_bytes(const JournalImage& image);

// Reads back what journal_bytes wrote. False for anything else (a journal cut
// short or torn, a wrong checksum, an unknown layout); *image is then unspecified.
bool parse_journal(const std::vector<uint8_t>& bytes, JournalImage* image);

// The commit: removes the journal at path that stream holds (see
// host_remove_open: no other program ever finds it unheld), then syncs the
// directory dir. The stream is closed either way. False when the journal
// could not be removed.
bool remove_journal(FILE* stream, const char* path, const char* dir);
