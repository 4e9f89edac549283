#include "converter/journal.h"

#include <cstdio>
#include <cstdlib>

void refuse_unfinished_run(const char* typed_directory) {
  JournalState state = journal_state(typed_directory);
  if (state == JOURNAL_NONE) return;
  if (state == JOURNAL_RUNNING) {
    printf("another conversion is running on this board\n");
  } else {
    printf("Unfinished conversion on this board: run %s\n", undo_command(typed_directory).c_str());
  }
  fflush(stdout);
  exit(1);
}

void journal_note_board() {}
void journal_begin(JournalKind, const char*) {}
void journal_safe_point() {}
void journal_commit() {}
