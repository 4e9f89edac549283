#include "boardcheck/preview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "boardcheck/board_image.h"
#include "boardcheck/check.h"
#include "boardcheck/files.h"
#include "boardcheck/lookups.h"
#include "boardcheck/report.h"
#include "boardcheck/second_run.h"
#include "boardlib/boardfiles.h"
#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/output.h"
#include "boardlib/records_internal.h"
#include "boardlib/share.h"
#include "converter/user_mapping.h"
#include "converter/plan.h"
#include "converter/run_files.h"
#include "converter/journal_state.h"
#include "converter/source_record.h"
#include "platform/platform.h"

namespace {

constexpr size_t SOURCE_NAME_CAPACITY = 30;

struct PreviewTally {
  int warnings;
  int64_t live;
  int64_t skipped;
  bool refused;
};

void warning(PreviewTally& tally, const std::string& line) {
  printf("Warning: %s\n", line.c_str());
  output_line_done();
  ++tally.warnings;
}

void refusal(PreviewTally& tally, const std::string& reason) {
  warning(tally, "the conversion would be refused " + reason);
  tally.refused = true;
}

// The name as the Spitfire record stores it, within its field.
std::string source_name(const uint8_t* record) {
  size_t length = record[0] < SOURCE_NAME_CAPACITY ? record[0] : SOURCE_NAME_CAPACITY;
  return std::string(reinterpret_cast<const char*>(record + 1), length);
}

std::string spitfire_label(int64_t i, const std::string& name) {
  return "Spitfire record " + std::to_string(i) + " " + quoted(name);
}

// ---------------------------------------------------------------- the board as it is

// Each problem the check finds on the board now, as a warning.
void warn_of_board_problems(const BoardImage& b, const char* board_dir, PreviewTally& tally) {
  CheckFindings findings;
  check_image(b, board_dir, findings);
  for (size_t i = 0; i < findings.lines.size(); ++i) {
    const std::string& line = findings.lines[i];
    if (line.rfind("Problem: ", 0) != 0) continue;
    std::string text = "the board already has a problem: " + line.substr(strlen("Problem: "));
    if (findings.index_problem[i]) text += " (" + reindex_command(board_dir) + " mends it)";
    warning(tally, text);
  }
}

// ---------------------------------------------------------------- refusals and failures

struct BoardFile {
  const char* tail;       // under the board directory
  const char* name;       // in the conversion's messages
  bool only_if_missing;   // only read when there, written only as it is created
};

BoardFile run_file(int index, bool only_if_missing) {
  return BoardFile{journal_file_tail(index), journal_file_name(index), only_if_missing};
}

// The files a conversion opens for writing, or creates, in the order it opens
// them. SYSDAT1.DAT is only read, and never created.
const BoardFile WRITTEN_FILES[] = {
    run_file(JOURNAL_MCONF_DAT, true),  run_file(JOURNAL_FAREA_DAT, true),  run_file(JOURNAL_USERS_DAT, false),
    run_file(JOURNAL_USERS_IDX, false), run_file(JOURNAL_ALIAS_IDX, false), run_file(JOURNAL_USERS_SUP, false),
    {JOURNAL_TAIL, "BRELMOXA.JNL", false},
};

// "(\"Unable to open: USERS.DAT\"): MWORK\USERS.DAT".
std::string written_file(const BoardFile& file) {
  std::string shown = file.tail + 1;
  return run_message(std::string("Unable to open: ") + file.name) + ": " + shown;
}

// A file the run would open for writing or create, looked at without opening it.
void foresee_writes(PreviewTally& tally) {
  if (host_file_kind(mwork_path().c_str()) != HOST_OTHER_FILE) {
    refusal(tally, "(\"Unable to open: MCONF.DAT\"): the folder MWORK does not exist");
    return;
  }
  for (const BoardFile& file : WRITTEN_FILES) {
    std::string path = board_path(file.tail);
    HostFileKind kind = host_file_kind(path.c_str());
    if (kind == HOST_OTHER_FILE)
      refusal(tally, written_file(file) + " is not a regular file");
    else if (file.only_if_missing && kind == HOST_REGULAR_FILE)
      continue;
    else if (!host_may_write(path.c_str()))
      refusal(tally, written_file(file) + (kind == HOST_NO_FILE ? " cannot be created" : " cannot be opened for writing"));
  }
}

// The counts a conversion of live users would find on the board.
PlanCounts plan_counts(const BoardImage& b, int64_t live) {
  PlanCounts counts{};
  counts.users = b.user_count;
  counts.live = live;
  counts.aliases = b.aliases;
  counts.sup_size = b.sup_size;
  counts.sup_length = b.users_sup_length;
  counts.users_idx_length = static_cast<int64_t>(b.users_idx.size());
  counts.alias_idx_length = static_cast<int64_t>(b.alias_idx.size());
  return counts;
}

bool refuses(const std::vector<PlanRefusal>& refusals, PlanRefusal which) {
  return std::find(refusals.begin(), refusals.end(), which) != refusals.end();
}

// The indexes are read at startup, one entry per user.
void foresee_index_loads(const BoardImage& b, const std::vector<PlanRefusal>& refusals, PreviewTally& tally) {
  struct Loaded {
    const char* name;
    const FileBytes& file;
    PlanRefusal refused;
  } indexes[] = {{"USERS.IDX", b.users_idx, REFUSED_USERS_IDX_SHORT}, {"ALIAS.IDX", b.alias_idx, REFUSED_ALIAS_IDX_SHORT}};
  for (const Loaded& index : indexes) {
    if (!refuses(refusals, index.refused)) continue;
    int64_t entries = static_cast<int64_t>(index.file.size() / INDEX_ENTRY_SIZE);
    refusal(tally, run_message(std::string("Disk read error: ") + index.name) + ": " + index.name + " holds " +
                       counted(entries, "entry", "entries") + " for " + users_counted(b.user_count));
  }
}

void foresee_counts(const BoardImage& b, int64_t live, const std::vector<PlanRefusal>& refusals, PreviewTally& tally) {
  if (refuses(refusals, REFUSED_TOO_MANY_AREAS))
    refusal(tally, run_message(TOO_MANY_AREAS) + ": its records would be " +
                       std::to_string(b.sup_size) + " bytes, more than " + std::to_string(MAX_USER_SUP_SIZE));
  if (refuses(refusals, REFUSED_BOARD_FULL))
    refusal(tally, run_message(TOO_MANY_USERS) + ": the board already has " + users_counted(b.user_count) +
                       ", more than " + std::to_string(MAX_RECORD_NUMBER));
  else if (refuses(refusals, REFUSED_TOO_MANY_USERS))
    refusal(tally, run_message(TOO_MANY_USERS) + ": " + std::to_string(b.user_count) + " users on the board and " +
                       std::to_string(live) + " to add make more than " + std::to_string(MAX_RECORD_NUMBER));
  if (refuses(refusals, REFUSED_SUPPLEMENT_PAST_USERS)) {
    int64_t sup_size = static_cast<int64_t>(b.sup_size);
    int64_t sup_length = b.users_sup_length;
    refusal(tally, "(\"Supplement records past the last user: USERS.SUP\"): USERS.SUP holds " +
                       std::to_string(sup_length) + " bytes, " + grouped_count(sup_length / sup_size, "record", "records") +
                       " of " + std::to_string(sup_size) + " bytes for " + users_counted(b.user_count));
  }
}

// The room the run asks of the disk, reckoned as the run reckons it.
void foresee_room(const BoardImage& b, int64_t live, PreviewTally& tally) {
  int64_t free_bytes = host_free_space(mwork_path().c_str());
  if (free_bytes < 0) return;
  int64_t needed = bytes_a_conversion_needs(plan_counts(b, live));
  if (free_bytes >= needed) return;
  refusal(tally, "(\"Not enough disk space: MWORK\"): the file system of MWORK has " + grouped_count(free_bytes, "byte", "bytes") +
                     " free, and the conversion writes about " + grouped_count(needed, "byte", "bytes"));
}

// ---------------------------------------------------------------- the records

// The board's users by name and by alias, folded, each user once per text,
// with whether the text is that user's name.
struct Holder {
  int64_t user;
  bool by_alias;
};
typedef std::map<std::string, std::vector<Holder>> FoldedNames;

FoldedNames folded_names(const BoardUsers& users) {
  FoldedNames names;
  for (size_t i = 0; i < users.names.size(); ++i) {
    int64_t r = static_cast<int64_t>(i) + 1;
    std::string name = folded(users.names[i]), alias = folded(users.aliases[i]);
    names[name].push_back({r, false});
    if (alias != name) names[alias].push_back({r, true});
  }
  return names;
}

std::string already_there(const BoardUsers& users, const std::vector<Holder>& holders) {
  std::string text;
  for (const Holder& h : holders) {
    text += text.empty() ? "" : ", ";
    if (h.by_alias) text += "the alias " + quoted(users.aliases[static_cast<size_t>(h.user - 1)]) + " of ";
    text += user_label(users, h.user);
  }
  return text;
}

std::string cut_fields(const std::vector<size_t>& cut) {
  std::string text;
  for (size_t i = 0; i < cut.size(); ++i) {
    if (i > 0) text += i + 1 == cut.size() ? " and " : ", ";
    text += std::string(source_field_name(cut[i])) + " (offset " + std::to_string(cut[i]) + ")";
  }
  return text;
}

// The board after the conversion, as far as its lookups go: every user's
// name and alias, and which Spitfire record each converted user comes from.
struct BoardAfter {
  BoardUsers users;
  int64_t old_users;
  std::vector<int64_t> source_record;  // per converted user, from 1
  std::vector<UserKeys> keys;          // per converted user
};

void preview_live(int64_t i, const uint8_t* record, const BoardImage& b, const FoldedNames& on_board,
                  std::map<std::string, int64_t>& in_file, BoardAfter& after, PreviewTally& tally) {
  uint8_t user[USER_RECORD_SIZE];
  map_user_record(record, user);
  std::string name = user_name_text(user);
  after.users.names.push_back(name);
  after.users.aliases.push_back(user_alias_text(user));
  after.source_record.push_back(i);
  after.keys.push_back(keys_of_user(user));
  int64_t number = after.old_users + static_cast<int64_t>(after.source_record.size());
  std::string label = spitfire_label(i, name);
  printf("Convert: %s as user %lld %s\n", spitfire_label(i, source_name(record)).c_str(),
         static_cast<long long>(number), quoted(name).c_str());
  output_line_done();
  std::vector<size_t> cut = cut_source_texts(record);
  if (!cut.empty()) warning(tally, label + " is damaged: its " + cut_fields(cut) + " would be cut to fit the user record");
  auto there = on_board.find(folded(name));
  if (there != on_board.end())
    warning(tally, label + " is already on the board as " + already_there(b.users, there->second));
  auto [first, inserted] = in_file.emplace(folded(name), i);
  if (!inserted) warning(tally, label + " has the same name as Spitfire record " + std::to_string(first->second));
}

// ---------------------------------------------------------------- lookups after the conversion

// Both tables exactly as the conversion saves them.
IndexTablePair tables_after(const BoardImage& b, const BoardAfter& after) {
  PlanBoard start{static_cast<size_t>(after.old_users), b.aliases, b.users_idx.data(), b.alias_idx.data(), {}};
  if (!b.aliases) {
    std::vector<UserKeys> old_keys = keys_of_users(b.users);
    for (const UserKeys& keys : old_keys) start.alias_keys.push_back(keys.alias);
  }
  return tables_after_conversion(start, after.keys);
}

std::string after_label(const BoardAfter& after, int64_t r) {
  std::string label = user_label(after.users, r);
  if (r > after.old_users)
    label += " (Spitfire record " + std::to_string(after.source_record[static_cast<size_t>(r - after.old_users - 1)]) + ")";
  return label;
}

std::string miss_reason(const BoardAfter& after, const LookupMiss& m) {
  int64_t total = static_cast<int64_t>(after.users.names.size());
  if (m.found < 1 || m.found > total) return m.why;
  return "its key " + hex_key(m.key) + " leads to " + after_label(after, m.found) +
         (m.through_alias && !m.by_alias ? " through ALIAS.IDX" : "");
}

// The saved tables as the board's lookups search them after the conversion.
IndexTables lookups_after(const BoardImage& b, const BoardAfter& after, const IndexTablePair& saved) {
  return IndexTables{saved.users.data(), b.aliases ? saved.aliases.data() : nullptr, b.aliases,
                     after.users.names.size()};
}

void warn_of_lookups_after(const BoardImage& b, const BoardAfter& after, PreviewTally& tally) {
  IndexTablePair saved = tables_after(b, after);
  int64_t total = static_cast<int64_t>(after.users.names.size());
  IndexTables tables = lookups_after(b, after, saved);
  std::vector<LookupMiss> misses = look_up_users(after.users, tables);
  if (misses.empty()) return;
  // An old user already unfindable is the board's own problem, warned of above.
  FileBytes old_users_table(b.users_idx.begin(), b.users_idx.begin() + static_cast<long>(b.user_count * INDEX_ENTRY_SIZE));
  FileBytes old_alias_table = b.aliases ? FileBytes(b.alias_idx.begin(), b.alias_idx.begin() + static_cast<long>(b.user_count * INDEX_ENTRY_SIZE)) : FileBytes();
  IndexTables before{old_users_table.data(), b.aliases ? old_alias_table.data() : nullptr, b.aliases, static_cast<size_t>(b.user_count)};
  std::set<std::pair<int64_t, bool>> missed_before;
  for (const LookupMiss& m : look_up_users(b.users, before)) missed_before.insert({m.user, m.by_alias});
  for (const LookupMiss& m : misses) {
    const char* field = m.by_alias ? "alias" : "name";
    bool collision = m.found >= 1 && m.found <= total;
    std::string advice = collision ? std::string("; give one of them another ") + field + " before converting" : "";
    const std::string& text = (m.by_alias ? after.users.aliases : after.users.names)[static_cast<size_t>(m.user - 1)];
    std::string by = m.by_alias ? "alias " + quoted(text) : std::string("name");
    if (m.user > after.old_users) {
      int64_t i = after.source_record[static_cast<size_t>(m.user - after.old_users - 1)];
      warning(tally, spitfire_label(i, after.users.names[static_cast<size_t>(m.user - 1)]) + ", user " +
                         std::to_string(m.user) + " after the conversion, would not be found by its " + by + ": " +
                         miss_reason(after, m) + advice);
    } else if (missed_before.count({m.user, m.by_alias}) == 0) {
      warning(tally, user_label(after.users, m.user) + " would no longer be found by its " + by +
                         " after the conversion: " + miss_reason(after, m) + advice);
    }
  }
}

// Users to convert who share a name with a user already there: one warning
// for them all, with the lookups that would reach the new copy.
void warn_of_names_shared(const BoardImage& b, const BoardAfter& after, PreviewTally& tally) {
  IndexTablePair saved = tables_after(b, after);
  std::string shared =
      names_shared_with_board(after.users, after.old_users, after.source_record, lookups_after(b, after, saved));
  if (!shared.empty()) warning(tally, shared);
}

// ---------------------------------------------------------------- the report

void print_summary(const PreviewTally& tally, bool unfinished) {
  std::string line = "Summary: ";
  if (tally.refused)
    line += std::string("the conversion would be refused") + (unfinished ? ", the board has an unfinished conversion" : "") +
            "; " + users_counted(tally.live) + " in the file";
  else
    line += users_counted(tally.live) + " to convert";
  line += ", " + std::to_string(tally.skipped) + " to skip, ";
  line += tally.warnings == 0 ? "no warnings" : counted(tally.warnings, "warning", "warnings");
  printf("%s\n", line.c_str());
}

int not_previewed(const std::string& line) {
  printf("%s\n", line.c_str());
  printf("Summary: nothing was previewed\n");
  return 2;
}

// Counts the records to convert, reading the file through once.
bool count_live(RecordReader& source, int64_t* live) {
  *live = 0;
  for (int64_t i = 0; i < source.records; ++i) {
    const uint8_t* record = record_at(source, i);
    if (record == nullptr) return false;
    if (source_record_live(record)) ++*live;
  }
  return true;
}

}  // namespace

