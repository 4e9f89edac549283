/*
 * Turns the command line into one run: a conversion, an undo, an index rebuild or a printed text.
 * A conversion refuses what it can before it begins the journal, then maps and appends the live
 * source records one at a time, settles the user files, finishes the indexes and commits. Its
 * state is in the shared conversion and board objects. The source file is walked twice, once for
 * the journal and once to convert, with the same tests and mapping, so the journal describes the
 * users the run then appends.
 */
#include "converter/run.h"

#include <cstring>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/records_internal.h"
#include "common/text.h"
#include "converter/already_converted.h"
#include "converter/convert.h"
#include "converter/foresee.h"
#include "converter/index_build.h"
#include "converter/journal.h"
#include "converter/reindex.h"
#include "converter/source_file.h"
#include "converter/supplement_check.h"
#include "converter/undo.h"
#include "platform/platform.h"

// Reset at the start of run_converter, so nothing carries over from an earlier call.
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
    "    BRELMOXA --again spitfiredir orvaledir   converts a file already converted onto the board once more\n"
    "    BRELMOXA --version             prints the program's name and version\n"
    "    BRELMOXA --help                prints this text\n\n";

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

bool known_option(const char* argument) {
  const char* const options[] = {"--undo", "--reindex", "--again", "--version", "--help", "-h"};
  for (const char* option : options)
    if (strcmp(argument, option) == 0) return true;
  return false;
}

// The journal's walk of the Spitfire file: its live records, mapped as the
// run will append them. A record that cannot be read ends the walk.
int64_t journal_records;
// Kept outside the function because the journal's callback receives only the buffer to fill. It
// counts records consumed, dead ones included.
int64_t journal_position;

// Each call delivers one live user. With three records of which the second is dead, the calls give
// the first, then the third, then false. False also stands for a failed seek or read, so the
// caller cannot tell these from the end by the result alone.
bool next_user_for_journal(uint8_t* user) {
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
  printf("%s", USAGE);
  return 1;
}

int convert(const char* spitfire_directory, const char* board_directory) {
  print_banner();
  if (!directory_fits(spitfire_directory) || !directory_fits(board_directory)) {
    printf("Directory name too long\n");
    return 1;
  }
  // Comes before the board files are opened, so a board left half changed by an earlier run is not
  // built upon.
  refuse_unfinished_run(board_directory);
  set_board_directory(board_directory);
  journal_note_board(board_directory);
  board.hold_append_regions = true;
  open_board_files();
  refuse_supplement_past_last_user(board_directory);

  if (!open_source_file(spitfire_directory)) return 1;
  int64_t records = source_record_count();

  int32_t live = refuse_if_too_many(records);
  refuse_already_converted(records, spitfire_directory, board_directory);
  key_existing_aliases();
  clear_supplement_tables();
  refuse_foreseeable_failures(live);
  // Taken before the first record is converted, so it starts from what the file already held.
  conversion.supplements_reach = host_length(board.users_sup_stream);
  journal_records = records;
  // Has to be zero before the journal begins, as that is what makes the callback rewind the
  // source.
  journal_position = 0;
  journal_begin(JOURNAL_CONVERSION, conversion.source, opened_source_path(), static_cast<uint32_t>(live),
                next_user_for_journal);
  for (int64_t i = 0; i < records; ++i) {
    // Stands before a record is read, so the previous one has been both converted and indexed by
    // then.
    journal_safe_point();
    read_source_record(i);
    if (!live_source_record()) continue;
    UserRecord user;
    map_user_record(conversion.source_record, user);
    // The journal is told which user to expect before convert_record runs, not after.
    journal_expect_run_user(user);
    convert_record();
    add_index_entries();
  }
  fclose(conversion.source);
  conversion.source = nullptr;

  // The indexes are finished only after the user files are settled, and the commit follows both,
  // so a failure in either still finds the journal open.
  settle_user_files();
  finish_indexes();
  journal_commit();
  return 0;
}

}  // namespace

int run_converter(int argc, char** argv) {
  conversion = ConversionRun{};
  ignore_output_signals();
  // An option counts only as the first argument: "olddir --undo" gets the usage text instead of
  // taking "--undo" for a directory. A directory whose name starts with a dash is refused the same
  // way.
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
  if (argc >= 2 && strcmp(argv[1], "--again") == 0) {
    if (argc < 4) return usage();
    conversion.again = true;
    return convert(argv[2], argv[3]);
  }
  // The other known options have returned by now, so only --undo and --reindex get here.
  if (argc >= 2 && is_option(argv[1])) {
    // One folder each: a second would be ignored, and the operator may have
    // meant it.
    if (argc != 3) return usage();
    if (strcmp(argv[1], "--undo") == 0) return run_undo(argv[2]);
    try {
      return run_reindex(argv[2]);
    } catch (const JournalUnwind&) {
      journal_unwound();
    }
  }
  if (argc < 3) return usage();
  try {
    return convert(argv[1], argv[2]);
  } catch (const JournalUnwind&) {
    journal_unwound();
  }
}
