// The marks a Spitfire file converted twice leaves on a board: its users
// there twice, record for record, and callers whose name now leads the board
// to the new copy of their account.
#pragma once

#include "boardcheck/board_image.h"
#include "boardcheck/lookups.h"
#include "boardcheck/report.h"

// Each run of users whose records repeat an earlier run of users record for
// record (name, alias and every field a conversion writes, in order), as one
// kind of problem naming both ranges; count 0 when there is none. A copy is
// named once, against its earliest original.
ProblemKind repeated_runs_of_users(const BoardImage& b);

// Each name (and alias, while the board keeps aliases) held by more than one
// user whose lookup in tables reaches one of them other than the first: a
// caller of that name would log on to an account that is not his. Count 0
// when there is none.
ProblemKind names_leading_past_their_first_user(const BoardImage& b, const LookupTables& tables);
