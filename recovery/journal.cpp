// The journal's protocol, and why a board survives any stop.
//
// A conversion (or an index rebuild) changes four files in place: it appends
// to USERS.DAT and USERS.SUP and rewrites USERS.IDX and ALIAS.IDX. No host
// call makes that one step, so the run keeps a rollback journal,
// MWORK\BRELMOXA.JNL. The board lives on around it: between a stop and the
// undo callers log on, register and are edited, so recovery decides from what
// each record slot holds now, never from a byte image of the board. These are
// the rules every change to this file, to journal_layout.cpp, record_slots.cpp,
// put_back.cpp, undo.cpp and reindex.cpp must keep; each names the tests that
// fail when it is broken.
//
//  1. Nothing is written before every refusal is made: limits, missing or
//     unwritable files, a board whose files disagree, a journal already there.
//     (Foreseen.FilesTheRunCouldNotWriteAreRefusedFirst,
//     InjectedFaults.EndWithTheirMessageAndTheBoardAsStated)
//
//  2. From before the users are counted until the journal is gone, the run
//     holds the append region of USERS.DAT and USERS.SUP, so that its counts
//     and its journal see one moment and a careful program's append waits for
//     the outcome; no stream that holds it is closed before the journal's
//     removal, in the run, its put-back, the undo or the rebuild.
//     (OtherPrograms.ACarefulProgramsAppendWaitsForTheRunsOutcome,
//     Journal.AUserBeingAppendedWhenTheUndoStartsIsWaitedForAndKept,
//     Recovery.TheHoldLastsUntilTheJournalIsGone)
//
//  3. The journal is created only where none is, and locked; once locked it
//     must still be the file at its path. Two runs, or a run and an undo,
//     never both own a board. (Journal.ASecondConversionAndAnUndoRefuseWhileARunIsGoing,
//     Journal.TwoRunsStartedTogetherNeverShareAJournal, Journal.TheMomentBeforeTheJournalIsLocked)
//
//  4. The journal holds all the undo needs and nothing it must look up: which
//     files existed, their lengths and last-write times to the nanosecond,
//     both indexes whole, the parts of a record past the last whole user of
//     USERS.DAT and of USERS.SUP, and the user records the run will append.
//     The undo opens nothing but the board, from any folder.
//     (PowerCut.AConversionIsUndoneOrCompleteAfterAPowerCutAtAnyMoment,
//     Journal.APartialLastRecordIsPutBack, Journal.AKilledRunIsPutBackByTheUndoFromEveryPoint)
//
//  5. The journal, then MWORK, are synced before the first change to the
//     board: a journal that never reached the disk whole means its run
//     changed nothing, whatever other programs did since, and it is removed.
//     (SyncStrikes.EverySyncOfTheProtocolFailedOnceAndDropped, rows
//     "the journal's" and "MWORK's, once the journal is created";
//     Journal.AJournalThatWasNeverWholeGoesWhateverTheBoardDidSince)
//
//  6. Before the commit, every changed file is synced, and MWORK is synced
//     where the run created files; a failure is that file's write error and
//     the board is put back. (SyncStrikes, rows "before the commit";
//     Journal.MworkIsSyncedBeforeTheJournalGoesWhenTheRunCreatedFiles; PowerCut tables)
//
//  7. The commit is the removal of the journal; MWORK is synced after it,
//     and a failure of that sync is a warning, never a rollback. Where the
//     host removes a file in two steps, the commit is the journal's header
//     marked committed in one synced write; a journal so marked is believed
//     only where the board holds the run it names.
//     (Journal.AJournalMarkedCommittedIsRemovedAndNothingIsUndone,
//     Journal.AKilledRunIsPutBackByTheUndoFromEveryPoint, "just after the journal's removal")
//
//  8. Each journal state has one answer in the run, the undo and the check
//     (journal_state.h): none; never whole, removed; damaged (its content
//     fails while the board shows the run's change), of another layout, no
//     regular file or unreadable: kept, refused with status 1, nothing
//     changed. What the parser accepts is exactly what the run writes.
//     (Journal.EveryJournalStateHasOneAnswerInAllThreePrograms,
//     Journal.AJournalWhoseFieldsDoNotFitTheBoardChangesNothing;
//     fuzz/journal_parse_fuzz, fuzz/undo_journal_fuzz)
//
//  9. Past the journal's lengths each record slot is judged by itself
//     (record_slots.h): the run's user as written or as used since (kept as
//     he is, never appended again), a stop's leftover (cut, or written whole),
//     or another program's user. Where such a user stands after a slot of the
//     run, putting back would lose him, so recovery completes the run around
//     him; where no slot is the run's, nothing of it stands and the board stays
//     as other programs made it. Each index ends as a true index of USERS.DAT.
//     (StoppedCommands/LiveBoard.EveryStopPointWithTheBoardInUseEndsWithEveryUserOnce,
//     Journal.BytesTheRunDidNotWriteAreNeverCut,
//     PowerCut.AnUndoThatCompletesTheRunIsCompletedAfterAPowerCutAtAnyMoment)
//
// 10. Putting back cuts a file only under a lock of the bytes it cuts and of
//     the next record's place, and only while the file is as long as it was
//     judged; the first file that cannot be put back stops the rest, and the
//     journal then stays for the undo. (Journal.TheUndoKeepsWhatAnotherProgramWroteToAFileTheRunCreated,
//     Journal.BytesTheRunDidNotWriteAreNeverCut, SyncStrikes, rows "in the put-back")
//
// 11. A rebuild's outcome is fixed by USERS.DAT, so its journal is undone by
//     rebuilding, never by writing back the old indexes.
//     (PowerCut.ARebuildIsUndoneOrCompleteAfterAPowerCutAtAnyMoment, ReindexInterrupted.IsPutBackByTheUndo)
//
// 12. Every step of recovery can be taken again: a stop, a kill, EIO or
//     ENOSPC at any call of an undo, a put-back or a rebuild leaves a board
//     that the next undo brings to an end; a file between its old length and
//     what the stopped step left is a state the undo expects, and nothing is
//     ever a dead end: at the board's limit the run is completed as far as
//     it fits and the rest are named. (PowerCut.AnUndoIsUndoneAfterAPowerCutAtAnyMoment,
//     StoppedCommands/LiveBoard.AnUndoStoppedAtEachOfItsPointsIsTakenAgain)
//
// The writer's states, and the functions that move between them (each
// asserts the state it starts from):
//
//     NONE --journal_note_board--> NOTED --journal_begin--> IN_FORCE
//     IN_FORCE --journal_commit--> NONE                 (the journal gone: committed)
//     IN_FORCE --journal_unwound--> PUTTING_BACK --> NONE (the program then ends)
//
// In NONE and NOTED nothing of the board has changed: a fatal message ends
// the program. In IN_FORCE the error hook and the pause are the journal's: a
// fatal message or a stop signal unwinds to the program's entry, where the
// board is put back. In PUTTING_BACK a second stop signal ends the program at
// once, with the journal left for the undo.
//
// A power cut is modelled in the tests (tests/support/host_faults.*): a file
// keeps what it had at its last sync, and a name what its folder had at its
// last sync; the crash-state tables lay out every state the model allows
// after every change of a traced run, rebuild and undo, and undo it.
#include "recovery/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/share.h"
#include "boardlib/standard_error.h"
#include "boardlib/whole_file.h"
#include "common/bytes.h"
#include "common/crc32.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "recovery/put_back.h"
#include "rules/journal_layout.h"
#include "rules/journal_slots.h"

