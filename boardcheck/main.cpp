// boardcheck: the operator's read-only look at an Orvale board, and at what a
// conversion from a Spitfire user file would do to it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boardcheck/check.h"
#include "boardcheck/preview.h"
#include "boardlib/dataset.h"
#include "boardlib/output.h"

namespace {

const char USAGE[] =
    "Use as:\n"
    "    boardcheck orvaledir\n"
    "        checks that the board is consistent and that every user can be found\n"
    "    boardcheck --preview spitfiredir orvaledir\n"
    "        shows what a conversion of spitfiredir's users onto the board would do\n"
    "Nothing is written: both uses only read.\n";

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
  printf("Use as:\n");
  printf("    %s orvaledir\n", name);
  printf("        checks that the board is consistent and that every user can be found\n");
  printf("    %s --preview spitfiredir orvaledir\n", name);
  printf("        shows what a conversion of spitfiredir's users onto the board would do\n");
  printf("    %s --version\n", name);
  printf("        prints the program's name and version\n");
  printf("    %s --help, -h\n", name);
  printf("        prints this text\n");
  printf("Nothing is written: both uses only read.\n");
}

bool is_help(const char* argument) { return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0; }

}  // namespace

int main(int argc, char** argv) {
  board.error_hook = cannot_go_on;
  // A check kept in a log shows its lines as the run's log does.
  buffer_output();
  // The first option decides: --help and --version answer whatever follows
  // them; any other option but a leading --preview is a usage error.
  for (int i = 1; i < argc; ++i) {
    if (is_help(argv[i])) {
      print_help(argc >= 1 && argv[0] != nullptr && argv[0][0] != 0 ? argv[0] : "boardcheck");
      return 0;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("boardcheck %s\n", BRELMOXA_VERSION);
      return 0;
    }
    if (argv[i][0] == '-' && !(i == 1 && strcmp(argv[i], "--preview") == 0)) break;
  }
  if (argc == 2 && argv[1][0] != '-') return check_board(argv[1]);
  if (argc == 4 && strcmp(argv[1], "--preview") == 0 && argv[2][0] != '-' && argv[3][0] != '-')
    return preview_conversion(argv[2], argv[3]);
  printf("%s", USAGE);
  return 2;
}
