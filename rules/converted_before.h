// A Spitfire file converted onto this board before, in whole or in part: a
// second conversion would put its users on the board twice, and the board
// would then find some of them by name in their new, empty copy. The run
// refuses such a file unless the operator asks for it with --again, or for
// its new users alone with --new-only.
//
// A live user of the file is on the board when a board user is his person
// (same_person: a conversion leaves his name and what he gave at his
// registration, whatever the board's use changed since). Each board user is
// the person of one live user at most, the first in the file's order, as a
// conversion appended them: a name twice in the file is two users. One
// such user is evidence enough: a namesake brings his own alias, address and
// phone and is no evidence at all, and a refusal names both ways on, while a
// conversion taken for new would put everyone on the board twice. Neither
// the board numbers' order, nor users deleted from the file since, nor
// callers registered on the board in between change what a user is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr char ALREADY_CONVERTED[] = "Already converted: SFUSERS.DAT";

// A live user of the file and a board user: the one he is, or (a namesake)
// one who has his name and is not he.
struct UserOnBoard {
  int64_t position;  // his Spitfire record, from 0
  int32_t user;      // the board user
};

// A board user's record (USER_RECORD_SIZE bytes), read when a live user's
// name key leads to him: the run reads it under its lock, the preview from
// its copy of USERS.DAT. The bytes need only last until the next read.
typedef std::function<const uint8_t*(int32_t user)> BoardUserReader;

// The file's live users weighed against the board, one by one in the file's
// order. Only the board users that the user index holds under a live user's
// name key are read: a board of thousands is read no further than the names
// the file holds.
struct FileOnBoard {
  // The user index's entries, as key << 32 | user, sorted; empty when the
  // board is not weighed (every live user is then new).
  std::vector<uint64_t> index;
  std::vector<int32_t> read_at;  // per board user from 1: his record's place in records, -1 unread
  std::vector<uint8_t> records;  // the board users read so far
  std::vector<bool> taken;       // per board user from 1: the person of a live user already
  int64_t keep_at_most = INT64_MAX;  // new users whose positions are kept in to_convert

  int64_t live = 0;       // live users weighed
  int64_t new_users = 0;  // of them, with no board user who is he
  std::vector<int64_t> to_convert;     // the new users' positions, in the file's order
  std::vector<UserOnBoard> on_board;   // the live users a board user is, in the file's order
  std::vector<UserOnBoard> namesakes;  // new users with a board user of their name (the first of them)
};

// Before the first live user: the board's users and its user index as
// loaded, one entry per user (entries naming no user are passed over).
void weigh_against_board(FileOnBoard& file, const uint8_t* user_index, size_t users);

// The next live user of the file, at position, as the run would write him
// (user, USER_RECORD_SIZE bytes).
void weigh_live_user(FileOnBoard& file, int64_t position, const uint8_t* user, const BoardUserReader& reader);

// The record of a board user read while weighing (one of on_board or
// namesakes), until forget_board_records.
const uint8_t* kept_board_record(const FileOnBoard& file, int32_t user);

// After the last live user: gives back what was kept of the board's records.
void forget_board_records(FileOnBoard& file);

// The board users the file's users are, in the file's order.
std::vector<int32_t> users_on_board(const FileOnBoard& file);

// Board numbers as ranges, in ascending order: "user 4", "users 4 and 5",
// "users 4 to 7", "users 4 to 7, 9 and 12 to 15", past the first few ranges
// "users 4 to 7, 9, 12 to 15 and 6 more".
std::string board_numbers(std::vector<int32_t> users);

// Why a file is taken for converted (at least one live user on the board):
// how many are on the board already and as which users, how many are new, and
// the commands that go on with it (spitfire_dir and board_dir as the operator
// typed them). The run says it on standard error beside its refusal, the
// preview in its warning.
std::string already_converted_reason(const FileOnBoard& file, const char* spitfire_dir, const char* board_dir);
