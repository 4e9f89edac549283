// The board data set: the program-wide state of the one Orvale board a run
// works on. It is a single plain struct so that every tool and test built on
// the library reaches the same buffers, streams, counts and tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "boardlib/formats.h"

typedef uint8_t SysDat1Record[SYSDAT_RECORD_SIZE];
typedef uint8_t SysDat2Record[SYSDAT_RECORD_SIZE];
typedef uint8_t NodeRecord[SYSDAT_RECORD_SIZE];
typedef uint8_t DoorsTmpRecord[SYSDAT_RECORD_SIZE];
typedef uint8_t UserRecord[USER_RECORD_SIZE];
typedef uint8_t ConferenceRecord[CONFERENCE_RECORD_SIZE];
typedef uint8_t FileAreaRecord[FILE_AREA_RECORD_SIZE];
typedef uint8_t ConfPtrRecord[CONF_PTR_RECORD_SIZE];
typedef uint8_t ConfIdxRecord[CONF_IDX_RECORD_SIZE];

// Called for every fatal condition with a printf-style format; does not return.
typedef void (*ErrorHook)(const char* format, ...);

// The default error hook: prints the formatted message exactly, without adding
// a line break, and ends the run with status 1 (exit-time handlers run).
[[noreturn]] void fatal_error(const char* format, ...);

// One open buffered text reader (its fields: textio.h).
struct TextReader;

struct ReaderSlot {
  int16_t in_use;
  TextReader* reader;
};

constexpr int READER_SLOT_COUNT = 20;

struct BoardFiles {
  // Board directory, NUL-terminated, filled by the caller before the open.
  char directory[BOARD_DIR_SIZE];

  // Record buffers: every record transfer passes through one of these.
  SysDat1Record sysdat1_record;
  SysDat2Record sysdat2_record;
  NodeRecord node_record;
  DoorsTmpRecord doors_tmp_record;
  UserRecord user_record;
  ConferenceRecord conference_record;
  FileAreaRecord file_area_record;
  ConfPtrRecord conf_ptr_record;
  ConfIdxRecord conf_idx_record;

  // Streams of the numbered files, set by their openers.
  FILE* mconf_stream;
  FILE* farea_stream;
  FILE* users_stream;
  FILE* users_sup_stream;
  FILE* conf_ptr_stream;
  FILE* conf_idx_stream;
  FILE* conf_txt_stream;
  int16_t conf_ptr_number;  // conference whose pointer file was opened last
  int16_t conf_idx_number;  // conference whose index file was opened last

  // Counts taken at startup.
  uint16_t conferences;
  uint16_t file_areas;
  uint16_t users;         // records in USERS.DAT at startup
  size_t user_sup_size;   // bytes in one USERS.SUP record

  // In-memory tables, heap blocks or null.
  uint8_t* conference_table;  // CONFERENCE_ENTRY_SIZE bytes per conference
  uint8_t* file_area_table;   // FILE_AREA_ENTRY_SIZE bytes per file area
  uint8_t* user_index;        // IndexEntry array: USERS.IDX
  uint8_t* alias_index;       // IndexEntry array: ALIAS.IDX
  size_t user_index_capacity;   // entries the user_index block has room for
  size_t alias_index_capacity;  // entries the alias_index block has room for

  ReaderSlot reader_slots[READER_SLOT_COUNT];

  ErrorHook error_hook = fatal_error;

  int16_t share_installed;  // 1 while byte-range locks are in use

  // Set by a program that changes the user files as one step (a conversion, a
  // rebuild): open_board_files then holds the append regions of USERS.DAT and
  // USERS.SUP (share.h) until the streams close. A board program that stays
  // up leaves it 0, or no caller could register while it runs.
  bool hold_append_regions;
};

extern BoardFiles board;
