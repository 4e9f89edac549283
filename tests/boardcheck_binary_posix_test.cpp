// The board check only reads: its binary holds none of the code that writes a
// board, so no path through it can change one.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The symbols nm lists for a binary, or none when nm cannot be run.
std::set<std::string> symbols_of(const std::string& binary, bool* ran) {
  std::set<std::string> names;
  std::string command = "nm -C " + binary + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  *ran = false;
  if (pipe == nullptr) return names;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text = line;
    size_t name_at = text.find(' ', text.find(' ') + 1);
    if (name_at == std::string::npos) continue;
    std::string name = text.substr(name_at + 1);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name.substr(0, name.find('(')));
  }
  int status = pclose(pipe);
  *ran = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !names.empty();
  return names;
}

}  // namespace

TEST(BoardCheckBinary, HoldsNoCodeThatWritesABoard) {
  bool ran = false;
  std::set<std::string> names = symbols_of(BOARDCHECK_BINARY, &ran);
  if (!ran) GTEST_SKIP() << "nm cannot list the symbols of " << BOARDCHECK_BINARY;
  ASSERT_TRUE(names.count("preview_conversion")) << "nm lists the functions by their names";
  for (const char* writer : {"run_converter", "convert_record", "journal_begin", "journal_commit",
                             "put_board_back", "run_undo", "run_reindex", "save_index", "sigaction"})
    EXPECT_EQ(names.count(writer), 0u) << writer;
}
