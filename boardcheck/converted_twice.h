// The marks a Spitfire file converted twice leaves on a board: its users
// there twice, record for record, and callers whose name now leads the board
// to the new copy of their account.
#pragma once

#include "boardcheck/board_image.h"
#include "boardcheck/findings.h"
#include "boardcheck/lookups.h"

// Adds to report each run of users whose records repeat an earlier run of
// users record for record (name, alias and every field a conversion writes,
// in order), naming both ranges (USERS_REPEATED). A copy is named once,
// against its earliest original.
void find_repeated_runs_of_users(const BoardImage& b, Report& report);

// Adds to report each name (and alias, while the board keeps aliases) held
// by more than one user whose lookup in tables reaches one of them other
// than the first (NAME_LEADS_PAST_FIRST_USER): a caller of that name would
// log on to an account that is not his.
void find_names_leading_past_their_first_user(const BoardImage& b, const IndexTables& tables, Report& report);
