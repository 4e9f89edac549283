#include "converter/foresee.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "boardlib/dataset.h"
#include "boardlib/records_internal.h"
#include "boardlib/share.h"
#include "platform/platform.h"

namespace {

const char* const INDEX_TAILS[] = {"\\MWORK\\USERS.IDX", "\\MWORK\\ALIAS.IDX"};
const char* const INDEX_NAMES[] = {"USERS.IDX", "ALIAS.IDX"};

// The journal's own bytes beside the two index contents it keeps, and room
// for each file's last block to round up.
constexpr int64_t JOURNAL_FIXED_BYTES = 1024;
constexpr int64_t BLOCK_SLACK = 8 * 4096;

int64_t length_of(const char* tail) {
  FILE* stream = host_open(board_path(tail).c_str(), "rb", SHARE_DENY_NONE | SHARE_NO_LINKS);
  if (stream == nullptr) return 0;
  int64_t length = host_length(stream);
  fclose(stream);
  return length < 0 ? 0 : length;
}

// An index the run will rewrite must open for writing now; one that is not
// there yet is created beside the journal, which shows that MWORK takes it.
void refuse_unwritable_index(int i) {
  std::string path = board_path(INDEX_TAILS[i]);
  FILE* stream = host_open(path.c_str(), "r+b", SHARE_DENY_NONE | SHARE_NO_LINKS);
  if (stream != nullptr) {
    fclose(stream);
    return;
  }
  if (errno == ENOENT) return;
  report_fatal_with_detail((std::string("Unable to open: ") + INDEX_NAMES[i]).c_str(), host_open_failure());
}

}  // namespace

int64_t bytes_a_conversion_needs(int64_t users, int64_t live, int64_t sup_size, int64_t users_idx_length,
                                 int64_t alias_idx_length) {
  int64_t appended = live * (static_cast<int64_t>(USER_RECORD_SIZE) + sup_size);
  int64_t index_bytes = (users + live) * static_cast<int64_t>(INDEX_ENTRY_SIZE);
  int64_t needed = appended + JOURNAL_FIXED_BYTES + BLOCK_SLACK;
  for (int64_t old_length : {users_idx_length, alias_idx_length}) {
    needed += old_length;  // the journal keeps the old index whole
    if (index_bytes > old_length) needed += index_bytes - old_length;
  }
  return needed;
}

void refuse_unwritable_indexes() {
  for (int i = 0; i < 2; ++i) refuse_unwritable_index(i);
}

void refuse_foreseeable_failures(int32_t live) {
  refuse_unwritable_indexes();
  int64_t free_bytes = host_free_space(board_path("\\MWORK").c_str());
  int64_t needed = bytes_a_conversion_needs(board.users, live, static_cast<int64_t>(board.user_sup_size),
                                            length_of(INDEX_TAILS[0]), length_of(INDEX_TAILS[1]));
  if (free_bytes < 0 || free_bytes >= needed) return;
  fflush(stdout);
  fprintf(stderr, "brelmoxa: the conversion needs about %lld bytes on the disk of MWORK, and %lld are free\n",
          static_cast<long long>(needed), static_cast<long long>(free_bytes));
  report_fatal("Not enough disk space: MWORK");
}
