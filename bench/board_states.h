// Boards as the undo and the check meet them, made from boards the sample
// generator made: a conversion killed before its indexes were saved, a user
// another program added after it, an index shuffled out of key order.
#pragma once

#include <string>

// Converts spitfire onto the board orvale in a forked child of this process
// (the program's own code, linked in) and kills it with SIGKILL at its first
// write to USERS.IDX: every user appended, the journal in place, neither
// index saved. Fails the benchmark unless the journal is left.
void kill_conversion_before_its_indexes(const std::string& spitfire, const std::string& orvale);

// Appends a user of another program to USERS.DAT (and his empty supplement
// record to USERS.SUP), as a registration after a killed run adds one: the
// undo must then complete the run instead of putting the board back.
void add_user_of_another_program(const std::string& orvale);

// Shuffles the entries of USERS.IDX, so that no lookup by name finds its user.
void shuffle_user_index(const std::string& orvale);
