#include "rules/journal_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/formats.h"
#include "boardlib/standard_error.h"
#include "platform/platform.h"
#include "rules/journal_layout.h"
#include "rules/journal_slots.h"

namespace {

std::string without_trailing_separator(const char* board_directory) {
  std::string path = board_directory;
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

std::string typed_file_path(const char* board_directory, int index) {
  return without_trailing_separator(board_directory) + board_file(journal_board_file(index)).tail;
}

const char* journal_tail() { return board_file(FILE_JOURNAL).tail; }

// The file's length now: -1 where it is not there, -2 where it cannot be told.
int64_t length_of(const char* board_directory, int index, FILE** kept = nullptr) {
  FILE* stream = host_open(typed_file_path(board_directory, index).c_str(), "rb", SHARE_DENY_NONE | SHARE_NO_LINKS);
  if (stream == nullptr) return errno == ENOENT ? -1 : -2;
  int64_t length = host_length(stream);
  if (kept != nullptr && length >= 0) *kept = stream;
  else fclose(stream);
  return length < 0 ? -2 : length;
}

// A journal whose header holds but whose rest does not either never reached
// the disk whole (its run changed nothing: it syncs the journal whole before
// its first change) or was damaged after its run changed the board. The board
// tells them apart: where the slot of one of the run's users the journal
// still holds holds that user (as written, or used since), the run got as
// far as the board; where none does, it changed nothing, whatever other
// programs wrote since.
bool board_holds_users_of_the_run(const char* board_directory, const JournalImage& image,
                                  const JournalSource& journal) {
  FILE* users = nullptr;
  int64_t length = length_of(board_directory, JOURNAL_USERS_DAT, &users);
  if (users == nullptr) return false;
  // The slots judged as the undo judges them, against the run's users the
  // journal still holds: users of other programs in front of the run's
  // first record do not hide it. A board that cannot be read is taken to
  // hold them, so that the journal is kept.
  JournalImage held = image;
  held.run_users = run_users_held(journal, image);
  SlotPlan plan;
  std::string problem;
  bool judged = judge_user_slots(users, length, held, journal, &plan, &problem);
  fclose(users);
  return !judged || plan.run_users_standing > 0;
}

// A mark of commit is believed only where the board holds what the run
// wrote: every user of the run on it (as written, or used since), and both
// indexes long enough for every user up to the run's last.
bool board_holds_the_run(const char* board_directory, const JournalImage& image, const JournalSource& journal) {
  FILE* users = nullptr;
  int64_t length = length_of(board_directory, JOURNAL_USERS_DAT, &users);
  if (users == nullptr) return image.run_users == 0 && length == image.files[JOURNAL_USERS_DAT].length;
  SlotPlan plan;
  std::string problem;
  bool judged = judge_user_slots(users, length, image, journal, &plan, &problem);
  fclose(users);
  if (!judged || plan.run_users_standing != image.run_users) return false;
  size_t last_of_run = 0;
  for (size_t s = 0; s < plan.owners.size(); ++s)
    if (slot_is_the_runs(plan.owners[s])) last_of_run = s + 1;
  int64_t entries = static_cast<int64_t>(image.users + last_of_run);
  for (int index : {JOURNAL_USERS_IDX, JOURNAL_ALIAS_IDX})
    if (length_of(board_directory, index) < entries * static_cast<int64_t>(INDEX_ENTRY_SIZE)) return false;
  return true;
}

JournalLook damaged(JournalLook look, JournalDamage why) {
  look.state = JOURNAL_DAMAGED;
  look.damage = why;
  return look;
}

// The content of a journal nobody holds, from its open stream.
JournalLook read_left_journal(FILE* journal, const char* board_directory, const std::string& path) {
  JournalLook look = journal_look(JOURNAL_LEFT);
  look.length = host_length(journal);
  if (look.length < 0) {
    look.state = JOURNAL_UNUSABLE;
    look.reason = host_map_path(path.c_str()) + ": cannot be read";
    return look;
  }
  if (look.length > JOURNAL_MAX_LENGTH) return damaged(look, DAMAGE_TOO_LONG);  // refused unread
  JournalSource source = journal_source_of(journal, look.length);
  JournalImage image;
  switch (parse_journal(source, &image)) {
    case JOURNAL_BYTES_WHOLE:
      if (!image.committed) return look;
      if (!board_holds_the_run(board_directory, image, source)) return damaged(look, DAMAGE_COMMIT_UNCONFIRMED);
      look.state = JOURNAL_DONE;
      return look;
    case JOURNAL_BYTES_NEVER_WHOLE:
      look.state = JOURNAL_NEVER_WHOLE;
      return look;
    case JOURNAL_BYTES_CONTENT_FAILS: {
      if (board_holds_users_of_the_run(board_directory, image, source)) {
        bool cut = look.length < journal_whole_length(source);
        return damaged(look, cut ? DAMAGE_CUT_SHORT : DAMAGE_CHECKSUM);
      }
      look.state = JOURNAL_NEVER_WHOLE;
      return look;
    }
    case JOURNAL_BYTES_DAMAGED:
      return damaged(look, DAMAGE_CHECKSUM);
    case JOURNAL_BYTES_FOREIGN: {
      look.state = JOURNAL_FOREIGN;
      std::vector<uint8_t> start(12, 0);
      if (source.read(source.context, 0, start.data(), start.size())) look.version = journal_layout_version(start);
      return look;
    }
  }
  return damaged(look, DAMAGE_CHECKSUM);
}

}  // namespace

JournalLook journal_look(JournalState state) { return JournalLook{state, 0, -1, DAMAGE_NONE, ""}; }

std::string board_journal_path() { return board_file_path(FILE_JOURNAL); }

JournalLook look_at_journal(const char* board_directory) {
  JournalLook look = journal_look(JOURNAL_NONE);
  std::string path = without_trailing_separator(board_directory) + journal_tail();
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
    look = read_left_journal(journal, board_directory, path);
  }
  fclose(journal);
  return look;
}

