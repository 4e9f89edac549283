// The rollback journal that makes a change to the board all or nothing.
//
// Before the first change, the run writes MWORK\BRELMOXA.JNL holding what it
// needs to put the board back (which of the files it may change existed, their
// lengths and last-write times, the whole content of both name indexes, the
// parts of records past the last whole user, the user records it appends),
// syncs it and the directory, and keeps an exclusive lock on it while it
// runs. Removing the journal is the commit. A run that fails puts the board
// back before it exits; one that dies leaves the journal, which every later
// run and the board check refuse until `brelmoxa --undo` has recovered the
// board.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rules/journal_layout.h"
#include "rules/journal_state.h"

// How a program that changes the board ends, for a script to tell apart.
enum ExitStatus {
  EXIT_DONE = 0,              // converted (or undone, rebuilt): the work asked for is done
  EXIT_UNCHANGED = 1,         // refused or failed, and the board is as it was before the run
  EXIT_RUN_COMPLETED = 2,     // failed after its first change, and putting back would have lost
                              // another program's user: the board holds the whole run
  EXIT_JOURNAL_STAYS = 3,     // the board could not be recovered: the journal stays, run the undo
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

// What a run writes beside the board (the report file of its users): written
// at the commit, before the journal goes, any failure there fatal so that the
// run is put back; removed where the run is put back, so that no file outside
// the board tells of users the board does not have. Set after
// journal_note_board, which forgets any earlier run's; a run that keeps
// nothing beside the board sets none.
struct BesideTheBoard {
  void (*write_before_commit)();
  void (*remove_on_put_back)();
};
void journal_keep_beside_board(BesideTheBoard files);

// Gives the run's next user record, as the run will append it, into user
// (USER_RECORD_SIZE bytes); false when it cannot.
typedef bool (*NextRunUser)(void* context, uint8_t* user);

// After every refusal and before the first change: writes the journal (with
// the run_users user records the run will append, given by next, and source,
// the Spitfire file as the run opened it at source_path, or null), syncs it and
// MWORK, and takes its lock. From here on every fatal message, and SIGINT,
// SIGTERM and SIGHUP at the next safe point, put the board back before the
// program ends.
void journal_begin(JournalKind kind, FILE* source, const char* source_path, uint32_t run_users, NextRunUser next,
                   void* context);

// The run's user k (from 0) as its journal holds him, into user
// (USER_RECORD_SIZE bytes): the run appends exactly the users its journal
// holds, read back a block at a time, so that the Spitfire file is read for
// them once, and a change to it after the journal is written changes nothing.
// Ends the run with "Disk read error: BRELMOXA.JNL" where the journal cannot
// be read back.
void journal_run_user(uint32_t k, uint8_t* user);

// What a failing call or a stop signal throws once the journal is in force,
// to unwind to the program's entry: the board is put back there, after every
// wait and lock of the call has gone. Nothing between catches it.
struct JournalUnwind {};

// Between transfers: a stop signal that has come unwinds the run.
void journal_safe_point();

// At the program's entry, on JournalUnwind: tells what stopped the run, puts
// the board back (or completes the run, or says what is left and names the
// undo) and ends the program with its ExitStatus after a fatal message; after
// a stop signal by that signal where the board is as before, else with the
// status. A caller's own error hook gets the message last.
[[noreturn]] void journal_unwound();

// The status the last put-back would end the program with (EXIT_DONE while
// none has been made): for a caller whose own error hook ends the program.
int journal_put_back_status();

// The end of a run that changed the board: syncs every file it changed (any
// failure is that file's "Disk write error: NAME"), flushes standard output,
// removes the journal and syncs MWORK, and only then lets go of USERS.DAT and
// USERS.SUP, whose hold on the place past the last record keeps every
// careful program's append waiting until the journal is gone. Only after
// this may the program exit 0.
void journal_commit();

// The commit: removes the journal at path that stream holds (see
// host_remove_open: no other program ever finds it unheld), then syncs the
// directory dir. The stream is closed either way. False when the journal
// could not be removed.
bool remove_journal(FILE* stream, const char* path, const char* dir);
