// A test run as root that gives up root before a program starts still starts
// it when the build tree lies below a folder only root may enter (a clone in
// root's home folder, or in a mktemp -d folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "tests/support/child_run.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

TEST(ProgramsRunAsAnotherUser, AProgramBelowAFolderOnlyRootMayEnterStillStarts) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: every folder the tests reach is this user's own";
  if (!unprivileged_run_possible()) GTEST_SKIP() << "cannot give up root for user 'nobody'";
  ScratchDir root_only;  // mkdtemp: 0700, root's
  std::string program = root_only / "boardcheck";
  fs::copy_file(BOARDCHECK_BINARY, program);
  ProgramResult r = run_program(program, {"--version"}, "", become_unprivileged);
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, std::string("boardcheck ") + BRELMOXA_VERSION + "\n");
}
