#include "boardcheck/converted_twice.h"

#include <algorithm>
#include <map>

#include "boardlib/formats.h"
#include "rules/user_mapping.h"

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

// Users by their name and alias, each name's users in record order: the
// earlier users of a user's name and alias are those before him in his group.
struct NameGroups {
  std::vector<int32_t> order;        // user indexes (r - 1) in that order
  std::vector<int32_t> place;        // each user's place in order
  std::vector<int32_t> group_start;  // for each place, where its group starts
};

NameGroups name_groups(const BoardUsers& users) {
  size_t count = users.names.size();
  NameGroups g;
  g.order.resize(count);
  for (size_t i = 0; i < count; ++i) g.order[i] = static_cast<int32_t>(i);
  auto same_or_before = [&](int32_t x, int32_t y) {
    int order = users.names[static_cast<size_t>(x)].compare(users.names[static_cast<size_t>(y)]);
    return order != 0 ? order < 0 : users.aliases[static_cast<size_t>(x)] < users.aliases[static_cast<size_t>(y)];
  };
  std::stable_sort(g.order.begin(), g.order.end(), same_or_before);
  g.place.resize(count);
  g.group_start.resize(count);
  for (size_t k = 0; k < count; ++k) {
    g.place[static_cast<size_t>(g.order[k])] = static_cast<int32_t>(k);
    bool continues = k > 0 && !same_or_before(g.order[k - 1], g.order[k]);
    g.group_start[k] = continues ? g.group_start[k - 1] : static_cast<int32_t>(k);
  }
  return g;
}

// Every maximal run, found by pairing each user with the earlier users of
// the same name and alias whose records it repeats, at the same distance as
// the user before it.
std::vector<RepeatedRun> all_runs(const BoardImage& b) {
  NameGroups groups = name_groups(b.users);
  std::map<int64_t, RepeatedRun> open;  // by distance
  std::vector<RepeatedRun> runs;
  for (int64_t r = 1; r <= b.user_count; ++r) {
    size_t place = static_cast<size_t>(groups.place[static_cast<size_t>(r - 1)]);
    size_t start = static_cast<size_t>(groups.group_start[place]);
    size_t from = place - start > EARLIER_HOLDERS_COMPARED ? place - EARLIER_HOLDERS_COMPARED : start;
    for (size_t k = from; k < place; ++k) {
      int64_t e = groups.order[k] + 1;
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
  }
  for (const auto& [distance, run] : open) runs.push_back(run);
  return runs;
}

}  // namespace

void find_repeated_runs_of_users(const BoardImage& b, Report& report) {
  if (b.user_count > MAX_RECORD_NUMBER) return;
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
  for (const RepeatedRun& run : kept)
    report.add({.id = USERS_REPEATED, .user = run.copy, .other = run.original, .count = run.length});
}

void find_names_leading_past_their_first_user(const BoardImage& b, const IndexTables& tables, Report& report) {
  // Told in the order of the first users, each user's name before its alias.
  std::vector<std::pair<SharedText, int16_t>> leading;  // and the user the lookup reaches
  for (SharedText& text : shared_texts(b.users, b.aliases)) {
    int16_t found = look_up_text(tables, *text.text);
    if (found != text.users[0] && std::binary_search(text.users.begin(), text.users.end(), found))
      leading.emplace_back(std::move(text), found);
  }
  std::sort(leading.begin(), leading.end(), [](const auto& x, const auto& y) {
    if (x.first.users[0] != y.first.users[0]) return x.first.users[0] < y.first.users[0];
    return !x.first.first_as_alias && y.first.first_as_alias;
  });
  for (const auto& [text, reached] : leading)
    report.add(
        {.id = NAME_LEADS_PAST_FIRST_USER, .alias = text.first_as_alias, .user = text.users[0], .other = reached});
}
