/*
 * Decides in one pass over the source file which live users are to be converted, before the run
 * starts. Each live record is mapped to a board user record and weighed against the board, and the
 * outcome gathers in one FileOnBoard. Its counts feed the limit check after each user, and its
 * lists feed the refusal or the lines on standard error. The list of positions goes into the
 * shared conversion state at the very end, so a refused pass hands nothing on.
 */
#include "converter/users_to_convert.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/output.h"
#include "boardlib/standard_error.h"
#include "common/text.h"
#include "converter/manifest.h"
#include "converter/run_state.h"
#include "converter/source_file.h"
#include "rules/converted_before.h"
#include "rules/plan.h"
#include "rules/user_mapping.h"

namespace {

// Record positions are 32-bit in the run's design: a longer file cannot be a
// user file the run can walk.
constexpr int64_t MAX_SOURCE_RECORDS = INT32_MAX;

constexpr size_t LISTED_NAMESAKES = 3;

// A board user a live user's name key leads to, read under its lock.
const uint8_t* read_board_user(int32_t user) {
  read_user(static_cast<int16_t>(user));
  return board.user_record;
}

// The new users who share a name with another person on the board, as one
// line of standard error lists them.
struct Namesakes {
  std::vector<std::string> listed;
  int64_t count = 0;
};

// Counts every namesake but keeps text only for the first LISTED_NAMESAKES, so the line stays
// short however many there are. With five namesakes, three are listed and count ends at 5.
void note_namesake(Namesakes& namesakes, const UserOnBoard& namesake, const uint8_t* user) {
  if (namesakes.count++ >= static_cast<int64_t>(LISTED_NAMESAKES)) return;
  // Positions count from 0 while the message numbers records from 1, so position 0 is shown as
  // record 1.
  namesakes.listed.push_back("Spitfire record " + std::to_string(namesake.position + 1) + " \"" +
                             shown_name(user_name_text(user), stderr) + "\" (user " + std::to_string(namesake.user) +
                             ")");
}

std::string listed_namesakes(const Namesakes& namesakes) {
  std::string text;
  int64_t more = namesakes.count - static_cast<int64_t>(namesakes.listed.size());
  for (size_t i = 0; i < namesakes.listed.size(); ++i) {
    // The last name gets " and " only when no "more" part follows. Two names give "A and B", three
    // give "A, B and C", and five give "A, B, C and 2 more".
    if (i > 0) text += i + 1 == namesakes.listed.size() && more == 0 ? " and " : ", ";
    text += namesakes.listed[i];
  }
  if (more > 0) text += " and " + std::to_string(more) + " more";
  return text;
}

// Under --new-only, before the run: the users it leaves as they are.
std::string users_left(const FileOnBoard& file) {
  int64_t there = static_cast<int64_t>(file.on_board.size());
  std::string where = there == 0 ? "" : " (" + board_numbers(users_on_board(file)) + ")";
  // Must come before the test of new_users, which is also 0 when the file has no live user.
  if (file.live == 0) return "SFUSERS.DAT has no live user; nothing was changed";
  if (file.new_users == 0)
    return (there == 1 ? std::string("the one user") : "each of the " + counted_words(there, "user", "users")) +
           " of SFUSERS.DAT is on the board already" + where + "; nothing was changed";
  std::string fresh = "; " + std::to_string(file.new_users) + (file.new_users == 1 ? " is" : " are") + " new";
  if (there == 0) return "no user of SFUSERS.DAT is on the board already" + fresh;
  return std::to_string(there) + " of the " + counted_words(file.live, "user", "users") + " of SFUSERS.DAT" +
         (there == 1 ? " is" : " are") + " on the board already" + where +
         (there == 1 ? " and is left as he is" : " and are left as they are") + fresh;
}

void tell_namesakes(const Namesakes& namesakes) {
  if (namesakes.count == 0) return;
  bool one = namesakes.count == 1;
  print_error_line("%s to convert %s the name of a board user who is another person by alias, street address, city "
                   "and phone number, and %s: %s",
                   counted_words(namesakes.count, "user", "users").c_str(), one ? "has" : "have",
                   one ? "is converted as a user of his own" : "are converted as users of their own",
                   listed_namesakes(namesakes).c_str());
}

}  // namespace

void choose_users_to_convert(int64_t records, const char* spitfire_dir, const char* board_dir) {
  if (records > MAX_SOURCE_RECORDS)
    report_fatal_with_detail(TOO_MANY_USERS,
                             "SFUSERS.DAT holds " + std::to_string(records) + " records, more than the " +
                                 std::to_string(MAX_SOURCE_RECORDS) + " a conversion can read");
  FileOnBoard file;
  if (!conversion.again && board.users > 0 && board.user_index != nullptr)
    weigh_against_board(file, board.user_index, board.users);
  Namesakes namesakes;
  UserRecord user;
  PlanCounts counts{};
  counts.users = board.users;
  counts.records = records;
  for (int64_t i = 0; i < records; ++i) {
    read_source_record(i);
    if (!live_source_record()) continue;
    map_user_record(conversion.source_record, user);
    // The sizes before weighing show afterwards whether this user was added to either list; if one
    // grew, its back() is this user's entry.
    size_t on_board = file.on_board.size(), sharing = file.namesakes.size();
    weigh_live_user(file, i, user, read_board_user);
    counts.users_to_add = file.new_users;
    // Checked after each user with the running total, so the pass ends at the first user too many.
    refuse_if(REFUSAL_TOO_MANY_USERS, counts);
    if (!conversion.new_only) continue;
    if (file.on_board.size() > on_board)
      note_user_on_board(i, file.on_board.back().user, kept_board_record(file, file.on_board.back().user));
    if (file.namesakes.size() > sharing) note_namesake(namesakes, file.namesakes.back(), user);
  }
  // Tested only after the whole file is read, because the message needs the full counts and not
  // just the first match.
  if (!conversion.new_only && !file.on_board.empty())
    report_fatal_with_detail(ALREADY_CONVERTED, "SFUSERS.DAT has been converted onto this board before: " +
                                                    already_converted_reason(file, spitfire_dir, board_dir));
  if (conversion.new_only) {
    print_error_line("%s", users_left(file).c_str());
    tell_namesakes(namesakes);
  }
  forget_board_records(file);
  // Comes last because it empties the list inside file, which the messages above still read from.
  conversion.to_convert = std::move(file.to_convert);
}

int nothing_to_convert(const char* board_dir) {
  write_report_before_commit();
  printf("Nothing to convert: %s holds every user of SFUSERS.DAT already\n", board_dir);
  fflush(stdout);
  return 0;
}
