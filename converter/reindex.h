// Rebuilding a board's name indexes from USERS.DAT alone.
//
// The indexes are derived data: for record r of USERS.DAT, USERS.IDX holds the
// entry (key of the user's name, r) and ALIAS.IDX the entry (key of the user's
// alias, r), keyed as user_name_key and user_alias_key compute them, sorted by
// sort_index. The rebuild writes exactly those two files (ALIAS.IDX whether or
// not the board keeps aliases, as a conversion does) and changes nothing else.
//
// What it prints, one line per index, in that order:
//   USERS.IDX: 22 entries written; 2 were missing, 1 wrong, 0 extra
// with "; the file replaced was not in key order" added when its entries were
// not in ascending key order. The counts compare the file replaced with the
// rebuilt table record by record, a partial entry at its end counting as no
// entry:
//   - a record of USERS.DAT is right when some entry of the old file holds it
//     under its own key;
//   - otherwise it is wrong when some entry holds it under another key (one
//     such entry counts as the wrong one);
//   - otherwise it is missing (a missing file has no entries);
//   - every other entry of the old file is extra: a second entry for a record,
//     or one for a record number USERS.DAT does not hold.
// So entries written = right + wrong + missing, and the old file's whole
// entries = right + wrong + extra.
#pragma once

// `brelmoxa --reindex orvaledir`: opens the board as a conversion does
// (the same journal check, locks, waits and refusals, but without loading the
// indexes it is to mend), reads every user record under its lock, refuses a
// USERS.DAT that ends in part of a record ("Partial record at the end:
// USERS.DAT") or that another program changes meanwhile, then saves both
// indexes under the journal and prints the two lines above. Returns the exit
// status (0 after the commit); fatal conditions go through the error hook.
int run_reindex(const char* typed_directory);
