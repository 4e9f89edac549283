/*
 * Looks up the board file at a place of the journal, with its name and tail; the array must stay
 * in JournalFileIndex order.
 */
#include "converter/run_files.h"

namespace {

const BoardFileId JOURNAL_FILES[JOURNAL_FILE_COUNT] = {
    FILE_MCONF_DAT, FILE_FAREA_DAT, FILE_USERS_DAT, FILE_USERS_SUP, FILE_USERS_IDX, FILE_ALIAS_IDX,
};

}  // namespace

BoardFileId journal_board_file(int index) { return JOURNAL_FILES[index]; }

const char* journal_file_name(int index) { return board_file(JOURNAL_FILES[index]).name; }

const char* journal_file_tail(int index) { return board_file(JOURNAL_FILES[index]).tail; }
