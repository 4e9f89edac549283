// Every refusal of the plan's list, each on a board built to show it: the
// program ends with the row's message and tells the row's line, and the
// preview foresees it in the row's words, both from the counts the board
// holds. The words themselves are held to their bytes where each program is
// tested alone; here the two programs are held to the one row.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "boardlib/dataset.h"
#include "platform/platform.h"
#include "rules/plan.h"
#include "tests/support/board_builder.h"
#include "tests/support/converter_runs.h"
#include "tests/support/report_lines.h"

namespace fs = std::filesystem;

namespace {

// three_users(): 3 users, 2 conferences and 1 file area, records of 22 bytes
// in USERS.SUP; the Spitfire file holds two live users.
PlanCounts sound_board() {
  PlanCounts c{};
  c.users = 3;
  c.users_to_add = 2;
  c.records = 2;
  c.aliases = true;
  c.conferences = 2;
  c.file_areas = 1;
  c.sup_size = 22;
  c.sup_length = 3 * 22;
  c.users_idx_length = 3 * 6;
  c.alias_idx_length = 3 * 6;
  return c;
}

struct RefusedBoard {
  const Refusal* refused;
  // Damages a sound board in orv and says what it then holds.
  std::function<void(const std::string& orv, PlanCounts& counts)> damage;
  std::string told;      // the run's line, <DIR> for the board as typed, <PATH> for the host path of named
  std::string foreseen;  // the preview's words after the message
  BoardFileId named = BOARD_FILE_COUNT;
};

const std::string REINDEX = "; brelmoxa --reindex <DIR> rebuilds both indexes from USERS.DAT";

const RefusedBoard BOARDS[] = {
    {&REFUSAL_TOO_MANY_AREAS,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/MCONF.DAT", 6554 * 256);
       c.conferences = 6554;
       c.sup_size = 6554 * 10 + 2;
     },
     "MCONF.DAT holds 6554 conferences and FAREA.DAT 1 file areas: a supplement record of 65542 bytes, more than "
     "65535",
     "its records would be 65542 bytes, more than 65535"},
    {&REFUSAL_BOARD_FULL,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/USERS.DAT", 32768 * 256);
       c.users = 32768;
     },
     "USERS.DAT holds 32768 users, more than the 32767 a board can number",
     "the board already has 32768 users, more than 32767"},
    {&REFUSAL_TOO_MANY_USERS,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/USERS.DAT", 32766 * 256);
       fs::resize_file(orv + "/MWORK/USERS.IDX", 32766 * 6);
       fs::resize_file(orv + "/MWORK/ALIAS.IDX", 32766 * 6);
       c.users = 32766;
       c.users_idx_length = c.alias_idx_length = 32766 * 6;
     },
     "USERS.DAT holds 32766 users and takes at most 32767; SFUSERS.DAT has more than 1 user to convert (2 records): "
     "delete users on either board until the two make at most 32767",
     "32766 users on the board and 2 to add make more than 32767"},
    {&REFUSAL_SUPPLEMENT_PAST_USERS,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/USERS.SUP", 4 * 22);
       c.sup_length = 4 * 22;
     },
     "USERS.SUP holds 4 records of 22 bytes (2 conferences x 10 + 1 file area x 2) for 3 users in USERS.DAT: it was "
     "laid out for other counts of conferences or file areas than MCONF.DAT and FAREA.DAT hold; see boardcheck <DIR>",
     "USERS.SUP holds 88 bytes, 4 records of 22 bytes for 3 users"},
    {&REFUSAL_USERS_IDX_SHORT,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/USERS.IDX", 2 * 6);
       c.users_idx_length = 2 * 6;
     },
     "<PATH>: 2 whole entries (12 bytes) for the 3 users of USERS.DAT" + REINDEX, "USERS.IDX holds 2 entries for 3 users",
     FILE_USERS_IDX},
    {&REFUSAL_ALIAS_IDX_SHORT,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/ALIAS.IDX", 2 * 6 + 5);
       c.alias_idx_length = 2 * 6 + 5;
     },
     "<PATH>: 2 whole entries (17 bytes) for the 3 users of USERS.DAT" + REINDEX, "ALIAS.IDX holds 2 entries for 3 users",
     FILE_ALIAS_IDX},
};

const RefusedBoard* board_for(const Refusal* refused) {
  for (const RefusedBoard& board : BOARDS)
    if (board.refused == refused) return &board;
  return nullptr;
}

// Where the run's line names a file, the host path it forms for it.
RefusalPlace place_on(const std::string& orv, BoardFileId named) {
  RefusalPlace place;
  place.board_dir = orv;
  place.mend = "brelmoxa --reindex " + orv + " rebuilds both indexes from USERS.DAT";
  if (named != BOARD_FILE_COUNT) {
    set_board_directory(orv.c_str());
    place.path = host_map_path(board_file_path(named).c_str());
  }
  return place;
}

std::string filled(std::string words, const RefusalPlace& place) {
  for (const auto& [mark, text] : {std::pair<std::string, std::string>{"<PATH>", place.path}, {"<DIR>", place.board_dir}})
    for (size_t at = words.find(mark); at != std::string::npos; at = words.find(mark, at + text.size()))
      words.replace(at, mark.size(), text);
  return words;
}

