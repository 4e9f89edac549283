// The program's list of its own messages holds every message its code can end
// a run with: any text shaped as one ("Kind of failure: FILE", or a sentence
// ending in "!") in the library's and the converter's code is on it, or is
// the kind of a message on it ("Unable to open: ", completed with a name).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "rules/messages.h"

namespace fs = std::filesystem;

namespace {

bool starts_a_program_message(const std::string& kind) {
  for (const std::string& message : program_messages())
    if (message.compare(0, kind.size(), kind) == 0 && message.size() > kind.size()) return true;
  return false;
}

}  // namespace

TEST(ProgramMessages, EveryMessageInTheCodeIsOnTheList) {
  const std::regex message_shaped("\"([A-Z][a-z]+( [A-Za-z]+)*(: [A-Za-z0-9.\\\\ ]*|!))\"");
  const std::regex comment_line("^\\s*//");
  int seen = 0;
  for (const char* folder : {"boardlib", "converter"}) {
    for (const auto& entry : fs::directory_iterator(std::string(SOURCE_TREE) + "/" + folder)) {
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        if (std::regex_search(line, comment_line)) continue;
        for (std::sregex_iterator m(line.begin(), line.end(), message_shaped), end; m != end; ++m) {
          std::string text = (*m)[1];
          // One printed as a line of its own.
          if (text.size() > 2 && text.compare(text.size() - 2, 2, "\\n") == 0) text.resize(text.size() - 2);
          SCOPED_TRACE(entry.path().filename().string() + ":" + std::to_string(number) + ": \"" + text + "\"");
          if (text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0) EXPECT_TRUE(starts_a_program_message(text));
          else EXPECT_TRUE(is_program_message(text));
          ++seen;
        }
      }
    }
  }
  // The pattern still finds the messages where they are written.
  EXPECT_GT(seen, 0);
}

// The messages gathered from the file table, the refusals and the few of
// their own are the program's messages as operators and scripts know them,
// byte for byte, each once.
TEST(ProgramMessages, AreTheseExactly) {
  std::vector<std::string> expected = {
      "Not enough memory!",
      "Not Enough memory!",
      "Too many users: USERS.DAT",
      "Too many conferences and file areas: USERS.SUP",
      "Not enough disk space: MWORK",
      "Partial record at the end: USERS.DAT",
      "Users added by another program: USERS.DAT",
      "Supplement records past the last user: USERS.SUP",
      "Already converted: SFUSERS.DAT",
      "File shortened by another program: USERS.DAT",
      "File shortened by another program: USERS.SUP",
      "File replaced by another program: USERS.DAT",
      "File replaced by another program: USERS.SUP",
  };
  for (const char* kind : {"Unable to open: ", "Disk read error: ", "Disk write error: "})
    for (const char* file : {"SYSDAT1.DAT", "SYSDAT2.DAT", "MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SUP",
                             "USERS.IDX", "ALIAS.IDX", "NODE.DAT", "DOORS.TMP", "SFUSERS.DAT", "BRELMOXA.JNL",
                             "Conference PTR file", "Conference IDX file", "Conference TXT file"})
      expected.push_back(std::string(kind) + file);
  std::vector<std::string> messages = program_messages();
  EXPECT_EQ(std::set<std::string>(messages.begin(), messages.end()).size(), messages.size()) << "each once";
  std::sort(messages.begin(), messages.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(messages, expected);
}
