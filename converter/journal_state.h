// What a board's journal says to a program that only looks: whether a
// conversion is running on the board now, or one died and left it to undo.
#pragma once

#include <cstdint>
#include <string>

// Where the journal lives, under the board directory.
constexpr const char* JOURNAL_TAIL = "\\MWORK\\BRELMOXA.JNL";

// The byte of the journal that its writer keeps locked while it runs. It lies
// past the journal's content, so that readers are never kept from the bytes
// themselves on a host whose locks are mandatory.
constexpr uint32_t JOURNAL_LOCK_OFFSET = 0x7FFFFFF0u;

// The journal of the board in board.directory.
std::string board_journal_path();

enum JournalState {
  JOURNAL_NONE,      // no journal: the board has no unfinished conversion
  JOURNAL_RUNNING,   // a journal that a live process holds: its run is going on
  JOURNAL_LEFT,      // a journal nobody holds: a run died and left the board to undo
};

// What board_directory (as typed, with or without a trailing separator) holds.
// Opens nothing for writing and changes nothing. A journal that cannot be
// looked at for any other reason than its writer's hold counts as none.
JournalState journal_state(const char* board_directory);

// The operator's command that puts a board back, for messages.
std::string undo_command(const char* board_directory);

// The one line on standard output that refuses a board whose journal is
// there: "another conversion is running on this board" for a held one, the
// undo command for a left one.
void print_journal_refusal(JournalState state, const char* typed_directory);

// A program that would write the board stops here: the refusal's line,
// standard output flushed, status 1.
[[noreturn]] void exit_refusing_board(JournalState state, const char* typed_directory);

// What a journal protects: a conversion appends users and rewrites both
// indexes; an index rebuild rewrites the indexes alone.
enum JournalKind : uint32_t {
  JOURNAL_CONVERSION = 1,
  JOURNAL_REINDEX = 2,
};