std::vector<std::string> refusals_foreseen(const ProgramResult& r) {
  std::vector<std::string> refusals;
  for (const std::string& line : warnings_of(r))
    if (line.rfind("Warning: the conversion would be refused", 0) == 0) refusals.push_back(line);
  return refusals;
}

}  // namespace

TEST(Refusals, EachIsMadeByTheRunAndForeseenByThePreviewInItsRowsWords) {
  for (const RefusedBoard& board : BOARDS) {
    bool listed = false;
    for (const Refusal* row : CONVERSION_REFUSALS) listed = listed || row == board.refused;
    EXPECT_TRUE(listed) << "refusal \"" << board.refused->message << "\" is missing from the list";
  }
  for (size_t r = 0; r < CONVERSION_REFUSAL_COUNT; ++r) {
    const Refusal* row = CONVERSION_REFUSALS[r];
    const RefusedBoard* refused = board_for(row);
    SCOPED_TRACE(row->message + std::string(", row ") + std::to_string(r) + " of the list");
    ASSERT_NE(refused, nullptr) << "a refusal of the list without a board to show it";
    ScratchDir sf, orv;
    build_board(orv.path, three_users());
    write_spitfire_users(sf.path, {live_user("DEE DUNN"), live_user("ED EVANS")});
    PlanCounts counts = sound_board();
    refused->damage(orv.path, counts);
    RefusalPlace place = place_on(orv.path, refused->named);
    ASSERT_TRUE(row->refuses(counts)) << "the counts the test says the board holds";
    EXPECT_EQ(row->told(counts, place), filled(refused->told, place));
    EXPECT_EQ(row->foreseen(counts), refused->foreseen);
    std::map<std::string, Bytes> before = read_tree(orv.path);

    ProgramResult run = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, BANNER + row->message);
    EXPECT_EQ(run.errors, "brelmoxa: " + row->told(counts, place) + "\n");
    EXPECT_EQ(read_tree(orv.path), before);

    ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv.path});
    EXPECT_EQ(preview.status, 1) << preview.output;
    EXPECT_EQ(refusals_foreseen(preview),
              std::vector<std::string>{"Warning: the conversion would be refused (\"" +
                                       std::string(row->message) + "\"): " + row->foreseen(counts)})
        << preview.output;
  }
}

// The run stops at the first refusal it meets; the preview tells each that
// the run would meet on its way. A supplement record too large for its
// transfers is the whole story of USERS.SUP, and a board past its users'
// numbers is the whole story of its users and indexes.
TEST(Refusals, OneThatStopsTheOpenHidesThoseItsCountsCannotJudge) {
  PlanCounts areas = sound_board();
  areas.users = 0;
  areas.sup_size = 65536;
  areas.sup_length = 65536;  // past the last of no users, were such a record possible
  EXPECT_EQ(conversion_refusals(areas), std::vector<const Refusal*>{&REFUSAL_TOO_MANY_AREAS});
  PlanCounts full = sound_board();
  full.users = 32768;
  full.users_idx_length = full.alias_idx_length = 0;
  full.users_to_add = 1;
  EXPECT_EQ(conversion_refusals(full), std::vector<const Refusal*>{&REFUSAL_BOARD_FULL});
}

// The preview's words group the count of records, as its other lines group
// their counts; the count of bytes is given as it is.
TEST(Refusals, ThePreviewGroupsTheRecordsPastTheUsers) {
  const struct {
    int64_t records;
    const char* words;
  } cases[] = {
      {1, "USERS.SUP holds 22 bytes, 1 record of 22 bytes for 0 users"},
      {999, "USERS.SUP holds 21978 bytes, 999 records of 22 bytes for 0 users"},
      {1000, "USERS.SUP holds 22000 bytes, 1,000 records of 22 bytes for 0 users"},
      {1234567, "USERS.SUP holds 27160474 bytes, 1,234,567 records of 22 bytes for 0 users"},
  };
  for (const auto& c : cases) {
    PlanCounts counts = sound_board();
    counts.users = 0;
    counts.sup_length = c.records * 22;
    EXPECT_EQ(REFUSAL_SUPPLEMENT_PAST_USERS.foreseen(counts), c.words);
  }
}

// The room is judged on what the run writes: a disk with exactly that much
// free is enough, and a host that cannot tell the room refuses nothing.
TEST(Refusals, TheRoomOnTheDiskIsEnoughAtWhatTheRunWrites) {
  PlanCounts counts = sound_board();
  int64_t needed = bytes_a_conversion_needs(counts);
  const struct {
    bool known;
    int64_t free_bytes;
    bool refused;
  } cases[] = {{true, needed, false}, {true, needed - 1, true}, {true, 0, true}, {false, 0, false}};
  for (const auto& c : cases) {
    counts.room_known = c.known;
    counts.free_bytes = c.free_bytes;
    EXPECT_EQ(REFUSAL_NO_ROOM.refuses(counts), c.refused) << c.known << " " << c.free_bytes;
  }
  counts.free_bytes = 4096;
  EXPECT_EQ(REFUSAL_NO_ROOM.told(counts, RefusalPlace()),
            "the conversion needs about " + std::to_string(needed) + " bytes on the disk of MWORK, and 4096 are free");
  EXPECT_EQ(REFUSAL_NO_ROOM.foreseen(counts).rfind("the file system of MWORK has 4,096 bytes free, and the conversion "
                                                   "writes about ", 0),
            0u);
}
