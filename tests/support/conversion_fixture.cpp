/*
 * Makes numbered users for both sides of a conversion, lays them out in two directories and runs
 * the program on them. The text and board files of a run that succeeded are the yardstick, and
 * first_lines and prefix cut them down for runs that stop early.
 */
#include "tests/support/conversion_fixture.h"

#include <cstdio>
#include <stdexcept>

namespace {

std::string numbered(const char* stem, int i) {
  char text[64];
  snprintf(text, sizeof text, "%s %04d", stem, i);
  return text;
}

}  // namespace

std::vector<SpitfireUser> numbered_spitfire_users(int count, int skip_every) {
  std::vector<SpitfireUser> users;
  for (int i = 1; i <= count; ++i) {
    SpitfireUser u;
    u.name = numbered("USER", i);
    u.text31 = numbered("ROAD", i);
    u.text62 = "SPRINGFIELD";
    u.text77 = "555-0123";
    u.text92 = "555-0199";
    u.text105 = "01-02-94";
    u.text143 = "12-31-93";
    u.text281 = "06-15-70";
    u.word114 = static_cast<uint16_t>(i);
    u.long116 = static_cast<uint32_t>(i) * 1000;
    // Cut to 16 bits: user 9362 gets 65534 and user 9363 wraps to 5.
    u.word310 = static_cast<uint16_t>(i * 7);
    // The test for above 0 comes first, so the remainder is never taken by zero. With skip_every
    // 2, users 2 and 4 of five are marked.
    u.skip = skip_every > 0 && i % skip_every == 0 ? 1 : 0;
    users.push_back(u);
  }
  return users;
}

std::vector<BoardUser> numbered_board_users(int count) {
  std::vector<BoardUser> users;
  for (int i = 1; i <= count; ++i) users.push_back({numbered("Old User", i), numbered("OLD ALIAS", i)});
  return users;
}

ConversionFixture records_not_in_use_between_live_ones() {
  ConversionFixture f;
  f.board.conferences = 2;
  f.board.file_areas = 3;
  f.board.users = numbered_board_users(3);
  f.source = numbered_spitfire_users(5, 2);
  return f;
}

void lay_out_fixture(const ConversionFixture& fixture, const std::string& sf, const std::string& orv) {
  build_board(orv, fixture.board);
  write_spitfire_users(sf, fixture.source);
}

CleanRun clean_run(const ConversionFixture& fixture) {
  ScratchDir sf, orv;
  lay_out_fixture(fixture, sf.path, orv.path);
  // A run that fails throws, so no test can compare against a half-converted board.
  ProgramResult r = run_program(BRELMOXA_BINARY, {sf.path, orv.path});
  if (r.status != 0) throw std::runtime_error("the clean run failed: " + r.output);
  return CleanRun{r.output, read_tree(orv.path)};
}

// Only lines that end in a break count: two lines of "a\nb\nc" are "a\nb\n", and asking for three
// throws. With n at 0 the result is empty.
std::string first_lines(const std::string& text, size_t n) {
  size_t end = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t line_end = text.find('\n', end);
    if (line_end == std::string::npos) throw std::runtime_error("fewer lines than asked for");
    end = line_end + 1;
  }
  return text.substr(0, end);
}

Bytes prefix(const Bytes& file, size_t length) {
  // Checked first, as an iterator past the end of the file's bytes would be undefined.
  if (length > file.size()) throw std::runtime_error("prefix longer than the file");
  return Bytes(file.begin(), file.begin() + static_cast<long>(length));
}

ConversionFixture numbered_fixture(int board_users, int to_convert, int conferences, int file_areas) {
  ConversionFixture f;
  f.board.conferences = static_cast<uint16_t>(conferences);
  f.board.file_areas = static_cast<uint16_t>(file_areas);
  f.board.users = numbered_board_users(board_users);
  f.source = numbered_spitfire_users(to_convert);
  return f;
}

ConversionFixture two_users_and_three_to_convert() { return numbered_fixture(2, 3); }
