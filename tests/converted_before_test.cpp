// The file's users weighed against the board's, one at a time in the file's
// order, as the run and the preview both weigh them: which are on the board
// already and as whom, which are new, which share a name with someone else.
// The board is laid out in memory: its user records and a user index.
#include <gtest/gtest.h>

#include <cstring>

#include "boardlib/formats.h"
#include "boardlib/index.h"
#include "rules/converted_before.h"
#include "tests/support/board_builder.h"
#include "tests/support/converted_before_pairs.h"

namespace {

// A caller as Spitfire held him: a name, and what he gave at registration.
SpitfireUser caller(const std::string& name, const std::string& street, const std::string& phone) {
  SpitfireUser u;
  u.name = name;
  u.text31 = street;
  u.text62 = "CORK";
  u.text77 = phone;
  u.word310 = 5;
  return u;
}

const SpitfireUser KATE = caller("KATE O'BRIEN", "12 HARBOUR ROAD", "021-555-0100");
const SpitfireUser OTHER_KATE = caller("KATE O'BRIEN", "3 MAIN STREET", "021-555-0777");
const SpitfireUser SEAN = caller("SEAN RYAN", "4 QUAY", "021-555-0200");

// The record a board user holds: converted and since used (a logon counted),
// or a namesake's, or a stranger's.
Bytes used(const SpitfireUser& u) {
  Bytes record = converted_record(u);
  record[USER_COUNTER_OFFSET] = 77;
  return record;
}
Bytes stranger(const std::string& name) { return user_record_bytes({name, "HANDLE"}); }

struct Board {
  std::vector<Bytes> users;
  Bytes index;  // one entry per user; by default each user under his name key
};

Board board_of(const std::vector<Bytes>& users) {
  Board b{users, {}};
  std::vector<IndexPair> pairs;
  for (size_t i = 0; i < users.size(); ++i)
    pairs.emplace_back(user_name_key(users[i].data()), static_cast<uint16_t>(i + 1));
  b.index = index_bytes(pairs);
  return b;
}

struct Weighed {
  FileOnBoard file;
  std::vector<int32_t> reads;  // the board users read, in order
};

Weighed weigh(const Board& b, const std::vector<SpitfireUser>& live) {
  Weighed w;
  weigh_against_board(w.file, b.index.data(), b.users.size());
  BoardUserReader read = [&](int32_t user) {
    w.reads.push_back(user);
    return b.users.at(static_cast<size_t>(user - 1)).data();
  };
  for (size_t i = 0; i < live.size(); ++i) weigh_live_user(w.file, static_cast<int64_t>(i), converted_record(live[i]).data(), read);
  return w;
}

std::vector<std::pair<int64_t, int32_t>> pairs_of(const std::vector<UserOnBoard>& users) {
  std::vector<std::pair<int64_t, int32_t>> pairs;
  for (const UserOnBoard& u : users) pairs.emplace_back(u.position, u.user);
  return pairs;
}

}  // namespace

