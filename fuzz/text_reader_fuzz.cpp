// The buffered text reader on arbitrary bytes, read through an arbitrary mix
// of character and line reads, against a plain fold of the whole file done
// here at once: CR runs before an LF become one LF, other CRs stay, byte 26
// ends the text. A run of filler bytes can be put in front so that CR runs,
// LFs and byte 26 fall on and around the refill seams at 30720 and 61440.
//
// Input: the filler's length (two bytes; 0 none, else 30720 or 61440 minus
// up to 1023), how many read operations to cycle through and the operations
// (a line read of 1 to 64 bytes, or a character read), then the text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/share.h"
#include "boardlib/textio.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"
#include "tests/support/scratch.h"

namespace {

[[noreturn]] void broken(const std::string& what, size_t at) {
  fprintf(stderr, "text reader broke its contract: %s (character %zu of the fold)\n", what.c_str(), at);
  abort();
}


// What the reader must deliver, worked out over the whole file at once.
std::vector<uint8_t> reference_fold(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < file.size() && file[i] != 26) {
    if (file[i] != '\r') {
      out.push_back(file[i++]);
      continue;
    }
    size_t j = i + 1;
    while (j < file.size() && file[j] == '\r') ++j;
    if (j < file.size() && file[j] == '\n') {
      out.push_back('\n');
      i = j + 1;
    } else {
      // No LF after the run: none after any CR of it either.
      out.insert(out.end(), j - i, '\r');
      i = j;
    }
  }
  return out;
}

std::string scratch_file() { return fuzz_scratch_dir() + "/TEXT.TXT"; }

std::vector<uint8_t> lay_out(FuzzInput& in, std::vector<uint8_t>* ops) {
  uint16_t lead_choice = static_cast<uint16_t>(in.byte() | (in.byte() << 8));
  size_t ops_count = 1 + in.byte() % 16;
  *ops = in.bytes(ops_count);
  // Line reads of one byte read nothing: some other read must move on.
  bool moves = false;
  for (uint8_t op : *ops) moves = moves || op % 2 == 1 || (op >> 1) % 64 != 0;
  if (!moves) ops->push_back(1);
  std::vector<uint8_t> text = in.rest();
  size_t lead = 0;
  if (lead_choice % 3 == 1) lead = 30720 - (lead_choice >> 6) % 1024;
  if (lead_choice % 3 == 2) lead = 61440 - (lead_choice >> 6) % 1024;
  // The filler cycles through the text's first bytes, without its byte 26s.
  std::vector<uint8_t> file;
  file.reserve(lead + text.size());
  for (size_t i = 0; i < lead; ++i) {
    uint8_t b = text.empty() ? 'a' : text[i % (text.size() < 8 ? text.size() : 8)];
    file.push_back(b == 26 ? 'z' : b);
  }
  file.insert(file.end(), text.begin(), text.end());
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_without_pauses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::vector<uint8_t> ops;
  std::vector<uint8_t> file = lay_out(in, &ops);
  std::string path = scratch_file();
  write_file(path, file);
  std::vector<uint8_t> fold = reference_fold(file);

  reset_board_for_test();
  detect_share();
  TextReader* reader = open_text_reader(path.c_str());
  if (reader == nullptr) broken("the reader did not open", 0);
  size_t at = 0;       // characters of the fold delivered so far
  int after_end = 0;   // reads answered after the end
  char line[80];
  for (size_t op = 0; after_end < 3; ++op) {
    uint8_t choice = ops[op % ops.size()];
    if (choice % 2 == 0) {
      int16_t room = static_cast<int16_t>(1 + (choice >> 1) % 64);
      memset(line, 0x5A, sizeof line);
      char* got = read_text_line(line, room, reader);
      size_t want = 0;
      while (want < static_cast<size_t>(room - 1) && at + want < fold.size()) {
        if (fold[at + want++] == '\n') break;
      }
      if (want == 0 && room > 1) {
        if (got != nullptr) broken("a line after the end of the text", at);
        ++after_end;
        continue;
      }
      if (got != line) broken("a line read did not answer its buffer", at);
      if ((want > 0 && memcmp(line, fold.data() + at, want) != 0) || line[want] != 0) broken("a line differs from the fold", at);
      if (static_cast<uint8_t>(line[want + 1]) != 0x5A) broken("a line read wrote past its text", at);
      at += want;
    } else {
      int16_t got = read_text_char(reader);
      if (at == fold.size()) {
        if (got != -1) broken("a character after the end of the text", at);
        ++after_end;
        continue;
      }
      if (got != fold[at]) broken("a character differs from the fold", at);
      ++at;
    }
  }
  close_text_reader(reader);
  reset_board_for_test();
  return 0;
}
