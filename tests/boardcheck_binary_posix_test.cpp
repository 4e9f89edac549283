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
    // "ADDRESS TYPE NAME", or "TYPE NAME" for a symbol the binary imports.
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    size_t field_end = text.find(' ', start);
    if (field_end == std::string::npos) continue;
    if (field_end - start > 1) {  // an address came first
      start = text.find_first_not_of(' ', field_end);
      field_end = start == std::string::npos ? std::string::npos : text.find(' ', start);
      if (field_end == std::string::npos) continue;
    }
    std::string name = text.substr(field_end + 1);
    name = name.substr(0, name.find_first_of("(@"));
    names.insert(name);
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
  for (const char* writer : {"run_converter", "append_user_record", "journal_begin", "journal_commit",
                             "put_board_back", "run_undo", "run_reindex", "save_index"})
    EXPECT_EQ(names.count(writer), 0u) << writer;
  // No signal handling either; a sanitizer's runtime brings a sigaction of
  // its own into every binary.
  if (names.count("__asan_init") == 0) {
    EXPECT_EQ(names.count("sigaction"), 0u);
  }
}
