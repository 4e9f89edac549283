#include "converter/run.h"

#include <cstring>
#include <string>

#include "boardlib/dataset.h"
#include "common/text.h"
#include "converter/convert.h"
#include "converter/foresee.h"
#include "converter/index_build.h"
#include "converter/journal.h"
#include "converter/reindex.h"
#include "converter/undo.h"
#include "platform/platform.h"

ConversionRun conversion;

namespace {

const char USAGE[] =
    "Use As:\n\n"
    "    BRELMOXA spitfiredir orvaledir\n\n"
    "Where:\n\n"
    "spitfiredir   is the Spitfire BBS's main directory\n"
    "orvaledir     is the Orvale BBS's main directory\n\n";

const char OPTIONS[] =
    "Options:\n\n"
    "    BRELMOXA --undo orvaledir      puts back a board that a conversion left unfinished\n"
    "    BRELMOXA --reindex orvaledir   rebuilds USERS.IDX and ALIAS.IDX from USERS.DAT\n"
    "    BRELMOXA --version             prints the program's name and version\n"
    "    BRELMOXA --help                prints this text\n\n";

void print_banner() {
  printf("BRELMOXA- Spitfire 3.x to Orvale 5.x Conversion Program\n");
  printf("Appends every Spitfire user to the Orvale user files and name indexes\n");
  printf("\n");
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

bool live_record() { return conversion.source_record[SOURCE_SKIP_OFFSET] == 0; }

// A conversion that cannot fit is refused before its first record is written,
// so the board is left exactly as it was. Returns the live records.
int32_t refuse_if_too_many(int32_t records) {
  int32_t live = 0;
  for (int32_t i = 0; i < records; ++i) {
    read_source_record(i);
    if (live_record()) ++live;
  }
  if (static_cast<int32_t>(board.users) + live > MAX_RECORD_NUMBER) report_fatal("Too many users: USERS.DAT");
  return live;
}

void clear_supplement_tables() {
  if (board.conferences != 0) memset(board.conference_table, 0, board.conferences * CONFERENCE_ENTRY_SIZE);
  if (board.file_areas != 0) memset(board.file_area_table, 0, board.file_areas * FILE_AREA_ENTRY_SIZE);
}

bool is_option(const char* argument) { return argument[0] == '-'; }

bool known_option(const char* argument) {
  const char* const options[] = {"--undo", "--reindex", "--version", "--help", "-h"};
  for (const char* option : options)
    if (strcmp(argument, option) == 0) return true;
  return false;
}

int usage() {
  print_banner();
  printf("%s", USAGE);
  return 1;
}

int convert(const char* spitfire_directory, const char* board_directory) {
  print_banner();
  if (!directory_fits(spitfire_directory) || !directory_fits(board_directory)) {
    printf("Directory name too long\n");
    return 1;
  }
  refuse_unfinished_run(board_directory);
  set_board_directory(board_directory);
  journal_note_board(board_directory);
  open_board_files();

  std::string source_dir = spitfire_directory;
  upper_case(source_dir.data());
  std::string source_path = source_dir + "\\WORK\\SFUSERS.DAT";
  conversion.source = host_open(source_path.c_str(), "rb", SHARE_DENY_NONE);
  if (conversion.source == nullptr) {
    printf("Unable to open: %s\n", source_path.c_str());
    return 1;
  }
  // Read in long blocks: a read per few records would be a system call of
  // every converted user's own.
  setvbuf(conversion.source, nullptr, _IOFBF, 1 << 16);
  int64_t length = host_length(conversion.source);
  if (length < 0) report_fatal("Disk read error: SFUSERS.DAT");
  int32_t records = static_cast<int32_t>(length / static_cast<int64_t>(SOURCE_RECORD_SIZE));

  int32_t live = refuse_if_too_many(records);
  key_existing_aliases();
  clear_supplement_tables();
  refuse_foreseeable_failures(live);
  conversion.supplements_reach = host_length(board.users_sup_stream);
  journal_begin(JOURNAL_CONVERSION, source_path.c_str());
  for (int32_t i = 0; i < records; ++i) {
    journal_safe_point();
    read_source_record(i);
    if (!live_record()) continue;
    convert_record();
    add_index_entries();
  }
  fclose(conversion.source);
  conversion.source = nullptr;

  settle_user_files();
  finish_indexes();
  journal_commit();
  return 0;
}

}  // namespace

int run_converter(int argc, char** argv) {
  conversion = ConversionRun{};
  ignore_output_signals();
  for (int i = 1; i < argc; ++i)
    if (is_option(argv[i]) && (!known_option(argv[i]) || i > 1)) return usage();
  if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
    printf("brelmoxa %s\n", BRELMOXA_VERSION);
    return 0;
  }
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    print_banner();
    printf("%s%s", USAGE, OPTIONS);
    return 0;
  }
  if (argc >= 2 && is_option(argv[1])) {
    if (argc < 3) return usage();
    if (strcmp(argv[1], "--undo") == 0) return run_undo(argv[2]);
    return run_reindex(argv[2]);
  }
  if (argc < 3) return usage();
  return convert(argv[1], argv[2]);
}
