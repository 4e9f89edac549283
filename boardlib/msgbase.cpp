#include "boardlib/msgbase.h"

#include <cstdio>
#include <string>

#include "boardlib/dataset.h"
#include "boardlib/records_internal.h"
#include "common/bytes.h"

namespace {

// The conference's file under MWORK; the number takes at least four digits.
std::string conference_path(BoardFileId file, int16_t conf) {
  char tail[32];
  snprintf(tail, sizeof tail, board_file(file).tail, static_cast<int>(conf));
  return board_path(tail);
}

// A retry goes back to the conference whose file was opened last, whatever
// the other conference files are open on meanwhile.
void reopen_conf_ptr() { open_conf_ptr(board.conf_ptr_number); }
void reopen_conf_idx() { open_conf_idx(board.conf_idx_number); }

void conf_ptr_record(bool writing, int16_t n) {
  move_whole_record(&board.conf_ptr_stream, reopen_conf_ptr, FILE_CONF_PTR, writing, n, board.conf_ptr_record);
}

void conf_idx_record(bool writing, int16_t n) {
  move_whole_record(&board.conf_idx_stream, reopen_conf_idx, FILE_CONF_IDX, writing, n, board.conf_idx_record);
}

// Records past 32767 cannot be numbered; they are left out of every count.
int16_t addressable(int64_t records) {
  return static_cast<int16_t>(records > MAX_RECORD_NUMBER ? MAX_RECORD_NUMBER : records);
}

int32_t probe_key(int32_t m) {
  read_conf_idx(static_cast<int16_t>(m));
  return get_i32(board.conf_idx_record + CONF_IDX_SORT_KEY_OFFSET);
}

// The equal-key search counts the records up to the stream's end position.
int16_t idx_records_to_stream_end() {
  FILE* stream = board.conf_idx_stream;
  const char* read_error = file_message(MESSAGE_READ_FAILED, FILE_CONF_IDX);
  if (stream == nullptr || fseek(stream, 0, SEEK_END) != 0) report_fatal(read_error);
  long end = ftell(stream);
  if (end < 0) report_fatal(read_error);
  return addressable(end / static_cast<long>(CONF_IDX_RECORD_SIZE));
}

struct Bisection {
  int32_t last_probed;  // 0 when nothing was probed
  bool met_key;
};

// lo and hi are kept in 32 bits: lo runs to 32768 past a last record of
// 32767, which 16 bits would turn negative and never end.
Bisection bisect(int32_t key, int16_t count) {
  Bisection result = {0, false};
  int32_t lo = 1;
  int32_t hi = count;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t found = probe_key(mid);
    result.last_probed = mid;
    if (key == found) {
      result.met_key = true;
      return result;
    }
    if (key > found) lo = mid + 1;
    else hi = mid - 1;
  }
  return result;
}

}  // namespace

void open_conf_ptr(int16_t conf) {
  board.conf_ptr_number = conf;
  board.conf_ptr_stream = open_or_create(conference_path(FILE_CONF_PTR, conf), FILE_CONF_PTR);
}

void open_conf_idx(int16_t conf) {
  board.conf_idx_number = conf;
  board.conf_idx_stream = open_or_create(conference_path(FILE_CONF_IDX, conf), FILE_CONF_IDX);
}

void open_conf_txt(int16_t conf) {
  board.conf_txt_stream = open_or_create(conference_path(FILE_CONF_TXT, conf), FILE_CONF_TXT);
}

void read_conf_ptr(int16_t n) { conf_ptr_record(false, n); }
void write_conf_ptr(int16_t n) { conf_ptr_record(true, n); }
void read_conf_idx(int16_t n) { conf_idx_record(false, n); }
void write_conf_idx(int16_t n) { conf_idx_record(true, n); }

int16_t count_conf_ptr_records() {
  return addressable(whole_records(board.conf_ptr_stream, FILE_CONF_PTR));
}

int16_t count_conf_idx_records() {
  return addressable(whole_records(board.conf_idx_stream, FILE_CONF_IDX));
}

int16_t find_conf_idx(int32_t key) {
  Bisection b = bisect(key, idx_records_to_stream_end());
  return b.met_key ? static_cast<int16_t>(b.last_probed) : -1;
}

int16_t find_conf_idx_at_or_after(int32_t key) {
  int16_t count = count_conf_idx_records();
  if (count == 0) return -1;
  Bisection b = bisect(key, count);
  // The scan starts again at the record the bisection ended on: on an ordered
  // file it then reads at most two records.
  for (int32_t r = b.last_probed; r <= count; ++r)
    if (probe_key(r) >= key) return static_cast<int16_t>(r);
  return -1;
}
