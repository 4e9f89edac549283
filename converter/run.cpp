#include "converter/run.h"

#include <cstring>
#include <string>

#include "boardlib/dataset.h"
#include "common/text.h"
#include "converter/convert.h"
#include "converter/index_build.h"
#include "converter/journal.h"
#include "converter/reindex.h"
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

// Reads source record i whole into conversion.source_record. The stream is
// read in order, so the seek is skipped when it is already there: a seek would
// throw away the stream's read-ahead.
void read_source_record(int32_t i) {
  long offset = static_cast<long>(i) * static_cast<long>(SOURCE_RECORD_SIZE);
  if (ftell(conversion.source) != offset) fseek(conversion.source, offset, SEEK_SET);
  if (fread(conversion.source_record, SOURCE_RECORD_SIZE, 1, conversion.source) != 1)
    report_fatal("Disk read error: SFUSERS.DAT");
}

bool live_record() { return source_record_live(conversion.source_record); }

// A conversion that cannot fit is refused before its first record is written,
// so the board is left exactly as it was.
void refuse_if_too_many(int32_t records) {
  int32_t live = 0;
  for (int32_t i = 0; i < records; ++i) {
    read_source_record(i);
    if (live_record()) ++live;
  }
  if (static_cast<int32_t>(board.users) + live > MAX_RECORD_NUMBER) report_fatal("Too many users: USERS.DAT");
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

  std::string source_path = source_file_path(argv[1]);
  conversion.source = host_open(source_path.c_str(), "rb", SHARE_DENY_NONE);
  if (conversion.source == nullptr) {
    printf("Unable to open: %s\n", source_path.c_str());
    return 1;
  }
  int64_t length = host_length(conversion.source);
  if (length < 0) report_fatal("Disk read error: SFUSERS.DAT");
  int32_t records = static_cast<int32_t>(length / static_cast<int64_t>(SOURCE_RECORD_SIZE));

  refuse_if_too_many(records);
  key_existing_aliases();
  clear_supplement_tables();
  for (int32_t i = 0; i < records; ++i) {
    read_source_record(i);
    if (!live_record()) continue;
    convert_record();
    add_index_entries();
  }
  fclose(conversion.source);
  conversion.source = nullptr;

  finish_indexes();
  return 0;
}
