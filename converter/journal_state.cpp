#include "converter/journal_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boardlib/records_internal.h"
#include "platform/platform.h"

namespace {

std::string journal_path(const char* board_directory) {
  std::string path = board_directory;
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path + JOURNAL_TAIL;
}

}  // namespace

std::string board_journal_path() { return board_path(JOURNAL_TAIL); }

JournalState journal_state(const char* board_directory) {
  FILE* journal = host_open(journal_path(board_directory).c_str(), "rb", SHARE_DENY_NONE);
  if (journal == nullptr) {
    // Where the host refuses the open itself while the writer holds the file.
    if (errno == EBUSY) return JOURNAL_RUNNING;
    // A journal that cannot be looked at (MWORK not searchable, say) is no
    // reason to refuse here: every file beside it is out of reach too, and
    // the run's own opens say so; a journal that is there after all stops the
    // run when it tries to create its own.
    return JOURNAL_NONE;
  }
  // A read-only stream takes a shared lock, which the writer's exclusive one
  // keeps out for exactly as long as the writer lives.
  bool held = host_lock(journal, JOURNAL_LOCK_OFFSET, 1) != 0;
  if (!held) host_unlock(journal, JOURNAL_LOCK_OFFSET, 1);
  fclose(journal);
  return held ? JOURNAL_RUNNING : JOURNAL_LEFT;
}

std::string undo_command(const char* board_directory) {
  return std::string("brelmoxa --undo ") + board_directory;
}

void print_journal_refusal(JournalState state, const char* typed_directory) {
  if (state == JOURNAL_RUNNING)
    printf("another conversion is running on this board\n");
  else
    printf("Unfinished conversion on this board: run %s\n", undo_command(typed_directory).c_str());
}

void exit_refusing_board(JournalState state, const char* typed_directory) {
  print_journal_refusal(state, typed_directory);
  fflush(stdout);
  exit(1);
}