namespace {

enum WriterState { WRITER_NONE, WRITER_NOTED, WRITER_IN_FORCE, WRITER_PUTTING_BACK };

const char* state_name(WriterState state) {
  switch (state) {
    case WRITER_NONE: return "NONE";
    case WRITER_NOTED: return "NOTED";
    case WRITER_IN_FORCE: return "IN_FORCE";
    case WRITER_PUTTING_BACK: return "PUTTING_BACK";
  }
  return "?";
}

// The run's journal while it is in force: the image written to disk, kept in
// memory but for the run's user records, which stay on disk only.
struct JournalWriter {
  WriterState state;
  FILE* stream;                       // open, and locked at JOURNAL_LOCK_OFFSET, while IN_FORCE
  JournalImage image;
  std::vector<uint8_t> header;        // the journal's first JOURNAL_HEADER_SIZE bytes
  JournalSource written;              // the journal as written, for reading its users back
  std::unique_ptr<RunUsers> run_users;
  ErrorHook previous_hook;
  void (*previous_pause)(unsigned);
  int put_back_status;                // how the last put-back ends the program
  void* reserve;                      // memory kept back for the put-back, should the run's run out
  BesideTheBoard beside;              // what the run writes beside the board
};

// What putting a board of the largest size back needs beside what the run
// held: the journal's copies of both indexes, every user's keys, the tables
// written. Taken before the journal and never touched, it costs no memory
// until it is given back for the put-back.
constexpr size_t PUT_BACK_RESERVE = 4u << 20;

JournalWriter writer;

// A broken order of calls is a fault of the program, caught where it starts.
void expect_state(WriterState expected, const char* function) {
  if (writer.state == expected) return;
  fprintf(stderr, "brelmoxa: internal error: %s called with the journal %s, not %s\n", function,
          state_name(writer.state), state_name(expected));
  abort();
}

void enter_state(WriterState state) { writer.state = state; }

bool file_exists(const char* tail) {
  FILE* stream = host_open(board_path(tail).c_str(), "rb", SHARE_DENY_NONE | SHARE_NO_LINKS);
  if (stream == nullptr) return errno != ENOENT;
  fclose(stream);
  return true;
}

[[noreturn]] void report_file_fatal(FileMessage kind, int index) {
  report_fatal(file_message(kind, journal_board_file(index)));
}

const char* journal_message(FileMessage kind) { return file_message(kind, FILE_JOURNAL); }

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

// Where a user file's whole records end: past there lies part of a record
// that the run's first record goes over.
int64_t whole_part(int index, int64_t length) {
  if (index == JOURNAL_USERS_DAT) return length - length % static_cast<int64_t>(USER_RECORD_SIZE);
  return std::min(length, static_cast<int64_t>(board.users) * static_cast<int64_t>(board.user_sup_size));
}

// The length, time and (for an index) content of one file as the run found
// it; of USERS.DAT and USERS.SUP, the part of a record past the last whole user.
void take_file(JournalFileEntry* entry) {
  entry->length = 0;
  entry->time = HostFileTime{0, 0};
  entry->content.clear();
  if (!entry->existed) return;
  FileUse use = board_file(journal_board_file(entry->index)).conversion;
  bool index_file = use == REWRITTEN;
  bool user_file = use == APPENDED;
  FILE* stream = share_open(board_file_path(journal_board_file(entry->index)).c_str(), "rb", SHARE_DENY_NONE);
  if (stream == nullptr) report_file_fatal(MESSAGE_OPEN_FAILED, entry->index);
  int64_t length = host_length(stream);
  if (length < 0 || host_get_time(stream, &entry->time) != 0) report_file_fatal(MESSAGE_READ_FAILED, entry->index);
  entry->length = length;
  if (index_file && length > JOURNAL_MAX_INDEX_BYTES) {
    set_fatal_detail(std::string(board_file(journal_board_file(entry->index)).name) + " is " + std::to_string(length) +
                     " bytes long, more than any board's index");
    report_file_fatal(MESSAGE_READ_FAILED, entry->index);
  }
  if (index_file && !read_whole_stream(stream, length, &entry->content))
    report_file_fatal(MESSAGE_READ_FAILED, entry->index);
  int64_t whole = user_file ? whole_part(entry->index, length) : length;
  if (whole < length) {
    entry->content.resize(static_cast<size_t>(length - whole));
    if (host_seek(stream, whole) != 0 ||
        locked_read(entry->content.data(), 1, static_cast<uint16_t>(length - whole), stream) != length - whole)
      report_file_fatal(MESSAGE_READ_FAILED, entry->index);
  }
  fclose(stream);
}

[[noreturn]] void refuse_board(const JournalLook& look) {
  exit_refusing_board(look, writer.image.typed_directory.c_str());
}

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
  int error = errno;
  print_error_line("cannot create the journal %s: %s", host_map_path(board_journal_path().c_str()).c_str(),
                   host_reason(error).c_str());
  report_fatal(journal_message(MESSAGE_OPEN_FAILED));
}

