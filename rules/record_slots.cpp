#include "rules/record_slots.h"

#include <cstring>

#include "boardlib/formats.h"
#include "rules/user_mapping.h"

namespace {

// A write cut short leaves the run's bytes up to some point, then what the
// place held before (old, or nothing) or zeros, to the slot's end.
bool is_cut_short_write(const uint8_t* on_disk, size_t count, const uint8_t* expected,
                        const std::vector<uint8_t>& old) {
  size_t i = 0;
  while (expected != nullptr && i < count && on_disk[i] == expected[i]) ++i;
  bool zeros = true, as_before = true;
  for (size_t j = i; j < count; ++j) {
    if (on_disk[j] != 0) zeros = false;
    if (on_disk[j] != (j < old.size() ? old[j] : 0)) as_before = false;
  }
  return zeros || as_before;
}

// The old part of a record, or the start of it, and nothing more: a put-back
// that was stopped between cutting the file and writing that part again.
bool is_old_partial(const uint8_t* on_disk, size_t count, const std::vector<uint8_t>& old) {
  return !old.empty() && count <= old.size() && memcmp(on_disk, old.data(), count) == 0;
}

}  // namespace

SlotOwner judge_slot(const uint8_t* on_disk, size_t count, const uint8_t* next_run_user,
                     const std::vector<uint8_t>& old) {
  if (next_run_user != nullptr) {
    if (count == USER_RECORD_SIZE && memcmp(on_disk, next_run_user, count) == 0) return SLOT_RUN_AS_WRITTEN;
    // Checked before the old bytes alone: a write of the run's that went no
    // further than the place's own first bytes is the run's to finish or cut.
    if (!is_old_partial(on_disk, count, old) && is_cut_short_write(on_disk, count, next_run_user, old))
      return SLOT_RUN_LEFTOVER;
    if (count == USER_RECORD_SIZE && same_person(next_run_user, on_disk)) return SLOT_RUN_USED_SINCE;
  }
  if (is_old_partial(on_disk, count, old)) return SLOT_OLD_PARTIAL;
  return SLOT_OTHER_PROGRAMS;
}

bool slot_is_the_runs(SlotOwner owner) {
  return owner == SLOT_RUN_AS_WRITTEN || owner == SLOT_RUN_USED_SINCE || owner == SLOT_RUN_LEFTOVER;
}

SlotPlan plan_from_slots(const std::vector<SlotOwner>& owners, const std::vector<int64_t>& run_user, int64_t run_users) {
  SlotPlan plan{owners, run_user, RECOVER_NOTHING_OF_THE_RUN, owners.size(), owners.size(), 0, 0};
  int64_t last_run_user = -1;
  for (size_t s = 0; s < owners.size(); ++s) {
    if (slot_is_the_runs(owners[s])) {
      if (plan.first_run_slot == owners.size()) plan.first_run_slot = s;
      if (owners[s] != SLOT_RUN_LEFTOVER) ++plan.run_users_standing;
      last_run_user = run_user[s];
    } else if (owners[s] == SLOT_OTHER_PROGRAMS && plan.first_run_slot != owners.size() &&
               plan.first_other_after_run == owners.size()) {
      plan.first_other_after_run = s;
    }
  }
  if (plan.first_run_slot == owners.size()) return plan;
  plan.outcome = plan.first_other_after_run == owners.size() ? RECOVER_PUT_BACK : RECOVER_COMPLETE;
  plan.run_users_to_append = run_users - last_run_user - 1;
  return plan;
}
