// The lines of the problems: each row's templates, with every "{name}" in
// them told from the finding, its group or the board.
#include <algorithm>
#include <cstring>

#include "boardcheck/lookups.h"
#include "boardcheck/problems.h"
#include "boardlib/file_table.h"
#include "boardlib/formats.h"
#include "rules/journal_state.h"
#include "rules/user_mapping.h"

namespace {

// Users are numbered from 1 and the vectors from 0, hence the minus one; the user must be between
// 1 and the number of users. The context may hold the users as they stand after a conversion, so
// this also serves users who are not on the board yet.
const std::string& text_of(const ReportContext& c, int64_t user, bool alias) {
  const BoardUsers& users = *c.users;
  return (alias ? users.aliases : users.names)[static_cast<size_t>(user - 1)];
}

// Valid for users past old_users alone, and with source_record set, which board_context does not
// do. With 40 old users, user 41 takes element 0 and user 43 element 2.
int64_t source_record_of(const ReportContext& c, int64_t user) {
  return (*c.source_record)[static_cast<size_t>(user - c.old_users - 1)];
}

// Takes the user's number after the conversion but prints the number of the Spitfire record he
// comes from.
std::string spitfire_record(const ReportContext& c, int64_t user) {
  return "Spitfire record " + std::to_string(source_record_of(c, user)) + " " + quoted(text_of(c, user, false));
}

// The alias flag of a finding picks both the index file and the word for the field, so one row
// serves USERS.IDX and ALIAS.IDX alike.
BoardFileId index_file_id(const Finding& f) { return f.alias ? FILE_ALIAS_IDX : FILE_USERS_IDX; }
const char* index_file(const Finding& f) { return board_file(index_file_id(f)).name; }
const char* field(const Finding& f) { return f.alias ? "alias" : "name"; }

// "user 23" or "users 23 to 39".
std::string user_range(int64_t first, int64_t length) {
  if (length == 1) return "user " + std::to_string(first);
  return "users " + std::to_string(first) + " to " + std::to_string(first + length - 1);
}

// The answers of a lookup of each text a set of users shares.
std::string lookup_finds(const Finding& f, const ReportContext& c) {
  std::string finds;
  // An answer outside the users who share the text is told as "none of them". If users 3 and 9
  // share two texts, and the lookups reach 3 and 0, the result is "user 3" for the first and "none
  // of them" for the second, each followed by its text. With a single text the answer stands
  // alone, since the line has already quoted it.
  for (const UserText& t : f.texts) {
    bool among = std::find(f.numbers.begin(), f.numbers.end(), t.reached) != f.numbers.end();
    std::string answer = among ? "user " + std::to_string(t.reached) : std::string("none of them");
    if (f.texts.size() > 1) answer += " for " + quoted(text_of(c, t.user, t.alias));
    finds += (finds.empty() ? "" : ", ") + answer;
  }
  return finds;
}

std::string texts_shared(const Finding& f, const ReportContext& c) {
  std::string shown;
  for (const UserText& t : f.texts) shown += (shown.empty() ? "" : " and ") + quoted(text_of(c, t.user, t.alias));
  return shown;
}

std::string holders(const Finding& f, const ReportContext& c) {
  std::string text;
  for (const UserText& h : f.texts) {
    text += text.empty() ? "" : ", ";
    // An alias is spelled out before its holder, so that the operator sees which of the holder's
    // two fields matched.
    if (h.alias) text += "the alias " + quoted(text_of(c, h.user, true)) + " of ";
    text += user_label(*c.users, h.user);
  }
  return text;
}

std::string cut_fields(const Finding& f) {
  std::vector<std::string> fields;
  // For this kind the numbers are byte offsets of fields in the Spitfire record, not users.
  for (int64_t offset : f.numbers)
    fields.push_back(std::string(source_field_name(static_cast<size_t>(offset))) + " (offset " +
                     std::to_string(offset) + ")");
  return listed(fields, static_cast<int64_t>(fields.size()));
}

std::string sharing(const Finding& f, const ReportContext& c) {
  std::vector<std::string> items;
  for (int64_t user : f.numbers) items.push_back(spitfire_record(c, user));
  // The count may be larger than the number of users kept in the finding; listed then tells the
  // rest. With 10 kept and a count of 25 the list ends in "and 15 more".
  return listed(items, f.count);
}

std::string reaching(const Finding& f, const ReportContext& c) {
  std::vector<std::string> items;
  // Here reached must be a converted user, because his Spitfire record is looked up, while first
  // is the user already on the board whom the caller expected.
  for (const UserText& t : f.texts)
    items.push_back((t.alias ? "the alias " : "") + quoted(text_of(c, t.user, t.alias)) + " would reach user " +
                    std::to_string(t.reached) + " (Spitfire record " + std::to_string(source_record_of(c, t.reached)) +
                    "), not user " + std::to_string(t.first));
  return listed(items, f.other_count);
}

// What to do about an unused ALIAS.IDX before aliases are turned on.
std::string advice(const ReportContext& c) {
  // The texts begin with "; " because the templates put {advice} directly after the sentence. When
  // there is no command to offer, the empty text lets the line end cleanly.
  if (c.mend == MEND_BY_REINDEX)
    return "; before aliases are turned on, " + reindex_command(c.typed_dir) + " brings it up to date";
  if (c.mend == MEND_AFTER_UNDO) return "; before aliases are turned on, " + undo_comes_first(c.typed_dir);
  return "";
}

// The first fault of an index, without the name of the index it begins with.
std::string first_fault_text(const Finding& f, const ReportContext& c) {
  // Goes back through problem_text, so the fault is worded by its own row. first_fault must be
  // set, and its kind must be one whose template has no {first fault}, or the calls would not end.
  std::string line = problem_text(*f.first_fault, c);
  std::string head = std::string(index_file(f.first_fault->shown[0])) + ": ";
  // rfind with position 0 tests the beginning of the line alone. "ALIAS.IDX: no entry holds ..."
  // becomes "no entry holds ...", since the line around it has already named the index.
  return line.substr(line.rfind(head, 0) == 0 ? head.size() : 0);
}

std::string users_there(const ReportContext& c) {
  int64_t users = c.board->user_count;
  // A board without users gets words of its own, as "users 1 to 0" would make no sense.
  return users == 0 ? std::string("has no users") : "has users 1 to " + std::to_string(users);
}

// The value a template's "{name}" stands for; the name itself, braces and
// all, for one that no value has.
std::string value_of(const std::string& name, const Finding& f, const ProblemGroup& g, const ReportContext& c) {
  // of the finding
  if (name == "file") return index_file(f);
  if (name == "field") return field(f);
  if (name == "the field") return f.alias ? "the alias" : "the name";
  if (name == "alias mark") return f.alias ? "the alias " : "";
  if (name == "entry") return std::to_string(f.entry);
  if (name == "previous entry") return std::to_string(f.entry - 1);
  if (name == "record") return std::to_string(f.record);
  if (name == "key") return hex_key(f.key);
  if (name == "other key") return hex_key(f.other_key);
  if (name == "user") return user_label(*c.users, f.user);
  if (name == "user number") return std::to_string(f.user);
  if (name == "text") return quoted(text_of(c, f.user, f.alias));
  if (name == "other") return std::to_string(f.other);
  if (name == "other user") return user_label(*c.users, f.other);
  if (name == "number") return std::to_string(f.count);
  if (name == "bytes") return counted(f.count, "byte", "bytes");
  if (name == "entries") return counted(f.count, "entry", "entries");
  // The count is the length of both runs. User 41 with count 40 and other 1 gives "users 41 to 80
  // repeat users 1 to 40"; a count of 1 gives "user 2 repeats user 1".
  if (name == "repeat")
    return user_range(f.user, f.count) + (f.count == 1 ? " repeats " : " repeat ") + user_range(f.other, f.count);
  if (name == "detail") return f.detail;
  if (name == "first fault") return first_fault_text(f, c);
  if (name == "shared texts") return texts_shared(f, c);
  if (name == "belong") return f.texts.size() == 1 ? "belongs" : "belong";
  if (name == "user list") return number_list(f.numbers);
  if (name == "lookup finds") return lookup_finds(f, c);
  if (name == "spitfire record") return spitfire_record(c, f.user);
  if (name == "cut fields") return cut_fields(f);
  if (name == "holders") return holders(f, c);
  if (name == "by") return f.alias ? "alias " + quoted(text_of(c, f.user, true)) : std::string("name");
  // Users are numbered from 1, so 0 means that the finding names no other user, and there is no
  // pair of whom one could be renamed.
  if (name == "rename advice")
    return f.other != 0 ? std::string("; give one of them another ") + field(f) + " before converting" : "";
  if (name == "users to convert") return grouped_count(f.count, "user", "users");
  if (name == "their names") return f.count == 1 ? "its name" : "their names";
  if (name == "sharing") return sharing(f, c);
  if (name == "names reached") return grouped_count(f.other_count, "name", "names");
  if (name == "reaching") return reaching(f, c);
  // of the group: how often its kind was found, grouped as the lists show
  // counts, and plain
  if (name == "N") return grouped_number(g.count);
  if (name == "count") return std::to_string(g.count);
  // of the board
  if (name == "users") return users_counted(c.board->user_count);
  if (name == "users there") return users_there(c);
  if (name == "sup size") return std::to_string(c.board->sup_size);
  if (name == "sup expected") return std::to_string(static_cast<size_t>(c.board->user_count) * c.board->sup_size);
  if (name == "advice") return advice(c);
  if (name == "undo") return undo_command(c.typed_dir);
  // and of the board's limits, in the words of the run's messages
  if (name == "most users") return std::to_string(MAX_RECORD_NUMBER);
  if (name == "most sup size") return std::to_string(MAX_USER_SUP_SIZE);
  if (name == "too many users") return run_message(TOO_MANY_USERS);
  if (name == "too many areas") return run_message(TOO_MANY_AREAS);
  if (name == "disk read error")
    return run_message(file_message(MESSAGE_READ_FAILED, index_file_id(f)));
  // A name misspelled in a template thus shows up in the printed line instead of vanishing.
  return "{" + name + "}";
}

// A template with every {name} told.
std::string told(const char* pattern, const Finding& f, const ProblemGroup& g, const ReportContext& c) {
  std::string text;
  for (const char* p = pattern; *p != 0;) {
    // A brace that is not closed is printed as an ordinary character.
    const char* end = *p == '{' ? strchr(p, '}') : nullptr;
    if (end == nullptr) {
      text += *p++;
      continue;
    }
    // The value goes straight to the output and is not searched for braces again, so a user whose
    // name contains "{key}" is shown with just that text.
    text += value_of(std::string(p + 1, end), f, g, c);
    p = end + 1;
  }
  return text;
}

}  // namespace