int preview_conversion(const char* spitfire_dir, const char* board_dir) {
  std::string source_path = source_file_path(spitfire_dir);
  printf("Preview: %s onto the board in %s\n", source_path.c_str(), board_dir);
  if (!set_board_directory(board_dir)) return not_previewed(DIRECTORY_TOO_LONG);
  detect_share();
  JournalLook look = look_at_journal(board_dir);
  JournalState journal = look.state == JOURNAL_NEVER_WHOLE ? JOURNAL_LEFT : look.state;
  if (journal == JOURNAL_RUNNING) {
    printf("Warning: the conversion would be refused: another conversion is running on this board\n");
    printf("Summary: another conversion is running on this board, nothing was previewed\n");
    return 2;
  }

  BoardImage b{};
  std::string failure;
  if (!load_board(b, MISSING_AS_EMPTY, &failure)) return not_previewed(failure);
  RecordReader source;
  FileRead opened = open_record_reader(source_path, SOURCE_RECORD_SIZE, &source);
  if (opened != FILE_READ) return not_previewed("Unreadable: " + source_path + " " + file_read_failure(opened));

  PreviewTally tally{};
  if (!count_live(source, &tally.live)) {
    close_record_reader(source);
    return not_previewed("Unreadable: " + source_path + " cannot be read");
  }
  int64_t records = source.records;
  printf("SFUSERS.DAT: %s: %lld to convert, %lld to skip\n", counted(records, "record", "records").c_str(),
         static_cast<long long>(tally.live), static_cast<long long>(records - tally.live));
  if (int64_t stray = source.length % static_cast<int64_t>(SOURCE_RECORD_SIZE))
    printf("Note: the %s after the last whole record of SFUSERS.DAT would be ignored\n",
           counted(stray, "byte", "bytes").c_str());
  if (host_file_kind(board_path("\\MWORK\\USERS.DAT").c_str()) == HOST_NO_FILE)
    printf("USERS.DAT: does not exist yet; the conversion would create it\n");
  else
    printf("USERS.DAT: %s on the board\n", users_counted(b.user_count).c_str());
  if (tally.live > 0)
    printf("New users: %lld to %lld\n", static_cast<long long>(b.user_count + 1),
           static_cast<long long>(b.user_count + tally.live));

  if (journal == JOURNAL_LEFT)
    refusal(tally, "(the board has an unfinished conversion): run " + undo_command(board_dir) + " first");
  if (!journal_problem(look).empty()) refusal(tally, "(" + journal_problem(look) + ")");
  warn_of_board_problems(b, board_dir, tally);
  foresee_writes(tally);
  std::vector<PlanRefusal> refusals = conversion_refusals(plan_counts(b, tally.live));
  foresee_counts(b, tally.live, refusals, tally);
  foresee_index_loads(b, refusals, tally);
  // A killed run's records are on the board until the undo takes them away:
  // the file is judged on the board the undo leaves, by a preview after it.
  std::string converted_before =
      journal == JOURNAL_LEFT ? std::string() : already_converted_refusal(b, source, spitfire_dir, board_dir);
  if (!converted_before.empty()) refusal(tally, converted_before);
  foresee_room(b, tally.live, tally);

  // Past the board's room nothing would be converted, and nothing is listed:
  // what is kept per record stays within the users a board can number.
  bool fits = b.user_count + tally.live <= MAX_RECORD_NUMBER;
  if (!fits) printf("Note: no record is listed, since the board has no room for them\n");
  BoardAfter after{b.users, b.user_count, {}, {}};
  FoldedNames on_board = folded_names(b.users);
  std::map<std::string, int64_t> in_file;
  for (int64_t i = 0; fits && i < records; ++i) {
    const uint8_t* record = record_at(source, i);
    if (record == nullptr) {
      close_record_reader(source);
      return not_previewed("Unreadable: " + source_path + " cannot be read");
    }
    if (!source_record_live(record)) {
      printf("Skip: %s\n", spitfire_label(i + 1, source_name(record)).c_str());
      continue;
    }
    preview_live(i + 1, record, b, on_board, in_file, after, tally);
  }
  close_record_reader(source);
  tally.skipped = records - tally.live;

  int64_t entry = static_cast<int64_t>(INDEX_ENTRY_SIZE);
  bool loadable = index_loadable(static_cast<int64_t>(b.users_idx.size()) / entry, b.user_count) &&
                  (!b.aliases || index_loadable(static_cast<int64_t>(b.alias_idx.size()) / entry, b.user_count));
  if (fits && loadable && tally.live > 0) warn_of_lookups_after(b, after, tally);
  if (fits && loadable && tally.live > 0 && converted_before.empty()) warn_of_names_shared(b, after, tally);
  print_summary(tally, journal == JOURNAL_LEFT);
  return tally.warnings > 0 ? 1 : 0;
}
