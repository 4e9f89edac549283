/*
 * Holds the fixed wording and classification of the problem kinds and hands them out by subscript.
 * ROWS is indexed by ProblemId and SEVERITIES by Severity, so the position of a row is what ties
 * it to its kind. The checks below the tables run while the file is compiled and stop the build
 * when a row is missing or when ROWS is out of order. problem_text.cpp fetches a row with
 * problem_row, fills in its template and puts the severity's prefix in front.
 */
#include <cstddef>

#include "boardcheck/problems.h"

namespace {

// A row does not name its severity, so its place in SEVERITIES has to match the enum. The prefix
// ends in a colon and a blank, ready for the text to follow.
struct SeverityRow {
  const char* prefix;
  bool kept_by_quiet;
};

// Must follow the order of enum Severity. SEVERITY_WARNING, for example, has the value 3 and so
// picks the fourth entry, "Warning: ", which --quiet keeps. The check below compares the number of
// entries but not their order, so swapping two of them would still compile and would mark lines
// with the wrong prefix.
const SeverityRow SEVERITIES[] = {
    {"Problem: ", true}, {"Shared name: ", false}, {"Note: ", false},
    {"Warning: ", true}, {"Journal: ", true},      {"Unfinished: ", true},
};

// Short names that keep the rows below narrow. They are constant expressions because the constexpr
// table is built from them.
constexpr Severity PROBLEM = SEVERITY_PROBLEM;
constexpr Severity WARNING = SEVERITY_WARNING;
constexpr ListedKind EVERY = EVERY_LINE_LISTED;

// The names in braces must be spelled exactly as value_of in problem_text.cpp tests them; another
// spelling is printed as it stands, braces included. "{number}" is the count inside one finding,
// while "{N}" and "{count}" tell how many findings the group has. With INDEX_USER_TWICE, one user
// held by 2 entries reads "2 entries hold" that user, but three such users read "more than one
// entry holds each of 3 users", followed by the list. A row with a many template but no item, such
// as INDEX_OUT_OF_ORDER, tells its first instance and the total.
constexpr ProblemRow ROWS[] = {
    {USERS_DAT_PART_RECORD, PROBLEM, REMEDY_BACKUP, EVERY,  //
     "USERS.DAT: {bytes} after its last whole record", nullptr, nullptr},
    {USERS_DAT_TOO_MANY_USERS, PROBLEM, REMEDY_BACKUP, EVERY,
     "USERS.DAT: {users}, more than the {most users} a board can number {too many users}", nullptr, nullptr},
    {USERS_SUP_RECORDS_TOO_LONG, PROBLEM, REMEDY_NONE, EVERY,
     "USERS.SUP: records of {sup size} bytes, more than the {most sup size} a board accepts {too many areas}", nullptr,
     nullptr},
    {USERS_SUP_NOT_EMPTY, PROBLEM, REMEDY_BACKUP, EVERY,  //
     "USERS.SUP: {number} bytes, but its records are empty", nullptr, nullptr},
    {USERS_SUP_WRONG_LENGTH, PROBLEM, REMEDY_BACKUP, EVERY,
     "USERS.SUP: {number} bytes, but {users} x {sup size} bytes make {sup expected}", nullptr, nullptr},

    {INDEX_PART_ENTRY, PROBLEM, REMEDY_REINDEX, EVERY,  //
     "{file}: {bytes} after its last whole entry", nullptr, nullptr},
    {INDEX_EXTRA_ENTRIES, PROBLEM, REMEDY_REINDEX, EVERY,  //
     "{file}: {entries} for {users}", nullptr, nullptr},
    {INDEX_CUT_SHORT, PROBLEM, REMEDY_REINDEX, EVERY,
     "{file}: {entries} for {users}; the board cannot load it {disk read error}", nullptr, nullptr},
    {INDEX_OUT_OF_ORDER, PROBLEM, REMEDY_REINDEX, EVERY,
     "{file}: not in ascending key order: entry {entry} (key {key}) follows entry {previous entry} (key {other key})",
     "{file}: not in ascending key order: entry {entry} (key {key}) follows entry {previous entry} (key {other key}); "
     "{count} entries in all have a smaller key than the one before",
     nullptr},
    {INDEX_RECORD_PAST_USERS, PROBLEM, REMEDY_REINDEX, EVERY,
     "{file}: entry {entry} holds record {record}, but USERS.DAT {users there}",
     "{file}: {N} entries hold records that USERS.DAT does not hold (it {users there})",
     "entry {entry} (record {record})"},
    {INDEX_WRONG_KEY, PROBLEM, REMEDY_REINDEX, EVERY,
     "{file}: entry {entry} holds {user} under key {key}; its {field} has key {other key}",
     "{file}: {N} entries hold a user under another key than its {field}'s",
     "entry {entry} holds {user} under key {key} (its {field} has key {other key})"},
    {INDEX_USER_MISSING, PROBLEM, REMEDY_REINDEX, EVERY,  //
     "{file}: no entry holds {user}", "{file}: no entry holds {N} users", "{user}"},
    {INDEX_USER_TWICE, PROBLEM, REMEDY_REINDEX, EVERY,  //
     "{file}: {number} entries hold {user}", "{file}: more than one entry holds each of {N} users",
     "{user} ({number} entries)"},

    {UNUSED_ALIAS_INDEX_MISSING, SEVERITY_NOTE, REMEDY_REINDEX, EVERY,  //
     "ALIAS.IDX does not exist{advice}", nullptr, nullptr},
    {UNUSED_ALIAS_INDEX_STALE, SEVERITY_NOTE, REMEDY_REINDEX, EVERY,
     "ALIAS.IDX does not hold one entry per user ({first fault}){advice}", nullptr, nullptr},

    {USERS_REPEATED, PROBLEM, REMEDY_BACKUP, EVERY,
     "{repeat} record for record (names, aliases and the converted fields); most likely the same Spitfire file was "
     "converted onto the board a second time",
     "{N} runs of users repeat earlier users record for record (names, aliases and the converted fields); most "
     "likely Spitfire files were converted onto the board a second time",
     "{repeat}"},
    {NO_USER_LOOKED_UP, SEVERITY_NOTE, REMEDY_NONE, EVERY,  //
     "no user was looked up, since the board cannot load its indexes", nullptr, nullptr},
    {USER_NOT_FOUND, PROBLEM, REMEDY_REINDEX, EVERY,  //
     "user {user number} {text} is not found by its {field}: {detail}", "{N} users are not found by their {field}",
     "user {user number} {text} ({detail})"},
    {NAME_LEADS_PAST_FIRST_USER, PROBLEM, REMEDY_REINDEX, EVERY,
     "{the field} {text} leads a lookup to user {other}, not to user {user number}, the first of that name: a "
     "caller would log on to an account that is not his",
     "{N} names lead a lookup to another user than the first of that name; their callers would log on to an "
     "account that is not theirs",
     "{alias mark}{text} to user {other}, not user {user number}"},
    {SHARED_NAME, SEVERITY_SHARED_NAME, REMEDY_NONE, LISTED_SHARED_NAME,
     "{shared texts} {belong} to users {user list}; a lookup finds {lookup finds}", nullptr, nullptr},
    {SHARED_NAME_NOT_LOOKED_UP, SEVERITY_SHARED_NAME, REMEDY_NONE, LISTED_SHARED_NAME,
     "{shared texts} {belong} to users {user list}", nullptr, nullptr},

    {JOURNAL_KEPT, SEVERITY_JOURNAL, REMEDY_NONE, EVERY, "{detail}", nullptr, nullptr},
    {UNFINISHED_CONVERSION, SEVERITY_UNFINISHED, REMEDY_UNDO, EVERY,
     "the board has an unfinished conversion; {undo} puts the board back as it was before it, or completes it "
     "where a user of another program follows the run's users",
     nullptr, nullptr},

    {RECORD_DAMAGED, WARNING, REMEDY_NONE, LISTED_RECORD_WARNING,
     "{spitfire record} is damaged: its {cut fields} would be cut to fit the user record", nullptr, nullptr},
    {RECORD_ON_BOARD, WARNING, REMEDY_NONE, LISTED_RECORD_WARNING,  //
     "{spitfire record} is already on the board as {holders}", nullptr, nullptr},
    {RECORD_NAMESAKE, WARNING, REMEDY_NONE, LISTED_RECORD_WARNING,
     "{spitfire record} has the name of {other user}, another person by alias, street address, city and phone "
     "number; it would be converted as a user of its own",
     nullptr, nullptr},
    {RECORD_NAME_TWICE, WARNING, REMEDY_NONE, LISTED_RECORD_WARNING,
     "{spitfire record} has the same name as Spitfire record {record}", nullptr, nullptr},
    {NEW_USER_NOT_FOUND_AFTER, WARNING, REMEDY_NONE, EVERY,
     "{spitfire record}, user {user number} after the conversion, would not be found by its {by}: "
     "{detail}{rename advice}",
     nullptr, nullptr},
    {OLD_USER_LOST_AFTER, WARNING, REMEDY_NONE, EVERY,
     "{user} would no longer be found by its {by} after the conversion: {detail}{rename advice}", nullptr, nullptr},
    {NAMES_SHARED_WITH_BOARD, WARNING, REMEDY_NONE, EVERY,
     "{users to convert} to convert would share {their names} with a user already on the board: {sharing}; a "
     "lookup by name would still find the user already there",
     nullptr, nullptr},
    {NAMES_REACHING_NEW_COPIES, WARNING, REMEDY_NONE, EVERY,
     "{users to convert} to convert would share {their names} with a user already on the board: {sharing}; a "
     "lookup by name would then reach the new copy for {names reached}, whose callers would log on to an account "
     "that is not theirs: {reaching}",
     nullptr, nullptr},
};

// PROBLEM_KINDS stands last in an enum that counts from 0, so its value is the number of kinds. A
// kind added to the enum without a row here stops the build.
static_assert(sizeof ROWS / sizeof ROWS[0] == PROBLEM_KINDS, "one row per kind of problem");
// SEVERITY_UNFINISHED is the last severity, with value 5, which makes six rows. A severity added
// after it has to take its place in this check.
static_assert(sizeof SEVERITIES / sizeof SEVERITIES[0] == SEVERITY_UNFINISHED + 1, "one row per severity");

// The rows in the order of their ids, checked once: a row out of place
// would give a kind another kind's line.
constexpr bool rows_in_order() {
  // Needs ROWS to be constexpr, since the loop runs in the compiler. If the rows of
  // INDEX_CUT_SHORT (7) and INDEX_OUT_OF_ORDER (8) were swapped, the row at i = 7 would have the
  // id 8 and the result would be false.
  for (size_t i = 0; i < sizeof ROWS / sizeof ROWS[0]; ++i)
    if (ROWS[i].id != static_cast<ProblemId>(i)) return false;
  return true;
}
// Together with the check of the row count, this proves that each kind has exactly one row, at the
// index equal to its id.
static_assert(rows_in_order(), "the rows in the order of ProblemId");

}  // namespace

// A plain subscript is enough because of the order check above. The id must be a real kind, below
// PROBLEM_KINDS. The reference stays valid for the whole run, as the table is static.
const ProblemRow& problem_row(ProblemId id) { return ROWS[id]; }

const char* severity_prefix(Severity severity) { return SEVERITIES[severity].prefix; }

// Decides from the severity alone, unlike kept_by_quiet in report.cpp, which looks at how the text
// of a line begins.
bool severity_kept_by_quiet(Severity severity) { return SEVERITIES[severity].kept_by_quiet; }