// A board check looks at the journal with a lock of its own for a moment, so
// the lock is waited for as any lock is. Once it is held, the file must still
// be the one at the journal's path: an undo started in the moment after the
// creation takes an empty journal for one never whole and removes it, and a
// run that went on would change the board with no journal on it.
void lock_journal(FILE* stream) {
  bool held = share_lock(stream, JOURNAL_LOCK_OFFSET, 1);
  if (held && host_same_file(stream, board_journal_path().c_str())) {
    host_mark_holder(stream, JOURNAL_HOLDER_OFFSET);
    return;
  }
  fclose(stream);
  JournalLook running = journal_look(JOURNAL_RUNNING);
  if (held) refuse_board(running);
  host_remove(board_journal_path().c_str());
  refuse_board(running);
}

// A journal that did not reach the disk whole protects nothing: it goes, and
// the board has not been changed yet. The run's user records are written as
// next gives them, so that they are never all in memory at once.
void write_journal(FILE* stream, const std::vector<uint8_t>& head, NextRunUser next, void* context,
                   const std::vector<uint8_t>& tail) {
  // Long blocks: the journal's writes are the run's cost, hardly its users'.
  static char buffer[1 << 16];
  setvbuf(stream, buffer, _IOFBF, sizeof buffer);
  uint32_t check = crc32_continue(0, head.data() + JOURNAL_HEADER_SIZE, head.size() - JOURNAL_HEADER_SIZE);
  bool written = fwrite(head.data(), 1, head.size(), stream) == head.size();
  for (uint32_t k = 0; written && k < writer.image.run_users; ++k) {
    UserRecord user;
    written = next(context, user) && fwrite(user, 1, USER_RECORD_SIZE, stream) == USER_RECORD_SIZE;
    check = crc32_continue(check, user, USER_RECORD_SIZE);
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
  print_error_line("the journal could not be written: %s", host_reason(saved).c_str());
  report_fatal(journal_message(MESSAGE_WRITE_FAILED));
}

// What the put-back did, on standard error after the message (whose line is
// ended by then), and the status the program ends with.
int report_put_back(const PutBackResult& result) {
  fflush(stdout);
  std::string undo_line = undo_command(writer.image.typed_directory.c_str());
  // Put back, but with its journal there the board refuses every run until
  // the undo has seen that nothing of the run stands.
  if (!result.journal_not_removed.empty()) {
    print_error_line("the board was put back, but its journal could not be removed (%s): the journal stays; run %s",
                     result.journal_not_removed.c_str(), undo_line.c_str());
    return EXIT_JOURNAL_STAYS;
  }
  if (!result.done) {
    print_error_line("the board could not be put back: %s", result.problem.c_str());
    print_error_line("the journal stays; run %s", undo_line.c_str());
    return EXIT_JOURNAL_STAYS;
  }
  if (result.outcome == RECOVER_COMPLETE && result.left_out.empty()) {
    print_error_line(
            "the board could not be put back without losing %s, whom another program added during the "
            "run: the run was completed instead, and the board holds all %u of its users",
            result.completed_for.c_str(), static_cast<unsigned>(writer.image.run_users));
    return EXIT_RUN_COMPLETED;
  }
  if (result.outcome == RECOVER_COMPLETE) {
    std::string names;
    for (const std::string& name : result.left_out) names += (names.empty() ? "\"" : ", \"") + name + "\"";
    print_error_line(
        "the board could not be put back without losing %s, whom another program added during the run: the run "
        "was completed as far as the board has room, and the board holds %u of its %u users; not on it, for want "
        "of room: %s (brelmoxa --new-only SPITFIREDIR %s converts them once there is room)",
        result.completed_for.c_str(), static_cast<unsigned>(writer.image.run_users - result.left_out.size()),
        static_cast<unsigned>(writer.image.run_users), names.c_str(), writer.image.typed_directory.c_str());
    return EXIT_RUN_COMPLETED;
  }
  if (result.as_before)
    print_error_line("the board is as it was before the run");
  else
    print_error_line(
        "the run is undone: the board holds none of its users, and keeps what other programs changed meanwhile");
  return EXIT_UNCHANGED;
}

// Once the journal is gone the run is complete; a folder that cannot be
// synced then only risks the removal after a power loss, so it is told.
void warn_unless_synced(const char* dir) {
  if (host_sync_directory(dir) != 0)
    print_error_line("MWORK could not be synced (%s): the last change may not survive a power loss",
                     host_reason(errno).c_str());
}

// The one line a second stop signal leaves, formed while nothing is pending:
// a signal handler may only write it out.
std::string second_signal_line;

void hand_back_hooks() {
  board.error_hook = writer.previous_hook;
  host_pause = writer.previous_pause;
}

// The journal as it is on disk, for putting the board back: false when it
// cannot be read back whole.
bool read_back_journal(JournalImage* image, JournalSource* source) {
  int64_t length = writer.stream == nullptr ? -1 : host_length(writer.stream);
  if (length < 0) return false;
  *source = journal_source_of(writer.stream, length);
  if (parse_journal(*source, image) != JOURNAL_BYTES_WHOLE) return false;
  image->typed_directory = writer.image.typed_directory;
  return true;
}

void close_user_streams() {
  for (FILE** stream : {&board.users_stream, &board.users_sup_stream}) {
    if (*stream != nullptr) fclose(*stream);
    *stream = nullptr;
  }
}

// Puts the board back from the journal, through the run's own streams of
// USERS.DAT and USERS.SUP: they hold the append region, so nothing a careful
// program writes can land meanwhile, and nothing here waits for a lock
// another program holds. They are closed once the journal has gone.
PutBackResult put_back_now() {
  expect_state(WRITER_IN_FORCE, "put_back_now");
  enter_state(WRITER_PUTTING_BACK);
  hand_back_hooks();
  second_signal_line = "brelmoxa: stopped again while putting the board back: the journal stays; run " +
                       undo_command(writer.image.typed_directory.c_str()) + "\n";
  host_stop_at_once_on_signal(second_signal_line.data(), second_signal_line.size());
  for (FILE** stream : {&board.mconf_stream, &board.farea_stream}) {
    if (*stream != nullptr) fclose(*stream);
    *stream = nullptr;
  }
  // What the failing call held is given back first: the put-back needs room.
  free(writer.reserve);
  writer.reserve = nullptr;
  free(board.user_index);
  free(board.alias_index);
  board.user_index = board.alias_index = nullptr;
  board.user_index_capacity = board.alias_index_capacity = 0;
  JournalImage image;
  JournalSource source{};
  PutBackResult result{false, RECOVER_PUT_BACK, false, false, false, "", {}, "the journal could not be read back", {}, ""};
  if (read_back_journal(&image, &source))
    result = put_board_back(image, source, false, board.users_stream, board.users_sup_stream);
  if (writer.beside.remove_on_put_back != nullptr) writer.beside.remove_on_put_back();
  if (result.done) {
    if (!remove_journal(writer.stream, board_journal_path().c_str(), mwork_path().c_str()))
      result.journal_not_removed = host_reason(errno);
  } else if (writer.stream != nullptr) {
    fclose(writer.stream);  // the journal stays for the undo
  }
  writer.stream = nullptr;
  close_user_streams();
  host_default_stop_signals();
  enter_state(WRITER_NONE);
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
  writer.previous_pause(milliseconds);
  journal_safe_point();
}

// Syncs a file the run changed before the commit, and checks what its close
// would say, keeping its stream open: closing it would let go of the hold on
// its append region.
void sync_before_commit(FILE* stream, int index) {
  if (stream == nullptr || (host_sync(stream) == 0 && host_check_close(stream) == 0)) return;
  int error = errno;
  report_fatal_with_detail(file_message(MESSAGE_WRITE_FAILED, journal_board_file(index)),
                           std::string(board_file(journal_board_file(index)).name) + ": " + host_reason(error) + " at the commit");
}

// The commit itself. Where an open file cannot be removed, removing is two
// steps: the first, synced, marks the journal committed, and nothing is put
// back after it; a removal that then fails is a warning, and the next
// program removes it. Elsewhere the journal goes while its stream still
// holds it, and a removal that fails is the run's failure.
void commit_journal() {
  if (host_removes_open_files()) {
    if (host_remove(board_journal_path().c_str()) != 0 && errno != ENOENT)
      report_fatal_with_detail(journal_message(MESSAGE_WRITE_FAILED),
                               "brelmoxa: the journal could not be removed, so the run cannot be committed");
    fclose(writer.stream);
    writer.stream = nullptr;
    return;
  }
  std::vector<uint8_t> mark = journal_commit_header(writer.header);
  bool marked = host_seek(writer.stream, 0) == 0 && fwrite(mark.data(), 1, mark.size(), writer.stream) == mark.size() &&
                host_sync(writer.stream) == 0;
  if (!marked) report_fatal(journal_message(MESSAGE_WRITE_FAILED));
  fclose(writer.stream);
  writer.stream = nullptr;
  if (host_remove(board_journal_path().c_str()) != 0 && errno != ENOENT)
    print_error_line("the run is complete, but its journal %s could not be removed (%s); the next run removes it",
                     host_map_path(board_journal_path().c_str()).c_str(), host_reason(errno).c_str());
}

}  // namespace

