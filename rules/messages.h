// The messages that end a run through the error hook. A failure of one file
// is told in its row's words (boardlib/file_table.h: "Disk write error:
// USERS.IDX"), a refusal in its own (the plan's list of refusals,
// rules/plan.h); the few other messages are here. Tools that must tell
// the program's own messages from any other text (the fuzz targets, the
// tests) ask here, of all of them.
#pragma once

#include <string>
#include <vector>

constexpr char PARTIAL_RECORD[] = "Partial record at the end: USERS.DAT";
constexpr char USERS_ADDED[] = "Users added by another program: USERS.DAT";
// The alias index's growth failure is spelled with a capital E, unlike every
// other message: it is the board's own text, kept byte for byte for whoever
// matches the program's output.
constexpr char ALIAS_INDEX_NO_MEMORY[] = "Not Enough memory!";

// Every such message, whole.
const std::vector<std::string>& program_messages();

bool is_program_message(const std::string& text);
