// A refusal: a board a program will not change, judged on counts alone
// before anything is written. Each is one row: the condition, the message
// the run ends with, the line the run tells on standard error beside it, and
// the words the preview foresees it with, all formed from the same counts.
// The rows here are those of the board's open (open_board_files); the
// conversion plan (rules/plan.h) lists them with its own in one list,
// the one the run and the preview both take their refusals from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The messages of more than one refusal, also quoted by the board check.
constexpr char TOO_MANY_USERS[] = "Too many users: USERS.DAT";
constexpr char TOO_MANY_AREAS[] = "Too many conferences and file areas: USERS.SUP";

// A supplement record fits the 16-bit size of its transfers; a larger one is
// "Too many conferences and file areas: USERS.SUP".
bool supplement_fits(size_t sup_size);

// A board whose index file holds fewer entries than USERS.DAT has records
// cannot be opened: the data set loads one entry per user.
bool index_loadable(int64_t entries, int64_t users);

// What the refusals are judged on: the board as a conversion finds it, and
// the Spitfire file. Where the run judges a refusal, it has filled in what
// that refusal looks at; the rest may be 0.
struct RefusalCounts {
  int64_t users;             // whole records of USERS.DAT
  int64_t users_to_add;      // the Spitfire users the run appends
  bool aliases;              // the board keeps ALIAS.IDX
  size_t sup_size;           // bytes of one USERS.SUP record
  int64_t sup_length;        // bytes of USERS.SUP
  int64_t users_idx_length;  // bytes of USERS.IDX
  int64_t alias_idx_length;  // bytes of ALIAS.IDX
  int64_t conferences;       // whole records of MCONF.DAT
  int64_t file_areas;        // whole records of FAREA.DAT
  int64_t records;           // whole records of SFUSERS.DAT
  bool room_known;           // the host told the bytes free on the disk of MWORK...
  int64_t free_bytes;        // ...and these are they
};

// What the run's line names beside the counts.
struct RefusalPlace {
  std::string path;       // the host path of the file refused, where the line names it
  bool missing = false;   // that file is not there
  std::string mend;       // the running program's words for the step that mends it ("" for none)
  std::string board_dir;  // the board's directory as the operator typed it
};

struct Refusal {
  const char* message;
  bool (*refuses)(const RefusalCounts& counts);
  std::string (*told)(const RefusalCounts& counts, const RefusalPlace& place);  // on standard error
  std::string (*foreseen)(const RefusalCounts& counts);  // the preview's, after the quoted message
};

// The board's open, in the order it judges them.
extern const Refusal REFUSAL_TOO_MANY_AREAS;   // USERS.SUP's records past 16 bits
extern const Refusal REFUSAL_BOARD_FULL;       // USERS.DAT past the users a board can number
extern const Refusal REFUSAL_USERS_IDX_SHORT;  // fewer entries than users, or none there
extern const Refusal REFUSAL_ALIAS_IDX_SHORT;  // the same of ALIAS.IDX, where the board keeps it

// Ends the run with the refusal's message through the error hook, and its
// line as the message's detail.
[[noreturn]] void report_refusal(const Refusal& refusal, const RefusalCounts& counts,
                                 const RefusalPlace& place = RefusalPlace());

// report_refusal where the refusal's condition holds on counts.
void refuse_if(const Refusal& refusal, const RefusalCounts& counts, const RefusalPlace& place = RefusalPlace());
