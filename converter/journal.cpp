// The journal's protocol, and why a board survives any stop.
//
// A conversion (or an index rebuild) changes four files in place: it appends
// to USERS.DAT and USERS.SUP and rewrites USERS.IDX and ALIAS.IDX. No host
// call makes that one step, so the run keeps a rollback journal,
// MWORK\BRELMOXA.JNL, and the board's state at any moment is told by the
// journal's state alone. These are the rules every change to this file, to
// journal_file.cpp, put_back.cpp, undo.cpp and reindex.cpp must keep; each
// names the tests that fail when it is broken.
//
//  1. Nothing is written before every refusal is made: limits, missing or
//     unwritable files, a board whose files disagree, a journal already there.
//     (Foreseen.FilesTheRunCouldNotWriteAreRefusedFirst,
//     InjectedFaults.EndWithTheirMessageAndTheBoardAsStated)
//
//  2. From before the users are counted until the commit or the put-back,
//     the run holds the append region of USERS.DAT and USERS.SUP, so that its
//     counts and its journal see one moment and a careful program's append
//     waits for the outcome. (OtherPrograms.ACarefulProgramsAppendWaitsForTheRunsOutcome,
//     Journal.AUserBeingAppendedWhenTheUndoStartsIsWaitedForAndKept)
//
//  3. The journal is created only where none is, and locked; once locked it
//     must still be the file at its path. Two runs, or a run and an undo,
//     never both own a board. (Journal.ASecondConversionAndAnUndoRefuseWhileARunIsGoing,
//     Journal.TwoRunsStartedTogetherNeverShareAJournal, Journal.TheMomentBeforeTheJournalIsLocked)
//
//  4. The journal holds all the undo needs and nothing it must look up: which
//     files existed, their lengths and last-write times to the nanosecond,
//     both indexes whole, a partial last record of USERS.DAT, and the user
//     records the run will append. The undo opens nothing but the board, from
//     any folder. (PowerCut.AConversionIsUndoneOrCompleteAfterAPowerCutAtAnyMoment,
//     Journal.APartialLastRecordIsPutBack, Journal.AKilledRunIsPutBackByTheUndoFromEveryPoint)
//
//  5. The journal, then MWORK, are synced before the first change to the
//     board: a journal that is not whole on disk means the board is as it
//     was. (SyncStrikes.EverySyncOfTheProtocolFailedOnceAndDropped, rows
//     "the journal's" and "MWORK's, once the journal is created";
//     PowerCut.AConversionIsUndoneOrCompleteAfterAPowerCutAtAnyMoment)
//
//  6. Before the commit, every changed file is synced and its close checked,
//     and MWORK is synced where the run created files; a failure is that
//     file's write error and the board is put back. (SyncStrikes, rows
//     "before the commit"; Journal.MworkIsSyncedBeforeTheJournalGoesWhenTheRunCreatedFiles;
//     PowerCut tables)
//
//  7. The commit is the removal of the journal; MWORK is synced after it,
//     and a failure of that sync is a warning, never a rollback. Where the
//     host removes a file in two steps, the commit is the journal's header
//     marked committed in one synced write, and a journal so marked is removed
//     with nothing undone (Journal.AJournalMarkedCommittedIsRemovedAndNothingIsUndone).
//     (SyncStrikes, rows "once the journal is removed";
//     Journal.AKilledRunIsPutBackByTheUndoFromEveryPoint, "just after the journal's removal")
//
//  8. Each journal state has one answer in the run, the undo and the check:
//     none; never whole (shorter than its header says, or zeros), removed
//     only when no header can be read or the board is as the header says
//     (Journal.ATornJournalIsRemovedOnlyWhileTheBoardIsAsItsHeaderSays);
//     damaged, of another layout, no regular file or unreadable: kept,
//     refused with status 1, nothing changed. What the parser accepts is
//     exactly what the run writes. (Journal.EveryJournalStateHasOneAnswerInAllThreePrograms,
//     Journal.ATornJournalIsRemovedAndTheBoardLeftAlone,
//     Journal.AJournalWhoseFieldsDoNotFitTheBoardChangesNothing;
//     fuzz/journal_parse_fuzz, fuzz/undo_journal_fuzz)
//
//  9. The undo can always decide, because every byte past the journal's
//     lengths is either the run's or not: a record that is one of the run's
//     users, or a prefix of the next one followed by zeros or the end of the
//     file (a power cut's leftover), or all zeros, is the run's and is cut;
//     a supplement byte that is not zero is not the run's (Journal.BytesTheRunDidNotWriteAreNeverCut).
//     Where a record
//     that is not the run's stands after the run's, putting back would lose
//     a user, so the undo completes the run instead and rebuilds both
//     indexes from USERS.DAT. (Journal.APowerCutsLeftoversOfTheRunsRecordsArePutBack,
//     Journal.AUserRegisteredBetweenTheKillAndTheUndoMakesItCompleteTheRun,
//     PowerCut.AnUndoThatCompletesTheRunIsCompletedAfterAPowerCutAtAnyMoment)
//
// 10. Putting back cuts a file only under a lock of the bytes it cuts and of
//     the next record's place, and only while the file is as long as it was
//     checked; the first file that cannot be put back stops the rest, and
//     the journal then stays for the undo. A file the run created goes only
//     once it is emptied under that guard. (Journal.TheUndoKeepsWhatAnotherProgramWroteToAFileTheRunCreated,
//     Journal.BytesTheRunDidNotWriteAreNeverCut, SyncStrikes, rows "in the put-back")
//
// 11. A rebuild's outcome is fixed by USERS.DAT, so its journal is undone by
//     rebuilding, never by writing back the old indexes.
//     (PowerCut.ARebuildIsUndoneOrCompleteAfterAPowerCutAtAnyMoment, ReindexInterrupted.IsPutBackByTheUndo)
//
// 12. Every step of the undo can be made again: a stop or a power cut in the
//     middle of an undo leaves a board that the next undo brings to the same
//     end. (PowerCut.AnUndoIsUndoneAfterAPowerCutAtAnyMoment,
//     PowerCut.AnUndoThatCompletesTheRunIsCompletedAfterAPowerCutAtAnyMoment)
//
// A power cut is modelled in the tests (tests/support/host_faults.*): a file
// keeps what it had at its last sync, and a name what its folder had at its
// last sync; the crash-state tables lay out every state the model allows
// after every change of a traced run, rebuild and undo, and undo it.
#include "converter/journal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/records_internal.h"
#include "boardlib/share.h"
#include "boardlib/whole_file.h"
#include "common/bytes.h"
#include "common/crc32.h"
#include "converter/journal_file.h"
#include "converter/manifest.h"
#include "converter/put_back.h"
#include "platform/platform.h"

