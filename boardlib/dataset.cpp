#include "boardlib/dataset.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boardlib/file_table.h"
#include "boardlib/records_internal.h"
#include "boardlib/refusals.h"
#include "boardlib/share.h"
#include "boardlib/standard_error.h"
#include "boardlib/waiting.h"
#include "common/bytes.h"
#include "platform/platform.h"

// Static storage starts the streams and tables as null and the counts as zero, which the openers
// and the retry path rely on; error_hook alone has a value of its own.
BoardFiles board;

std::string board_path(const char* tail) { return std::string(board.directory) + tail; }

std::string board_file_path(BoardFileId file) { return board_path(board_file(file).tail); }

std::string mwork_path() { return board_path("\\MWORK"); }

size_t supplement_record_size(size_t conferences, size_t file_areas) {
  return conferences * CONFERENCE_ENTRY_SIZE + file_areas * FILE_AREA_ENTRY_SIZE;
}

bool sysdat1_aliases_enabled(const uint8_t* sysdat1_record) {
  return get_u16(sysdat1_record + ALIASES_ENABLED_OFFSET) != 0;
}

// Meaningful only once read_sysdat1 has filled the buffer; until then the zeroed record reads as
// aliases switched off.
bool board_aliases_enabled() { return sysdat1_aliases_enabled(board.sysdat1_record); }

bool directory_fits(const char* dir) { return strlen(dir) <= MAX_DIRECTORY_LENGTH; }

void refuse_long_directory(const char* which, const char* dir) {
  printf("Directory name too long\n");
  fflush(stdout);
  print_error_line("the %s directory is %s characters long; at most %s are taken", which,
                   std::to_string(strlen(dir)).c_str(), std::to_string(MAX_DIRECTORY_LENGTH).c_str());
}

bool set_board_directory(const char* dir) {
  size_t length = strlen(dir);
  // Checked before anything is copied, so a refused name leaves the earlier directory in place.
  if (length > MAX_DIRECTORY_LENGTH) return false;
  strcpy(board.directory, dir);
  if (length == 0 || dir[length - 1] != '\\') strcat(board.directory, "\\");
  return true;
}

FILE* open_or_create(const std::string& path, BoardFileId file) {
  FILE* stream = share_open(path.c_str(), "r+b", SHARE_DENY_NONE);
  if (stream == nullptr && errno == ENOENT) stream = share_open(path.c_str(), "w+b", SHARE_DENY_NONE);
  if (stream == nullptr) report_fatal(file_message(MESSAGE_OPEN_FAILED, file));
  return stream;
}

// ---------------------------------------------------------------- openers and counts

void open_mconf() { board.mconf_stream = open_or_create(board_file_path(FILE_MCONF_DAT), FILE_MCONF_DAT); }
void open_farea() { board.farea_stream = open_or_create(board_file_path(FILE_FAREA_DAT), FILE_FAREA_DAT); }
void open_users() { board.users_stream = open_or_create(board_file_path(FILE_USERS_DAT), FILE_USERS_DAT); }
void open_users_sup() {
  board.users_sup_stream = open_or_create(board_file_path(FILE_USERS_SUP), FILE_USERS_SUP);
}

// A length that cannot be read is fatal, since counting it as 0 would make
// appends overwrite records.
int32_t whole_records(FILE* stream, BoardFileId file) {
  int64_t length = host_length(stream);
  int error = errno;
  if (length < 0)
    report_fatal_with_detail(file_message(MESSAGE_READ_FAILED, file),
                             std::string(board_file(file).name) + ": its length cannot be read: " + host_reason(error));
  int64_t records = length / static_cast<int64_t>(board_file(file).record_size);
  return records > INT32_MAX ? INT32_MAX : static_cast<int32_t>(records);
}

uint16_t count_conferences() { return static_cast<uint16_t>(whole_records(board.mconf_stream, FILE_MCONF_DAT)); }
uint16_t count_file_areas() { return static_cast<uint16_t>(whole_records(board.farea_stream, FILE_FAREA_DAT)); }
uint16_t count_users() { return static_cast<uint16_t>(whole_records(board.users_stream, FILE_USERS_DAT)); }

