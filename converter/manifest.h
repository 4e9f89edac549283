// Which Spitfire record became which board user: the last line of a run on
// standard error, and the report file an operator asks for with --report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Before anything is changed: the report file the operator names (null for
// none) must not be there yet and its folder must take it, or the run ends
// with "Unable to open: PATH" and the reason on standard error.
void ask_for_report(const char* path);

// A user the run converted: from the Spitfire record at position (from 0),
// written as user number, its record the board's UserRecord.
void note_converted_user(int64_t position, int16_t number, const uint8_t* user_record);

// Under --new-only, a user the run leaves as he is: the Spitfire record at
// position (from 0) is board user number already, whose record is
// user_record. The report lists him, in the file's order among the others.
void note_user_on_board(int64_t position, int32_t number, const uint8_t* user_record);

// At the commit, after the board's files are synced and before the journal
// goes: writes the report file asked for, syncs it and its folder. Any
// failure there is fatal ("Disk write error: PATH"), so the run is put back.
void write_report_before_commit();

// Where the run is put back: a report file it wrote goes with it, so that no
// list names users the board does not have.
void remove_report_on_put_back();

// After the commit: the run's last line on standard error, how many users it
// converted, as which user numbers, and the indexes saved.
void print_run_summary();
