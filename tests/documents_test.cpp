// The README and the pages of docs/ as a reader follows them: every relative
// link names a file that is there, and a heading of it where it names one;
// and every page of docs/ goes into the packages with the README that links
// to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines a reader sees as text: not those of a fenced or an indented code
// block.
std::vector<std::string> prose_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 3, "```") == 0) {
      fenced = !fenced;
      continue;
    }
    if (fenced || line.compare(0, 4, "    ") == 0 || line.compare(0, 1, "\t") == 0) continue;
    lines.push_back(line);
  }
  return lines;
}

// A line without its code spans, where a bracket is no link.
std::string without_code_spans(const std::string& line) {
  return std::regex_replace(line, std::regex("`[^`]*`"), "");
}

// The anchor a heading gets, as the forges make it: the text in lower case,
// with every character but letters, digits, spaces, hyphens and underscores
// dropped, and spaces made hyphens; a second heading of the same anchor gets
// "-1", a third "-2".
std::set<std::string> heading_anchors(const std::string& text) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  const std::regex heading("^#{1,6} +(.*?) *#* *$");
  for (const std::string& line : prose_lines(text)) {
    std::smatch m;
    if (!std::regex_match(line, m, heading)) continue;
    std::string title = std::regex_replace(m[1].str(), std::regex("\\[([^\\]]*)\\]\\([^)]*\\)"), "$1");
    std::string anchor;
    for (unsigned char c : title) {
      if (std::isalnum(c) || c == '-' || c == '_') anchor += static_cast<char>(std::tolower(c));
      else if (c == ' ') anchor += '-';
      else if (c >= 0x80) anchor += static_cast<char>(c);
    }
    int count = seen[anchor]++;
    anchors.insert(count == 0 ? anchor : anchor + "-" + std::to_string(count));
  }
  return anchors;
}

// Each relative link of the Markdown file at path that leads nowhere, with
// why.
std::vector<std::string> broken_links(const fs::path& path) {
  std::vector<std::string> broken;
  const std::regex link("\\]\\(([^)\\s]+)\\)");
  const std::regex absolute("^[a-z][a-z0-9+.-]*:", std::regex::icase);
  for (const std::string& line : prose_lines(text_of(path))) {
    std::string text = without_code_spans(line);
    for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m) {
      std::string target = (*m)[1];
      if (std::regex_search(target, absolute)) continue;
      size_t hash = target.find('#');
      std::string file = target.substr(0, hash);
      std::string anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
      fs::path named = file.empty() ? path : path.parent_path() / file;
      if (!fs::exists(named)) {
        broken.push_back(target + ": no such file");
        continue;
      }
      if (anchor.empty()) continue;
      if (named.extension() != ".md" || fs::is_directory(named)) {
        broken.push_back(target + ": a heading of a file that has none");
        continue;
      }
      if (heading_anchors(text_of(named)).count(anchor) == 0) broken.push_back(target + ": no such heading");
    }
  }
  return broken;
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<fs::path> documentation_pages() {
  std::vector<fs::path> pages;
  for (const auto& entry : fs::directory_iterator(fs::path(SOURCE_TREE) / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  std::sort(pages.begin(), pages.end());
  return pages;
}

}  // namespace

// The check itself, on a small tree: what it must find and what it must let
// be.
TEST(DocumentLinks, FindsEveryLinkThatLeadsNowhere) {
  ScratchDir scratch;
  fs::create_directory(scratch / "docs");
  write_text(scratch / "docs/other.md",
             "# Other page\n\n## Samba: DOS or Windows PCs\n\n## May it stay up?\n\n## May it stay up?\n\n"
             "### `brelmoxa --undo`: recover\n");
  struct Case {
    const char* link;
    const char* broken;  // what the check says, or "" for a link that leads somewhere
  };
  const Case cases[] = {
      {"[a](docs/other.md)", ""},
      {"[a](docs/missing.md)", "docs/missing.md: no such file"},
      {"[a](docs/other.md#samba-dos-or-windows-pcs)", ""},
      {"[a](docs/other.md#may-it-stay-up)", ""},
      {"[a](docs/other.md#may-it-stay-up-1)", ""},
      {"[a](docs/other.md#may-it-stay-up-2)", "docs/other.md#may-it-stay-up-2: no such heading"},
      {"[a](docs/other.md#brelmoxa---undo-recover)", ""},
      {"[a](docs/other.md#samba)", "docs/other.md#samba: no such heading"},
      {"[a](#a-heading-here)", ""},
      {"[a](#nowhere)", "#nowhere: no such heading"},
      {"[a](docs)", ""},
      {"[a](docs#top)", "docs#top: a heading of a file that has none"},
      {"[a](https://example.org/missing.md)", ""},
      {"`[a](missing.md)` in a code span", ""},
      {"    [a](missing.md) in a code block", ""},
      {"```\n[a](missing.md) in a fenced block\n```", ""},
      {"| a table | [a](docs/missing.md#x) |", "docs/missing.md#x: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    write_text(scratch / "README.md", std::string("# Title\n\n## A heading here\n\n") + c.link + "\n");
    std::vector<std::string> broken = broken_links(scratch / "README.md");
    std::vector<std::string> expected;
    if (*c.broken != '\0') expected.push_back(c.broken);
    EXPECT_EQ(broken, expected);
  }
}

TEST(DocumentLinks, EveryLinkOfTheReadmeAndTheDocumentationLeadsSomewhere) {
  std::vector<fs::path> files = documentation_pages();
  ASSERT_FALSE(files.empty());
  files.insert(files.begin(), fs::path(SOURCE_TREE) / "README.md");
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(broken_links(file), std::vector<std::string>{});
  }
}

// The packages install the pages of docs/ that cmake/install.cmake lists: a
// page added to the folder and not to the list would be a link the installed
// README cannot follow.
TEST(DocumentLinks, ThePackagesInstallEveryPageOfTheDocumentation) {
  std::string install = text_of(fs::path(SOURCE_TREE) / "cmake/install.cmake");
  std::smatch list;
  ASSERT_TRUE(std::regex_search(install, list, std::regex("set\\(DOCUMENTATION_PAGES([^)]*)\\)")));
  std::istringstream words(list[1].str());
  std::vector<std::string> listed;
  for (std::string word; words >> word;) listed.push_back(word);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> present;
  for (const fs::path& page : documentation_pages()) present.push_back(page.filename().string());
  EXPECT_EQ(listed, present);
}
