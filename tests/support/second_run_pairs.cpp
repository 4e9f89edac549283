/*
 * Runs the real converter from a temporary Spitfire folder, so that only the board keeps the
 * result, then changes single user bytes by rewriting USERS.DAT whole.
 */
#include "tests/support/second_run_pairs.h"

#include <stdexcept>

#include "tests/support/report_lines.h"
#include "tests/support/scratch.h"

void convert_onto(const std::string& orv, const std::vector<SpitfireUser>& users, bool again) {
  ScratchDir sf;
  write_spitfire_users(sf.path, users);
  std::vector<std::string> args = {sf.path, orv};
  if (again) args.insert(args.begin(), "--again");
  ProgramResult r = run_program(BRELMOXA_BINARY, args);
  if (r.status != 0) throw std::runtime_error("the conversion of the fixture failed: " + r.output);
}

void change_user_byte(const std::string& orv, int r, size_t offset, uint8_t value) {
  std::string path = orv + "/MWORK/USERS.DAT";
  Bytes users = read_file(path);
  // Records are 256 bytes long: r = 3 with offset 10 is byte 522. Past the end, at() throws before
  // the file is written.
  users.at(static_cast<size_t>(r - 1) * 256 + offset) = value;
  write_file(path, users);
}

std::vector<std::string> lines_beginning(const std::string& output, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(output))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}
