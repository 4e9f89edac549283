#include "boardcheck/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "boardcheck/doubled_board.h"
#include "boardcheck/files.h"
#include "boardcheck/folders.h"
#include "boardcheck/lookups.h"
#include "boardcheck/report.h"
#include "boardlib/boardfiles.h"
#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/records_internal.h"
#include "boardlib/share.h"
#include "converter/journal_state.h"

namespace {

// The report as it is built: plain lines in order, and each kind of problem
// as one line at the place of its first instance.
struct Collector {
  std::vector<std::string> plain;        // a line, or empty where a kind goes
  std::vector<int> kind_at;              // per line: the kind's number, or -1
  std::vector<ProblemKind> kinds;
  std::vector<bool> kind_is_index;
  std::map<std::string, int> kind_of;

  void line(const std::string& text) {
    plain.push_back(text);
    kind_at.push_back(-1);
  }
  // One instance of the kind named key; head is its line for many instances,
  // with "%N" for the count.
  void problem(const std::string& key, const std::string& single, const std::string& head,
               const std::string& item, bool index) {
    auto [at, added] = kind_of.emplace(key, static_cast<int>(kinds.size()));
    if (added) {
      kinds.emplace_back();
      kinds.back().plural_head = head;
      kind_is_index.push_back(index);
      plain.emplace_back();
      kind_at.push_back(at->second);
    }
    add_instance(kinds[static_cast<size_t>(at->second)], single, item);
  }
  void only(const std::string& single, bool index) { problem(single, single, single, single, index); }
  // A kind whose instances were gathered elsewhere; nothing when it has none.
  void whole_kind(const ProblemKind& kind, bool index) {
    if (kind.count == 0) return;
    kinds.push_back(kind);
    kind_is_index.push_back(index);
    plain.emplace_back();
    kind_at.push_back(static_cast<int>(kinds.size()) - 1);
  }
};

const std::string& name_of(const BoardImage& b, int64_t r) { return b.users.names[static_cast<size_t>(r - 1)]; }
const std::string& alias_of(const BoardImage& b, int64_t r) { return b.users.aliases[static_cast<size_t>(r - 1)]; }

// ---------------------------------------------------------------- files and counts

void check_counts(const BoardImage& b, Collector& c) {
  c.line(std::string("SYSDAT1.DAT: aliases ") + (b.aliases ? "enabled" : "disabled"));
  c.line("MCONF.DAT: " + counted(b.mconf_length / static_cast<int64_t>(CONFERENCE_RECORD_SIZE), "conference", "conferences"));
  c.line("FAREA.DAT: " + counted(b.farea_length / static_cast<int64_t>(FILE_AREA_RECORD_SIZE), "file area", "file areas"));
  c.line("USERS.DAT: " + users_counted(b.user_count));
  if (int64_t stray = b.users_length % static_cast<int64_t>(USER_RECORD_SIZE))
    c.only("USERS.DAT: " + counted(stray, "byte", "bytes") + " after its last whole record", false);
  if (b.user_count > MAX_RECORD_NUMBER)
    c.only("USERS.DAT: " + users_counted(b.user_count) +
               ", more than the " + std::to_string(MAX_RECORD_NUMBER) + " a board can number " + run_message(TOO_MANY_USERS),
           false);
}

void check_supplement(const BoardImage& b, Collector& c) {
  size_t length = static_cast<size_t>(b.users_sup_length);
  if (b.sup_size > MAX_USER_SUP_SIZE) {
    c.line("USERS.SUP: " + std::to_string(length) + " bytes, records of " + std::to_string(b.sup_size) + " bytes");
    c.only("USERS.SUP: records of " + std::to_string(b.sup_size) +
               " bytes, more than the " + std::to_string(MAX_USER_SUP_SIZE) + " a board accepts " + run_message(TOO_MANY_AREAS),
           false);
    return;
  }
  if (b.sup_size == 0) {
    c.line("USERS.SUP: " + std::to_string(length) + " bytes; with no conferences and no file areas its records are empty");
    if (length != 0) c.only("USERS.SUP: " + std::to_string(length) + " bytes, but its records are empty", false);
    return;
  }
  size_t expected = static_cast<size_t>(b.user_count) * b.sup_size;
  if (length == expected) {
    c.line("USERS.SUP: " + counted(static_cast<int64_t>(length / b.sup_size), "record", "records") + " of " +
           std::to_string(b.sup_size) + " bytes, one per user");
    return;
  }
  c.line("USERS.SUP: " + std::to_string(length) + " bytes, records of " + std::to_string(b.sup_size) + " bytes");
  c.only("USERS.SUP: " + std::to_string(length) + " bytes, but " + users_counted(b.user_count) + " x " +
             std::to_string(b.sup_size) + " bytes make " + std::to_string(expected),
         false);
}

// ---------------------------------------------------------------- index files

// Whatever is wrong with one index file, each kind under key prefix + kind.
struct IndexFaults {
  const char* name;
  Collector& c;
  void add(const char* kind, const std::string& single, const std::string& head, const std::string& item) {
    c.problem(std::string(name) + kind, single, head, item, true);
  }
};

uint32_t entry_key(const FileBytes& file, size_t i) { return index_key(file.data(), i); }

void order_faults(const FileBytes& file, IndexFaults& f) {
  size_t entries = file.size() / INDEX_ENTRY_SIZE;
  size_t first = 0, descents = 0;
  for (size_t i = 1; i < entries; ++i) {
    if (entry_key(file, i) >= entry_key(file, i - 1)) continue;
    if (descents++ == 0) first = i;
  }
  if (descents == 0) return;
  std::string text = std::string(f.name) + ": not in ascending key order: entry " + std::to_string(first + 1) +
                     " (key " + hex_key(entry_key(file, first)) + ") follows entry " + std::to_string(first) +
                     " (key " + hex_key(entry_key(file, first - 1)) + ")";
  if (descents > 1) text += "; " + std::to_string(descents) + " entries in all have a smaller key than the one before";
  f.add(" order", text, text, text);
}

// Each entry must hold a user of USERS.DAT under the key of that user's own
// text, and each user must be held by exactly one entry.
void record_faults(const FileBytes& file, const BoardImage& b, bool alias, IndexFaults& f) {
  size_t entries = file.size() / INDEX_ENTRY_SIZE;
  std::vector<int> held(static_cast<size_t>(b.user_count) + 1, 0);
  std::string name = f.name;
  std::string users_there = b.user_count == 0 ? std::string("has no users") : "has users 1 to " + std::to_string(b.user_count);
  const char* field = alias ? "alias" : "name";
  for (size_t i = 0; i < entries; ++i) {
    uint16_t record = index_record(file.data(), i);
    std::string entry = "entry " + std::to_string(i + 1);
    if (record < 1 || record > b.user_count) {
      f.add(" past", name + ": " + entry + " holds record " + std::to_string(record) + ", but USERS.DAT " + users_there,
            name + ": %N entries hold records that USERS.DAT does not hold (it " + users_there + ")",
            entry + " (record " + std::to_string(record) + ")");
      continue;
    }
    ++held[record];
    const std::string& text = alias ? alias_of(b, record) : name_of(b, record);
    uint32_t own_key = text_key(text);
    if (entry_key(file, i) == own_key) continue;
    std::string holds = entry + " holds " + user_label(b.users, record) + " under key " + hex_key(entry_key(file, i));
    f.add(" key", name + ": " + holds + "; its " + field + " has key " + hex_key(own_key),
          name + ": %N entries hold a user under another key than its " + field + "'s",
          holds + " (its " + field + " has key " + hex_key(own_key) + ")");
  }
  for (int64_t r = 1; r <= b.user_count; ++r) {
    std::string label = user_label(b.users, r);
    if (held[r] == 0)
      f.add(" none", name + ": no entry holds " + label, name + ": no entry holds %N users", label);
    if (held[r] > 1)
      f.add(" many", name + ": " + std::to_string(held[r]) + " entries hold " + label,
            name + ": more than one entry holds each of %N users", label + " (" + std::to_string(held[r]) + " entries)");
  }
}

void index_faults(const FileBytes& file, const BoardImage& b, bool alias, IndexFaults& f) {
  int64_t entries = static_cast<int64_t>(file.size() / INDEX_ENTRY_SIZE);
  std::string name = f.name;
  if (size_t stray = file.size() % INDEX_ENTRY_SIZE) {
    std::string text = name + ": " + counted(static_cast<int64_t>(stray), "byte", "bytes") + " after its last whole entry";
    f.add(" stray", text, text, text);
  }
  if (entries != b.user_count) {
    std::string text = name + ": " + counted(entries, "entry", "entries") + " for " + users_counted(b.user_count);
    if (!index_loadable(entries, b.user_count)) text += "; the board cannot load it " + run_message("Disk read error: " + name);
    f.add(" count", text, text, text);
  }
  order_faults(file, f);
  record_faults(file, b, alias, f);
}

// True when the board could load the index: at least one entry per user.
bool check_index(const char* name, const FileBytes& file, const BoardImage& b, bool alias, Collector& c) {
  int64_t entries = static_cast<int64_t>(file.size() / INDEX_ENTRY_SIZE);
  size_t line_at = c.plain.size();
  c.line("");
  size_t kinds_before = c.kinds.size();
  IndexFaults f{name, c};
  index_faults(file, b, alias, f);
  bool clean = c.kinds.size() == kinds_before;
  c.plain[line_at] = std::string(name) + ": " + counted(entries, "entry", "entries") +
                     (clean ? ", in ascending key order, one entry per user" : "");
  return index_loadable(entries, b.user_count);
}

// An ALIAS.IDX the board does not use is still kept current by every
// conversion; a stale one would mislead the day aliases are turned on.
void note_unused_alias_index(const BoardImage& b, const char* typed_dir, IndexMend mend, Collector& c) {
  c.line("ALIAS.IDX: not used, aliases are disabled");
  std::string advice;
  if (mend == MEND_BY_REINDEX) advice = "; before aliases are turned on, " + reindex_command(typed_dir) + " brings it up to date";
  if (mend == MEND_AFTER_UNDO) advice = "; before aliases are turned on, " + undo_comes_first(typed_dir);
  if (!b.alias_idx_present) {
    if (b.user_count > 0) c.line("Note: ALIAS.IDX does not exist" + advice);
    return;
  }
  Collector scratch;
  IndexFaults f{"ALIAS.IDX", scratch};
  index_faults(b.alias_idx, b, true, f);
  if (scratch.kinds.empty()) return;
  std::string first = kind_line(scratch.kinds[0]).substr(strlen("ALIAS.IDX: "));
  c.line("Note: ALIAS.IDX does not hold one entry per user (" + first + ")" + advice);
}

// ---------------------------------------------------------------- lookups

// The first user_count entries of an index file, as the board loads them.
FileBytes loaded_table(const FileBytes& file, const BoardImage& b) {
  return FileBytes(file.begin(), file.begin() + static_cast<long>(b.user_count * INDEX_ENTRY_SIZE));
}

void report_misses(const BoardImage& b, const std::vector<LookupMiss>& misses, Collector& c) {
  for (const LookupMiss& m : misses) {
    const char* field = m.by_alias ? "alias" : "name";
    std::string who = "user " + std::to_string(m.user) + " " + quoted(m.by_alias ? alias_of(b, m.user) : name_of(b, m.user));
    c.problem(std::string("lookup ") + field, who + " is not found by its " + field + ": " + m.why,
              std::string("%N users are not found by their ") + field, who + " (" + m.why + ")", true);
  }
}

void note_shared_names(const BoardImage& b, const IndexTables* tables, Collector& c, int& shared_count) {
  // One line per set of users: a person entered twice shares the name and
  // the alias with the same users, and is one line.
  std::map<std::vector<int32_t>, std::vector<std::string>> by_users;
  for (const SharedText& text : shared_texts(b.users, b.aliases)) by_users[text.users].push_back(*text.text);
  for (const auto& [users, texts] : by_users) {
    std::string shown;
    for (size_t i = 0; i < texts.size(); ++i) shown += (i == 0 ? "" : " and ") + quoted(texts[i]);
    std::string line = "Shared name: " + shown + (texts.size() == 1 ? " belongs" : " belong") + " to users " + number_list(users);
    if (tables != nullptr) {
      std::string finds;
      for (const std::string& text : texts) {
        int16_t found = look_up_text(*tables, text);
        bool among = std::find(users.begin(), users.end(), found) != users.end();
        std::string answer = among ? "user " + std::to_string(found) : std::string("none of them");
        if (texts.size() > 1) answer += " for " + quoted(text);
        finds += (finds.empty() ? "" : ", ") + answer;
      }
      line += "; a lookup finds " + finds;
    }
    c.line(line);
    ++shared_count;
  }
}

// The lookups of the board as the index rebuild would leave them, over
// tables as it would save them.
IndexTables rebuilt_lookups(const BoardImage& b, const IndexTablePair& tables) {
  return IndexTables{tables.users.data(), tables.aliases.data(), b.aliases, static_cast<size_t>(b.user_count)};
}

// Whether the index rebuild would mend the lookups that fail now.
bool rebuild_mends_lookups(const BoardImage& b, const std::vector<LookupMiss>& misses_now) {
  if (b.user_count > MAX_RECORD_NUMBER) return false;
  if (misses_now.empty()) return true;
  IndexTablePair tables = rebuilt_tables(keys_of_users(b.users));
  // Every lookup must succeed in the rebuilt tables, not only the ones that
  // fail now: two texts sharing a key make one of them fail whatever the
  // order, and a rebuild that sorts them the other way round only moves
  // the failure to the other user.
  return look_up_users(b.users, rebuilt_lookups(b, tables)).empty();
}

// Whether the index rebuild would lead every name several users hold to the
// first of them: it does wherever they hold it in one field (the lowest user
// goes where the lookup meets the key), but a name that is a later user's
// name and an earlier user's alias is found in USERS.IDX whatever the order.
bool rebuild_leads_to_first_users(const BoardImage& b) {
  IndexTablePair tables = rebuilt_tables(keys_of_users(b.users));
  return names_leading_past_their_first_user(b, rebuilt_lookups(b, tables)).count == 0;
}

void finish(const Collector& c, const BoardImage& b, const std::vector<LookupMiss>& misses,
            CheckFindings& findings) {
  bool all_index = true;
  for (size_t i = 0; i < c.plain.size(); ++i) {
    int kind = c.kind_at[i];
    if (kind < 0) {
      findings.lines.push_back(c.plain[i]);
      findings.index_problem.push_back(false);
      continue;
    }
    findings.lines.push_back("Problem: " + kind_line(c.kinds[static_cast<size_t>(kind)]));
    findings.index_problem.push_back(c.kind_is_index[static_cast<size_t>(kind)]);
    all_index = all_index && c.kind_is_index[static_cast<size_t>(kind)];
    ++findings.problems;
  }
  findings.mended_by_reindex = findings.problems > 0 && all_index && rebuild_mends_lookups(b, misses);
  if (!findings.mended_by_reindex)
    std::fill(findings.index_problem.begin(), findings.index_problem.end(), false);
}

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

std::string reindex_command(const char* typed_dir) { return std::string("brelmoxa --reindex ") + typed_dir; }

std::string undo_comes_first(const char* typed_dir) {
  return undo_command(typed_dir) + " comes first; check again after it";
}

std::string unfinished_line(const char* typed_dir) {
  return "Unfinished: the board has an unfinished conversion; " + undo_command(typed_dir) +
         " puts the board back as it was before it, or completes it where a user of another program follows the "
         "run's users";
}

IndexMend index_mend(JournalState journal, bool journal_kept) {
  if (journal_kept) return MEND_NONE;
  return journal == JOURNAL_LEFT || journal == JOURNAL_NEVER_WHOLE ? MEND_AFTER_UNDO : MEND_BY_REINDEX;
}

void check_image(const BoardImage& b, const char* typed_dir, IndexMend mend, CheckFindings& findings) {
  Collector c;
  check_counts(b, c);
  check_supplement(b, c);
  bool loadable = check_index("USERS.IDX", b.users_idx, b, false, c);
  if (b.aliases)
    loadable = check_index("ALIAS.IDX", b.alias_idx, b, true, c) && loadable;
  else
    note_unused_alias_index(b, typed_dir, mend, c);
  c.whole_kind(repeated_runs_of_users(b), false);
  std::vector<LookupMiss> misses;
  if (!loadable || b.user_count > MAX_RECORD_NUMBER) {
    c.line("Note: no user was looked up, since the board cannot load its indexes");
    note_shared_names(b, nullptr, c, findings.shared);
  } else {
    FileBytes users_table = loaded_table(b.users_idx, b);
    FileBytes alias_table = b.aliases ? loaded_table(b.alias_idx, b) : FileBytes();
    IndexTables tables{users_table.data(), b.aliases ? alias_table.data() : nullptr, b.aliases, static_cast<size_t>(b.user_count)};
    misses = look_up_users(b.users, tables);
    report_misses(b, misses, c);
    ProblemKind leading = names_leading_past_their_first_user(b, tables);
    c.whole_kind(leading, leading.count > 0 && rebuild_leads_to_first_users(b));
    note_shared_names(b, &tables, c, findings.shared);
  }
  finish(c, b, misses, findings);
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
    return 2;
  }
  // A journal no undo can take is told as the converter tells it; the board
  // is checked all the same, and it is no board to convert onto.
  std::string problem = journal_problem(look);
  if (!problem.empty()) printf("Journal: %s\n", problem.c_str());
  if (journal == JOURNAL_NEVER_WHOLE) journal = JOURNAL_LEFT;
  if (journal == JOURNAL_LEFT) printf("%s\n", unfinished_line(dir).c_str());
  BoardImage b{};
  std::string failure;
  if (!load_board(b, MISSING_UNREADABLE, &failure)) return not_checked(failure);
  CheckFindings findings;
  check_image(b, dir, index_mend(journal, !problem.empty()), findings);
  for (const std::string& line : findings.lines) {
    if (line.rfind("Shared name: ", 0) == 0)
      print_listed(LISTED_SHARED_NAME, line);
    else
      print_line(line);
  }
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