// The context keeps pointers to the board and to typed_dir, so both must outlive it. old_users and
// source_record keep their defaults, which suits the kinds that do not speak of Spitfire records.
ReportContext board_context(const BoardImage& b, const char* typed_dir, IndexMend mend) {
  ReportContext context;
  context.board = &b;
  context.users = &b.users;
  context.typed_dir = typed_dir;
  context.mend = mend;
  return context;
}

std::string problem_text(const ProblemGroup& group, const ReportContext& context) {
  // The group must hold at least one finding, and its findings must be of one kind, as the row is
  // chosen by the first.
  const Finding& first = group.shown[0];
  const ProblemRow& row = problem_row(first.id);
  // Without a many template just the first finding is told, whatever the count, so findings of
  // such a kind each need a group of their own.
  if (group.count == 1 || row.many == nullptr) return told(row.one, first, group, context);
  // {file} and {field} are taken from the first finding, so names and aliases must not be mixed in
  // one group.
  std::string line = told(row.many, first, group, context);
  if (row.item == nullptr) return line;
  std::vector<std::string> items;
  for (const Finding& f : group.shown) items.push_back(told(row.item, f, group, context));
  // The group's count, not the number of items, goes to listed, which adds how many were found
  // beyond those shown.
  return line + ": " + listed(items, group.count);
}

std::string problem_line(const ProblemGroup& group, const ReportContext& context) {
  return severity_prefix(problem_row(group.shown[0].id).severity) + problem_text(group, context);
}

std::string reindex_command(const char* typed_dir) { return std::string("brelmoxa --reindex ") + typed_dir; }

std::string undo_comes_first(const char* typed_dir) {
  return undo_command(typed_dir) + " comes first; check again after it";
}
