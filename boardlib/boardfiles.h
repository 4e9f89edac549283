// The board data set: the program-wide state of the one Orvale board a run
// works on. It is a single plain struct so that every tool and test built on
// the library reaches the same buffers, streams, counts and tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Record sizes and field offsets of the board's files.
constexpr size_t SYSDAT_RECORD_SIZE = 256;  // SYSDAT1.DAT, SYSDAT2.DAT, NODE.DAT, DOORS.TMP
constexpr size_t USER_RECORD_SIZE = 256;
constexpr size_t CONFERENCE_RECORD_SIZE = 256;
constexpr size_t FILE_AREA_RECORD_SIZE = 1280;
constexpr size_t CONF_PTR_RECORD_SIZE = 239;
constexpr size_t CONF_IDX_RECORD_SIZE = 16;
constexpr size_t INDEX_ENTRY_SIZE = 6;
constexpr size_t CONFERENCE_ENTRY_SIZE = 10;  // one conference's part of a supplement record
constexpr size_t FILE_AREA_ENTRY_SIZE = 2;    // one file area's part of a supplement record

constexpr size_t ALIASES_ENABLED_OFFSET = 157;  // 16-bit word in SYSDAT1.DAT
constexpr size_t USER_COUNTER_OFFSET = 181;     // 32-bit word in a user record
constexpr size_t USER_ALIAS_OFFSET = 200;       // alias text in a user record
constexpr size_t CONFERENCE_COUNTER_OFFSET = 8; // 16-bit word in a conference entry
constexpr size_t CONF_IDX_SORT_KEY_OFFSET = 8;  // signed 32-bit key in an index record

// Numbered files address records with 16-bit signed numbers.
constexpr int32_t MAX_RECORD_NUMBER = 32767;
constexpr size_t MAX_USER_SUP_SIZE = 65535;

// The host accepts paths up to this many bytes, terminator included. The board
// directory may use all of it; paths formed from it are never cut.
constexpr size_t BOARD_DIR_SIZE = 4096;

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

// One open buffered text reader.
struct TextReader {
  FILE* stream;
  uint8_t* buffer;   // TEXT_READER_BLOCK bytes of its own
  uint8_t* next;     // next unread byte in buffer
  int16_t available; // unread bytes from next on
  int32_t loaded;    // bytes of the file moved into buffer so far
  int32_t length;    // the file's length, taken at open
  uint32_t pending_returns;  // CRs looked at past the one delivered, not yet delivered
  uint8_t* stream_buffer;    // the stream's own buffer, one refill long
  uint64_t stream_serial;    // the host layer's name for stream while it is open
};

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
};

extern BoardFiles board;