void refuse_unfinished_run(const char* typed_directory) {
  JournalLook look = look_at_journal(typed_directory);
  if (look.state == JOURNAL_NONE || look.state == JOURNAL_DONE) return;
  // Told as every file that cannot be opened is: a fatal message, the reason after it.
  if (look.state == JOURNAL_UNUSABLE) report_fatal_with_detail(journal_message(MESSAGE_OPEN_FAILED), look.reason);
  exit_refusing_board(look, typed_directory);
}

void ignore_output_signals() { host_ignore_output_signals(); }

void journal_note_board(const char* typed_directory) {
  writer = JournalWriter{};
  writer.image.typed_directory = typed_directory;
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) {
    writer.image.files[i].index = i;
    writer.image.files[i].existed = file_exists(board_file(journal_board_file(i)).tail);
  }
  enter_state(WRITER_NOTED);
}

void journal_keep_beside_board(BesideTheBoard files) {
  expect_state(WRITER_NOTED, "journal_keep_beside_board");
  writer.beside = files;
}

void journal_begin(JournalKind kind, FILE* source, const char* source_path, uint32_t run_users, NextRunUser next,
                   void* context) {
  expect_state(WRITER_NOTED, "journal_begin");
  JournalImage& image = writer.image;
  image.kind = kind;
  image.committed = false;
  note_source(source, source_path, &image);
  image.user_sup_size = static_cast<uint32_t>(board.user_sup_size);
  image.users = board.users;
  image.run_users = run_users;
  for (JournalFileEntry& entry : image.files) take_file(&entry);
  std::vector<uint8_t> head = journal_head(image);
  writer.header.assign(head.begin(), head.begin() + static_cast<long>(JOURNAL_HEADER_SIZE));
  image.run_users_at = static_cast<int64_t>(head.size());

  writer.reserve = malloc(PUT_BACK_RESERVE);
  if (writer.reserve == nullptr) report_fatal(NOT_ENOUGH_MEMORY);
  host_note_stop_signals();
  FILE* stream = create_journal();
  lock_journal(stream);
  write_journal(stream, head, next, context, journal_tail(image));

  writer.stream = stream;
  writer.written = journal_source_of(stream, host_length(stream));
  writer.run_users = std::make_unique<RunUsers>(RunUsers{writer.image, writer.written});
  writer.previous_hook = board.error_hook;
  board.error_hook = rolling_back_hook;
  writer.previous_pause = host_pause;
  host_pause = pause_then_check;
  enter_state(WRITER_IN_FORCE);
  journal_safe_point();
}