std::string undo_command(const char* board_directory) {
  return std::string("brelmoxa --undo ") + board_directory;
}

std::string journal_problem(const JournalLook& look) {
  switch (look.state) {
    case JOURNAL_DAMAGED:
      switch (look.damage) {
        case DAMAGE_TOO_LONG:
          return "Damaged journal on this board: MWORK\\BRELMOXA.JNL is longer than any run writes (" +
                 std::to_string(look.length) + " bytes); it is kept and nothing was changed";
        case DAMAGE_CUT_SHORT:
          return "Damaged journal on this board: MWORK\\BRELMOXA.JNL is cut short, and the board holds users of "
                 "its run; it is kept and nothing was changed";
        case DAMAGE_COMMIT_UNCONFIRMED:
          return "Damaged journal on this board: MWORK\\BRELMOXA.JNL is marked committed, but the board does not "
                 "hold the run it names; it is kept and nothing was changed";
        default:
          return "Damaged journal on this board: MWORK\\BRELMOXA.JNL fails its checksum; it is kept and nothing was "
                 "changed";
      }
    case JOURNAL_FOREIGN:
      return "Journal of another layout on this board: MWORK\\BRELMOXA.JNL (version " + std::to_string(look.version) +
             "); it is kept and nothing was changed";
    case JOURNAL_UNUSABLE: return file_message(MESSAGE_OPEN_FAILED, FILE_JOURNAL);
    default: return "";
  }
}

namespace {

std::string journal_host_path(const char* typed_directory) {
  return host_map_path((without_trailing_separator(typed_directory) + journal_tail()).c_str());
}

}  // namespace

// A run that is going on ends by itself; where its process is not this
// machine's, it is another's that shares the board.
void explain_conversion_running(const JournalLook& look, const char* typed_directory) {
  std::string journal = journal_host_path(typed_directory);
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

void print_journal_refusal(const JournalLook& look, const char* typed_directory) {
  if (look.state == JOURNAL_RUNNING) {
    printf("another conversion is running on this board\n");
  } else if (look.state == JOURNAL_LEFT || look.state == JOURNAL_NEVER_WHOLE) {
    printf("Unfinished conversion on this board: run %s\n", undo_command(typed_directory).c_str());
  } else {
    printf("%s\n", journal_problem(look).c_str());
  }
  fflush(stdout);
  std::string journal = journal_host_path(typed_directory);
  if (look.state == JOURNAL_RUNNING)
    explain_conversion_running(look, typed_directory);
  else if (look.state == JOURNAL_LEFT || look.state == JOURNAL_NEVER_WHOLE)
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
