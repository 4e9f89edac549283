// The lines of a report the programs print, and the small board the report
// tests of boardcheck share.
#pragma once

#include <string>
#include <vector>

#include "tests/support/board_builder.h"
#include "tests/support/scratch.h"

// Every line of output, without its line break; a last line without one too.
std::vector<std::string> lines_of(const std::string& output);

bool has_line(const ProgramResult& r, const std::string& line);
std::string last_line(const ProgramResult& r);

// The lines that begin "Warning: ".
std::vector<std::string> warnings_of(const ProgramResult& r);

// Three users (Ann Archer, Bob Baker alias "bobby", Cy Cole), two conferences,
// one file area.
BoardSetup three_users();