// ---------------------------------------------------------------- single-record files

namespace {

// Why a transfer of a record was given up, where no lock given up said so
// already: the host's reason for the last failed attempt, or for a record
// that lies past the file's end, how long the file is.
// subject is the host path where the caller knows it, else the board's name.
void explain_transfer_failure(FILE* stream, const std::string& subject, bool writing, int64_t offset,
                              size_t record_size, int error) {
  if (!fatal_detail().empty()) return;
  const std::string& path = subject;
  int64_t length = stream == nullptr || writing ? -1 : host_length(stream);
  if (length >= 0 && offset + static_cast<int64_t>(record_size) > length) {
    set_fatal_detail(path + ": " + std::to_string(length) + " bytes long; the record at byte " +
                     std::to_string(offset) + " takes " + std::to_string(record_size));
  } else if (error != 0) {
    set_fatal_detail(path + ": " + host_reason(error) + "; gave up after " + std::to_string(RECORD_ATTEMPTS) +
                     " attempts");
  }
}

// These files are never created: a missing one is the operator's to fix. A
// read opens them for reading only, so a board whose system file the run
// may not write can still be read.
// dir: the folder of a file that lies in a folder its caller gives.
void transfer_single(BoardFileId file, uint8_t* record, bool writing, const char* dir = "") {
  const BoardFileRow& row = board_file(file);
  std::string path = row.folder == IN_BOARD_FOLDER ? board_path(row.tail) : std::string(dir) + row.tail;
  RecordWaitScope waiting(board_file(file).name, 0, RECORD_ATTEMPTS * SHARE_ATTEMPTS * SHARE_PAUSE_MS);
  for (int attempt = 0; attempt < RECORD_ATTEMPTS; ++attempt) {
    FILE* stream = share_open(path.c_str(), writing ? "r+b" : "rb", SHARE_DENY_NONE);
    if (stream == nullptr) report_fatal(file_message(MESSAGE_OPEN_FAILED, file));
    errno = 0;
    uint16_t moved = writing ? locked_write(record, SYSDAT_RECORD_SIZE, 1, stream)
                             : locked_read(record, SYSDAT_RECORD_SIZE, 1, stream);
    if (moved != 1 && attempt + 1 == RECORD_ATTEMPTS)
      explain_transfer_failure(stream, host_map_path(path.c_str()), writing, 0, SYSDAT_RECORD_SIZE, errno);
    fclose(stream);
    if (moved == 1) return;
  }
  report_fatal(file_message(writing ? MESSAGE_WRITE_FAILED : MESSAGE_READ_FAILED, file));
}



}  // namespace

void read_sysdat1() { transfer_single(FILE_SYSDAT1_DAT, board.sysdat1_record, false); }
void write_sysdat1() { transfer_single(FILE_SYSDAT1_DAT, board.sysdat1_record, true); }
void read_sysdat2() { transfer_single(FILE_SYSDAT2_DAT, board.sysdat2_record, false); }
void write_sysdat2() { transfer_single(FILE_SYSDAT2_DAT, board.sysdat2_record, true); }
void read_node() { transfer_single(FILE_NODE_DAT, board.node_record, false); }
void write_node() { transfer_single(FILE_NODE_DAT, board.node_record, true); }
void read_doors_tmp(const char* dir) { transfer_single(FILE_DOORS_TMP, board.doors_tmp_record, false, dir); }
void write_doors_tmp(const char* dir) { transfer_single(FILE_DOORS_TMP, board.doors_tmp_record, true, dir); }

// ---------------------------------------------------------------- numbered records

