// Both searches of a conference index file, on arbitrary files and keys. They
// must end on every file (the fuzzer's timeout catches one that does not),
// answer only with -1 or the number of a record that meets the question, and
// on a file in ascending order of its signed keys give exactly the answer
// their contract names. Input: whether to put the records in key order, how
// many keys to ask for and the keys, then the file's bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/msgbase.h"
#include "boardlib/share.h"
#include "common/bytes.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/platform.h"
#include "tests/support/conference_builder.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void broken(const std::string& what) {
  fprintf(stderr, "conference index search broke its contract: %s\n", what.c_str());
  abort();
}

std::string scratch_board() {
  const std::string& dir = fuzz_scratch_dir();
  fs::create_directories(dir + "/MWORK");
  return dir;
}

int32_t key_of(const Bytes& file, int32_t record) {
  return get_i32(&file[static_cast<size_t>(record - 1) * 16 + 8]);
}

void check_buffer_holds(const Bytes& file, int32_t record, const char* search) {
  if (memcmp(board.conf_idx_record, &file[static_cast<size_t>(record - 1) * 16], 16) != 0)
    broken(std::string(search) + " left another record than its answer in the buffer");
}

// The record the bisection meets first for key on an ordered file, worked
// out with the same midpoints: the record both searches must return then.
int32_t bisection_meets(const Bytes& file, int32_t count, int32_t key, int32_t* last) {
  int32_t lo = 1, hi = count;
  *last = 0;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    *last = mid;
    int32_t k = key_of(file, mid);
    if (k == key) return mid;
    if (key > k) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

void check_searches(const Bytes& file, int32_t key) {
  int32_t count = static_cast<int32_t>(file.size() / 16);
  bool ordered = true;
  for (int32_t r = 2; r <= count && ordered; ++r) ordered = key_of(file, r - 1) <= key_of(file, r);

  int16_t equal = find_conf_idx(key);
  if (equal != -1) {
    if (equal < 1 || equal > count) broken("find_conf_idx answered a record outside the file");
    if (key_of(file, equal) != key) broken("find_conf_idx answered a record of another key");
    check_buffer_holds(file, equal, "find_conf_idx");
  }
  int16_t at_or_after = find_conf_idx_at_or_after(key);
  if (at_or_after != -1) {
    if (at_or_after < 1 || at_or_after > count) broken("find_conf_idx_at_or_after answered a record outside the file");
    if (key_of(file, at_or_after) < key) broken("find_conf_idx_at_or_after answered a smaller key");
    check_buffer_holds(file, at_or_after, "find_conf_idx_at_or_after");
  } else if (count > 0) {
    check_buffer_holds(file, count, "find_conf_idx_at_or_after");
  }
  if (!ordered) return;

  int32_t first_at_or_after = -1;
  for (int32_t r = 1; r <= count && first_at_or_after == -1; ++r)
    if (key_of(file, r) >= key) first_at_or_after = r;
  bool present = first_at_or_after != -1 && key_of(file, first_at_or_after) == key;
  int32_t last;
  int32_t met = bisection_meets(file, count, key, &last);
  if (present != (equal != -1)) broken("find_conf_idx missed or invented a key on an ordered file");
  if (equal != met) broken("find_conf_idx answered another record than the bisection meets");
  if (present ? at_or_after != met : at_or_after != first_at_or_after)
    broken("find_conf_idx_at_or_after broke its contract on an ordered file");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_without_pauses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::string dir = scratch_board();
  bool sort_it = in.byte() % 2 == 0;
  size_t keys = in.byte() % 9;
  std::vector<int32_t> asked;
  for (size_t i = 0; i < keys; ++i) asked.push_back(static_cast<int32_t>(in.word()));
  Bytes file = in.rest();
  if (sort_it && file.size() >= 16) {
    // Ordered files are rare among random bytes: order the records by key.
    size_t count = file.size() / 16;
    std::vector<Bytes> records;
    for (size_t r = 0; r < count; ++r) records.emplace_back(file.begin() + r * 16, file.begin() + r * 16 + 16);
    std::stable_sort(records.begin(), records.end(),
                     [](const Bytes& a, const Bytes& b) { return get_i32(&a[8]) < get_i32(&b[8]); });
    for (size_t r = 0; r < count; ++r) std::copy(records[r].begin(), records[r].end(), file.begin() + r * 16);
  }
  write_file(conference_file(dir, 7, "IDX"), file);

  reset_board_for_test();
  snprintf(board.directory, sizeof board.directory, "%s\\", dir.c_str());
  detect_share();
  open_conf_idx(7);
  int32_t count = static_cast<int32_t>(file.size() / 16);
  // Keys the file holds, and their neighbours, besides the arbitrary ones.
  for (int32_t r = 1; r <= count && asked.size() < 16; r += 1 + count / 4) {
    int32_t k = key_of(file, r);
    asked.push_back(k);
    if (k != INT32_MAX) asked.push_back(k + 1);
    if (k != INT32_MIN) asked.push_back(k - 1);
  }
  for (int32_t key : asked) check_searches(file, key);
  reset_board_for_test();
  return 0;
}
