// A Spitfire file that is on the board already, in whole or in part, as the
// preview foresees it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boardcheck/board_image.h"
#include "boardcheck/files.h"
#include "boardcheck/lookups.h"

// The conversion's refusal of a file already converted onto the board, in
// its words ("(\"Already converted: SFUSERS.DAT\"): each of its ..."), or
// empty when the run would go ahead. Reads the Spitfire file through once,
// keeping the names only of a file the board has room for.
std::string already_converted_refusal(const BoardImage& b, RecordReader& source, const char* spitfire_dir,
                                      const char* board_dir);

// The board after a conversion that goes ahead: users 1 to old_users were
// there, each later one comes from source_record[r - old_users - 1]; tables
// are the indexes as the conversion saves them. The one warning (without its
// "Warning: ") for the users to convert whose name (or alias, while the
// board keeps aliases) a user already there holds, and the names whose lookup
// would then reach the new copy; empty when no user to convert shares one.
std::string names_shared_with_board(const BoardUsers& after, int64_t old_users,
                                    const std::vector<int64_t>& source_record, const LookupTables& tables);