namespace {

// A write that failed part way through a record appended at the end leaves a
// piece of that record as the file's tail. Cut it off, so the file still holds
// whole records only; a record that lay wholly in the file before is left be.
// Only done once the record is given up: a retry rewrites the same bytes.
void drop_partial_tail(FILE* stream, int64_t offset, size_t record_size) {
  // The stream is null when the last reopen failed, and then there is nothing to cut.
  if (stream == nullptr) return;
  int64_t length = host_length(stream);
  // With a record of 100 bytes at offset 200, a length of 250 is cut back to 200, while 200 or 300
  // stays as it is.
  if (length > offset && length < offset + static_cast<int64_t>(record_size))
    host_truncate(stream, offset);
}

[[noreturn]] void report_transfer_failure(BoardFileId file, bool writing) {
  report_fatal(file_message(writing ? MESSAGE_WRITE_FAILED : MESSAGE_READ_FAILED, file));
}

}  // namespace

namespace {

// An append's look at its place, asked under the write's lock.
struct SlotCheck {
  int64_t begins;       // where the record goes
  int64_t record_size;
  SlotState seen;
};

bool slot_is_free(FILE* stream, void* context) {
  SlotCheck* check = static_cast<SlotCheck*>(context);
  check->seen = SLOT_FREE;
  int64_t length = host_length(stream);
  // The look failed without a verdict, so seen stays SLOT_FREE while the answer is false.
  // transfer_checked takes that pair as an ordinary failure and tries again.
  if (length < 0) return false;
  // For a 100-byte record that begins at 200, a length of 150 is short, 200 to 299 is free and 300
  // or more is taken. A partial tail therefore counts as free and is written over.
  if (length < check->begins) {
    check->seen = SLOT_SHORT;
  } else if (length >= check->begins + check->record_size) {
    check->seen = SLOT_TAKEN;
  }
  return check->seen == SLOT_FREE;
}

// Moves the parts one after the other from the current position, with no seek between them, so
// they must stand in the order in which they lie in the file.
bool move_parts(FILE* stream, bool writing, const RecordPart* parts, int part_count, SlotCheck* check) {
  for (int i = 0; i < part_count; ++i) {
    const RecordPart& part = parts[i];
    // The table of a board without conferences or file areas is a null pointer, so an empty part
    // must not reach the transfer calls.
    if (part.count == 0) continue;
    uint16_t moved = 0;
    if (!writing) moved = locked_read(part.buffer, part.size, part.count, stream);
    else if (check != nullptr) moved = locked_write_if(part.buffer, part.size, part.count, stream, slot_is_free, check);
    else moved = locked_write(part.buffer, part.size, part.count, stream);
    check = nullptr;  // the place is looked at once, under the first part's lock
    if (moved != part.count) return false;
  }
  return true;
}

// transfer_record, with an append's look at its place; returns what the look
// saw (SLOT_FREE for a transfer without one).
SlotState transfer_checked(FILE** stream, void (*reopen)(), BoardFileId file, bool writing, int16_t n,
                           size_t record_size, const RecordPart* parts, int part_count, SlotCheck* check) {
  // Record 0 or a negative number would put the offset before the file's start.
  if (n < 1) report_transfer_failure(file, writing);
  const char* name = board_file(file).name;
  if (record_size == 0) return SLOT_FREE;
  // Wide enough for the largest record of the highest number; n is signed, so
  // a number past 32767 never gets here as a large positive one.
  int64_t offset = (static_cast<int64_t>(n) - 1) * static_cast<int64_t>(record_size);
  set_fatal_detail("");
  RecordWaitScope waiting(name, n, RECORD_ATTEMPTS * SHARE_ATTEMPTS * SHARE_PAUSE_MS);
  int error = 0;
  for (int attempt = 0; attempt < RECORD_ATTEMPTS; ++attempt) {
    if (attempt > 0) {
      // The fresh open keeps the run's hold on the append region.
      uint32_t held = *stream == nullptr ? APPEND_REGION_END : held_append_region(*stream);
      if (*stream != nullptr) fclose(*stream);
      *stream = nullptr;
      reopen();
      if (*stream != nullptr && held != APPEND_REGION_END && !hold_append_region(*stream, held)) continue;
    }
    errno = 0;
    if (*stream == nullptr || host_seek(*stream, offset) != 0) {
      error = errno;
      continue;
    }
    if (check != nullptr) check->seen = SLOT_FREE;
    if (move_parts(*stream, writing, parts, part_count, check)) return SLOT_FREE;
    error = errno;
    if (check != nullptr && check->seen != SLOT_FREE) return check->seen;
  }
  explain_transfer_failure(*stream, name, writing, offset, record_size, error);
  if (writing) drop_partial_tail(*stream, offset, record_size);
  report_transfer_failure(file, writing);
}

}  // namespace