namespace {

// The run's journal while it is in force: the image written to disk, kept in
// memory so that putting the board back never depends on reading it again.
struct LiveJournal {
  bool active;
  FILE* stream;            // open, and locked at JOURNAL_LOCK_OFFSET, while active
  JournalImage image;      // without the run's user records, which stay on disk only
  std::vector<uint8_t> header;        // the journal's first JOURNAL_HEADER_SIZE bytes
  std::vector<uint32_t> user_checks;  // the CRC-32 of each user record the journal holds
  uint32_t users_converted;           // of those, the ones the run has converted so far
  ErrorHook previous_hook;
  void (*previous_pause)(unsigned);
};

LiveJournal live;

volatile sig_atomic_t stop_signal = 0;

void note_stop_signal(int signal_number) { stop_signal = signal_number; }

bool file_exists(const char* tail) {
  FILE* stream = host_open(board_path(tail).c_str(), "rb", SHARE_DENY_NONE | SHARE_NO_LINKS);
  if (stream == nullptr) return errno != ENOENT;
  fclose(stream);
  return true;
}

[[noreturn]] void report_file_fatal(const char* prefix, int index) {
  report_fatal((std::string(prefix) + journal_file_name(index)).c_str());
}

// The Spitfire file, for the operator's messages only: recovery never opens it.
void note_source(FILE* source, const char* source_path, JournalImage* image) {
  image->source_path.clear();
  image->source_length = 0;
  image->source_time = HostFileTime{0, 0};
  if (source == nullptr) return;
  image->source_path = host_absolute_path(source_path);
  image->source_length = host_length(source);
  host_get_time(source, &image->source_time);
}

// The length, time and (for an index) content of one file as the run found
// it; of USERS.DAT, the partial last record the run's first user goes over.
void take_file(JournalFileEntry* entry, bool keep_content) {
  entry->length = 0;
  entry->time = HostFileTime{0, 0};
  entry->content.clear();
  if (!entry->existed) return;
  FILE* stream = share_open(board_path(journal_file_tail(entry->index)).c_str(), "rb", SHARE_DENY_NONE);
  if (stream == nullptr) report_file_fatal("Unable to open: ", entry->index);
  int64_t length = host_length(stream);
  if (length < 0 || host_get_time(stream, &entry->time) != 0) report_file_fatal("Disk read error: ", entry->index);
  entry->length = length;
  if (keep_content && length > JOURNAL_MAX_INDEX_BYTES) {
    set_fatal_detail(std::string(journal_file_name(entry->index)) + " is " + std::to_string(length) +
                     " bytes long, more than any board's index");
    report_file_fatal("Disk read error: ", entry->index);
  }
  if (keep_content && !read_whole_stream(stream, length, &entry->content))
    report_file_fatal("Disk read error: ", entry->index);
  int64_t partial = length % static_cast<int64_t>(USER_RECORD_SIZE);
  if (entry->index == JOURNAL_USERS_DAT && partial != 0) {
    entry->content.resize(static_cast<size_t>(partial));
    if (host_seek(stream, length - partial) != 0 ||
        locked_read(entry->content.data(), 1, static_cast<uint16_t>(partial), stream) != partial)
      report_file_fatal("Disk read error: ", entry->index);
  }
  fclose(stream);
}

[[noreturn]] void refuse_board(const JournalLook& look) { exit_refusing_board(look, live.image.typed_directory.c_str()); }

// The journal is created only where none is: two runs started together on
// one board never both get past here.
FILE* create_journal() {
  FILE* stream = host_open(board_journal_path().c_str(), "w+xb", SHARE_DENY_NONE | SHARE_NO_LINKS);
  if (stream != nullptr) return stream;
  if (errno == EEXIST) {
    JournalLook look = look_at_journal(board.directory);
    // A journal its run marked committed and could not remove protects nothing.
    if (look.state == JOURNAL_DONE && host_remove(board_journal_path().c_str()) == 0) {
      stream = host_open(board_journal_path().c_str(), "w+xb", SHARE_DENY_NONE);
      if (stream != nullptr) return stream;
      look = look_at_journal(board.directory);
    }
    if (look.state == JOURNAL_NONE) look.state = JOURNAL_LEFT;
    refuse_board(look);
  }
  fprintf(stderr, "brelmoxa: cannot create the journal %s: %s\n", host_map_path(board_journal_path().c_str()).c_str(),
          strerror(errno));
  report_fatal("Unable to open: BRELMOXA.JNL");
}

// A board check looks at the journal with a lock of its own for a moment, so
// the lock is waited for as any lock is. Once it is held, the file must still
// be the one at the journal's path: an undo started in the moment after the
// creation takes an empty journal for a torn one and removes it, and a run
// that went on would change the board with no journal on it.
void lock_journal(FILE* stream) {
  bool held = share_lock(stream, JOURNAL_LOCK_OFFSET, 1);
  if (held && host_same_file(stream, board_journal_path().c_str())) {
    host_mark_holder(stream, JOURNAL_HOLDER_OFFSET);
    return;
  }
  fclose(stream);
  JournalLook running{JOURNAL_RUNNING, 0, -1, false, ""};
  if (held) refuse_board(running);
  host_remove(board_journal_path().c_str());
  refuse_board(running);
}

// A journal that did not reach the disk whole protects nothing: it goes, and
// the board has not been changed yet. The run's user records are written as
// next gives them, so that they are never all in memory at once.
void write_journal(FILE* stream, const std::vector<uint8_t>& head, uint32_t run_users, NextRunUser next,
                   const std::vector<uint8_t>& tail) {
  // Long blocks: the journal's writes are the run's cost, hardly its users'.
  static char buffer[1 << 16];
  setvbuf(stream, buffer, _IOFBF, sizeof buffer);
  uint32_t check = crc32_continue(0, head.data(), head.size());
  bool written = fwrite(head.data(), 1, head.size(), stream) == head.size();
  live.user_checks.clear();
  for (uint32_t k = 0; written && k < run_users; ++k) {
    UserRecord user;
    written = next(user) && fwrite(user, 1, USER_RECORD_SIZE, stream) == USER_RECORD_SIZE;
    check = crc32_continue(check, user, USER_RECORD_SIZE);
    live.user_checks.push_back(crc32_buffer(user, USER_RECORD_SIZE));
  }
  check = crc32_continue(check, tail.data(), tail.size());
  uint8_t last[4];
  put_u32(last, check);
  written = written && fwrite(tail.data(), 1, tail.size(), stream) == tail.size() && fwrite(last, 1, 4, stream) == 4 &&
            host_sync(stream) == 0 && host_sync_directory(mwork_path().c_str()) == 0;
  if (written) return;
  int saved = errno;
  fclose(stream);
  host_remove(board_journal_path().c_str());
  fprintf(stderr, "brelmoxa: the journal could not be written: %s\n", strerror(saved));
  report_fatal("Disk write error: BRELMOXA.JNL");
}

// The journal as it is on disk, the run's user records included, for putting
// the board back: false when it cannot be read back whole.
bool read_back_journal(JournalImage* image) {
  std::vector<uint8_t> bytes;
  int64_t length = live.stream == nullptr ? -1 : host_length(live.stream);
  if (length < 0 || length > JOURNAL_MAX_LENGTH || !read_whole_stream(live.stream, length, &bytes)) return false;
  if (parse_journal(bytes, image) != JOURNAL_WHOLE) return false;
  image->typed_directory = live.image.typed_directory;
  return true;
}

// The line after the fatal message, which ends without a line break: it
// starts a new line where both streams share one place, unless the message's
// own detail came first.
void report_put_back(const PutBackResult& result, bool line_ended) {
  fflush(stdout);
  if (!line_ended) begin_line_after_message();
  if (result.done) {
    fprintf(stderr, "brelmoxa: the board is as it was before the run\n");
  } else {
    fprintf(stderr, "brelmoxa: the board could not be put back: %s\n", result.problem.c_str());
    fprintf(stderr, "brelmoxa: the journal stays; run %s\n", undo_command(live.image.typed_directory.c_str()).c_str());
  }
}

// Once the journal is gone the run is complete; a folder that cannot be
// synced then only risks the removal after a power loss, so it is told.
void warn_unless_synced(const char* dir) {
  if (host_sync_directory(dir) != 0)
    fprintf(stderr, "brelmoxa: MWORK could not be synced (%s): the last change may not survive a power loss\n",
            strerror(errno));
}

void release_stop_signals();
void stop_at_once_on_a_second_signal();

// Puts the board back from the journal in memory, through the run's own
// streams of USERS.DAT and USERS.SUP: they hold the append region, so nothing
// a careful program writes can land meanwhile, and nothing here waits for a
// lock another program holds. They are closed once the journal has gone.
PutBackResult put_back_now() {
  live.active = false;
  board.error_hook = live.previous_hook;
  host_pause = live.previous_pause;
  stop_at_once_on_a_second_signal();
  FILE** streams[] = {&board.mconf_stream, &board.farea_stream};
  for (FILE** stream : streams) {
    if (*stream != nullptr) fclose(*stream);
    *stream = nullptr;
  }
  JournalImage image;
  PutBackResult result{false, false, "", "the journal could not be read back", {}};
  if (read_back_journal(&image))
    result = put_board_back(image, false, board.users_stream, board.users_sup_stream);
  remove_report_on_put_back();
  if (result.done) {
    remove_journal(live.stream, board_journal_path().c_str(), mwork_path().c_str());
  } else if (live.stream != nullptr) {
    fclose(live.stream);  // the journal stays for the undo
  }
  live.stream = nullptr;
  for (FILE** stream : {&board.users_stream, &board.users_sup_stream}) {
    if (*stream != nullptr) fclose(*stream);
    *stream = nullptr;
  }
  release_stop_signals();
  return result;
}

char fatal_message[1024];

// Why the run is unwinding to its entry: a fatal message (its text in
// fatal_message), or a stop signal (its number).
int unwinding_for_signal = 0;

// A fatal message once the journal is in force: the failing call unwinds to
// the program's entry (journal_unwound), and only there is the board put
// back, so that nothing of the call is still waiting or holding meanwhile.
void rolling_back_hook(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(fatal_message, sizeof fatal_message, format, args);
  va_end(args);
  unwinding_for_signal = 0;
  throw JournalUnwind{};
}

void pause_then_check(unsigned milliseconds) {
  live.previous_pause(milliseconds);
  journal_safe_point();
}

const int STOP_SIGNALS[] = {SIGINT, SIGTERM,
#if defined(SIGHUP)
                            SIGHUP
#endif
};

void catch_stop_signals() {
  for (int signal_number : STOP_SIGNALS) {
#if defined(_WIN32)
    signal(signal_number, note_stop_signal);
#else
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
#endif
  }
}

void release_stop_signals() {
  for (int signal_number : STOP_SIGNALS) signal(signal_number, SIG_DFL);
}

// The one line a second stop signal leaves, formed while nothing is pending:
// a signal handler may only write it out.
char second_signal_line[1200];
size_t second_signal_length = 0;

void stop_at_once(int signal_number) {
  host_write_to_standard_error(second_signal_line, second_signal_length);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// A second signal while the board is put back ends the program there, with
// the journal left for the undo, and says so.
void stop_at_once_on_a_second_signal() {
  std::string line = "\nbrelmoxa: stopped again while putting the board back: the journal stays; run " +
                     undo_command(live.image.typed_directory.c_str()) + "\n";
  second_signal_length = std::min(line.size(), sizeof second_signal_line);
  memcpy(second_signal_line, line.data(), second_signal_length);
  for (int signal_number : STOP_SIGNALS) signal(signal_number, stop_at_once);
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#if defined(SIGHUP)
    case SIGHUP: return "SIGHUP";
#endif
    default: return "a signal";
  }
}

void sync_and_close(FILE** stream, const char* write_failure) {
  if (*stream == nullptr) return;
  bool synced = host_sync(*stream) == 0;
  int error = synced ? 0 : errno;
  bool closed = fclose(*stream) == 0;
  if (!closed && error == 0) error = errno;
  *stream = nullptr;
  if (synced && closed) return;
  const char* name = strrchr(write_failure, ' ') + 1;  // "Disk write error: USERS.DAT"
  report_fatal_with_detail(write_failure, std::string(name) + ": " + host_reason(error) + " at the commit");
}

}  // namespace

