/*
 * Holds one constant row for each file and builds the messages that name a file out of those rows.
 * A BoardFileId is used directly as the array subscript, so the rows must stand in the order of
 * the enum; the id stored in a row is not consulted here. Fields a row leaves out take the
 * defaults of BoardFileRow: SYSDAT2.DAT, for instance, is LEFT_ALONE by both a conversion and a
 * rebuild, and USERS.SUP has record_size 0 because its size depends on the board.
 */
#include "boardlib/file_table.h"

#include <string>

#include "boardlib/formats.h"

// In the order of BoardFileId.
const BoardFileRow BOARD_FILES[BOARD_FILE_COUNT] = {
    {.id = FILE_SYSDAT1_DAT, .name = "SYSDAT1.DAT", .folder = IN_BOARD_FOLDER, .tail = "\\SYSDAT1.DAT",
     .sizing = FIXED_RECORDS, .record_size = SYSDAT_RECORD_SIZE, .conversion = READ_ONLY, .rebuild = READ_ONLY},
    {.id = FILE_MCONF_DAT, .name = "MCONF.DAT", .folder = IN_BOARD_FOLDER, .tail = "\\MWORK\\MCONF.DAT",
     .sizing = FIXED_RECORDS, .record_size = CONFERENCE_RECORD_SIZE, .conversion = READ_OR_CREATED,
     .rebuild = READ_OR_CREATED},
    {.id = FILE_FAREA_DAT, .name = "FAREA.DAT", .folder = IN_BOARD_FOLDER, .tail = "\\MWORK\\FAREA.DAT",
     .sizing = FIXED_RECORDS, .record_size = FILE_AREA_RECORD_SIZE, .conversion = READ_OR_CREATED,
     .rebuild = READ_OR_CREATED},
    {.id = FILE_USERS_DAT, .name = "USERS.DAT", .folder = IN_BOARD_FOLDER, .tail = "\\MWORK\\USERS.DAT",
     .sizing = FIXED_RECORDS, .record_size = USER_RECORD_SIZE, .conversion = APPENDED, .rebuild = READ_OR_CREATED},
    {.id = FILE_USERS_IDX, .name = "USERS.IDX", .folder = IN_BOARD_FOLDER, .tail = "\\MWORK\\USERS.IDX",
     .sizing = INDEX_ENTRIES, .record_size = INDEX_ENTRY_SIZE, .conversion = REWRITTEN, .rebuild = REWRITTEN,
     .key = KEYS_NAME, .sort_line = "Sorting New User Index File\n", .save_line = "Saving New User Index File\n"},
    {.id = FILE_ALIAS_IDX, .name = "ALIAS.IDX", .folder = IN_BOARD_FOLDER, .tail = "\\MWORK\\ALIAS.IDX",
     .sizing = INDEX_ENTRIES, .record_size = INDEX_ENTRY_SIZE, .conversion = REWRITTEN, .rebuild = REWRITTEN,
     .key = KEYS_ALIAS, .sort_line = "Sorting New Alias Index Files\n", .save_line = "Saving New Alias Index File\n"},
    {.id = FILE_USERS_SUP, .name = "USERS.SUP", .folder = IN_BOARD_FOLDER, .tail = "\\MWORK\\USERS.SUP",
     .sizing = SUPPLEMENT_RECORDS, .conversion = APPENDED, .rebuild = READ_OR_CREATED},
    {.id = FILE_JOURNAL, .name = "BRELMOXA.JNL", .folder = IN_BOARD_FOLDER, .tail = "\\MWORK\\BRELMOXA.JNL",
     .sizing = NO_RECORDS, .conversion = CREATED_AND_REMOVED, .rebuild = CREATED_AND_REMOVED},
    // Its records are the converter's own (SOURCE_RECORD_SIZE).
    {.id = FILE_SFUSERS_DAT, .name = "SFUSERS.DAT", .folder = IN_SPITFIRE_FOLDER, .tail = "\\WORK\\SFUSERS.DAT",
     .sizing = NO_RECORDS, .conversion = READ_ONLY},
    {.id = FILE_SYSDAT2_DAT, .name = "SYSDAT2.DAT", .folder = IN_CURRENT_FOLDER, .tail = "SYSDAT2.DAT",
     .sizing = FIXED_RECORDS, .record_size = SYSDAT_RECORD_SIZE},
    {.id = FILE_NODE_DAT, .name = "NODE.DAT", .folder = IN_CURRENT_FOLDER, .tail = "NODE.DAT",
     .sizing = FIXED_RECORDS, .record_size = SYSDAT_RECORD_SIZE},
    {.id = FILE_DOORS_TMP, .name = "DOORS.TMP", .folder = IN_GIVEN_FOLDER, .tail = "\\DOORS.TMP",
     .sizing = FIXED_RECORDS, .record_size = SYSDAT_RECORD_SIZE},
    {.id = FILE_CONF_PTR, .name = "Conference PTR file", .folder = IN_BOARD_FOLDER, .tail = "\\MWORK\\M%04d.PTR",
     .sizing = FIXED_RECORDS, .record_size = CONF_PTR_RECORD_SIZE},
    {.id = FILE_CONF_IDX, .name = "Conference IDX file", .folder = IN_BOARD_FOLDER, .tail = "\\MWORK\\M%04d.IDX",
     .sizing = FIXED_RECORDS, .record_size = CONF_IDX_RECORD_SIZE},
    {.id = FILE_CONF_TXT, .name = "Conference TXT file", .folder = IN_BOARD_FOLDER, .tail = "\\MWORK\\M%04d.TXT",
     .sizing = NO_RECORDS},
};

namespace {

// Indexed by FileMessage, so the order must match that enum. Each text ends in a space because the
// file's name is joined straight onto it.
const char* const MESSAGE_WORDS[FILE_MESSAGE_COUNT] = {
    "Unable to open: ",
    "Disk read error: ",
    "Disk write error: ",
    "File shortened by another program: ",
    "File replaced by another program: ",
};

}  // namespace

// There is no range check: file must be a real row, and BOARD_FILE_COUNT, one past the last, is
// not.
const BoardFileRow& board_file(BoardFileId file) { return BOARD_FILES[file]; }

bool file_has_message(FileMessage kind, BoardFileId file) {
  // As the table stands, only USERS.DAT and USERS.SUP are APPENDED, so these two kinds hold for
  // them alone. Changing a row's conversion changes the answer here too.
  if (kind == MESSAGE_SHORTENED || kind == MESSAGE_REPLACED) return BOARD_FILES[file].conversion == APPENDED;
  return true;
}

// Each formed once, when first asked for, and kept.
const char* file_message(FileMessage kind, BoardFileId file) {
  // One string for each pair of kind and file, static so that the pointer handed out outlives the
  // call.
  static std::string messages[FILE_MESSAGE_COUNT][BOARD_FILE_COUNT];
  std::string& message = messages[kind][file];
  // An empty string means not formed yet, which works because the words are never empty. Once
  // formed, a string is not changed again, so pointers given out earlier stay good.
  // MESSAGE_READ_FAILED with FILE_USERS_IDX gives "Disk read error: USERS.IDX".
  if (message.empty()) message = std::string(MESSAGE_WORDS[kind]) + BOARD_FILES[file].name;
  return message.c_str();
}
