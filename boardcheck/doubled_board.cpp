#include "boardcheck/doubled_board.h"

#include <algorithm>
#include <map>
#include <set>

#include "boardlib/formats.h"
#include "converter/convert.h"

namespace {

// Users who share a name and alias are compared with this many of the latest
// earlier holders only: enough for a file converted several times, and a
// board of thousands of records of one name stays quick.
constexpr size_t EARLIER_HOLDERS_COMPARED = 64;

struct RepeatedRun {
  int64_t original;  // first user of the earlier run
  int64_t copy;      // first user of the run that repeats it
  int64_t length;
};

const uint8_t* record_of(const BoardImage& b, int64_t r) {
  return b.users_dat.data() + static_cast<size_t>(r - 1) * USER_RECORD_SIZE;
}

std::string range(int64_t first, int64_t length) {
  if (length == 1) return "user " + std::to_string(first);
  return "users " + std::to_string(first) + " to " + std::to_string(first + length - 1);
}

// Every maximal run, found by pairing each user with the earlier users of
// the same name and alias whose records it repeats, at the same distance as
// the user before it.
std::vector<RepeatedRun> all_runs(const BoardImage& b) {
  std::map<std::pair<std::string, std::string>, std::vector<int64_t>> holders;
  std::map<int64_t, RepeatedRun> open;  // by distance
  std::vector<RepeatedRun> runs;
  for (int64_t r = 1; r <= b.user_count; ++r) {
    size_t i = static_cast<size_t>(r - 1);
    std::vector<int64_t>& earlier = holders[{b.users.names[i], b.users.aliases[i]}];
    size_t from = earlier.size() > EARLIER_HOLDERS_COMPARED ? earlier.size() - EARLIER_HOLDERS_COMPARED : 0;
    for (size_t k = from; k < earlier.size(); ++k) {
      int64_t e = earlier[k];
      if (!same_converted_fields(record_of(b, e), record_of(b, r))) continue;
      int64_t distance = r - e;
      auto at = open.find(distance);
      if (at != open.end() && at->second.copy + at->second.length == r && at->second.length < distance) {
        ++at->second.length;
        continue;
      }
      if (at != open.end()) runs.push_back(at->second);
      open[distance] = RepeatedRun{e, r, 1};
    }
    earlier.push_back(r);
  }
  for (const auto& [distance, run] : open) runs.push_back(run);
  return runs;
}

}  // namespace

ProblemKind repeated_runs_of_users(const BoardImage& b) {
  ProblemKind kind;
  if (b.user_count > MAX_RECORD_NUMBER) return kind;
  std::vector<RepeatedRun> runs = all_runs(b);
  // The longest first, and of equal lengths the earliest original: each copy
  // is then named once, against the run it was first converted as.
  std::sort(runs.begin(), runs.end(), [](const RepeatedRun& x, const RepeatedRun& y) {
    if (x.length != y.length) return x.length > y.length;
    return x.copy - x.original > y.copy - y.original;
  });
  std::vector<RepeatedRun> kept;
  for (const RepeatedRun& run : runs) {
    bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const RepeatedRun& k) {
      return run.copy < k.copy + k.length && k.copy < run.copy + run.length;
    });
    if (!overlaps) kept.push_back(run);
  }
  std::sort(kept.begin(), kept.end(), [](const RepeatedRun& x, const RepeatedRun& y) { return x.copy < y.copy; });
  kind.plural_head =
      "%N runs of users repeat earlier users record for record (names, aliases and the converted fields); most "
      "likely Spitfire files were converted onto the board a second time";
  for (const RepeatedRun& run : kept) {
    std::string item = range(run.copy, run.length) + (run.length == 1 ? " repeats " : " repeat ") +
                       range(run.original, run.length);
    add_instance(kind,
                 item + " record for record (names, aliases and the converted fields); most likely the same "
                        "Spitfire file was converted onto the board a second time",
                 item);
  }
  return kind;
}

ProblemKind names_leading_past_their_first_user(const BoardImage& b, const LookupTables& tables) {
  ProblemKind kind;
  std::map<std::string, std::set<int64_t>> holders;
  for (int64_t r = 1; r <= b.user_count; ++r) {
    holders[b.users.names[static_cast<size_t>(r - 1)]].insert(r);
    if (b.aliases) holders[b.users.aliases[static_cast<size_t>(r - 1)]].insert(r);
  }
  kind.plural_head =
      "%N names lead a lookup to another user than the first of that name; their callers would log on to an "
      "account that is not theirs";
  // In the order of the first users, each user's name before its alias.
  std::set<std::string> looked_at;
  for (int64_t r = 1; r <= b.user_count; ++r) {
    for (bool alias : {false, true}) {
      if (alias && !b.aliases) continue;
      const std::string& text = (alias ? b.users.aliases : b.users.names)[static_cast<size_t>(r - 1)];
      const std::set<int64_t>& users = holders[text];
      if (users.size() < 2 || !looked_at.insert(text).second) continue;
      int16_t found = look_up_text(tables, text);
      if (found == r || users.count(found) == 0) continue;
      std::string shown = (alias ? "the alias " : "") + quoted(text);
      add_instance(kind,
                   (alias ? "the alias " : "the name ") + quoted(text) + " leads a lookup to user " +
                       std::to_string(found) + ", not to user " + std::to_string(r) +
                       ", the first of that name: a caller would log on to an account that is not his",
                   shown + " to user " + std::to_string(found) + ", not user " + std::to_string(r));
    }
  }
  return kind;
}
