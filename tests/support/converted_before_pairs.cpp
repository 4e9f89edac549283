/*
 * Prepares boards that have already received a conversion, and checks how a further run treats
 * them. A board is built from a fixed setup, then changed by running the real program on it, by
 * overwriting one byte of USERS.DAT, or by appending a registration with its supplement and index
 * entries. For a refusal test preview_and_convert must come first: expect_refused_as_converted
 * compares the outputs and the snapshot it stored in the PlainRun with the board as it stands now,
 * so both directories must still be there.
 */
#include "tests/support/converted_before_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "rules/user_mapping.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/converter_runs.h"
#include "tests/support/report_lines.h"
#include "tests/support/scratch.h"

std::vector<SpitfireUser> first_file() { return spitfire_callers(5, {3}); }

void three_old_users(const std::string& orv) {
  BoardSetup setup;
  setup.conferences = 2;
  setup.file_areas = 1;
  setup.users = numbered_board_users(3);
  build_board(orv, setup);
}

void converted_once(const std::string& orv) {
  three_old_users(orv);
  convert_onto(orv, first_file());
}

std::string with_directories(std::string text, const std::string& sf, const std::string& orv) {
  // Each search starts again at the front of the text, so neither directory may contain a mark
  // itself.
  for (const auto& [mark, dir] : {std::pair{std::string("{sf}"), sf}, std::pair{std::string("{orv}"), orv}})
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), dir);
  return text;
}

void convert_onto(const std::string& orv, const std::vector<SpitfireUser>& users, bool again) {
  ScratchDir sf;
  write_spitfire_users(sf.path, users);
  std::vector<std::string> args = {sf.path, orv};
  if (again) args.insert(args.begin(), "--again");
  ProgramResult r = run_program(BRELMOXA_BINARY, args);
  // Throws instead of recording a failed expectation, because whatever the test did next would
  // rest on a board that was never converted.
  if (r.status != 0) throw std::runtime_error("the conversion of the fixture failed: " + r.output);
}

void change_user_byte(const std::string& orv, int r, size_t offset, uint8_t value) {
  std::string path = orv + "/MWORK/USERS.DAT";
  Bytes users = read_file(path);
  // Records are 256 bytes and r counts from 1, so r = 4 with offset 200 is byte 3 * 256 + 200 =
  // 968. Past the end of the file at() throws, before anything is written.
  users.at(static_cast<size_t>(r - 1) * 256 + offset) = value;
  write_file(path, users);
}

namespace {

// A text with no zero byte ends at the record's end: from offset 200 at most 56 bytes are read.
std::string text_at(const Bytes& record, size_t offset) {
  const char* text = reinterpret_cast<const char*>(record.data() + offset);
  return std::string(text, strnlen(text, 256 - offset));
}

void add_index_entry(const std::string& path, uint32_t key, uint16_t record) {
  std::vector<IndexPair> pairs = read_index_pairs(read_file(path));
  pairs.emplace_back(key, record);
  // Only keys are compared and the new pair was added last, so the stable sort leaves it behind
  // older entries with the same key.
  std::stable_sort(pairs.begin(), pairs.end(), [](const IndexPair& a, const IndexPair& b) { return a.first < b.first; });
  write_file(path, index_bytes(pairs));
}

}  // namespace

void register_on_board(const std::string& orv, const Bytes& record) {
  std::string mwork = orv + "/MWORK/";
  // Counted before the append, since both the new record number and the size of a supplement
  // record derive from the old count.
  size_t users = read_file(mwork + "USERS.DAT").size() / 256;
  if (users == 0) throw std::runtime_error("a registration needs a board with users, to size the supplement");
  append_file(mwork + "USERS.DAT", record);
  // The size of one supplement record is the file's size divided by its users: 78 bytes for 3
  // users gives 26 zero bytes to append.
  append_file(mwork + "USERS.SUP", Bytes(read_file(mwork + "USERS.SUP").size() / users, 0));
  uint16_t number = static_cast<uint16_t>(users + 1);
  add_index_entry(mwork + "USERS.IDX", reference_crc(text_at(record, 0)), number);
  add_index_entry(mwork + "ALIAS.IDX", reference_crc(text_at(record, 200)), number);
}

Bytes converted_record(const SpitfireUser& user) {
  // Built with the program's own map_user_record, so comparing a board with this record shows that
  // the right user was written, not that the mapping is right.
  Bytes record(256, 0);
  map_user_record(spitfire_record(user).data(), record.data());
  return record;
}

std::vector<SpitfireUser> spitfire_callers(int count, const std::vector<int>& deleted) {
  std::vector<SpitfireUser> users = numbered_spitfire_users(count);
  for (int d : deleted) users.at(static_cast<size_t>(d - 1)).skip = 1;
  return users;
}

void preview_and_convert(PlainRun& r, const LayOut& lay_out) {
  lay_out(r.sf.path, r.orv.path);
  // The snapshot is taken after the ageing and before either program starts, so it holds the aged
  // files and a change made by the preview shows up as well as one made by the run.
  age_files(r.orv.path);
  r.before = snapshot_files(r.orv.path);
  r.preview = run_program(BOARDCHECK_BINARY, {"--preview", r.sf.path, r.orv.path});
  r.run = run_program(BRELMOXA_BINARY, {r.sf.path, r.orv.path});
}

void expect_refused_as_converted(const PlainRun& r, const std::string& refusal) {
  std::string reason = with_directories(refusal, r.sf.path, r.orv.path);
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(r.run.output, BANNER + "Already converted: SFUSERS.DAT");
  EXPECT_EQ(r.run.errors, "brelmoxa: SFUSERS.DAT has been converted onto this board before: " + reason + "\n");
  EXPECT_EQ(snapshot_files(r.orv.path), r.before) << "nothing written";
  EXPECT_EQ(lines_beginning(r.preview.output, "Warning: the conversion would be refused"),
            std::vector<std::string>{"Warning: the conversion would be refused (\"Already converted: SFUSERS.DAT\"): " +
                                     reason})
      << r.preview.output;
  // at(0) throws when the preview printed no summary line, which ends the test there.
  EXPECT_EQ(lines_beginning(r.preview.output, "Summary: ").at(0).rfind("Summary: the conversion would be refused;", 0),
            0u);
}

std::vector<std::string> lines_beginning(const std::string& output, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(output))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}
