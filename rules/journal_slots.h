// The record slots of USERS.DAT past a journal's users, read from the board
// and judged against the run's users the journal holds: what the undo, the
// run's own put-back and a look at a committed journal all decide from.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "rules/journal_layout.h"
#include "rules/record_slots.h"

// The run's user records in the journal, read a block at a time.
struct RunUsers {
  const JournalImage& image;
  const JournalSource& journal;
  uint32_t first = 0;  // the first user the block holds
  uint32_t held = 0;   // how many it holds
  std::vector<uint8_t> block = {};

  // User k (from 0), or null when it cannot be read or the run has no such user.
  const uint8_t* user(uint32_t k);
};

// Reads USERS.DAT (open on users, length bytes long now) from the end of the
// journal's last whole user, in blocks each read under its lock, and judges
// every slot in order. False, with *problem, when a block cannot be read.
bool judge_user_slots(FILE* users, int64_t length, const JournalImage& image, const JournalSource& journal,
                      SlotPlan* plan, std::string* problem);

// Where the journal's users end in USERS.DAT: the first slot's offset.
int64_t first_slot_offset(const JournalImage& image);
