#include "boardcheck/preview.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "boardcheck/board_image.h"
#include "boardcheck/check.h"
#include "boardcheck/converted_before_preview.h"
#include "boardcheck/findings.h"
#include "boardcheck/folders.h"
#include "boardcheck/lookups.h"
#include "boardcheck/record_reader.h"
#include "boardcheck/report.h"
#include "boardlib/boardfiles.h"
#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/share.h"
#include "platform/platform.h"
#include "rules/converted_before.h"
#include "rules/journal_state.h"
#include "rules/messages.h"
#include "rules/plan.h"
#include "rules/source_record.h"
#include "rules/user_mapping.h"

namespace {

// The most characters taken from a name, after the length byte in front of it.
constexpr size_t SOURCE_NAME_CAPACITY = 30;

struct PreviewTally {
  int warnings;
  int64_t live;
  int64_t skipped;
  bool refused;
  // While the refusals are foreseen, the lines wait here: the numbers of the
  // new users come before them, and only for a conversion that would run.
  bool holding;
  std::vector<std::string> held;
};

// A line of the report; while the refusals are foreseen, it waits with them.
void say(PreviewTally& tally, const std::string& line) {
  if (tally.holding)
    tally.held.push_back(line);
  else
    print_line(line);
}

void warning(PreviewTally& tally, const std::string& line) {
  ++tally.warnings;
  say(tally, "Warning: " + line);
}

// A warning the problem table words: about one Spitfire record (one of
// thousands, on a big file), or about the lookups after the conversion. They
// come after the refusals are foreseen, and never wait with them.
void warn_of(PreviewTally& tally, Finding finding, const ReportContext& context) {
  ++tally.warnings;
  print_finding(std::move(finding), context);
}

// The reason completes the sentence, so it starts with the conversion's message in brackets.
// Nothing stops here: the preview goes on, so that one run shows all the refusals it can foresee.
void refusal(PreviewTally& tally, const std::string& reason) {
  warning(tally, "the conversion would be refused " + reason);
  tally.refused = true;
}

// The name as the Spitfire record stores it, within its field.
std::string source_name(const uint8_t* record) {
  // The first byte is the length; a damaged one of 200 is taken as 30, which keeps the read inside
  // the field.
  size_t length = record[0] < SOURCE_NAME_CAPACITY ? record[0] : SOURCE_NAME_CAPACITY;
  return std::string(reinterpret_cast<const char*>(record + 1), length);
}

std::string spitfire_label(int64_t i, const std::string& name) {
  return "Spitfire record " + std::to_string(i) + " " + quoted(name);
}

// ---------------------------------------------------------------- the board as it is

// Each problem the check finds on the board now, as a warning. On a board a
// killed run left, the undo comes before any mend: the rebuild refuses the
// board until then, and the undo may leave none of these problems.
void warn_of_board_problems(const BoardImage& b, const char* board_dir, IndexMend mend, PreviewTally& tally) {
  CheckFindings findings;
  check_image(b, findings);
  ReportContext context = board_context(b, board_dir, mend);
  for (const ProblemGroup& group : findings.report.groups) {
    if (group_severity(group) != SEVERITY_PROBLEM) continue;
    std::string text = "the board already has a problem: " + problem_text(group, context);
    if (mend == MEND_AFTER_UNDO)
      text += " (" + undo_comes_first(board_dir) + ")";
    else if (mend == MEND_BY_REINDEX && findings.mended_by_reindex)
      text += " (" + reindex_command(board_dir) + " mends it)";
    warning(tally, text);
  }
}

// ---------------------------------------------------------------- refusals and failures

// "(\"Unable to open: USERS.DAT\"): MWORK\USERS.DAT".
std::string written_file(const BoardFileRow& file) {
  return run_message(file_message(MESSAGE_OPEN_FAILED, file.id)) + ": " + (file.tail + 1);
}

// A file the run would open for writing or create, looked at without
// opening it, in the order the run opens them. SYSDAT1.DAT is only read, and
// never created; MCONF.DAT and FAREA.DAT only where they are missing.
void foresee_writes(PreviewTally& tally) {
  if (host_file_kind(mwork_path().c_str()) != HOST_OTHER_FILE) {
    // The first file the run opens there, and would create.
    refusal(tally,
            run_message(file_message(MESSAGE_OPEN_FAILED, FILE_MCONF_DAT)) + ": the folder MWORK does not exist");
    return;
  }
  for (const BoardFileRow& file : BOARD_FILES) {
    if (file.conversion == LEFT_ALONE || file.conversion == READ_ONLY) continue;
    std::string path = board_path(file.tail);
    HostFileKind kind = host_file_kind(path.c_str());
    if (kind == HOST_OTHER_FILE)
      refusal(tally, written_file(file) + " is not a regular file");
    else if (file.conversion == READ_OR_CREATED && kind == HOST_REGULAR_FILE)
      continue;
    else if (!host_may_write(path.c_str()))
      refusal(tally, written_file(file) + (kind == HOST_NO_FILE ? " cannot be created" : " cannot be opened for writing"));
  }
}

// The counts a conversion of live users would find on the board.
PlanCounts plan_counts(const BoardImage& b, int64_t users_to_add) {
  PlanCounts counts{};
  counts.users = b.user_count;
  counts.users_to_add = users_to_add;
  counts.aliases = b.aliases;
  counts.sup_size = b.sup_size;
  counts.sup_length = b.users_sup_length;
  counts.users_idx_length = static_cast<int64_t>(b.users_idx.size());
  counts.alias_idx_length = static_cast<int64_t>(b.alias_idx.size());
  return counts;
}

// Every refusal of the plan's list the board's counts show, as the run
// would make it.
void foresee_refusals(const PlanCounts& counts, PreviewTally& tally) {
  for (const Refusal* row : CONVERSION_REFUSALS)
    if (row->refuses(counts)) refusal(tally, run_message(row->message) + ": " + row->foreseen(counts));
}

// The room the run asks of the disk, reckoned as the run reckons it.
void foresee_room(const BoardImage& b, int64_t users_to_add, PreviewTally& tally) {
  PlanCounts counts = plan_counts(b, users_to_add);
  counts.free_bytes = host_free_space(mwork_path().c_str());
  counts.room_known = counts.free_bytes >= 0;
  if (REFUSAL_NO_ROOM.refuses(counts))
    refusal(tally, run_message(REFUSAL_NO_ROOM.message) + ": " + REFUSAL_NO_ROOM.foreseen(counts));
}

// ---------------------------------------------------------------- the records

// The board's users by name and by alias, folded, each user once per text,
// with whether the text is that user's name.
struct Holder {
  int64_t user;
  bool by_alias;
};
// The key is the folded text. Holders of one text stand in the order of their record numbers,
// because folded_names goes through the users in that order.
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

// The board after the conversion, as far as its lookups go: every user's
// name and alias, and which Spitfire record each converted user comes from.
struct BoardAfter {
  BoardUsers users;
  int64_t old_users;
  std::vector<int64_t> source_record;  // per converted user, from 1
  std::vector<UserKeys> keys;          // per converted user
};

// The lines of the table told of the board after the conversion.
ReportContext after_context(const BoardImage& b, const BoardAfter& after, const char* board_dir) {
  ReportContext context = board_context(b, board_dir, MEND_NONE);
  context.users = &after.users;
  context.old_users = after.old_users;
  context.source_record = &after.source_record;
  return context;
}

// namesake: under --new-only, the board user who has this user's name and is
// another person (0 for none).
void preview_live(int64_t i, const uint8_t* record, const FoldedNames& on_board, int32_t namesake,
                  std::map<std::string, int64_t>& in_file, BoardAfter& after, const ReportContext& context,
                  PreviewTally& tally) {
  uint8_t user[USER_RECORD_SIZE];
  map_user_record(record, user);
  std::string name = user_name_text(user);
  after.users.names.push_back(name);
  after.users.aliases.push_back(user_alias_text(user));
  after.source_record.push_back(i);
  after.keys.push_back(keys_of_user(user));
  int64_t number = after.old_users + static_cast<int64_t>(after.source_record.size());
  print_listed(LISTED_CONVERT, "Convert: " + spitfire_label(i, source_name(record)) + " as user " +
                                   std::to_string(number) + " " + quoted(name));
  std::vector<size_t> cut = cut_source_texts(record);
  if (!cut.empty())
    warn_of(tally, {.id = RECORD_DAMAGED, .user = number, .numbers = std::vector<int64_t>(cut.begin(), cut.end())},
            context);
  auto there = on_board.find(folded(name));
  if (namesake != 0) {
    warn_of(tally, {.id = RECORD_NAMESAKE, .user = number, .other = namesake}, context);
  } else if (there != on_board.end()) {
    Finding on_board_as{.id = RECORD_ON_BOARD, .user = number};
    for (const Holder& h : there->second) on_board_as.texts.push_back(UserText{.user = h.user, .alias = h.by_alias});
    warn_of(tally, std::move(on_board_as), context);
  }
  auto [first, inserted] = in_file.emplace(folded(name), i);
  if (!inserted) warn_of(tally, {.id = RECORD_NAME_TWICE, .record = first->second, .user = number}, context);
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

// Why a lookup after the conversion fails, the user it would reach named
// with his Spitfire record.
std::string after_label(const BoardAfter& after, int64_t r) {
  std::string label = user_label(after.users, r);
  // With 10 old users, user 12 is at index 12 - 10 - 1 = 1, the second record converted.
  if (r > after.old_users)
    label += " (Spitfire record " + std::to_string(after.source_record[static_cast<size_t>(r - after.old_users - 1)]) + ")";
  return label;
}

std::string miss_reason(const BoardAfter& after, const LookupMiss& m) {
  int64_t total = static_cast<int64_t>(after.users.names.size());
  // Only an answer that is an existing user is worded anew, to add the key and the Spitfire record
  // it came from; otherwise the reason from the lookup stands.
  if (m.found < 1 || m.found > total) return m.why;
  return "its key " + hex_key(m.key) + " leads to " + after_label(after, m.found) +
         (m.through_alias && !m.by_alias ? " through ALIAS.IDX" : "");
}

// The saved tables as the board's lookups search them after the conversion.
IndexTables lookups_after(const BoardImage& b, const BoardAfter& after, const IndexTablePair& saved) {
  return IndexTables{saved.users.data(), b.aliases ? saved.aliases.data() : nullptr, b.aliases,
                     after.users.names.size()};
}

void warn_of_lookups_after(const BoardImage& b, const BoardAfter& after, const ReportContext& context,
                           PreviewTally& tally) {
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
    bool new_user = m.user > after.old_users;
    if (!new_user && missed_before.count({m.user, m.by_alias}) != 0) continue;
    // A lookup that reaches another user: two texts of one key.
    bool collision = m.found >= 1 && m.found <= total;
    warn_of(tally,
            {.id = new_user ? NEW_USER_NOT_FOUND_AFTER : OLD_USER_LOST_AFTER,
             .alias = m.by_alias,
             .user = m.user,
             .other = collision ? m.found : 0,
             .detail = miss_reason(after, m)},
            context);
  }
}

// Users to convert who share a name with a user already there: one warning
// for them all, with the lookups that would reach the new copy.
void warn_of_names_shared(const BoardImage& b, const BoardAfter& after, const ReportContext& context,
                          PreviewTally& tally) {
  IndexTablePair saved = tables_after(b, after);
  Finding shared;
  if (names_shared_with_board(after.users, after.old_users, lookups_after(b, after, saved), &shared))
    warn_of(tally, std::move(shared), context);
}

// ---------------------------------------------------------------- the report

// on_board: under --new-only, the live users left as they are (-1 otherwise).
void print_summary(const PreviewTally& tally, int64_t to_convert, int64_t on_board, bool unfinished) {
  print_not_listed();
  std::string line = "Summary: ";
  if (tally.refused)
    line += std::string("the conversion would be refused") + (unfinished ? ", the board has an unfinished conversion" : "") +
            "; " + users_counted(tally.live) + " in the file";
  else
    line += users_counted(to_convert) + " to convert";
  if (on_board >= 0) line += ", " + std::to_string(on_board) + " on the board already";
  line += ", " + std::to_string(tally.skipped) + " to skip, ";
  line += tally.warnings == 0 ? "no warnings" : counted(tally.warnings, "warning", "warnings");
  printf("%s\n", line.c_str());
}

// Ends a preview that cannot read what it needs. The caller returns the 2 as its own status, and
// must close the record reader itself if it is open.
int not_previewed(const std::string& line) {
  printf("%s\n", line.c_str());
  printf("Summary: nothing was previewed\n");
  return 2;
}

// The head of the report: the file's records and the board's users.
void print_counts(const RecordReader& source, const BoardImage& b, const FileOnBoard& file, bool new_only) {
  int64_t records = source.records;
  std::string counts = "SFUSERS.DAT: " + counted(records, "record", "records") + ": ";
  if (new_only)
    counts += std::to_string(file.new_users) + " to convert, " + std::to_string(file.on_board.size()) +
              " on the board already, ";
  else
    counts += std::to_string(file.live) + " to convert, ";
  print_line(counts + std::to_string(records - file.live) + " to skip");
  if (int64_t stray = source.length % static_cast<int64_t>(SOURCE_RECORD_SIZE))
    print_line("Note: the " + counted(stray, "byte", "bytes") + " after the last whole record of SFUSERS.DAT would be ignored");
  if (host_file_kind(board_file_path(FILE_USERS_DAT).c_str()) == HOST_NO_FILE)
    print_line("USERS.DAT: does not exist yet; the conversion would create it");
  else
    print_line("USERS.DAT: " + users_counted(b.user_count) + " on the board");
}

// The numbers the new users would get, where the conversion would run, and
// then the lines held until that was known.
void print_new_users(const BoardImage& b, int64_t to_convert, PreviewTally& tally) {
  if (!tally.refused && to_convert > 0)
    print_line("New users: " + std::to_string(b.user_count + 1) + " to " + std::to_string(b.user_count + to_convert));
  tally.holding = false;
  for (const std::string& line : tally.held) print_line(line);
  tally.held.clear();
}

// A plain run of a file partly on the board is refused: what --new-only would do instead.
void note_new_only(const BoardImage& b, const FileOnBoard& file, const char* spitfire_dir, const char* board_dir,
                   PreviewTally& tally) {
  if (file.new_users == 0) return;
  std::string numbers = file.new_users == 1 ? "as user " + std::to_string(b.user_count + 1)
                                            : "as users " + std::to_string(b.user_count + 1) + " to " +
                                                  std::to_string(b.user_count + file.new_users);
  say(tally, std::string("Note: brelmoxa --new-only ") + spitfire_dir + " " + board_dir + " would convert " +
                 users_counted(file.new_users) + ", " + numbers + " (boardcheck --preview --new-only shows that run)");
}

// One line per record in the file's order: those not in use skipped, under
// --new-only those on the board already named with the board user they are,
// every other one previewed as the conversion would append it. false when
// the file cannot be read.
bool preview_records(RecordReader& source, const BoardImage& b, const FileOnBoard& file, bool new_only,
                     BoardAfter& after, const ReportContext& context, PreviewTally& tally) {
  FoldedNames on_board = folded_names(b.users);
  std::map<std::string, int64_t> in_file;
  size_t next_on_board = 0, next_namesake = 0;
  for (int64_t i = 0; i < source.records; ++i) {
    const uint8_t* record = record_at(source, i);
    if (record == nullptr) return false;
    if (!source_record_live(record)) {
      print_listed(LISTED_SKIP, "Skip: " + spitfire_label(i + 1, source_name(record)));
      continue;
    }
    if (new_only && next_on_board < file.on_board.size() && file.on_board[next_on_board].position == i) {
      print_listed(LISTED_ON_BOARD, "On the board: " + spitfire_label(i + 1, source_name(record)) + " as " +
                                        user_label(b.users, file.on_board[next_on_board++].user));
      continue;
    }
    int32_t namesake = 0;
    if (new_only && next_namesake < file.namesakes.size() && file.namesakes[next_namesake].position == i)
      namesake = file.namesakes[next_namesake++].user;
    preview_live(i + 1, record, on_board, namesake, in_file, after, context, tally);
  }
  return true;
}

}  // namespace

