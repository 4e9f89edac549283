// Who a record slot of USERS.DAT past a run's start belongs to, and what
// recovery does with the board from there. A board lives on after a stop:
// callers log on (their records changed in place), register (appended after
// whatever stands there) and are edited, so recovery judges each slot by
// itself, by what it holds now. Pure: no file, no global.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What one slot past the board's users at the run's start holds.
enum SlotOwner {
  SLOT_RUN_AS_WRITTEN,   // the run's next user, byte for byte
  SLOT_RUN_USED_SINCE,   // the run's next user, changed in place since (a logon, a new password, a mend)
  SLOT_RUN_LEFTOVER,     // what a stop leaves of the run's write of its next user: zeros, a prefix of
                         // it, or the bytes the place held before; never a user
  SLOT_OLD_PARTIAL,      // the part of a record that stood past the last whole user at the run's
                         // start (or a prefix of it), left as it was: the board's to keep
  SLOT_OTHER_PROGRAMS,   // a user another program appended
};

// Judges the count bytes (up to a record) of a slot against the run's next
// user (null when the run has no user left to append), where the slot is the
// first past the board's users and old is the partial record that stood there
// at the run's start (empty elsewhere, or where there was none).
SlotOwner judge_slot(const uint8_t* on_disk, size_t count, const uint8_t* next_run_user,
                     const std::vector<uint8_t>& old);

// Whether a slot belongs to the run (a user of the run, or a leftover of one).
bool slot_is_the_runs(SlotOwner owner);

// What recovery does, from the slots in order.
enum RecoveryOutcome {
  RECOVER_PUT_BACK,       // every slot from the run's first one on is the run's: cut there
  RECOVER_COMPLETE,       // another program's user stands after a slot of the run: putting back
                          // would lose him, so the run is completed around him
  RECOVER_NOTHING_OF_THE_RUN,  // no slot is the run's: the board stays as other programs made it
};

struct SlotPlan {
  std::vector<SlotOwner> owners;        // one per slot, in order
  std::vector<int64_t> run_user;        // for each slot: the run's user it is (or is a leftover of), or -1
  RecoveryOutcome outcome;
  size_t first_run_slot;                // the first slot of the run (owners.size() where none is)
  size_t first_other_after_run;         // the first other program's slot after a slot of the run, or owners.size()
  int64_t run_users_standing;           // the run's users on the board (as written or used since)
  int64_t run_users_to_append;          // completing: the run's users past its last slot
};

// The plan from the owners the slots were judged to be, in order, for a run
// of run_users users.
SlotPlan plan_from_slots(const std::vector<SlotOwner>& owners, const std::vector<int64_t>& run_user, int64_t run_users);