void refuse_unfinished_run(const char* typed_directory) {
  JournalLook look = look_at_journal(typed_directory);
  if (look.state == JOURNAL_NONE || look.state == JOURNAL_DONE) return;
  // Told as every file that cannot be opened is: a fatal message, the reason after it.
  if (look.state == JOURNAL_UNUSABLE) report_fatal_with_detail("Unable to open: BRELMOXA.JNL", look.reason);
  exit_refusing_board(look, typed_directory);
}

void ignore_output_signals() {
#if defined(SIGPIPE)
  signal(SIGPIPE, SIG_IGN);
#endif
#if defined(SIGXFSZ)
  signal(SIGXFSZ, SIG_IGN);
#endif
}

void journal_note_board(const char* typed_directory) {
  live = LiveJournal{};
  live.image.typed_directory = typed_directory;
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) {
    live.image.files[i].index = i;
    live.image.files[i].existed = file_exists(journal_file_tail(i));
  }
}

void journal_begin(JournalKind kind, FILE* source, const char* source_path, uint32_t run_users, NextRunUser next) {
  JournalImage& image = live.image;
  image.kind = kind;
  note_source(source, source_path, &image);
  image.run_users.clear();
  image.user_sup_size = static_cast<uint32_t>(board.user_sup_size);
  image.users = board.users;
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) {
    bool is_index = i == JOURNAL_USERS_IDX || i == JOURNAL_ALIAS_IDX;
    take_file(&image.files[i], is_index);
  }
  std::vector<uint8_t> head = journal_head(image, run_users);
  live.header.assign(head.begin(), head.begin() + JOURNAL_HEADER_SIZE);
  live.users_converted = 0;

  stop_signal = 0;
  catch_stop_signals();
  FILE* stream = create_journal();
  lock_journal(stream);
  write_journal(stream, head, run_users, next, journal_tail(image));

  live.stream = stream;
  live.active = true;
  live.previous_hook = board.error_hook;
  board.error_hook = rolling_back_hook;
  live.previous_pause = host_pause;
  host_pause = pause_then_check;
  journal_safe_point();
}

