#include "converter/run.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/output.h"
#include "boardlib/records_internal.h"
#include "common/text.h"
#include "converter/conversion.h"
#include "converter/already_converted.h"
#include "converter/convert.h"
#include "converter/user_mapping.h"
#include "converter/foresee.h"
#include "converter/index_build.h"
#include "converter/journal.h"
#include "converter/manifest.h"
#include "converter/reindex.h"
#include "converter/source_file.h"
#include "converter/supplement_check.h"
#include "converter/undo.h"
#include "platform/platform.h"

namespace {

// The usage text names the program as the DOS program did; the help names it
// as the operator typed it, so that its lines can be copied as they stand.
const char* command_name = "brelmoxa";

void print_usage(const char* name) {
  printf("Use As:\n\n");
  printf("    %s spitfiredir orvaledir\n\n", name);
  printf("Where:\n\n");
  printf("spitfiredir   is the Spitfire BBS's main directory\n");
  printf("orvaledir     is the Orvale BBS's main directory\n\n");
}

void print_options(const char* name) {
  printf("Options:\n\n");
  printf("    %s --report FILE spitfiredir orvaledir\n", name);
  printf("        converts, and writes FILE (a new file): one line per converted user,\n");
  printf("        Spitfire record, user number, name and alias, as CSV in UTF-8\n");
  printf("    %s --again spitfiredir orvaledir\n", name);
  printf("        converts a file already converted onto the board once more\n");
  printf("    %s --undo orvaledir\n", name);
  printf("        puts back a board that a conversion left unfinished\n");
  printf("    %s --reindex orvaledir\n", name);
  printf("        rebuilds USERS.IDX and ALIAS.IDX from USERS.DAT\n");
  printf("    %s --version\n", name);
  printf("        prints the program's name and version\n");
  printf("    %s --help, -h\n", name);
  printf("        prints this text\n\n");
}

void print_banner() {
  printf("BRELMOXA- Spitfire 3.x to Orvale 5.x Conversion Program\n");
  printf("Appends every Spitfire user to the Orvale user files and name indexes\n");
  printf("\n");
}

// The counts are tested first because a table with no entries may have no memory, and memset must
// not be given a null pointer even for zero bytes.
void clear_supplement_tables() {
  if (board.conferences != 0) memset(board.conference_table, 0, board.conferences * CONFERENCE_ENTRY_SIZE);
  if (board.file_areas != 0) memset(board.file_area_table, 0, board.file_areas * FILE_AREA_ENTRY_SIZE);
}

// An empty argument starts with its terminator, so it counts as a directory and not as an option.
bool is_option(const char* argument) { return argument[0] == '-'; }

// The journal's walk of the Spitfire file: its live records, mapped as the
// run will append them. A record that cannot be read ends the walk.
int64_t journal_records;
// Kept outside the function because the journal's callback receives only the buffer to fill. It
// counts records consumed, dead ones included.
int64_t journal_position;

bool next_user_for_journal(void*, uint8_t* user) {
  SpitfireUserRecord record;
  // Read in order, from the start: the stream's long blocks serve many records.
  if (journal_position == 0 && host_seek(conversion.source, 0) != 0) return false;
  while (journal_position < journal_records) {
    ++journal_position;
    if (fread(record, SOURCE_RECORD_SIZE, 1, conversion.source) != 1) return false;
    if (!source_record_live(record)) continue;
    map_user_record(record, user);
    return true;
  }
  return false;
}

int usage() {
  print_banner();
  print_usage("BRELMOXA");
  return 1;
}

int convert(const char* spitfire_directory, const char* board_directory, const char* report_path) {
  print_banner();
  // Out before anything else can be told on standard error.
  flush_output();
  if (!directory_fits(spitfire_directory)) {
    refuse_long_directory("Spitfire", spitfire_directory);
    return 1;
  }
  if (!directory_fits(board_directory)) {
    refuse_long_directory("Orvale", board_directory);
    return 1;
  }
  ask_for_report(report_path);
  refuse_unfinished_run(board_directory);
  set_board_directory(board_directory);
  journal_note_board(board_directory);
  board.hold_append_regions = true;
  open_board_files();
  refuse_supplement_past_last_user(board_directory);

  if (!open_source_file(spitfire_directory)) return 1;
  int64_t records = source_record_count();

  int32_t live = refuse_if_too_many(records);
  reserve_index_entries(static_cast<size_t>(board.users) + static_cast<size_t>(live));
  refuse_already_converted(records, spitfire_directory, board_directory);
  key_existing_aliases();
  clear_supplement_tables();
  refuse_foreseeable_failures(live);
  conversion.supplements_reach = host_length(board.users_sup_stream);
  journal_records = records;
  journal_position = 0;
  journal_begin(JOURNAL_CONVERSION, conversion.source, opened_source_path(), static_cast<uint32_t>(live),
                next_user_for_journal, nullptr);
  for (int64_t i = 0; i < records; ++i) {
    journal_safe_point();
    conversion.record_position = i;
    read_source_record(i);
    if (!live_source_record()) continue;
    convert_record();
    add_index_entries();
  }
  fclose(conversion.source);
  conversion.source = nullptr;

  settle_user_files();
  finish_indexes();
  journal_commit();
  print_run_summary();
  return 0;
}

// What the command line asks for. Options come before the directories;
// arguments past a conversion's two are ignored, as the DOS program ignored
// them.
struct CommandLine {
  const char* mode = nullptr;          // "--undo", "--reindex", or null to convert
  const char* report_path = nullptr;   // --report FILE
  bool again = false;                  // --again: convert a file converted once already
  std::vector<const char*> arguments;  // the directories
  bool help = false;
  bool version = false;
  bool wrong = false;
};

bool is_help(const char* argument) { return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0; }

// The first option decides: --help and --version answer whatever follows
// them; an option the program does not know, or one out of its place, is a
// usage error wherever it stands, so that a mistyped option never converts.
CommandLine read_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!is_option(argument)) {
      line.arguments.push_back(argument);
      continue;
    }
    line.help = is_help(argument);
    line.version = strcmp(argument, "--version") == 0;
    if (line.help || line.version) return line;
    bool first = line.arguments.empty() && line.mode == nullptr;
    bool converting = line.report_path != nullptr || line.again;
    if (first && line.report_path == nullptr && strcmp(argument, "--report") == 0 && i + 1 < argc) {
      line.report_path = argv[++i];
    } else if (first && !line.again && strcmp(argument, "--again") == 0) {
      line.again = true;
    } else if (first && !converting && (strcmp(argument, "--undo") == 0 || strcmp(argument, "--reindex") == 0)) {
      line.mode = argument;
    } else {
      line.wrong = true;
      return line;
    }
  }
  // The undo and the rebuild take one folder each: a second would be
  // ignored, and the operator may have meant it.
  if (line.mode != nullptr ? line.arguments.size() != 1 : line.arguments.size() < 2) line.wrong = true;
  return line;
}

}  // namespace

int run_converter(int argc, char** argv) {
  conversion = ConversionRun{};
  // A conversion's output is kept in logs: never far behind the run, and
  // without a write per line.
  buffer_output();
  ignore_output_signals();
  if (argc >= 1 && argv[0] != nullptr && argv[0][0] != 0) command_name = argv[0];
  CommandLine line = read_command_line(argc, argv);
  if (line.version) {
    printf("brelmoxa %s\n", BRELMOXA_VERSION);
    return 0;
  }
  if (line.help) {
    print_banner();
    print_usage(command_name);
    print_options(command_name);
    return 0;
  }
  if (line.wrong) return usage();
  if (line.mode != nullptr && strcmp(line.mode, "--undo") == 0) return run_undo(line.arguments[0]);
  try {
    try {
      if (line.mode != nullptr) return run_reindex(line.arguments[0]);
      conversion.again = line.again;
      return convert(line.arguments[0], line.arguments[1], line.report_path);
    } catch (const std::bad_alloc&) {
      // Memory that runs out is a fatal condition like a full disk: before
      // the journal a refusal, after it a put-back.
      report_fatal("Not enough memory!");
    }
  } catch (const JournalUnwind&) {
    journal_unwound();
  }
}