void journal_safe_point() {
  if (writer.state != WRITER_IN_FORCE || host_stop_signal() == 0) return;
  unwinding_for_signal = host_stop_signal();
  throw JournalUnwind{};
}

void journal_unwound() {
  if (unwinding_for_signal != 0) {
    int signal_number = unwinding_for_signal;
    fflush(stdout);
    if (host_is_terminal(stdout)) fputc('\n', stderr);
    print_error_line("stopped by %s", host_signal_name(signal_number));
    writer.put_back_status = report_put_back(put_back_now());
    if (writer.put_back_status == EXIT_UNCHANGED) host_end_by_signal(signal_number);
    exit(writer.put_back_status);
  }
  ErrorHook previous = writer.previous_hook;
  if (previous == fatal_error) {
    fwrite(fatal_message, 1, strlen(fatal_message), stdout);
    // The message's own detail comes before the lines of the put-back, and
    // the message's line is ended before the put-back begins: a second
    // signal meanwhile then writes a line of its own.
    bool detailed = !fatal_detail().empty();
    print_fatal_detail();
    if (!detailed) begin_line_after_message();
    writer.put_back_status = report_put_back(put_back_now());
    exit(writer.put_back_status);
  }
  // A caller's own hook (a test's) gets the message once the board is back,
  // its detail told already, in the order the program tells them.
  print_fatal_detail();
  clear_fatal_detail();
  writer.put_back_status = report_put_back(put_back_now());
  // What the put-back met is told in its own lines.
  clear_fatal_detail();
  previous("%s", fatal_message);
  exit(writer.put_back_status);
}

