// boardcheck: the operator's read-only look at an Orvale board, and at what a
// conversion from a Spitfire user file would do to it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boardcheck/check.h"
#include "boardcheck/preview.h"
#include "boardlib/dataset.h"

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

}  // namespace

int main(int argc, char** argv) {
  board.error_hook = cannot_go_on;
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("%s", USAGE);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("boardcheck %s\n", BRELMOXA_VERSION);
    return 0;
  }
  if (argc == 2 && argv[1][0] != '-') return check_board(argv[1]);
  if (argc == 4 && strcmp(argv[1], "--preview") == 0) return preview_conversion(argv[2], argv[3]);
  printf("%s", USAGE);
  return 2;
}
