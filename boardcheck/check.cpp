#include "boardcheck/check.h"

#include <cstdio>
#include <map>
#include <memory>

#include "boardcheck/converted_twice.h"
#include "boardcheck/folders.h"
#include "boardcheck/lookups.h"
#include "boardcheck/record_reader.h"
#include "boardcheck/report.h"
#include "boardlib/boardfiles.h"
#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/share.h"
#include "rules/journal_state.h"

namespace {

// Records count from 1 and the vectors from 0; r must already be known to lie within 1 to
// user_count.
const std::string& name_of(const BoardImage& b, int64_t r) { return b.users.names[static_cast<size_t>(r - 1)]; }
const std::string& alias_of(const BoardImage& b, int64_t r) { return b.users.aliases[static_cast<size_t>(r - 1)]; }

// ---------------------------------------------------------------- files and counts

void check_counts(const BoardImage& b, Report& r) {
  r.line(std::string("SYSDAT1.DAT: aliases ") + (b.aliases ? "enabled" : "disabled"));
  r.line("MCONF.DAT: " + counted(b.mconf_length / static_cast<int64_t>(CONFERENCE_RECORD_SIZE), "conference", "conferences"));
  r.line("FAREA.DAT: " + counted(b.farea_length / static_cast<int64_t>(FILE_AREA_RECORD_SIZE), "file area", "file areas"));
  r.line("USERS.DAT: " + users_counted(b.user_count));
  if (int64_t stray = b.users_length % static_cast<int64_t>(USER_RECORD_SIZE))
    r.add({.id = USERS_DAT_PART_RECORD, .count = stray});
  if (b.user_count > MAX_RECORD_NUMBER) r.add({.id = USERS_DAT_TOO_MANY_USERS});
}

void check_supplement(const BoardImage& b, Report& r) {
  size_t length = static_cast<size_t>(b.users_sup_length);
  if (b.sup_size > MAX_USER_SUP_SIZE) {
    r.line("USERS.SUP: " + std::to_string(length) + " bytes, records of " + std::to_string(b.sup_size) + " bytes");
    r.add({.id = USERS_SUP_RECORDS_TOO_LONG});
    return;
  }
  if (b.sup_size == 0) {
    r.line("USERS.SUP: " + std::to_string(length) + " bytes; with no conferences and no file areas its records are empty");
    if (length != 0) r.add({.id = USERS_SUP_NOT_EMPTY, .count = b.users_sup_length});
    return;
  }
  size_t expected = static_cast<size_t>(b.user_count) * b.sup_size;
  if (length == expected) {
    r.line("USERS.SUP: " + counted(static_cast<int64_t>(length / b.sup_size), "record", "records") + " of " +
           std::to_string(b.sup_size) + " bytes, one per user");
    return;
  }
  r.line("USERS.SUP: " + std::to_string(length) + " bytes, records of " + std::to_string(b.sup_size) + " bytes");
  r.add({.id = USERS_SUP_WRONG_LENGTH, .count = b.users_sup_length});
}

// ---------------------------------------------------------------- index files

uint32_t entry_key(const FileBytes& file, size_t i) { return index_key(file.data(), i); }

void order_faults(const FileBytes& file, bool alias, Report& r) {
  size_t entries = file.size() / INDEX_ENTRY_SIZE;
  for (size_t i = 1; i < entries; ++i)
    if (entry_key(file, i) < entry_key(file, i - 1))
      r.add({.id = INDEX_OUT_OF_ORDER,
             .alias = alias,
             .entry = static_cast<int64_t>(i + 1),
             .key = entry_key(file, i),
             .other_key = entry_key(file, i - 1)});
}

// Each entry must hold a user of USERS.DAT under the key of that user's own
// text, and each user must be held by exactly one entry.
void record_faults(const FileBytes& file, const BoardImage& b, bool alias, Report& r) {
  size_t entries = file.size() / INDEX_ENTRY_SIZE;
  std::vector<int> held(static_cast<size_t>(b.user_count) + 1, 0);
  for (size_t i = 0; i < entries; ++i) {
    uint16_t record = index_record(file.data(), i);
    int64_t entry = static_cast<int64_t>(i + 1);
    if (record < 1 || record > b.user_count) {
      r.add({.id = INDEX_RECORD_PAST_USERS, .alias = alias, .entry = entry, .record = record});
      continue;
    }
    ++held[record];
    uint32_t own_key = text_key(alias ? alias_of(b, record) : name_of(b, record));
    if (entry_key(file, i) == own_key) continue;
    r.add({.id = INDEX_WRONG_KEY, .alias = alias, .entry = entry, .user = record, .key = entry_key(file, i),
           .other_key = own_key});
  }
  for (int64_t user = 1; user <= b.user_count; ++user) {
    if (held[user] == 0) r.add({.id = INDEX_USER_MISSING, .alias = alias, .user = user});
    if (held[user] > 1) r.add({.id = INDEX_USER_TWICE, .alias = alias, .user = user, .count = held[user]});
  }
}

// Everything wrong with one index file (ALIAS.IDX where alias).
void index_faults(const FileBytes& file, const BoardImage& b, bool alias, Report& r) {
  int64_t entries = static_cast<int64_t>(file.size() / INDEX_ENTRY_SIZE);
  if (size_t stray = file.size() % INDEX_ENTRY_SIZE)
    r.add({.id = INDEX_PART_ENTRY, .alias = alias, .count = static_cast<int64_t>(stray)});
  if (entries != b.user_count)
    r.add({.id = index_loadable(entries, b.user_count) ? INDEX_EXTRA_ENTRIES : INDEX_CUT_SHORT,
           .alias = alias,
           .count = entries});
  order_faults(file, alias, r);
  record_faults(file, b, alias, r);
}

// True when the board could load the index: at least one entry per user.
bool check_index(const FileBytes& file, const BoardImage& b, bool alias, Report& r) {
  int64_t entries = static_cast<int64_t>(file.size() / INDEX_ENTRY_SIZE);
  size_t line_at = r.lines.size();
  r.line("");
  size_t groups_before = r.groups.size();
  index_faults(file, b, alias, r);
  bool clean = r.groups.size() == groups_before;
  r.lines[line_at].text = std::string(alias ? "ALIAS.IDX" : "USERS.IDX") + ": " + counted(entries, "entry", "entries") +
                          (clean ? ", in ascending key order, one entry per user" : "");
  return index_loadable(entries, b.user_count);
}

// An ALIAS.IDX the board does not use is still kept current by every
// conversion; a stale one would mislead the day aliases are turned on.
void note_unused_alias_index(const BoardImage& b, Report& r) {
  r.line("ALIAS.IDX: not used, aliases are disabled");
  if (!b.alias_idx_present) {
    if (b.user_count > 0) r.add({.id = UNUSED_ALIAS_INDEX_MISSING});
    return;
  }
  Report faults;
  index_faults(b.alias_idx, b, true, faults);
  if (faults.groups.empty()) return;
  r.add({.id = UNUSED_ALIAS_INDEX_STALE,
         .first_fault = std::make_shared<const ProblemGroup>(std::move(faults.groups[0]))});
}

// ---------------------------------------------------------------- lookups

// The first user_count entries of an index file, as the board loads them.
FileBytes loaded_table(const FileBytes& file, const BoardImage& b) {
  // The file must hold at least user_count entries, or the end iterator would lie beyond it;
  // check_image calls this only after index_loadable has agreed. Further entries are cut off.
  return FileBytes(file.begin(), file.begin() + static_cast<long>(b.user_count * INDEX_ENTRY_SIZE));
}

void report_misses(const std::vector<LookupMiss>& misses, Report& r) {
  for (const LookupMiss& m : misses)
    r.add({.id = USER_NOT_FOUND, .alias = m.by_alias, .user = m.user, .detail = m.why});
}

// One line per set of users: a person entered twice shares the name and the
// alias with the same users, and is one line. Each text is named by the
// first user who holds it; tables: where the board's lookups are made, or
// nullptr where it cannot load its indexes.
void note_shared_names(const BoardImage& b, const IndexTables* tables, Report& r) {
  std::map<std::vector<int32_t>, std::vector<UserText>> by_users;
  for (const SharedText& text : shared_texts(b.users, b.aliases)) {
    UserText held{.user = text.users[0], .alias = text.first_as_alias};
    if (tables != nullptr) held.reached = look_up_text(*tables, *text.text);
    by_users[text.users].push_back(held);
  }
  for (auto& [users, texts] : by_users)
    r.add({.id = tables != nullptr ? SHARED_NAME : SHARED_NAME_NOT_LOOKED_UP,
           .numbers = std::vector<int64_t>(users.begin(), users.end()),
           .texts = std::move(texts)});
}

// The lookups of the board as the index rebuild would leave them, over
// tables as it would save them.
IndexTables rebuilt_lookups(const BoardImage& b, const IndexTablePair& tables) {
  return IndexTables{tables.users.data(), tables.aliases.data(), b.aliases, static_cast<size_t>(b.user_count)};
}

// Whether the index rebuild would mend the lookups the report finds failing
// or leading past the first user of a name.
bool rebuild_mends_lookups(const BoardImage& b, const Report& r) {
  if (b.user_count > MAX_RECORD_NUMBER) return false;
  bool misses = r.has(USER_NOT_FOUND), leading = r.has(NAME_LEADS_PAST_FIRST_USER);
  if (!misses && !leading) return true;
  IndexTablePair tables = rebuilt_tables(keys_of_users(b.users));
  IndexTables rebuilt = rebuilt_lookups(b, tables);
  // Every lookup must succeed in the rebuilt tables, not only the ones that
  // fail now: two texts sharing a key make one of them fail whatever the
  // order, and a rebuild that sorts them the other way round only moves
  // the failure to the other user.
  if (misses && !look_up_users(b.users, rebuilt).empty()) return false;
  // The rebuild leads every name several users hold in one field to the
  // first of them (the lowest user goes where the lookup meets the key), but
  // a name that is a later user's name and an earlier user's alias is found
  // in USERS.IDX whatever the order.
  Report still_leading;
  if (leading) find_names_leading_past_their_first_user(b, rebuilt, still_leading);
  return still_leading.groups.empty();
}

// The summary's count, and whether the index rebuild mends every problem.
void finish(const BoardImage& b, CheckFindings& findings) {
  bool all_reindex = true;
  for (const ProblemGroup& group : findings.report.groups) {
    const ProblemRow& row = problem_row(group.shown[0].id);
    if (row.severity == SEVERITY_SHARED_NAME) ++findings.shared;
    if (row.severity != SEVERITY_PROBLEM) continue;
    ++findings.problems;
    all_reindex = all_reindex && row.remedy == REMEDY_REINDEX;
  }
  findings.mended_by_reindex = findings.problems > 0 && all_reindex && rebuild_mends_lookups(b, findings.report);
}

// Expects findings that finish has completed. The reindex command is offered only when it would
// mend all the problems, not some of them.
void print_summary(const BoardImage& b, const CheckFindings& f, const char* typed_dir) {
  if (f.problems > 0) {
    std::string line = "Summary: " + counted(f.problems, "problem", "problems") + ": the board is not consistent";
    if (f.mended_by_reindex) line += "; " + reindex_command(typed_dir) + " mends them";
    printf("%s\n", line.c_str());
    return;
  }
  std::string line = "Summary: consistent: ";
  if (b.user_count == 0)
    line += "no users";
  else
    line += users_counted(b.user_count) + ", each found by " + (b.aliases ? "name and alias" : "name");
  if (f.shared > 0) line += "; " + counted(f.shared, "shared name", "shared names");
  printf("%s\n", line.c_str());
}

// The board cannot be read: line says why, and nothing is checked.
int not_checked(const std::string& line) {
  printf("%s\n", line.c_str());
  printf("Summary: the board cannot be read, nothing was checked\n");
  return 2;
}

}  // namespace

