/*
 * Measures the open USERS.SUP against the board's user count and record size, then returns
 * silently or ends the run with the counts.
 */
#include "converter/supplement_check.h"

#include <string>

#include "boardlib/dataset.h"
#include "boardlib/records_internal.h"
#include "converter/plan.h"
#include "platform/platform.h"

namespace {

std::string counted(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

void refuse_supplement_past_last_user(const char* board_dir) {
  // Also keeps zero from becoming the divisor below.
  if (board.user_sup_size == 0) return;
  int64_t length = host_length(board.users_sup_stream);
  if (length < 0) report_fatal("Disk read error: USERS.SUP");
  // With 3 conferences and 4 file areas a record is 38 bytes, so for 5 users 228 bytes are refused
  // and 227 pass.
  if (!supplement_past_last_user(board.users, board.user_sup_size, length)) return;
  int64_t size = static_cast<int64_t>(board.user_sup_size);
  // The division counts whole records only: 230 bytes at 38 each give 6.
  std::string detail = "USERS.SUP holds " + counted(length / size, "record", "records") + " of " +
                       std::to_string(size) + " bytes (" + counted(board.conferences, "conference", "conferences") +
                       " x 10 + " + counted(board.file_areas, "file area", "file areas") + " x 2) for " +
                       counted(board.users, "user", "users") +
                       " in USERS.DAT: it was laid out for other counts of conferences or file areas"
                       " than MCONF.DAT and FAREA.DAT hold; see boardcheck " + board_dir;
  report_fatal_with_detail("Supplement records past the last user: USERS.SUP", detail);
}
