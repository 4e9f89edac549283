#include "converter/journal_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boardlib/records_internal.h"
#include "boardlib/standard_error.h"
#include "boardlib/whole_file.h"
#include "converter/journal_file.h"
#include "platform/platform.h"

namespace {

std::string journal_path(const char* board_directory) {
  std::string path = board_directory;
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path + JOURNAL_TAIL;
}

JournalState state_of(JournalBytes bytes) {
  switch (bytes) {
    case JOURNAL_WHOLE: return JOURNAL_LEFT;
    case JOURNAL_TORN_HEADERLESS:
    case JOURNAL_TORN: return JOURNAL_CUT;
    case JOURNAL_BYTES_DAMAGED: return JOURNAL_DAMAGED;
    case JOURNAL_FOREIGN_LAYOUT: return JOURNAL_FOREIGN;
    case JOURNAL_COMMIT_MARKED: return JOURNAL_DONE;
  }
  return JOURNAL_DAMAGED;
}

std::string board_file_path(const char* board_directory, int index) {
  std::string path = board_directory;
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path + journal_file_tail(index);
}

// A journal that never reached the disk whole protects nothing: the run
// syncs it whole before its first change. With its header readable, that is
// believed only of a board whose files are as the header says.
bool board_as_header_says(const char* board_directory, const JournalImage& image) {
  for (const JournalFileEntry& entry : image.files) {
    FILE* stream = host_open(board_file_path(board_directory, entry.index).c_str(), "rb", SHARE_DENY_NONE | SHARE_NO_LINKS);
    if (stream == nullptr) {
      if (errno == ENOENT && !entry.existed) continue;
      return false;
    }
    HostFileTime time{0, 0};
    int64_t length = host_length(stream);
    bool read = host_get_time(stream, &time) == 0;
    fclose(stream);
    bool same = entry.existed ? read && length == entry.length && time.seconds == entry.time.seconds &&
                                    time.nanoseconds == entry.time.nanoseconds
                              : length == 0;
    if (!same) return false;
  }
  return true;
}

// The content of a journal nobody holds, from its open stream.
void read_left_journal(FILE* journal, const char* board_directory, const std::string& path, JournalLook* look) {
  look->length = host_length(journal);
  if (look->length > JOURNAL_MAX_LENGTH) {
    look->state = JOURNAL_DAMAGED;  // refused unread: no run writes one this long
    return;
  }
  std::vector<uint8_t> bytes;
  if (look->length < 0 || !read_whole_stream(journal, look->length, &bytes)) {
    look->state = JOURNAL_UNUSABLE;
    look->reason = host_map_path(path.c_str()) + ": cannot be read";
    return;
  }
  JournalImage image;
  JournalBytes parsed = parse_journal(bytes, &image);
  look->state = state_of(parsed);
  look->version = journal_layout_version(bytes);
  look->cut_on_changed_board = parsed == JOURNAL_TORN && !board_as_header_says(board_directory, image);
  if (look->cut_on_changed_board) look->state = JOURNAL_DAMAGED;
}

}  // namespace

std::string board_journal_path() { return board_path(JOURNAL_TAIL); }

JournalLook look_at_journal(const char* board_directory) {
  JournalLook look{JOURNAL_NONE, 0, -1, false, ""};
  std::string path = journal_path(board_directory);
  FILE* journal = host_open(path.c_str(), "rb", SHARE_DENY_NONE | SHARE_NO_LINKS);
  if (journal == nullptr) {
    // Where the host refuses the open itself while the writer holds the file.
    if (errno == EBUSY) look.state = JOURNAL_RUNNING;
    // Anything else that stands there, or a journal that cannot be opened,
    // is a journal nobody can tell is not there: refused, never "nothing".
    if (errno != EBUSY && errno != ENOENT) {
      look.state = JOURNAL_UNUSABLE;
      look.reason = host_open_failure();
    }
    return look;
  }
  // A read-only stream takes a shared lock, which the writer's exclusive one
  // keeps out for exactly as long as the writer lives.
  bool held = host_lock(journal, JOURNAL_LOCK_OFFSET, 1) != 0;
  if (held) {
    look.state = JOURNAL_RUNNING;
    look.holder = host_holder_of_mark(journal, JOURNAL_HOLDER_OFFSET);
  } else {
    host_unlock(journal, JOURNAL_LOCK_OFFSET, 1);
    read_left_journal(journal, board_directory, path, &look);
  }
  fclose(journal);
  return look;
}

