// Every kind of problem boardcheck names, one row each: what it is, its line
// for one instance and for many, how the report marks it, and what mends it.
// The check and the preview find problems as records (Finding) and keep them
// so until they are printed; every line about a problem is made here, from
// its row, and every decision about it (what --quiet keeps, what --max-lines
// cuts short, whether the summary names a mend) is made from its row, never
// from its text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boardcheck/board_image.h"
#include "boardcheck/report.h"

enum ProblemId {
  // USERS.DAT and USERS.SUP
  USERS_DAT_PART_RECORD,
  USERS_DAT_TOO_MANY_USERS,
  USERS_SUP_RECORDS_TOO_LONG,
  USERS_SUP_NOT_EMPTY,
  USERS_SUP_WRONG_LENGTH,
  // a name index in use: USERS.IDX, or ALIAS.IDX for a finding of the alias
  INDEX_PART_ENTRY,
  INDEX_EXTRA_ENTRIES,
  INDEX_CUT_SHORT,
  INDEX_OUT_OF_ORDER,
  INDEX_RECORD_PAST_USERS,
  INDEX_WRONG_KEY,
  INDEX_USER_MISSING,
  INDEX_USER_TWICE,
  // ALIAS.IDX while aliases are disabled
  UNUSED_ALIAS_INDEX_MISSING,
  UNUSED_ALIAS_INDEX_STALE,
  // the users and their lookups
  USERS_REPEATED,
  NO_USER_LOOKED_UP,
  USER_NOT_FOUND,
  NAME_LEADS_PAST_FIRST_USER,
  SHARED_NAME,
  SHARED_NAME_NOT_LOOKED_UP,
  // the journal
  JOURNAL_KEPT,
  UNFINISHED_CONVERSION,
  // what the preview foresees of the records and of the board after them
  RECORD_DAMAGED,
  RECORD_ON_BOARD,
  RECORD_NAMESAKE,
  RECORD_NAME_TWICE,
  NEW_USER_NOT_FOUND_AFTER,
  OLD_USER_LOST_AFTER,
  NAMES_SHARED_WITH_BOARD,
  NAMES_REACHING_NEW_COPIES,
  PROBLEM_KINDS
};

// How a line marks its kind: its prefix, and whether --quiet keeps it.
enum Severity {
  SEVERITY_PROBLEM,      // "Problem: ", counted by the summary
  SEVERITY_SHARED_NAME,  // "Shared name: ", counted by the summary, no fault
  SEVERITY_NOTE,         // "Note: "
  SEVERITY_WARNING,      // "Warning: ", counted by the preview's summary
  SEVERITY_JOURNAL,      // "Journal: "
  SEVERITY_UNFINISHED,   // "Unfinished: "
};

// What mends a kind of problem.
enum Remedy {
  REMEDY_REINDEX,  // the index rebuild, brelmoxa --reindex
  REMEDY_UNDO,     // brelmoxa --undo
  REMEDY_BACKUP,   // the board's backup: no program of ours can tell what the records were
  REMEDY_NONE,     // nothing: no fault, or one for the operator to judge (a name to change, a board to keep)
};

// A line's template: "{name}" stands for a value of the finding, of its
// kind's count or of the board (problem_text.cpp says which).
struct ProblemRow {
  ProblemId id;
  Severity severity;
  Remedy remedy;
  ListedKind listed;  // the kind --max-lines counts its lines as, or EVERY_LINE_LISTED
  const char* one;    // the line of one instance
  const char* many;   // the line of a kind found more often; nullptr: every instance is a line of its own
  const char* item;   // each of the first LISTED_ITEMS instances as the line of many lists them; nullptr: none listed
};

const ProblemRow& problem_row(ProblemId id);

// "Problem: " for SEVERITY_PROBLEM.
const char* severity_prefix(Severity severity);
bool severity_kept_by_quiet(Severity severity);

// A text of a user's: his name, or his alias; where it was looked up, the
// user the lookup reached, and the first user already on the board who
// holds it.
struct UserText {
  int64_t user = 0;
  bool alias = false;
  int64_t reached = 0;
  int64_t first = 0;
};

struct ProblemGroup;

// One instance of a kind of problem: the users, entries, keys and counts it
// names (which of them a kind uses is in its row's templates).
struct Finding {
  ProblemId id;
  bool alias = false;       // of ALIAS.IDX, or of a user's alias; otherwise of USERS.IDX, or of a name
  int64_t entry = 0;        // an index entry, from 1
  int64_t record = 0;       // the record number an index entry holds; the Spitfire record first of a name
  int64_t user = 0;         // the user it is about, from 1
  int64_t other = 0;        // another user it names: the one a lookup reaches, the first of a run repeated,
                            // a namesake
  int64_t count = 0;        // a count or a length: bytes, entries, the entries holding a user, the users of a run,
                            // the users to convert who share a name with the board
  int64_t other_count = 0;  // a second count: the names whose lookup would reach a new copy
  uint32_t key = 0;         // the key an entry holds
  uint32_t other_key = 0;   // the key of the entry before it, or the key the user's own text has
  std::vector<int64_t> numbers = {};     // the users who share a name; the fields of a record cut (their offsets)
  std::vector<UserText> texts = {};      // the texts shared, the holders of a name, the names reaching new copies
  std::string detail = {};               // why a lookup fails, in the lookup's words; the journal's fault, in its own
  std::shared_ptr<const ProblemGroup> first_fault = nullptr;  // of an index that is not in use
};

// A kind of problem as the report gives it: how often it was found, and its
// first instances, the first of them in full.
struct ProblemGroup {
  std::vector<Finding> shown;  // at most LISTED_ITEMS
  int64_t count = 0;
};

// What the advice lines may send the operator to for what the index rebuild
// mends: the rebuild itself; while a killed run's journal stands on the board
// (the rebuild refuses such a board), the undo first; or, beside a journal no
// undo can take, nothing.
enum IndexMend { MEND_BY_REINDEX, MEND_AFTER_UNDO, MEND_NONE };

// What the lines are told against: the board, and whose users they name.
struct ReportContext {
  const BoardImage* board = nullptr;
  const BoardUsers* users = nullptr;  // the board's, or the board's after a conversion
  // After a conversion, users past old_users come from Spitfire records: user
  // r from record source_record[r - old_users - 1].
  int64_t old_users = 0;
  const std::vector<int64_t>* source_record = nullptr;
  const char* typed_dir = "";         // the board as the operator typed it
  IndexMend mend = MEND_NONE;
};

// The context of the board b itself.
ReportContext board_context(const BoardImage& b, const char* typed_dir, IndexMend mend);

// The line of a group without its prefix, and with it.
std::string problem_text(const ProblemGroup& group, const ReportContext& context);
std::string problem_line(const ProblemGroup& group, const ReportContext& context);

// The operator's command that rebuilds the name indexes, for messages.
std::string reindex_command(const char* typed_dir);

// "brelmoxa --undo DIR comes first; check again after it": what a problem of
// a board with an unfinished conversion is told instead of its mend.
std::string undo_comes_first(const char* typed_dir);
