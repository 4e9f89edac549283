// boardcheck: the operator's read-only look at an Orvale board, and at what a
// conversion from a Spitfire user file would do to it.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boardcheck/check.h"
#include "boardcheck/preview.h"
#include "boardcheck/report.h"
#include "boardlib/dataset.h"
#include "boardlib/output.h"
#include "boardlib/standard_error.h"

namespace {

const char NOTHING_WRITTEN[] = "Nothing is written: both uses only read.\n";

// The uses, named as name: the usage after a wrong word and the help share them.
void print_uses(const char* name) {
  printf("Use as:\n");
  printf("    %s orvaledir\n", name);
  printf("        checks that the board is consistent and that every user can be found\n");
  printf("    %s --preview spitfiredir orvaledir\n", name);
  printf("        shows what a conversion of spitfiredir's users onto the board would do\n");
  printf("    %s --preview --new-only spitfiredir orvaledir\n", name);
  printf("        shows what brelmoxa --new-only would do: only the users not on the board\n");
}

// Whatever stops the library stops the look at the board: it is reported with
// the status of a board that cannot be read, never as a verdict on it.
[[noreturn]] void cannot_go_on(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\nSummary: stopped, nothing more was read\n");
  print_fatal_detail();
  exit(2);
}

// The help names the program as the operator typed it, and every option.
void print_help(const char* name) {
  print_uses(name);
  printf("    %s --version\n", name);
  printf("        prints the program's name and version\n");
  printf("    %s --help, -h\n", name);
  printf("        prints this text\n");
  printf("Options, before the folders of every use:\n");
  printf("    --quiet\n");
  printf("        prints only the problems, the warnings and the summary\n");
  printf("    --max-lines N\n");
  printf("        lists at most N lines of each kind that comes once per user or per record\n");
  printf("%s", NOTHING_WRITTEN);
}

bool is_help(const char* argument) { return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0; }

enum Answer { ANSWER_LOOK, ANSWER_HELP, ANSWER_VERSION, ANSWER_USAGE };

struct Command {
  bool preview = false;
  bool new_only = false;  // --new-only: the preview of brelmoxa --new-only
  std::vector<const char*> folders;
  Listing listing;
  std::string wrong;  // ANSWER_USAGE: what was wrong, for standard error
};

// N of --max-lines N: digits only; a number past any count a board reaches
// stands for every line.
bool read_max_lines(const char* text, int64_t* lines) {
  if (*text == 0) return false;
  int64_t value = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value > (INT64_MAX - 9) / 10 ? INT64_MAX : value * 10 + (*p - '0');
  }
  *lines = value;
  return true;
}

// Reads the words left to right: --help and --version answer whatever follows
// them, and the first word that is wrong makes the usage error.
Answer read_command(int argc, char** argv, Command* command) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (is_help(word)) return ANSWER_HELP;
    if (strcmp(word, "--version") == 0) return ANSWER_VERSION;
    if (word[0] != '-') {
      command->folders.push_back(word);
      continue;
    }
    if (!command->folders.empty()) {
      command->wrong = std::string(word) + " after a folder; options come before the folders";
      return ANSWER_USAGE;
    }
    const char* value = nullptr;
    if (strncmp(word, "--max-lines=", strlen("--max-lines=")) == 0) value = word + strlen("--max-lines=");
    if (strcmp(word, "--max-lines") == 0) {
      if (i + 1 == argc) {
        command->wrong = "--max-lines needs a number of lines";
        return ANSWER_USAGE;
      }
      value = argv[++i];
    }
    if (value != nullptr) {
      if (!read_max_lines(value, &command->listing.max_lines)) {
        command->wrong = std::string("--max-lines takes a number of lines, not ") + value;
        return ANSWER_USAGE;
      }
    } else if (strcmp(word, "--preview") == 0) {
      command->preview = true;
    } else if (strcmp(word, "--new-only") == 0) {
      command->new_only = true;
    } else if (strcmp(word, "--quiet") == 0) {
      command->listing.quiet = true;
    } else {
      command->wrong = std::string("unknown option ") + word;
      return ANSWER_USAGE;
    }
  }
  if (command->new_only && !command->preview) {
    command->wrong = "--new-only is an option of --preview";
    return ANSWER_USAGE;
  }
  size_t wanted = command->preview ? 2 : 1;
  if (command->folders.size() == wanted) return ANSWER_LOOK;
  std::string given = command->folders.empty() ? std::string("no folder given")
                                                : counted(static_cast<int64_t>(command->folders.size()), "folder",
                                                          "folders") + " given";
  command->wrong = given + (command->preview ? "; --preview takes two, spitfiredir and orvaledir"
                                             : "; the check takes one, orvaledir (and --preview two)");
  return ANSWER_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name("boardcheck");
  board.error_hook = cannot_go_on;
  // A check kept in a log shows its lines as the run's log does.
  buffer_output();
  Command command;
  switch (read_command(argc, argv, &command)) {
    case ANSWER_HELP:
      print_help(argc >= 1 && argv[0] != nullptr && argv[0][0] != 0 ? argv[0] : "boardcheck");
      return 0;
    case ANSWER_VERSION:
      printf("boardcheck %s\n", BRELMOXA_VERSION);
      return 0;
    case ANSWER_USAGE:
      print_uses("boardcheck");
      printf("%s", NOTHING_WRITTEN);
      print_error_line("%s; boardcheck --help lists the options", command.wrong.c_str());
      return 2;
    case ANSWER_LOOK:
      break;
  }
  set_listing(command.listing);
  if (command.preview) return preview_conversion(command.folders[0], command.folders[1], command.new_only);
  return check_board(command.folders[0]);
}
