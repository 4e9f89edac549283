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
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/records_internal.h"
#include "converter/plan.h"
#include "platform/platform.h"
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
  c.live = 2;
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
  PlanRefusal refused;
  // Damages a sound board in orv and says what it then holds.
  std::function<void(const std::string& orv, PlanCounts& counts)> damage;
  BoardFileId named = BOARD_FILE_COUNT;  // the file whose host path the run's line names
};

const RefusedBoard BOARDS[] = {
    {REFUSED_TOO_MANY_AREAS,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/MCONF.DAT", 6554 * 256);
       c.conferences = 6554;
       c.sup_size = 6554 * 10 + 2;
     }},
    {REFUSED_BOARD_FULL,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/USERS.DAT", 32768 * 256);
       c.users = 32768;
     }},
    {REFUSED_TOO_MANY_USERS,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/USERS.DAT", 32766 * 256);
       fs::resize_file(orv + "/MWORK/USERS.IDX", 32766 * 6);
       fs::resize_file(orv + "/MWORK/ALIAS.IDX", 32766 * 6);
       c.users = 32766;
       c.users_idx_length = c.alias_idx_length = 32766 * 6;
     }},
    {REFUSED_SUPPLEMENT_PAST_USERS,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/USERS.SUP", 4 * 22);
       c.sup_length = 4 * 22;
     }},
    {REFUSED_USERS_IDX_SHORT,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/USERS.IDX", 2 * 6);
       c.users_idx_length = 2 * 6;
     },
     FILE_USERS_IDX},
    {REFUSED_ALIAS_IDX_SHORT,
     [](const std::string& orv, PlanCounts& c) {
       fs::resize_file(orv + "/MWORK/ALIAS.IDX", 2 * 6 + 5);
       c.alias_idx_length = 2 * 6 + 5;
     },
     FILE_ALIAS_IDX},
};

const RefusedBoard* board_for(PlanRefusal refused) {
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

std::vector<std::string> refusals_foreseen(const ProgramResult& r) {
  std::vector<std::string> refusals;
  for (const std::string& line : warnings_of(r))
    if (line.rfind("Warning: the conversion would be refused", 0) == 0) refusals.push_back(line);
  return refusals;
}

}  // namespace

TEST(Refusals, EachIsMadeByTheRunAndForeseenByThePreviewInItsRowsWords) {
  for (const PlanRefusalRow& row : CONVERSION_REFUSALS) {
    const RefusedBoard* refused = board_for(row.id);
    SCOPED_TRACE(row.refusal->message + std::string(", refusal ") + std::to_string(row.id));
    ASSERT_NE(refused, nullptr) << "a refusal of the list without a board to show it";
    ScratchDir sf, orv;
    build_board(orv.path, three_users());
    write_spitfire_users(sf.path, {live_user("DEE DUNN"), live_user("ED EVANS")});
    PlanCounts counts = sound_board();
    refused->damage(orv.path, counts);
    ASSERT_TRUE(row.refusal->refuses(counts)) << "the counts the test says the board holds";
    std::map<std::string, Bytes> before = read_tree(orv.path);

    ProgramResult run = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, BANNER + row.refusal->message);
    EXPECT_EQ(run.errors, "brelmoxa: " + row.refusal->told(counts, place_on(orv.path, refused->named)) + "\n");
    EXPECT_EQ(read_tree(orv.path), before);

    ProgramResult preview = run_program(BOARDCHECK_BINARY, {"--preview", sf.path, orv.path});
    EXPECT_EQ(preview.status, 1) << preview.output;
    EXPECT_EQ(refusals_foreseen(preview),
              std::vector<std::string>{"Warning: the conversion would be refused (\"" +
                                       std::string(row.refusal->message) + "\"): " + row.refusal->foreseen(counts)})
        << preview.output;
  }
}