int journal_put_back_status() { return writer.put_back_status; }

void journal_commit() {
  if (writer.state == WRITER_NOTED) return;  // a run that never began its journal changed nothing
  expect_state(WRITER_IN_FORCE, "journal_commit");
  fflush(stdout);
  sync_before_commit(board.users_stream, JOURNAL_USERS_DAT);
  sync_before_commit(board.users_sup_stream, JOURNAL_USERS_SUP);
  journal_safe_point();
  if (writer.beside.write_before_commit != nullptr) writer.beside.write_before_commit();
  // The names of the files the run created must be on the disk before the
  // journal that would remove them goes.
  bool created = false;
  for (const JournalFileEntry& file : writer.image.files) created = created || !file.existed;
  if (created && host_sync_directory(mwork_path().c_str()) != 0) {
    set_fatal_detail(std::string("MWORK could not be synced: ") + host_reason(errno));
    report_fatal(journal_message(MESSAGE_WRITE_FAILED));
  }
  commit_journal();
  free(writer.reserve);
  writer.reserve = nullptr;
  enter_state(WRITER_NONE);
  hand_back_hooks();
  host_default_stop_signals();
  // Only now may a careful program append: the run is on the board for good.
  close_user_streams();
  warn_unless_synced(mwork_path().c_str());
}

bool remove_journal(FILE* stream, const char* path, const char* dir) {
  if (stream == nullptr) {
    if (host_remove(path) != 0 && errno != ENOENT) return false;
  } else if (host_remove_open(stream, path) != 0) {
    return false;
  }
  warn_unless_synced(dir);
  return true;
}

void journal_run_user(uint32_t k, uint8_t* user) {
  expect_state(WRITER_IN_FORCE, "journal_run_user");
  const uint8_t* held = writer.run_users->user(k);
  if (held == nullptr)
    report_fatal_with_detail(journal_message(MESSAGE_READ_FAILED),
                             "the journal's user " + std::to_string(k + 1) + " cannot be read back");
  memcpy(user, held, USER_RECORD_SIZE);
}