IndexMend index_mend(JournalState journal, bool journal_kept) {
  if (journal_kept) return MEND_NONE;
  return journal == JOURNAL_LEFT || journal == JOURNAL_NEVER_WHOLE ? MEND_AFTER_UNDO : MEND_BY_REINDEX;
}

void check_image(const BoardImage& b, CheckFindings& findings) {
  Report& r = findings.report;
  check_counts(b, r);
  check_supplement(b, r);
  bool loadable = check_index(b.users_idx, b, false, r);
  if (b.aliases)
    loadable = check_index(b.alias_idx, b, true, r) && loadable;
  else
    note_unused_alias_index(b, r);
  find_repeated_runs_of_users(b, r);
  if (!loadable || b.user_count > MAX_RECORD_NUMBER) {
    r.add({.id = NO_USER_LOOKED_UP});
    note_shared_names(b, nullptr, r);
  } else {
    FileBytes users_table = loaded_table(b.users_idx, b);
    FileBytes alias_table = b.aliases ? loaded_table(b.alias_idx, b) : FileBytes();
    IndexTables tables{users_table.data(), b.aliases ? alias_table.data() : nullptr, b.aliases, static_cast<size_t>(b.user_count)};
    report_misses(look_up_users(b.users, tables), r);
    find_names_leading_past_their_first_user(b, tables, r);
    note_shared_names(b, &tables, r);
  }
  finish(b, findings);
}