TEST(FileOnBoard, EachLiveUserIsTheFirstBoardUserWhoIsHeAndNoOtherLiveUsers) {
  struct Case {
    const char* what;
    Board board;
    std::vector<SpitfireUser> live;
    std::vector<std::pair<int64_t, int32_t>> on_board;  // position, board user
    std::vector<int64_t> to_convert;
    std::vector<std::pair<int64_t, int32_t>> namesakes;
    std::vector<int32_t> reads;
  };
  // Sean's entry keyed on another name, and an entry naming no user.
  Board misfiled{{used(KATE), used(SEAN)},
                 index_bytes({{user_name_key(used(KATE).data()), 1}, {reference_crc("Someone Else"), 2},
                              {user_name_key(used(SEAN).data()), 3}})};
  // Sean's key leads to a record past USERS.DAT: there is no one there to be him.
  Board past_the_end{{used(KATE), stranger("Ann")},
                     index_bytes({{user_name_key(used(KATE).data()), 1}, {user_name_key(used(SEAN).data()), 3}})};
  const Case cases[] = {
      {"converted and used since", board_of({stranger("Ann"), used(KATE)}), {KATE}, {{0, 2}}, {}, {}, {2}},
      {"a namesake of the same city", board_of({used(KATE)}), {OTHER_KATE}, {}, {0}, {{0, 1}}, {1}},
      {"two namesakes: the first is named", board_of({stranger("Kate O'brien"), used(OTHER_KATE)}), {KATE}, {}, {0},
       {{0, 1}}, {1, 2}},
      {"a name twice in the file, once on the board", board_of({used(KATE)}), {KATE, KATE}, {{0, 1}}, {1},
       {{1, 1}}, {1}},
      {"the file twice on the board (--again)", board_of({used(KATE), used(SEAN), used(KATE), used(SEAN)}),
       {KATE, SEAN, KATE}, {{0, 1}, {1, 2}, {2, 3}}, {}, {}, {1, 2, 3}},
      {"a namesake first, the person after", board_of({used(OTHER_KATE), used(KATE)}), {KATE}, {{0, 2}}, {}, {},
       {1, 2}},
      {"names the index does not hold are not read", misfiled, {KATE, SEAN}, {{0, 1}}, {1}, {}, {1}},
      {"an entry past the board's users is passed over", past_the_end, {KATE, SEAN}, {{0, 1}}, {1}, {}, {1}},
      {"nobody of the file's names", board_of({stranger("Ann"), stranger("Bob")}), {KATE, SEAN}, {}, {0, 1}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Weighed w = weigh(c.board, c.live);
    EXPECT_EQ(pairs_of(w.file.on_board), c.on_board);
    EXPECT_EQ(w.file.to_convert, c.to_convert);
    EXPECT_EQ(pairs_of(w.file.namesakes), c.namesakes);
    EXPECT_EQ(w.reads, c.reads) << "each board user under a live user's name key, read once";
    EXPECT_EQ(w.file.live, static_cast<int64_t>(c.live.size()));
    EXPECT_EQ(w.file.new_users, static_cast<int64_t>(c.to_convert.size()));
  }
}

// Past the board's room the new users are only counted: a file too long for
// the board keeps no position per user.
TEST(FileOnBoard, NewUsersPastTheRoomAreCountedOnly) {
  Board b = board_of({stranger("Ann")});
  FileOnBoard file;
  weigh_against_board(file, b.index.data(), 1);
  file.keep_at_most = 2;
  BoardUserReader read = [&](int32_t) { return b.users[0].data(); };
  for (int64_t i = 0; i < 5; ++i) weigh_live_user(file, i, converted_record(SEAN).data(), read);
  EXPECT_EQ(file.new_users, 5);
  EXPECT_EQ(file.to_convert, (std::vector<int64_t>{0, 1}));
}

TEST(FileOnBoard, BoardNumbersAsRanges) {
  const std::pair<std::vector<int32_t>, const char*> cases[] = {
      {{4}, "user 4"},
      {{5, 4}, "users 4 and 5"},
      {{4, 5, 6, 7}, "users 4 to 7"},
      {{4, 6, 8, 9}, "users 4, 6, 8 and 9"},
      {{12, 13, 14, 15, 9, 4, 5, 6, 7}, "users 4 to 7, 9 and 12 to 15"},
      {{1, 3, 5, 7, 9, 11}, "users 1, 3, 5, 7, 9 and 11"},
      {{1, 3, 5, 7, 9, 11, 13, 15}, "users 1, 3, 5, 7, 9 and 3 more"},
      {{1, 2, 3, 5, 6, 7, 9, 11, 13, 14, 15, 20, 21, 22}, "users 1 to 3, 5 to 7, 9, 11, 13 to 15 and 20 to 22"},
      {{1, 2, 3, 5, 6, 7, 9, 11, 13, 14, 15, 20, 21, 22, 30}, "users 1 to 3, 5 to 7, 9, 11, 13 to 15 and 4 more"},
  };
  for (const auto& [users, text] : cases) EXPECT_EQ(board_numbers(users), text);
}