void transfer_record(FILE** stream, void (*reopen)(), BoardFileId file, bool writing, int16_t n,
                     size_t record_size, const RecordPart* parts, int part_count) {
  transfer_checked(stream, reopen, file, writing, n, record_size, parts, part_count, nullptr);
}

void move_whole_record(FILE** stream, void (*reopen)(), BoardFileId file, bool writing, int16_t n,
                       uint8_t* buffer) {
  uint16_t size = static_cast<uint16_t>(board_file(file).record_size);
  RecordPart part = {buffer, size, 1};
  transfer_record(stream, reopen, file, writing, n, size, &part, 1);
}

void read_record_block(FILE** stream, void (*reopen)(), BoardFileId file, int16_t first, uint16_t count,
                       uint8_t* records) {
  if (count == 0) return;
  uint16_t record_size = static_cast<uint16_t>(board_file(file).record_size);
  int32_t last = static_cast<int32_t>(first) + count - 1;
  if (first < 1 || last > MAX_RECORD_NUMBER) report_transfer_failure(file, false);
  int64_t offset = (static_cast<int64_t>(first) - 1) * static_cast<int64_t>(record_size);
  set_fatal_detail("");
  if (*stream != nullptr && host_seek(*stream, offset) == 0 &&
      locked_read_at_once(records, record_size, count, *stream) == count)
    return;
  for (uint16_t k = 0; k < count; ++k)
    move_whole_record(stream, reopen, file, false, static_cast<int16_t>(first + k),
                      records + static_cast<size_t>(k) * record_size);
}

namespace {

void supplement_record(bool writing, int16_t n) {
  RecordPart parts[2] = {
      {board.conference_table, static_cast<uint16_t>(CONFERENCE_ENTRY_SIZE), board.conferences},
      {board.file_area_table, static_cast<uint16_t>(FILE_AREA_ENTRY_SIZE), board.file_areas},
  };
  transfer_record(&board.users_sup_stream, open_users_sup, FILE_USERS_SUP, writing, n, board.user_sup_size, parts,
                  2);
}

}  // namespace

void read_conference(int16_t n) {
  move_whole_record(&board.mconf_stream, open_mconf, FILE_MCONF_DAT, false, n, board.conference_record);
}
void write_conference(int16_t n) {
  move_whole_record(&board.mconf_stream, open_mconf, FILE_MCONF_DAT, true, n, board.conference_record);
}
void read_file_area(int16_t n) {
  move_whole_record(&board.farea_stream, open_farea, FILE_FAREA_DAT, false, n, board.file_area_record);
}
void write_file_area(int16_t n) {
  move_whole_record(&board.farea_stream, open_farea, FILE_FAREA_DAT, true, n, board.file_area_record);
}
void read_user(int16_t n) {
  move_whole_record(&board.users_stream, open_users, FILE_USERS_DAT, false, n, board.user_record);
}
void read_user_block(int16_t first, uint16_t count, uint8_t* records) {
  read_record_block(&board.users_stream, open_users, FILE_USERS_DAT, first, count, records);
}
void write_user(int16_t n) {
  move_whole_record(&board.users_stream, open_users, FILE_USERS_DAT, true, n, board.user_record);
}
void read_user_sup(int16_t n) { supplement_record(false, n); }
void write_user_sup(int16_t n) { supplement_record(true, n); }

