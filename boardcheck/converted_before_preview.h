// A Spitfire file that is on the board already, in whole or in part, as the
// preview foresees it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boardcheck/board_image.h"
#include "boardcheck/findings.h"
#include "boardcheck/lookups.h"
#include "boardcheck/record_reader.h"
#include "rules/converted_before.h"

// Reads the Spitfire file through once and weighs its live users against the
// board as the run does (FileOnBoard): on a board the run weighs (weigh, and
// one whose users and user index it can load), every live user a board user
// is; otherwise every one is new. The new users' positions are kept only
// while the board has room for them. false when the file cannot be read.
bool weigh_spitfire_file(const BoardImage& b, RecordReader& source, bool weigh, FileOnBoard* file);

// The plain conversion's refusal of a file already converted onto the board,
// in its words ("(\"Already converted: SFUSERS.DAT\"): 17 of its ..."), or
// empty when no live user of the file is on the board.
std::string already_converted_refusal(const FileOnBoard& file, const char* spitfire_dir, const char* board_dir);

// The board after a conversion that goes ahead: users 1 to old_users were
// there, the later ones converted; tables are the indexes as the conversion
// saves them. The one warning for the users to convert whose name (or alias,
// while the board keeps aliases) a user already there holds, and the names
// whose lookup would then reach the new copy, in *shared
// (NAMES_SHARED_WITH_BOARD, or NAMES_REACHING_NEW_COPIES where a lookup
// would); false when no user to convert shares one.
bool names_shared_with_board(const BoardUsers& after, int64_t old_users, const IndexTables& tables, Finding* shared);