void journal_safe_point() {
  if (!live.active || stop_signal == 0) return;
  unwinding_for_signal = stop_signal;
  throw JournalUnwind{};
}

void journal_unwound() {
  if (unwinding_for_signal != 0) {
    int signal_number = unwinding_for_signal;
    fflush(stdout);
    if (host_is_terminal(stdout)) fputc('\n', stderr);
    fprintf(stderr, "brelmoxa: stopped by %s\n", signal_name(signal_number));
    report_put_back(put_back_now(), true);
    raise(signal_number);
    exit(1);
  }
  ErrorHook previous = live.previous_hook;
  if (previous == fatal_error) {
    fwrite(fatal_message, 1, strlen(fatal_message), stdout);
    // The message's own detail comes before the lines of the put-back.
    bool detailed = !fatal_detail().empty();
    print_fatal_detail();
    report_put_back(put_back_now(), detailed);
    exit(1);
  }
  // A caller's own hook (a test's) gets the message once the board is back,
  // its detail told already, in the order the program tells them.
  print_fatal_detail();
  clear_fatal_detail();
  report_put_back(put_back_now(), true);
  previous("%s", fatal_message);
  exit(1);
}

void journal_commit() {
  if (!live.active) return;
  fflush(stdout);
  sync_and_close(&board.users_stream, "Disk write error: USERS.DAT");
  sync_and_close(&board.users_sup_stream, "Disk write error: USERS.SUP");
  journal_safe_point();
  write_report_before_commit();
  // The names of the files the run created must be on the disk before the
  // journal that would remove them goes.
  bool created = false;
  for (const JournalFileEntry& file : live.image.files) created = created || !file.existed;
  if (created && host_sync_directory(mwork_path().c_str()) != 0) {
    set_fatal_detail(std::string("MWORK could not be synced: ") + strerror(errno));
    report_fatal("Disk write error: BRELMOXA.JNL");
  }
#if defined(_WIN32)
  // An open file cannot be removed here, so removing is two steps: the first,
  // synced, marks the journal committed, and nothing is put back after it; a
  // removal that then fails is a warning, and the next program removes it.
  std::vector<uint8_t> mark = journal_commit_header(live.header);
  bool marked = host_seek(live.stream, 0) == 0 && fwrite(mark.data(), 1, mark.size(), live.stream) == mark.size() &&
                host_sync(live.stream) == 0;
  if (!marked) report_fatal("Disk write error: BRELMOXA.JNL");
  live.active = false;
  fclose(live.stream);
  live.stream = nullptr;
  if (host_remove(board_journal_path().c_str()) != 0 && errno != ENOENT)
    fprintf(stderr, "brelmoxa: the run is complete, but its journal %s could not be removed (%s); the next run removes it\n",
            host_map_path(board_journal_path().c_str()).c_str(), strerror(errno));
  else if (host_sync_directory(mwork_path().c_str()) != 0)
    fprintf(stderr, "brelmoxa: MWORK could not be synced (%s): the last change may not survive a power loss\n",
            strerror(errno));
#else
  // Removed while its stream still holds it: where the removal fails, the
  // put-back reads the run's records back from that stream.
  if (host_remove(board_journal_path().c_str()) != 0 && errno != ENOENT)
    report_fatal_with_detail("Disk write error: BRELMOXA.JNL",
                             "brelmoxa: the journal could not be removed, so the run cannot be committed");
  fclose(live.stream);
  live.stream = nullptr;
  warn_unless_synced(mwork_path().c_str());
#endif
  live.active = false;
  board.error_hook = live.previous_hook;
  host_pause = live.previous_pause;
  release_stop_signals();
}

bool journal_active() { return live.active; }

bool remove_journal(FILE* stream, const char* path, const char* dir) {
  if (stream == nullptr) {
    if (host_remove(path) != 0 && errno != ENOENT) return false;
  } else if (host_remove_open(stream, path) != 0) {
    return false;
  }
  warn_unless_synced(dir);
  return true;
}

void journal_expect_run_user(const uint8_t* user) {
  if (!live.active) return;
  uint32_t k = live.users_converted++;
  if (k < live.user_checks.size() && crc32_buffer(user, USER_RECORD_SIZE) == live.user_checks[k]) return;
  report_fatal_with_detail("Disk read error: SFUSERS.DAT",
                           "SFUSERS.DAT changed while it was converted: its user " + std::to_string(k + 1) +
                               " is not the one the journal holds");
}