JournalState journal_state(const char* board_directory) { return look_at_journal(board_directory).state; }

std::string undo_command(const char* board_directory) {
  return std::string("brelmoxa --undo ") + board_directory;
}

std::string journal_problem(const JournalLook& look) {
  switch (look.state) {
    case JOURNAL_DAMAGED:
      if (look.cut_on_changed_board)
        return "Damaged journal on this board: MWORK\\BRELMOXA.JNL is cut short, and the board is not as its header "
               "says; it is kept and nothing was changed";
      if (look.length > JOURNAL_MAX_LENGTH)
        return "Damaged journal on this board: MWORK\\BRELMOXA.JNL is longer than any run writes (" +
               std::to_string(look.length) + " bytes); it is kept and nothing was changed";
      return "Damaged journal on this board: MWORK\\BRELMOXA.JNL fails its checksum; it is kept and nothing was "
             "changed";
    case JOURNAL_FOREIGN:
      return "Journal of another layout on this board: MWORK\\BRELMOXA.JNL (version " + std::to_string(look.version) +
             "); it is kept and nothing was changed";
    case JOURNAL_UNUSABLE: return "Unable to open: BRELMOXA.JNL";
    default: return "";
  }
}

namespace {

// A run that is going on ends by itself; where its process is not this
// machine's, it is another's that shares the board.
void explain_running(const JournalLook& look, const std::string& journal) {
  const char* wait = "wait for its run to end (it ends by itself), then run this again";
  if (look.holder > 0)
    print_error_line("process %ld holds %s: %s; where no process %ld runs on this machine, the run is another "
                     "machine's on a shared board",
                     look.holder, journal.c_str(), wait, look.holder);
  else
    print_error_line("another process holds %s: %s; where none runs on this machine, the run is another machine's "
                     "on a shared board",
                     journal.c_str(), wait);
}

}  // namespace

void print_journal_refusal(const JournalLook& look, const char* typed_directory) {
  if (look.state == JOURNAL_RUNNING) {
    printf("another conversion is running on this board\n");
  } else if (look.state == JOURNAL_LEFT || look.state == JOURNAL_CUT) {
    printf("Unfinished conversion on this board: run %s\n", undo_command(typed_directory).c_str());
  } else {
    printf("%s\n", journal_problem(look).c_str());
  }
  fflush(stdout);
  std::string journal = host_map_path(journal_path(typed_directory).c_str());
  if (look.state == JOURNAL_RUNNING)
    explain_running(look, journal);
  else if (look.state == JOURNAL_LEFT || look.state == JOURNAL_CUT)
    print_error_line("a run that was stopped left its journal %s, and nothing was changed now; %s puts the board "
                     "back as it was before that run (or completes the run), then run this again",
                     journal.c_str(), undo_command(typed_directory).c_str());
  else if (look.state == JOURNAL_UNUSABLE)
    print_error_line("%s", look.reason.c_str());
  else if (look.state == JOURNAL_FOREIGN)
    print_error_line("another version of brelmoxa wrote it: undo the board with that version");
  else
    print_error_line("what the run that wrote it changed cannot be told from it, so nothing is put back or "
                     "completed; keep the journal and the board as they are (boardcheck %s shows the board)",
                     typed_directory);
}

void exit_refusing_board(const JournalLook& look, const char* typed_directory) {
  print_journal_refusal(look, typed_directory);
  fflush(stdout);
  exit(1);
}
