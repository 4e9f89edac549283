// The end of a run goes one index at a time: each is sorted and saved after
// its line, and a stop signal that comes while the first is written stops
// the run before the second is begun.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/conversion_fixture.h"
#include "tests/support/held_run.h"
#include "tests/support/scratch.h"
#include "tests/support/started_program.h"

namespace fs = std::filesystem;

TEST(IndexSave, AStopWhileTheUserIndexIsWrittenEndsTheRunBeforeTheAliasIndex) {
  ConversionFixture fixture = two_users_and_three_to_convert();
  CleanRun clean = clean_run(fixture);
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  std::map<std::string, FileState> before = file_states(orv.path);
  HeldRun run({sf.path, orv.path}, "USERS.IDX", 1);

  run.program->signal(SIGTERM);
  run.release();

  EXPECT_EQ(run.program->finish(), 128 + SIGTERM);
  // The banner, the three users, and the user index's two lines.
  EXPECT_EQ(run.program->output, first_lines(clean.output, 3 + 3 + 2));
  EXPECT_FALSE(fs::exists(orv / "MWORK/BRELMOXA.JNL"));
  EXPECT_EQ(file_states(orv.path), before);
}
