// The manual pages as a reader sees them: rendered, without a warning, and
// with no words run together by a slip of the roff (".BR --reindex ); exit 0."
// renders "--reindex);exit0.").
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <sys/wait.h>

#include "tests/support/scratch.h"

namespace {

struct Rendered {
  bool ran = false;
  std::string text;
  std::string warnings;
};

// Plain text, one paragraph a line (a width no paragraph reaches), so that no
// line break hides two words run together.
Rendered render(const std::string& page, const std::string& warnings_file) {
  Rendered r;
  std::string command = "groff -man -Tascii -P-cbou -rLL=2000n -ww '" + page + "' 2>'" + warnings_file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char block[4096];
  for (size_t got; (got = fread(block, 1, sizeof block, pipe)) > 0;) r.text.append(block, got);
  int status = pclose(pipe);
  r.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  Bytes warnings = read_file(warnings_file);
  r.warnings.assign(warnings.begin(), warnings.end());
  return r;
}

bool renderer_present() { return system("command -v groff >/dev/null 2>&1") == 0; }

}  // namespace

TEST(ManPages, RenderWithoutWordsRunTogether) {
  if (!renderer_present()) GTEST_SKIP() << "groff is not installed (Debian's groff-base renders the pages)";
  // A closing parenthesis or a semicolon directly followed by a letter or a
  // digit, or a colon directly followed by a letter: what a space lost
  // between a macro's alternating words looks like.
  const std::regex run_together("[);][A-Za-z0-9]|:[A-Za-z]");
  ScratchDir scratch;
  for (const char* name : {"brelmoxa", "boardcheck", "make_samples"}) {
    SCOPED_TRACE(name);
    Rendered r = render(std::string(MAN_PAGES_DIR) + "/" + name + ".1", scratch / "warnings");
    ASSERT_TRUE(r.ran) << r.warnings;
    EXPECT_EQ(r.warnings, "");
    EXPECT_NE(r.text.find("EXIT STATUS"), std::string::npos);
    size_t line_start = 0;
    for (size_t end; (end = r.text.find('\n', line_start)) != std::string::npos; line_start = end + 1) {
      std::string line = r.text.substr(line_start, end - line_start);
      std::smatch slip;
      if (std::regex_search(line, slip, run_together))
        ADD_FAILURE() << "words run together at \"" << slip.str() << "\": " << line;
    }
  }
}
