#include "recovery/undo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/share.h"
#include "boardlib/standard_error.h"
#include "platform/platform.h"
#include "recovery/journal.h"
#include "recovery/put_back.h"
#include "rules/journal_layout.h"

namespace {

int refuse(JournalState state, const char* typed_directory) {
  print_journal_refusal(journal_look(state), typed_directory);
  return EXIT_UNCHANGED;
}

int nothing_to_undo(const char* typed_directory) {
  printf("Nothing to undo: %s has no unfinished conversion\n", typed_directory);
  return EXIT_DONE;
}

// The journal, opened and held as its run held it, so that no run or second
// undo can start on the board while this one works. One that another undo
// removed in the moment before the lock is no journal.
FILE* hold_journal() {
  FILE* stream = share_open(board_journal_path().c_str(), "r+b", SHARE_DENY_NONE);
  if (stream == nullptr) return nullptr;
  bool held = host_lock(stream, JOURNAL_LOCK_OFFSET, 1) == 0;
  if (held && host_same_file(stream, board_journal_path().c_str())) return stream;
  fclose(stream);
  errno = held ? ENOENT : EBUSY;
  return nullptr;
}

bool remove_held_journal(FILE* journal) {
  if (remove_journal(journal, board_journal_path().c_str(), mwork_path().c_str())) return true;
  printf("Cannot undo: the journal MWORK\\BRELMOXA.JNL could not be removed (%s)\n", host_reason(errno).c_str());
  return false;
}

// The undo holds the append region of a user file as a run does, so that no
// careful program's user lands while it cuts or completes: one appending now
// is waited for, and counted by the checks that follow. Null where the file
// cannot be opened (the checks say why) or its place stays held.
FILE* hold_user_file(BoardFileId file, size_t record_size) {
  FILE* stream = share_open(board_file_path(file).c_str(), "r+b", SHARE_DENY_NONE);
  for (int attempt = 0; stream != nullptr && attempt < RECORD_ATTEMPTS; ++attempt) {
    int64_t length = host_length(stream);
    int64_t from = record_size == 0 || length < 0 ? length : length - length % static_cast<int64_t>(record_size);
    if (from < 0 || from >= static_cast<int64_t>(APPEND_REGION_END)) break;
    if (!hold_append_region(stream, static_cast<uint32_t>(from))) break;
    if (host_length(stream) == length) return stream;
  }
  if (stream != nullptr) fclose(stream);
  return nullptr;
}

// The line that ends an undo that did its work.
void say_what_was_done(const PutBackResult& result, const JournalImage& image, const char* typed_directory) {
  if (image.kind == JOURNAL_REINDEX) {
    printf("Undone: %s has both indexes rebuilt from USERS.DAT\n", typed_directory);
    return;
  }
  if (result.outcome == RECOVER_COMPLETE) {
    if (result.left_out.empty()) {
      printf("Completed: %s holds the whole run: %s was added by another program after the run's first records, "
             "and putting the board back would lose him\n",
             typed_directory, result.completed_for.c_str());
      return;
    }
    for (const std::string& name : result.left_out) printf("Not on the board, for want of room: \"%s\"\n", name.c_str());
    std::string which = result.left_out.size() == 1 ? "the user above" : "the " + std::to_string(result.left_out.size()) + " users above";
    printf("Completed: %s holds the run as far as the board has room: %s was added by another program after the "
           "run's first records, and putting the board back would lose him; %s did not fit the board's %d: convert "
           "them once there is room (brelmoxa --new-only SPITFIREDIR %s converts only the users not on the board "
           "yet)\n",
           typed_directory, result.completed_for.c_str(), which.c_str(), MAX_RECORD_NUMBER, typed_directory);
    return;
  }
  if (result.as_before && result.times_not_restored)
    printf("Undone: %s holds what it held before the run; the last-write times above could not be restored\n",
           typed_directory);
  else if (result.as_before)
    printf("Undone: %s is as it was before the run\n", typed_directory);
  else if (result.outcome == RECOVER_NOTHING_OF_THE_RUN)
    printf("Undone: none of the run's users stands on %s; the board keeps what other programs did since the run "
           "began\n",
           typed_directory);
  else
    printf("Undone: %s holds none of the run's users; the board keeps what other programs did since the run began\n",
           typed_directory);
}

int recover(FILE* journal, const JournalImage& image, const JournalSource& source, const char* typed_directory) {
  FILE* users = hold_user_file(FILE_USERS_DAT, USER_RECORD_SIZE);
  FILE* supplements = hold_user_file(FILE_USERS_SUP, image.user_sup_size);
  PutBackResult result = put_board_back(image, source, true, users, supplements);
  // Let go once the journal has gone (or stays): no user lands before the outcome.
  struct Release {
    FILE* streams[2];
    ~Release() {
      for (FILE* stream : streams)
        if (stream != nullptr) fclose(stream);
    }
  } release{{users, supplements}};
  for (const std::string& line : result.lines) printf("%s\n", line.c_str());
  if (!result.done) {
    printf("Cannot undo: %s\n", result.problem.c_str());
    fclose(journal);
    if (!result.changed) {
      printf("Nothing was changed; MWORK\\BRELMOXA.JNL stays. Mend what that names, then run %s again.\n",
             undo_command(typed_directory).c_str());
      return EXIT_UNCHANGED;
    }
    printf("MWORK\\BRELMOXA.JNL stays, and the lines above say how far this undo got: run %s again.\n",
           undo_command(typed_directory).c_str());
    return EXIT_JOURNAL_STAYS;
  }
  if (!remove_held_journal(journal)) return EXIT_JOURNAL_STAYS;
  say_what_was_done(result, image, typed_directory);
  return EXIT_DONE;
}

// A journal that never reached the disk whole protects nothing: the run syncs
// it whole before its first change, so the board holds nothing of its run,
// whatever other programs have done to it since.
int remove_never_whole(FILE* journal) {
  if (!remove_held_journal(journal)) return EXIT_UNCHANGED;
  printf("BRELMOXA.JNL: never written whole, so its run changed nothing: removed; the board is as other programs "
         "left it\n");
  return EXIT_DONE;
}

// A journal its run marked committed but could not remove: the run is done.
int remove_committed(const char* typed_directory) {
  if (host_remove(board_journal_path().c_str()) != 0 && errno != ENOENT) {
    printf("Cannot undo: the journal MWORK\\BRELMOXA.JNL could not be removed (%s)\n", host_reason(errno).c_str());
    return EXIT_UNCHANGED;
  }
  printf("Nothing to undo: %s has no unfinished conversion (the journal of a run that completed was removed)\n",
         typed_directory);
  return EXIT_DONE;
}

// A folder without SYSDAT1.DAT or MWORK is no board: nothing there to undo,
// and saying "nothing to undo" of a mistyped folder would be untrue.
bool refuse_no_board(const char* typed_directory) {
  const char* missing = nullptr;
  if (host_file_kind(board_file_path(FILE_SYSDAT1_DAT).c_str()) != HOST_REGULAR_FILE)
    missing = board_file(FILE_SYSDAT1_DAT).name;
  else if (host_file_kind(mwork_path().c_str()) != HOST_OTHER_FILE) missing = "MWORK folder";
  if (missing == nullptr) return false;
  printf("Not a board: %s has no %s\n", typed_directory, missing);
  return true;
}

int undo_held(FILE* journal, JournalState looked, const char* typed_directory) {
  int64_t length = host_length(journal);
  if (length < 0 || length > JOURNAL_MAX_LENGTH) {
    fclose(journal);
    printf("%s\n", file_message(MESSAGE_READ_FAILED, FILE_JOURNAL));
    return EXIT_UNCHANGED;
  }
  JournalSource source = journal_source_of(journal, length);
  JournalImage image;
  JournalBytes parsed = parse_journal(source, &image);
  image.typed_directory = typed_directory;
  if (looked == JOURNAL_NEVER_WHOLE && parsed != JOURNAL_BYTES_WHOLE && parsed != JOURNAL_BYTES_FOREIGN)
    return remove_never_whole(journal);
  if (parsed != JOURNAL_BYTES_WHOLE || looked != JOURNAL_LEFT || image.committed) {
    // Changed between the look and the hold: told as any such journal is.
    fclose(journal);
    return refuse(parsed == JOURNAL_BYTES_FOREIGN ? JOURNAL_FOREIGN : JOURNAL_DAMAGED, typed_directory);
  }
  return recover(journal, image, source, typed_directory);
}

int undo(const char* typed_directory) {
  set_board_directory(typed_directory);
  detect_share();
  if (refuse_no_board(typed_directory)) return EXIT_UNCHANGED;
  JournalLook look = look_at_journal(board.directory);
  if (look.state == JOURNAL_NONE) return nothing_to_undo(typed_directory);
  if (look.state == JOURNAL_DONE) return remove_committed(typed_directory);
  if (look.state != JOURNAL_LEFT && look.state != JOURNAL_NEVER_WHOLE) {
    print_journal_refusal(look, typed_directory);
    return EXIT_UNCHANGED;
  }
  FILE* journal = hold_journal();
  if (journal == nullptr) {
    if (errno == EBUSY) return refuse(JOURNAL_RUNNING, typed_directory);
    if (errno == ENOENT) return nothing_to_undo(typed_directory);
    printf("%s\n", file_message(MESSAGE_OPEN_FAILED, FILE_JOURNAL));
    fflush(stdout);
    print_error_line("%s", host_open_failure().c_str());
    return EXIT_UNCHANGED;
  }
  return undo_held(journal, look.state, typed_directory);
}

}  // namespace

bool refuse_folder_that_is_no_board(const char* typed_directory) { return refuse_no_board(typed_directory); }

int run_undo(const char* typed_directory) {
  if (!directory_fits(typed_directory)) {
    refuse_long_directory("Orvale", typed_directory);
    return EXIT_UNCHANGED;
  }
  ignore_output_signals();
  try {
    return undo(typed_directory);
  } catch (const std::bad_alloc&) {
    // Memory runs out before the put-back begins, or it would have said so.
    printf("%s\n", NOT_ENOUGH_MEMORY);
    return EXIT_UNCHANGED;
  }
}