int check_board(const char* dir) {
  print_line(std::string("Board: ") + dir);
  if (!set_board_directory(dir)) return not_checked(DIRECTORY_TOO_LONG);
  std::string wrong_folder = board_folder_failure(dir, true);
  if (!wrong_folder.empty()) return not_checked(wrong_folder);
  detect_share();
  JournalLook look = look_at_journal(dir);
  JournalState journal = look.state;
  if (journal == JOURNAL_RUNNING) {
    printf("Busy: another conversion is running on this board\n");
    printf("Summary: another conversion is running on this board, nothing was checked\n");
    explain_conversion_running(look, dir);
    return 2;
  }
  // A journal no undo can take is told as the converter tells it; the board
  // is checked all the same, and it is no board to convert onto.
  std::string problem = journal_problem(look);
  if (journal == JOURNAL_NEVER_WHOLE) journal = JOURNAL_LEFT;
  BoardImage b{};
  ReportContext context = board_context(b, dir, index_mend(journal, !problem.empty()));
  if (!problem.empty()) print_finding({.id = JOURNAL_KEPT, .detail = problem}, context);
  if (journal == JOURNAL_LEFT) print_finding({.id = UNFINISHED_CONVERSION}, context);
  std::string failure;
  if (!load_board(b, MISSING_UNREADABLE, &failure)) return not_checked(failure);
  CheckFindings findings;
  check_image(b, findings);
  print_report(findings.report, context);
  print_not_listed();
  if (journal == JOURNAL_LEFT) {
    printf("Summary: the board has an unfinished conversion: run %s before anything else\n", undo_command(dir).c_str());
    return 1;
  }
  if (!problem.empty()) {
    printf("Summary: the board's journal MWORK\\BRELMOXA.JNL cannot be undone as it is; keep it\n");
    return 1;
  }
  print_summary(b, findings, dir);
  return findings.problems > 0 ? 1 : 0;
}
