/*
 * Holds the texts that the program's output is compared with, makes sample users, and runs the
 * conversion either as a separate program or inside the test's process. Both ways work on the same
 * spitfire and board directories, but only convert stores a ProgramResult; convert_here returns
 * the status and drops the output.
 */
#include "tests/support/converter_runs.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "converter/command_line.h"

// Compared exactly with what the program prints, so a change to the program's wording or line
// breaks has to be made here too.
const std::string BANNER =
    "BRELMOXA- Spitfire 3.x to Orvale 5.x Conversion Program\n"
    "Appends every Spitfire user to the Orvale user files and name indexes\n"
    "\n";

const std::string INDEX_LINES =
    "Sorting New User Index File\n"
    "Saving New User Index File\n"
    "Sorting New Alias Index Files\n"
    "Saving New Alias Index File\n";

std::string converted_lines(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& n : names) lines += "Converted: " + n + "\n";
  return lines;
}

SpitfireUser skipped(const std::string& name, uint8_t skip) {
  SpitfireUser u;
  u.name = name;
  u.skip = skip;
  return u;
}

SpitfireUser live_user(const std::string& name, uint16_t counter) {
  SpitfireUser u;
  u.name = name;
  u.word310 = counter;
  return u;
}

SpitfireUser newcomer(const std::string& name) {
  SpitfireUser u = live_user(name);
  u.text31 = "1 Newcomer Lane";
  u.text62 = "ELSEWHERE";
  u.text77 = "555-0100";
  return u;
}

std::vector<BoardUser> numbered_users(int count) {
  std::vector<BoardUser> users;
  char name[32];
  for (int i = 1; i <= count; ++i) {
    // Five padded digits keep the names in numeric order when sorted as text, up to 99999.
    snprintf(name, sizeof name, "User %05d", i);
    users.push_back({name, "Handle " + std::to_string(i)});
  }
  return users;
}

void Boards::convert() { result = run_program(BRELMOXA_BINARY, {spitfire.path, board.path}); }

int Boards::convert_here(const std::vector<std::string>& options) {
  std::vector<std::string> args = {"brelmoxa"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {spitfire.path, board.path});
  // These pointers reach into the strings of args, which must not change or move until
  // run_converter returns. The closing null is not counted in the argument count.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  // The capture has to end on both ways out: googletest allows one capture of standard output at a
  // time, and one left open would swallow the test's own messages.
  try {
    int status = run_converter(static_cast<int>(args.size()), argv.data());
    testing::internal::GetCapturedStdout();
    return status;
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
}
