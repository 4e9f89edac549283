// What a board's journal says to a program that only looks: whether a
// conversion is running on the board now, one died and left it to undo, or a
// journal stands there that nobody can undo. Every program (the run, the
// rebuild, the undo, the check and the preview) asks here, so each state has
// one answer everywhere.
#pragma once

#include <cstdint>
#include <string>

// The byte of the journal that its writer keeps locked while it runs. It lies
// past the journal's content, so that readers are never kept from the bytes
// themselves on a host whose locks are mandatory.
constexpr uint32_t JOURNAL_LOCK_OFFSET = 0x7FFFFFF0u;

// The byte after it, where the writer also marks which process it is
// (platform.h, host_mark_holder), so that a run refused meanwhile can name it.
constexpr uint32_t JOURNAL_HOLDER_OFFSET = JOURNAL_LOCK_OFFSET + 1;

enum JournalState {
  JOURNAL_NONE,         // no journal: the board has no unfinished conversion
  JOURNAL_RUNNING,      // a journal that a live process holds: its run is going on
  JOURNAL_LEFT,         // a whole journal nobody holds: a run died and left the board to undo
  JOURNAL_NEVER_WHOLE,  // one that never reached the disk whole, so its run changed nothing:
                        // the undo removes it, whatever other programs did to the board since
  JOURNAL_DAMAGED,      // its content fails while the board holds users of its run: kept, refused
  JOURNAL_FOREIGN,      // another layout version or kind: kept, refused
  JOURNAL_UNUSABLE,     // not a regular file, or one that cannot be opened or read: refused
  JOURNAL_DONE,         // marked committed, and the board bears that out: removed by whoever finds it
};

// Why a journal is damaged.
enum JournalDamage {
  DAMAGE_NONE,
  DAMAGE_CHECKSUM,           // a checksum fails, or its fields are not ones a run writes
  DAMAGE_CUT_SHORT,          // shorter than its header says, on a board that holds users of its run
  DAMAGE_TOO_LONG,           // longer than any run writes (refused unread)
  DAMAGE_COMMIT_UNCONFIRMED, // marked committed, but the board does not hold the run it names
};

// What stands at a board's journal path, read without writing anything.
struct JournalLook {
  JournalState state;
  uint32_t version;     // JOURNAL_FOREIGN: the layout version it names
  int64_t length;       // its length on disk, -1 where none could be told
  JournalDamage damage; // JOURNAL_DAMAGED: why
  std::string reason;   // JOURNAL_UNUSABLE: the host path and the host's reason
  long holder = 0;      // JOURNAL_RUNNING: the process id of the run, 0 where the host cannot tell
};

JournalLook journal_look(JournalState state);

// What board_directory (as typed, with or without a trailing separator) holds.
// Opens nothing for writing and changes nothing.
JournalLook look_at_journal(const char* board_directory);

// The operator's command that puts a board back, for messages.
std::string undo_command(const char* board_directory);

// The journal of the board in board.directory.
std::string board_journal_path();

// The one line on standard output that refuses a board whose journal is
// there: "another conversion is running on this board" for a held one, the
// undo command for one the undo takes, and for a journal nobody can undo what
// it is; then a line on standard error says what that means and what to do.
void print_journal_refusal(const JournalLook& look, const char* typed_directory);

// The line on standard error for a journal a live run holds: whose run it
// is, and that it ends by itself.
void explain_conversion_running(const JournalLook& look, const char* typed_directory);

// That line for a journal the undo cannot take (damaged, another layout,
// unusable), without a line break; empty for the other states.
std::string journal_problem(const JournalLook& look);

// A program that would write the board stops here: the refusal's line (and
// what it means on standard error), standard output flushed, status 1.
[[noreturn]] void exit_refusing_board(const JournalLook& look, const char* typed_directory);