int preview_conversion(const char* spitfire_dir, const char* board_dir, bool new_only) {
  std::string source_path = source_file_path(spitfire_dir);
  print_line("Preview: " + source_path + " onto the board in " + board_dir);
  if (!set_board_directory(board_dir)) return not_previewed(DIRECTORY_TOO_LONG);
  std::string wrong_folder = board_folder_failure(board_dir, false);
  if (!wrong_folder.empty()) return not_previewed(wrong_folder);
  detect_share();
  JournalLook look = look_at_journal(board_dir);
  JournalState journal = look.state == JOURNAL_NEVER_WHOLE ? JOURNAL_LEFT : look.state;
  if (journal == JOURNAL_RUNNING) {
    printf("Warning: the conversion would be refused: another conversion is running on this board\n");
    printf("Summary: another conversion is running on this board, nothing was previewed\n");
    explain_conversion_running(look, board_dir);
    return 2;
  }
  if (journal == JOURNAL_LEFT) print_finding({.id = UNFINISHED_CONVERSION}, ReportContext{.typed_dir = board_dir});

  BoardImage b{};
  std::string failure;
  if (!load_board(b, MISSING_AS_EMPTY, &failure)) return not_previewed(failure);
  wrong_folder = spitfire_folder_failure(spitfire_dir);
  if (!wrong_folder.empty()) return not_previewed(wrong_folder);
  RecordReader source;
  FileRead opened = open_record_reader(source_path, SOURCE_RECORD_SIZE, &source);
  if (opened != FILE_READ) return not_previewed("Unreadable: " + source_path + " " + file_read_failure(opened));

  // A killed run's records are on the board until the undo takes them away:
  // the file is judged on the board the undo leaves, by a preview after it.
  FileOnBoard file;
  if (!weigh_spitfire_file(b, source, journal != JOURNAL_LEFT, &file)) {
    close_record_reader(source);
    return not_previewed("Unreadable: " + source_path + " cannot be read");
  }
  PreviewTally tally{};
  tally.live = file.live;
  int64_t to_convert = new_only ? file.new_users : file.live;
  print_counts(source, b, file, new_only);

  tally.holding = true;
  if (journal == JOURNAL_LEFT)
    refusal(tally, "(the board has an unfinished conversion): run " + undo_command(board_dir) + " first");
  if (!journal_problem(look).empty()) refusal(tally, "(" + journal_problem(look) + ")");
  warn_of_board_problems(b, board_dir, index_mend(journal, !journal_problem(look).empty()), tally);
  foresee_writes(tally);
  // Too many, as the run counts them: the users no board user is (all of
  // them where none is), whom a plain run refuses as converted before.
  foresee_refusals(plan_counts(b, file.new_users), tally);
  std::string converted_before = new_only ? std::string() : already_converted_refusal(file, spitfire_dir, board_dir);
  if (!converted_before.empty()) {
    refusal(tally, converted_before);
    note_new_only(b, file, spitfire_dir, board_dir, tally);
  }
  foresee_room(b, to_convert, tally);
  print_new_users(b, to_convert, tally);

  // Past the board's room nothing would be converted, and nothing is listed:
  // what is kept per record stays within the users a board can number.
  bool fits = b.user_count + to_convert <= MAX_RECORD_NUMBER;
  if (!fits) print_line("Note: no record is listed, since the board has no room for them");
  BoardAfter after{b.users, b.user_count, {}, {}};
  ReportContext after_board = after_context(b, after, board_dir);
  bool read = !fits || preview_records(source, b, file, new_only, after, after_board, tally);
  close_record_reader(source);
  if (!read) return not_previewed("Unreadable: " + source_path + " cannot be read");
  tally.skipped = source.records - tally.live;

  bool loadable = indexes_load(b);
  if (fits && loadable && to_convert > 0) warn_of_lookups_after(b, after, after_board, tally);
  if (fits && loadable && to_convert > 0 && converted_before.empty())
    warn_of_names_shared(b, after, after_board, tally);
  print_summary(tally, to_convert, new_only ? static_cast<int64_t>(file.on_board.size()) : -1, journal == JOURNAL_LEFT);
  return tally.warnings > 0 ? 1 : 0;
}
