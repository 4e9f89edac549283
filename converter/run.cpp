#include "converter/run.h"

#include <cstring>
#include <string>

#include "boardlib/dataset.h"
#include "common/text.h"
#include "converter/convert.h"
#include "converter/index_build.h"
#include "converter/journal.h"
#include "converter/reindex.h"
#include "converter/source_file.h"
#include "converter/supplement_check.h"
#include "platform/platform.h"

ConversionRun conversion;

namespace {

const char USAGE[] =
    "Use As:\n\n"
    "    BRELMOXA spitfiredir orvaledir\n\n"
    "Where:\n\n"
    "spitfiredir   is the Spitfire BBS's main directory\n"
    "orvaledir     is the Orvale BBS's main directory\n\n";

void print_banner() {
  printf("BRELMOXA- Spitfire 3.x to Orvale 5.x Conversion Program\n");
  printf("Appends every Spitfire user to the Orvale user files and name indexes\n");
  printf("\n");
}

// Room for the longest path the host accepts, with the tails formed from the
// directory ("\MWORK\USERS.SUP" and the like) still to be added.
constexpr size_t MAX_DIRECTORY_LENGTH = BOARD_DIR_SIZE - 64;

void set_board_directory(const char* argument) {
  strcpy(board.directory, argument);
  size_t length = strlen(board.directory);
  if (length == 0 || board.directory[length - 1] != '\\') strcat(board.directory, "\\");
}

void clear_supplement_tables() {
  if (board.conferences != 0) memset(board.conference_table, 0, board.conferences * CONFERENCE_ENTRY_SIZE);
  if (board.file_areas != 0) memset(board.file_area_table, 0, board.file_areas * FILE_AREA_ENTRY_SIZE);
}

}  // namespace

int run_converter(int argc, char** argv) {
  conversion = ConversionRun{};
  if (argc == 3 && strcmp(argv[1], "--reindex") == 0) return run_reindex(argv[2]);
  print_banner();
  if (argc < 3) {
    printf("%s", USAGE);
    return 1;
  }
  if (strlen(argv[1]) > MAX_DIRECTORY_LENGTH || strlen(argv[2]) > MAX_DIRECTORY_LENGTH) {
    printf("Directory name too long\n");
    return 1;
  }
  set_board_directory(argv[2]);
  open_board_files();
  refuse_supplement_past_last_user(argv[2]);

  if (!open_source_file(argv[1])) return 1;
  int64_t records = source_record_count();

  refuse_if_too_many(records);
  key_existing_aliases();
  clear_supplement_tables();
  for (int64_t i = 0; i < records; ++i) {
    read_source_record(i);
    if (!live_source_record()) continue;
    convert_record();
    add_index_entries();
  }
  fclose(conversion.source);
  conversion.source = nullptr;

  finish_indexes();
  return 0;
}
