// The files the programs name: the board's, its journal and the Spitfire
// user file, one row each: where the file lies, how its records are sized,
// what a conversion and an index rebuild do to it, and the words of its
// messages. Every message that names a file is built here from its row
// ("Unable to open: " and the row's name), so that a file is named one way
// everywhere, and no program ever takes a name back out of a message.
#pragma once

#include <cstddef>

// The rows, in the order a conversion first opens the files (the preview
// foresees them in that order), then the files a conversion leaves alone.
enum BoardFileId {
  FILE_SYSDAT1_DAT,
  FILE_MCONF_DAT,
  FILE_FAREA_DAT,
  FILE_USERS_DAT,
  FILE_USERS_IDX,
  FILE_ALIAS_IDX,
  FILE_USERS_SUP,
  FILE_JOURNAL,
  FILE_SFUSERS_DAT,
  FILE_SYSDAT2_DAT,
  FILE_NODE_DAT,
  FILE_DOORS_TMP,
  FILE_CONF_PTR,
  FILE_CONF_IDX,
  FILE_CONF_TXT,
  BOARD_FILE_COUNT
};

// The folder a row's tail is taken from.
enum FileFolder {
  IN_BOARD_FOLDER,     // the board directory
  IN_CURRENT_FOLDER,   // the current directory: the tail is the bare name
  IN_GIVEN_FOLDER,     // a directory its caller gives (DOORS.TMP)
  IN_SPITFIRE_FOLDER,  // the Spitfire directory
};

enum RecordSizing {
  FIXED_RECORDS,       // record_size bytes a record
  SUPPLEMENT_RECORDS,  // a part per conference and per file area (supplement_record_size)
  INDEX_ENTRIES,       // record_size bytes an entry, an entry per user
  NO_RECORDS,          // text, or a layout of its own (the journal's)
};

// What a conversion or an index rebuild does to a file.
enum FileUse {
  LEFT_ALONE,          // not opened
  READ_ONLY,           // read, never created nor written
  READ_OR_CREATED,     // read where it is; created empty where it is missing
  APPENDED,            // records added past its last; created empty where it is missing
  REWRITTEN,           // written whole; created where it is missing
  CREATED_AND_REMOVED, // created where none is, removed at the end (the journal)
};

// Which text of a user record an index keys.
enum IndexKey { KEYS_NOTHING, KEYS_NAME, KEYS_ALIAS };

struct BoardFileRow {
  BoardFileId id;                   // the row's own place in the table
  const char* name;                 // as its messages name it: "USERS.DAT", "Conference PTR file"
  FileFolder folder;
  const char* tail;                 // from the folder ("\MWORK\USERS.DAT"); a conference's holds its
                                    // number as a printf format ("\MWORK\M%04d.PTR")
  RecordSizing sizing;
  size_t record_size = 0;           // FIXED_RECORDS and INDEX_ENTRIES: bytes of one
  FileUse conversion = LEFT_ALONE;
  FileUse rebuild = LEFT_ALONE;
  IndexKey key = KEYS_NOTHING;      // an index: the text it keys
  const char* sort_line = nullptr;  // an index: the line before a conversion sorts it...
  const char* save_line = nullptr;  // ...and before it saves it
};

extern const BoardFileRow BOARD_FILES[BOARD_FILE_COUNT];

const BoardFileRow& board_file(BoardFileId file);

// The messages that name one file, each its kind's words and the file's name.
enum FileMessage {
  MESSAGE_OPEN_FAILED,   // "Unable to open: "
  MESSAGE_READ_FAILED,   // "Disk read error: "
  MESSAGE_WRITE_FAILED,  // "Disk write error: "
  MESSAGE_SHORTENED,     // "File shortened by another program: ", of a file a conversion appends to
  MESSAGE_REPLACED,      // "File replaced by another program: ", likewise
  FILE_MESSAGE_COUNT
};

// Whether the programs can end with that message for that file.
bool file_has_message(FileMessage kind, BoardFileId file);

// The whole message ("Disk read error: USERS.IDX"), kept for the program's
// lifetime: it may be handed to the error hook as it stands.
const char* file_message(FileMessage kind, BoardFileId file);
