// A fatal failure carries its own reason: the detail bound to a report stays
// the report's whatever the hook opens, and a failure handled quietly lends
// its reason to no later message.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "boardlib/dataset.h"
#include "boardlib/fatal.h"
#include "boardlib/share.h"
#include "tests/support/board_builder.h"
#include "tests/support/dataset_fixture.h"
#include "tests/support/scratch.h"

namespace {

std::string detail_seen;
std::string other_file;

// A hook that does what a put-back does before it tells the failure: opens
// files, one that fails and one that opens.
void opening_hook(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char message[256];
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  FILE* missing = share_open((other_file + "\\MISSING.DAT").c_str(), "rb", SHARE_DENY_NONE);
  if (missing != nullptr) fclose(missing);
  FILE* there = share_open((other_file + "\\THERE.DAT").c_str(), "rb", SHARE_DENY_NONE);
  if (there != nullptr) fclose(there);
  detail_seen = fatal_detail();
  throw FatalError(message);
}

std::string failed_open_detail(const std::string& path) {
  FILE* stream = share_open(path.c_str(), "rb", SHARE_DENY_NONE);
  EXPECT_EQ(stream, nullptr);
  return fatal_detail();
}

}  // namespace

TEST(FatalReport, TheDetailStaysTheReportsWhileTheHookOpensFiles) {
  reset_board_for_test();
  ScratchDir dir;
  write_file(dir / "THERE.DAT", Bytes(4, 0));
  other_file = dir.path;
  std::string detail = failed_open_detail(dir / "GONE/USERS.DAT");
  ASSERT_NE(detail, "");
  board.error_hook = opening_hook;
  EXPECT_THROW(report_fatal("Unable to open: USERS.DAT"), FatalError);
  EXPECT_EQ(detail_seen, detail);
  EXPECT_EQ(fatal_detail(), detail);
  reset_board_for_test();
  EXPECT_EQ(fatal_detail(), "");
}

// A file missing that the caller only looked for, then a record read that
// goes well: a message after it has no detail, not the missing file's reason.
TEST(FatalReport, AFailedOpenHandledQuietlyLendsItsReasonToNoLaterMessage) {
  reset_board_for_test();
  ScratchDir dir;
  build_board(dir.path, three_users(true));
  set_board_directory(dir.path);
  ASSERT_EQ(open_message(), "");
  ASSERT_NE(failed_open_detail(dir / "MWORK/NOT.THERE"), "");
  read_user(1);
  std::string message;
  try {
    report_fatal("Not enough memory!");
  } catch (const FatalError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Not enough memory!");
  EXPECT_EQ(fatal_detail(), "");
  close_board_files();
}
