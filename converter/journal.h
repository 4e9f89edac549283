// The rollback journal that makes a change to the board all or nothing.
//
// Before the first change, the run writes MWORK\BRELMOXA.JNL holding what it
// needs to put the board back (which of the files it may change existed, their
// lengths and last-write times, the whole content of both name indexes, the
// Spitfire file it converts), syncs it and the directory, and keeps an
// exclusive lock on it while it runs. Removing the journal is the commit. A run
// that fails puts the board back before it exits; one that dies leaves the
// journal, which every later run and the board check refuse until
// `brelmoxa --undo` has put the board back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Where the journal lives, under the board directory.
constexpr const char* JOURNAL_TAIL = "\\MWORK\\BRELMOXA.JNL";

// The byte of the journal that its writer keeps locked while it runs. It lies
// past the journal's content, so that readers are never kept from the bytes
// themselves on a host whose locks are mandatory.
constexpr uint32_t JOURNAL_LOCK_OFFSET = 0x7FFFFFF0u;

enum JournalState {
  JOURNAL_NONE,      // no journal: the board has no unfinished conversion
  JOURNAL_RUNNING,   // a journal that a live process holds: its run is going on
  JOURNAL_LEFT,      // a whole journal nobody holds: a run died and left the board to undo
  JOURNAL_CUT,       // one that never reached the disk whole: the undo removes it once the board is as it says
  JOURNAL_DAMAGED,   // whole, but a checksum fails (or longer than any run writes): kept, refused
  JOURNAL_FOREIGN,   // another layout version or kind: kept, refused
  JOURNAL_UNUSABLE,  // not a regular file, or one that cannot be opened or read: refused
  JOURNAL_DONE,      // marked committed: its run completed, and it only waits to be removed
};

// What stands at a board's journal path, read without writing anything.
struct JournalLook {
  JournalState state;
  uint32_t version;     // JOURNAL_FOREIGN: the layout version it names
  int64_t length;       // its length on disk, -1 where none could be told
  bool cut_on_changed_board;  // JOURNAL_DAMAGED: cut short, yet the board is not as its header says
  std::string reason;   // JOURNAL_UNUSABLE: the host path and the host's reason
};

// What board_directory (as typed, with or without a trailing separator) holds.
// Opens nothing for writing and changes nothing.
JournalLook look_at_journal(const char* board_directory);
JournalState journal_state(const char* board_directory);

// The operator's command that puts a board back, for messages.
std::string undo_command(const char* board_directory);

// The one line on standard output that refuses a board whose journal is
// there: "another conversion is running on this board" for a held one, the
// undo command for one the undo takes, and for a journal nobody can undo what
// it is (then a line on standard error says what that means).
void print_journal_refusal(const JournalLook& look, const char* typed_directory);

// That line for a journal the undo cannot take (damaged, another layout,
// unusable), without a line break; empty for the other states.
std::string journal_problem(const JournalLook& look);

// What a journal protects: a conversion appends users and rewrites both
// indexes; an index rebuild rewrites the indexes alone.
enum JournalKind : uint32_t {
  JOURNAL_CONVERSION = 1,
  JOURNAL_REINDEX = 2,
  // Where removing a file is not one step (Windows), the commit first marks
  // the journal's header so, synced: from there the run is done, and a
  // journal left marked is removed by whoever finds it.
  JOURNAL_COMMITTED = 3,
};

// Before anything is opened for writing: a board whose journal is there ends
// the program with status 1 and one line on standard output, "another
// conversion is running on this board" for a held journal, or the undo command
// for a left one.
void refuse_unfinished_run(const char* typed_directory);

// At the start of every program that writes the board: a closed output pipe
// then never ends a run (its output is lost, the run goes on), and a file size
// limit is a write error like a full disk.
void ignore_output_signals();

// Before open_board_files, with board.directory set: notes which of the files
// a run may create exist, so that putting the board back removes exactly the
// ones the run created. typed_directory is the board as the operator typed it,
// for the undo command in messages.
void journal_note_board(const char* typed_directory);

// After every refusal and before the first change: writes the journal (with
// the run_users user records the run will append, given by next, and source,
// the Spitfire file as the run opened it at source_path, or null), syncs it and
// MWORK, and takes its lock. From here on every fatal message, and SIGINT,
// SIGTERM and SIGHUP at the next safe point, put the board back before the
// program ends.
// Gives the run's next user record, as the run will append it, into user
// (USER_RECORD_SIZE bytes); false when it cannot.
typedef bool (*NextRunUser)(uint8_t* user);

void journal_begin(JournalKind kind, FILE* source, const char* source_path, uint32_t run_users, NextRunUser next);

// Before the run appends its next user (user, as it will append it): ends the
// run with "Disk read error: SFUSERS.DAT" where it is not the one the journal
// holds, since the Spitfire file changed after the journal was written.
void journal_expect_run_user(const uint8_t* user);

// What a failing call or a stop signal throws once the journal is in force,
// to unwind to the program's entry: the board is put back there, after every
// wait and lock of the call has gone. Nothing between catches it.
struct JournalUnwind {};

// Between transfers: a stop signal that has come unwinds the run.
void journal_safe_point();

// At the program's entry, on JournalUnwind: tells what stopped the run, puts
// the board back (or says what is left and names the undo) and ends the
// program: with status 1 after a fatal message, by the signal after a stop.
// A caller's own error hook gets the message last.
[[noreturn]] void journal_unwound();

// The end of a run that changed the board: syncs and closes every file it
// changed (any failure is that file's "Disk write error: NAME"), flushes
// standard output, removes the journal and syncs MWORK. Only after this may the
// program exit 0.
void journal_commit();

// True between journal_begin and the commit (or the board put back).
bool journal_active();
