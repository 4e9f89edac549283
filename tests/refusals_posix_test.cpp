// A refusal is told only where its counts are what stopped the run: a short
// index that another program holds locked for good was never read, and the
// run says why it gave up, as for any lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/board_builder.h"
#include "tests/support/child_run.h"
#include "tests/support/converter_runs.h"
#include "tests/support/lock_holder.h"
#include "tests/support/report_lines.h"

namespace fs = std::filesystem;

TEST(Refusals, AShortIndexLockedForGoodIsToldAsTheLock) {
  ScratchDir sf, orv;
  build_board(orv.path, three_users());
  fs::resize_file(orv / "MWORK/USERS.IDX", 2 * 6);
  write_spitfire_users(sf.path, {live_user("DEE DUNN")});
  LockHolder holder(orv / "MWORK/USERS.IDX", 0, 3 * 6);

  ChildRun r = run_converter_in_child({sf.path, orv.path});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, BANNER + "Disk read error: USERS.IDX");
  // After the lines of the wait itself.
  EXPECT_EQ(lines_of(r.errors).back(), "brelmoxa: USERS.IDX stayed locked by another program: gave up after 60 s of waiting");
}