void write_empty_user_sup(int16_t n) {
  static std::vector<uint8_t> zeros;
  if (zeros.size() < board.user_sup_size) zeros.assign(board.user_sup_size, 0);
  RecordPart part = {zeros.data(), static_cast<uint16_t>(board.user_sup_size), 1};
  transfer_record(&board.users_sup_stream, open_users_sup, FILE_USERS_SUP, true, n, board.user_sup_size, &part, 1);
}

SlotState append_user(int16_t n) {
  int64_t begins = (static_cast<int64_t>(n) - 1) * static_cast<int64_t>(USER_RECORD_SIZE);
  SlotCheck check = {begins, static_cast<int64_t>(USER_RECORD_SIZE), SLOT_FREE};
  RecordPart part = {board.user_record, static_cast<uint16_t>(USER_RECORD_SIZE), 1};
  return transfer_checked(&board.users_stream, open_users, FILE_USERS_DAT, true, n, USER_RECORD_SIZE, &part, 1, &check);
}


// ---------------------------------------------------------------- open and close

namespace {

uint8_t* allocate_table(size_t bytes) {
  uint8_t* table = static_cast<uint8_t*>(calloc(bytes, 1));
  if (table == nullptr) report_fatal(NOT_ENOUGH_MEMORY);
  return table;
}

std::string index_mend;

// Loaded only where the board has users, whose entries the index must hold:
// a missing one is not created (an empty index would lose every user's
// lookup), and the index is opened for reading only. One that holds fewer
// entries than users, or is missing, is refused as too_short says, with the
// length found in counts.*length; where a lock or a read gave up first, that
// is what is told.
void load_index(BoardFileId index, uint8_t* table, const Refusal& too_short, int64_t RefusalCounts::*length,
                RefusalCounts counts) {
  std::string path = board_file_path(index);
  FILE* stream = share_open(path.c_str(), "rb", SHARE_DENY_NONE);
  bool missing = stream == nullptr && errno == ENOENT;
  if (stream == nullptr && !missing) report_fatal(file_message(MESSAGE_OPEN_FAILED, index));
  if (!missing && locked_read(table, INDEX_ENTRY_SIZE, board.users, stream) == board.users) {
    fclose(stream);
    return;
  }
  counts.*length = missing ? 0 : host_length(stream);
  if ((missing || (fatal_detail().empty() && counts.*length >= 0)) && too_short.refuses(counts)) {
    RefusalPlace place;
    place.path = host_map_path(path.c_str());
    place.missing = missing;
    place.mend = index_mend;
    report_refusal(too_short, counts, place);
  }
  report_fatal(file_message(MESSAGE_READ_FAILED, index));
}

// The conference and file-area files are only counted at the open: one that
// is there is opened for reading, so that the run needs no write access to
// it; a missing one is created empty, as the board's own openers do.
int32_t count_records_of(BoardFileId file) {
  std::string path = board_file_path(file);
  FILE* stream = share_open(path.c_str(), "rb", SHARE_DENY_NONE);
  if (stream == nullptr && errno == ENOENT) stream = share_open(path.c_str(), "w+b", SHARE_DENY_NONE);
  if (stream == nullptr) report_fatal(file_message(MESSAGE_OPEN_FAILED, file));
  int32_t records = whole_records(stream, file);
  fclose(stream);
  return records;
}

void close_board_files_at_exit() { close_board_files(); }

// Holds the stream's append region (share.h) from the end of its last whole
// record. A careful program that was appending when the lock was asked for
// is waited for; once the lock is held, the region starts where its record
// ended.
void hold_append_region_of(FILE* stream, size_t record_size, BoardFileId file) {
  if (!board.hold_append_regions) return;
  for (int attempt = 0; attempt < RECORD_ATTEMPTS; ++attempt) {
    int64_t length = host_length(stream);
    if (length < 0) report_fatal(file_message(MESSAGE_READ_FAILED, file));
    int64_t from = record_size == 0 ? length : length - length % static_cast<int64_t>(record_size);
    if (from >= static_cast<int64_t>(APPEND_REGION_END)) return;  // refused by the counts that follow
    if (!hold_append_region(stream, static_cast<uint32_t>(from)))
      report_fatal(file_message(MESSAGE_WRITE_FAILED, file));
    int64_t now = host_length(stream);
    if (now >= 0 && now - (record_size == 0 ? 0 : now % static_cast<int64_t>(record_size)) == from) return;
  }
  report_fatal(file_message(MESSAGE_WRITE_FAILED, file));
}

void open_board(bool load_indexes) {
  detect_share();
  read_sysdat1();
  if (!host_take_creation_model(board_file_path(FILE_USERS_DAT).c_str()))
    host_take_creation_model(board_file_path(FILE_SYSDAT1_DAT).c_str());

  RefusalCounts counts{};
  counts.conferences = count_records_of(FILE_MCONF_DAT);
  counts.file_areas = count_records_of(FILE_FAREA_DAT);
  // Sized in full width: a 16-bit size would wrap and make every supplement
  // record overwrite its neighbours.
  counts.sup_size =
      supplement_record_size(static_cast<size_t>(counts.conferences), static_cast<size_t>(counts.file_areas));
  refuse_if(REFUSAL_TOO_MANY_AREAS, counts);
  board.conferences = static_cast<uint16_t>(counts.conferences);
  board.file_areas = static_cast<uint16_t>(counts.file_areas);
  board.user_sup_size = counts.sup_size;
  if (board.conferences != 0) board.conference_table = allocate_table(board.conferences * CONFERENCE_ENTRY_SIZE);
  if (board.file_areas != 0) board.file_area_table = allocate_table(board.file_areas * FILE_AREA_ENTRY_SIZE);

  open_users();
  hold_append_region_of(board.users_stream, USER_RECORD_SIZE, FILE_USERS_DAT);
  counts.users = whole_records(board.users_stream, FILE_USERS_DAT);
  refuse_if(REFUSAL_BOARD_FULL, counts);
  board.users = static_cast<uint16_t>(counts.users);
  if (load_indexes && board.users != 0) {
    counts.aliases = board_aliases_enabled();
    board.user_index = allocate_table(board.users * INDEX_ENTRY_SIZE);
    board.user_index_capacity = board.users;
    if (counts.aliases) {
      board.alias_index = allocate_table(board.users * INDEX_ENTRY_SIZE);
      board.alias_index_capacity = board.users;
    }
    load_index(FILE_USERS_IDX, board.user_index, REFUSAL_USERS_IDX_SHORT, &RefusalCounts::users_idx_length, counts);
    if (counts.aliases)
      load_index(FILE_ALIAS_IDX, board.alias_index, REFUSAL_ALIAS_IDX_SHORT, &RefusalCounts::alias_idx_length, counts);
  }

  open_users_sup();
  hold_append_region_of(board.users_sup_stream, board.user_sup_size, FILE_USERS_SUP);

  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit(close_board_files_at_exit);
  }
}

}  // namespace

void set_index_mend(const std::string& mend) { index_mend = mend; }

void open_board_files() { open_board(true); }
void open_board_files_without_indexes() { open_board(false); }

void close_board_files() {
  // Closes the streams in one call, so the pointers in board are stale afterwards and have to be
  // cleared below.
  host_close_all();
  host_drop_creation_model();
  board.mconf_stream = nullptr;
  board.farea_stream = nullptr;
  board.users_stream = nullptr;
  board.users_sup_stream = nullptr;
  board.conf_ptr_stream = nullptr;
  board.conf_idx_stream = nullptr;
  board.conf_txt_stream = nullptr;
  // Holds the addresses of the pointers, so the loop can clear each one after freeing it. A second
  // call, such as the one at exit, then frees only null pointers. The counts and the directory are
  // left as they were.
  uint8_t** tables[] = {&board.conference_table, &board.file_area_table, &board.user_index, &board.alias_index};
  for (uint8_t** table : tables) {
    free(*table);
    *table = nullptr;
  }
  board.user_index_capacity = 0;
  board.alias_index_capacity = 0;
}
