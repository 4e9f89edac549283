// A board a conversion has made, laid out again and again so that each test
// can damage its indexes and rebuild them with the real program.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/conversion_fixture.h"

// Files below the board directory by relative name, as read_tree gives them.
typedef std::map<std::string, Bytes> BoardTree;

// Three users on the board before, six converted onto it: nine in all, no
// two of them sharing a name or an alias; two conferences, one file area.
ConversionFixture nine_users();

// The board after build/brelmoxa has converted fixture.source onto fixture.board.
BoardTree converted_board(const ConversionFixture& fixture);

// Rewrites the index file name of tree with change made to its whole entries.
void with_entries(BoardTree& tree, const char* name, const std::function<void(std::vector<IndexPair>&)>& change);

// Writes every file of tree below dir, the folders they need included.
void lay_out_tree(const BoardTree& tree, const std::string& dir);

// build/brelmoxa --reindex dir.
ProgramResult run_reindex_program(const std::string& dir);

// The files a rebuild must leave exactly as they were (bytes and write time).
extern const std::vector<std::string> FILES_NOT_REINDEXED;

// The state of each of those files below dir.
std::map<std::string, FileState> states_of(const std::string& dir, const std::vector<std::string>& names);
