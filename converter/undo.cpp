/*
 * Undoes an unfinished run: looks for its journal, holds it, reads and parses it, has
 * put_board_back work on the files, and removes the journal last. The journal's stream stays open
 * from the moment it is held until the board's files are dealt with. hold_journal tells its caller
 * through errno why it failed. The status is 0 when the undo succeeded, when there was nothing to
 * undo or when a torn journal was removed, and 1 otherwise.
 */
#include "converter/undo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/records_internal.h"
#include "boardlib/share.h"
#include "converter/journal.h"
#include "boardlib/whole_file.h"
#include "converter/journal_file.h"
#include "converter/put_back.h"
#include "platform/platform.h"

namespace {

std::string journal_path() { return board_path(JOURNAL_TAIL); }

int refuse_running(const char* typed_directory) {
  print_journal_refusal(JOURNAL_RUNNING, typed_directory);
  return 1;
}

// The journal, opened and held as its run held it, so that no run or second
// undo can start on the board while this one works. One that another undo
// removed in the moment before the lock is no journal.
FILE* hold_journal() {
  FILE* stream = share_open(journal_path().c_str(), "r+b", SHARE_DENY_NONE);
  if (stream == nullptr) return nullptr;
  bool held = host_lock(stream, JOURNAL_LOCK_OFFSET, 1) == 0;
  // The lock may be won on a file that was already removed, so the path must still lead to the
  // file that was opened.
  if (held && host_same_file(stream, journal_path().c_str())) return stream;
  fclose(stream);
  // Set after fclose, which may change errno itself: ENOENT when the lock was won but the path no
  // longer leads to this file, EBUSY when the lock was not obtained.
  errno = held ? ENOENT : EBUSY;
  return nullptr;
}

int put_back(FILE* journal, const JournalImage& image, const char* typed_directory) {
  PutBackResult result = put_board_back(image);
  for (const std::string& line : result.lines) printf("%s\n", line.c_str());
  if (!result.done) {
    printf("Cannot undo: %s\n", result.problem.c_str());
    printf("Nothing was changed where that was found. Restore the backup of MWORK\\USERS.DAT, USERS.SUP,\n"
           "USERS.IDX and ALIAS.IDX, then delete MWORK\\BRELMOXA.JNL.\n");
    // The journal is closed but left on disk, so the board still has its record of the unfinished
    // run.
    fclose(journal);
    return 1;
  }
  if (!remove_journal(journal, journal_path().c_str(), board_path("\\MWORK").c_str())) {
    printf("Cannot undo: the journal MWORK\\BRELMOXA.JNL could not be removed (%s)\n", strerror(errno));
    return 1;
  }
  printf("Undone: %s is as it was before the run\n", typed_directory);
  return 0;
}

}  // namespace

int run_undo(const char* typed_directory) {
  if (!directory_fits(typed_directory)) {
    refuse_long_directory("Orvale", typed_directory);
    return 1;
  }
  ignore_output_signals();
  set_board_directory(typed_directory);
  detect_share();
  JournalState state = journal_state(board.directory);
  if (state == JOURNAL_NONE) {
    printf("Nothing to undo: %s has no unfinished conversion\n", typed_directory);
    return 0;
  }
  if (state == JOURNAL_RUNNING) return refuse_running(typed_directory);
  FILE* journal = hold_journal();
  if (journal == nullptr) {
    // The state was read before the lock was tried, so another undo may have started or finished
    // in between; both answers are therefore given again here.
    if (errno == EBUSY) return refuse_running(typed_directory);
    if (errno == ENOENT) {
      printf("Nothing to undo: %s has no unfinished conversion\n", typed_directory);
      return 0;
    }
    printf("Unable to open: BRELMOXA.JNL\n");
    fprintf(stderr, "brelmoxa: %s: %s\n", host_map_path(journal_path().c_str()).c_str(), strerror(errno));
    return 1;
  }
  std::vector<uint8_t> bytes;
  int64_t length = host_length(journal);
  JournalImage image;
  image.typed_directory = typed_directory;
  // A negative length is tested first, so it never reaches the read.
  if (length < 0 || !read_whole_stream(journal, length, &bytes)) {
    fclose(journal);
    printf("Disk read error: BRELMOXA.JNL\n");
    return 1;
  }
  if (!parse_journal(bytes, &image)) {
    // The journal reaches the disk whole before the run's first change, so
    // one that is not whole was torn before any change.
    if (!remove_journal(journal, journal_path().c_str(), board_path("\\MWORK").c_str())) {
      printf("Cannot undo: the journal MWORK\\BRELMOXA.JNL could not be removed (%s)\n", strerror(errno));
      return 1;
    }
    printf("BRELMOXA.JNL: torn before the run changed anything: removed; the board is unchanged\n");
    return 0;
  }
  image.typed_directory = typed_directory;
  return put_back(journal, image, typed_directory);
}
