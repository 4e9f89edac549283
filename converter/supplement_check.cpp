/*
 * Gathers the board's counts and the length of USERS.SUP, then leaves the decision to the shared
 * refusal rule.
 */
#include "converter/supplement_check.h"

#include "boardlib/dataset.h"
#include "platform/platform.h"
#include "rules/plan.h"

void refuse_supplement_past_last_user(const char* board_dir) {
  // With a record size of 0 there is nothing to measure, so the length is not even read.
  if (board.user_sup_size == 0) return;
  PlanCounts counts{};
  counts.users = board.users;
  counts.conferences = board.conferences;
  counts.file_areas = board.file_areas;
  counts.sup_size = board.user_sup_size;
  counts.sup_length = host_length(board.users_sup_stream);
  if (counts.sup_length < 0) report_fatal(file_message(MESSAGE_READ_FAILED, FILE_USERS_SUP));
  RefusalPlace place;
  place.board_dir = board_dir;
  refuse_if(REFUSAL_SUPPLEMENT_PAST_USERS, counts, place);
}
