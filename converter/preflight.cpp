/*
 * Checks, without changing a file, that a run could finish. Each index is probed for writing
 * first; then the free space, the board's user counts and the present index lengths go into one
 * PlanCounts, from which the no-room refusal is decided.
 */
#include "converter/preflight.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "boardlib/dataset.h"
#include "boardlib/share.h"
#include "platform/platform.h"
#include "rules/messages.h"
#include "rules/plan.h"

namespace {

// A file that cannot be opened or measured counts as 0 bytes.
int64_t length_of(BoardFileId file) {
  FILE* stream = host_open(board_file_path(file).c_str(), "rb", SHARE_DENY_NONE | SHARE_NO_LINKS);
  if (stream == nullptr) return 0;
  int64_t length = host_length(stream);
  fclose(stream);
  return length < 0 ? 0 : length;
}

// An index the run will rewrite must open for writing now; one that is not
// there yet is created beside the journal, which shows that MWORK takes it.
void refuse_unwritable_index(BoardFileId index) {
  // Mode "r+b" neither creates nor truncates, so the probe leaves the index as it was.
  FILE* stream = host_open(board_file_path(index).c_str(), "r+b", SHARE_DENY_NONE | SHARE_NO_LINKS);
  if (stream != nullptr) {
    fclose(stream);
    return;
  }
  if (errno == ENOENT) return;
  report_fatal_with_detail(file_message(MESSAGE_OPEN_FAILED, index), host_open_failure());
}

}  // namespace

void refuse_unwritable_indexes() {
  for (const BoardFileRow& file : BOARD_FILES)
    if (file.sizing == INDEX_ENTRIES) refuse_unwritable_index(file.id);
}

void refuse_foreseeable_failures(int32_t users_to_add) {
  refuse_unwritable_indexes();
  int64_t free_bytes = host_free_space(mwork_path().c_str());
  PlanCounts counts{};
  counts.users = board.users;
  counts.users_to_add = users_to_add;
  counts.sup_size = board.user_sup_size;
  counts.users_idx_length = length_of(FILE_USERS_IDX);
  counts.alias_idx_length = length_of(FILE_ALIAS_IDX);
  // A negative free_bytes means the host gave no figure: -1 makes room_known false.
  counts.room_known = free_bytes >= 0;
  counts.free_bytes = free_bytes;
  refuse_if(REFUSAL_NO_ROOM, counts);
}
