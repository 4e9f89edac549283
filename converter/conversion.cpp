/*
 * Drives one conversion from the two directories to the exit status. The board and the source file
 * are opened, the record positions to convert are chosen, and the journal receives the mapped
 * users before the first one is appended. The loop then takes each user back from the journal,
 * appends it and keys it. The steps share their state through the globals board and conversion, so
 * they depend on their order.
 */
#include "converter/conversion.h"

#include <cstring>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/output.h"
#include "boardlib/standard_error.h"
#include "converter/append_user.h"
#include "converter/index_build.h"
#include "converter/manifest.h"
#include "converter/preflight.h"
#include "converter/run_state.h"
#include "converter/source_file.h"
#include "converter/supplement_check.h"
#include "converter/users_to_convert.h"
#include "platform/platform.h"
#include "recovery/journal.h"
#include "rules/user_mapping.h"

ConversionRun conversion;

void print_banner() {
  printf("BRELMOXA- Spitfire 3.x to Orvale 5.x Conversion Program\n");
  printf("Appends every Spitfire user to the Orvale user files and name indexes\n");
  printf("\n");
}

namespace {

void clear_supplement_tables() {
  // A count of 0 skips the memset, so the table pointer is not used then.
  if (board.conferences != 0) memset(board.conference_table, 0, board.conferences * CONFERENCE_ENTRY_SIZE);
  if (board.file_areas != 0) memset(board.file_area_table, 0, board.file_areas * FILE_AREA_ENTRY_SIZE);
}

// The journal's walk of the Spitfire file: the records the run converts,
// mapped as the run will append them. A record that cannot be read ends the
// walk.
struct JournalWalk {
  // Borrowed from the caller: the list must stay unchanged while the journal walks it.
  const std::vector<int64_t>& positions;
  size_t next;
};

// False means the end of the list or a failed read alike; the position is used up in both cases.
bool next_user_for_journal(void* context, uint8_t* user) {
  JournalWalk& walk = *static_cast<JournalWalk*>(context);
  if (walk.next >= walk.positions.size()) return false;
  SpitfireUserRecord record;
  if (!read_source_record_into(walk.positions[walk.next++], record)) return false;
  map_user_record(record, user);
  return true;
}

// Words past the two directories were always ignored; a report's file
// written there is one the operator meant to have, so the run says so.
void tell_ignored_words(const std::vector<const char*>& arguments) {
  if (arguments.size() <= 2) return;
  std::string words;
  for (size_t i = 2; i < arguments.size(); ++i) words += std::string(i > 2 ? " " : "") + arguments[i];
  print_error_line("ignored after the two directories: %s (options such as --report FILE come before them)",
                   words.c_str());
}

}  // namespace

// Needs at least two arguments, which read_command_line checks before calling.
int run_conversion(const std::vector<const char*>& arguments, const char* report_path) {
  const char* spitfire_directory = arguments[0];
  const char* board_directory = arguments[1];
  print_banner();
  // Out before anything else can be told on standard error.
  flush_output();
  tell_ignored_words(arguments);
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
  set_index_mend(std::string("brelmoxa --reindex ") + board_directory + " rebuilds both indexes from USERS.DAT");
  journal_note_board(board_directory);
  journal_keep_beside_board({write_report_before_commit, remove_report_on_put_back});
  board.hold_append_regions = true;
  open_board_files();
  refuse_supplement_past_last_user(board_directory);

  if (!open_source_file(spitfire_directory)) return 1;
  int64_t records = source_record_count();

  choose_users_to_convert(records, spitfire_directory, board_directory);
  // Only --new-only ends here on an empty list.
  if (conversion.new_only && conversion.to_convert.empty()) return nothing_to_convert(board_directory);
  int32_t count = static_cast<int32_t>(conversion.to_convert.size());
  // Room for both groups at once: 300 board users and 25 new ones reserve 325 entries. Done before
  // the journal begins, so running out of memory here is a refusal and not a put-back.
  reserve_index_entries(static_cast<size_t>(board.users) + static_cast<size_t>(count));
  key_existing_aliases();
  clear_supplement_tables();
  refuse_foreseeable_failures(count);
  // The starting length is the least USERS.SUP may have at the end; each append can only raise it,
  // and settle_user_files compares the file with it.
  conversion.supplements_reach = host_length(board.users_sup_stream);
  JournalWalk walk{conversion.to_convert, 0};
  journal_begin(JOURNAL_CONVERSION, conversion.source, opened_source_path(), static_cast<uint32_t>(count),
                next_user_for_journal, &walk);
  // The Spitfire file is done with: the run appends the users its journal holds.
  fclose(conversion.source);
  // Cleared so that the closed stream cannot be taken for an open one.
  conversion.source = nullptr;
  for (size_t k = 0; k < conversion.to_convert.size(); ++k) {
    journal_safe_point();
    // k counts journal entries, not source records: with positions 0, 2 and 5, k = 1 stands for
    // record 2. append_user_record passes this position to the manifest.
    conversion.record_position = conversion.to_convert[k];
    journal_run_user(static_cast<uint32_t>(k), board.user_record);
    append_user_record();
    add_index_entries();
  }

  // Must come before the indexes are saved, since it may still key users that other programs
  // appended.
  settle_user_files();
  finish_indexes();
  journal_commit();
  print_run_summary();
  return 0;
}

