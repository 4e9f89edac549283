// boardcheck: the operator's read-only look at an Orvale board, and at what a
// conversion from a Spitfire user file would do to it.
#include <cstdio>
#include <cstring>

#include "boardcheck/check.h"
#include "boardcheck/preview.h"

namespace {

const char USAGE[] =
    "Use as:\n"
    "    boardcheck orvaledir\n"
    "        checks that the board is consistent and that every user can be found\n"
    "    boardcheck --preview spitfiredir orvaledir\n"
    "        shows what a conversion of spitfiredir's users onto the board would do\n"
    "Nothing is written: both uses only read.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("%s", USAGE);
    return 0;
  }
  if (argc == 2 && argv[1][0] != '-') return check_board(argv[1]);
  if (argc == 4 && strcmp(argv[1], "--preview") == 0) return preview_conversion(argv[2], argv[3]);
  printf("%s", USAGE);
  return 2;
}
