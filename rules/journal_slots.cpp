#include "rules/journal_slots.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "boardlib/formats.h"
#include "boardlib/share.h"
#include "platform/platform.h"

namespace {

constexpr int64_t RECORD = static_cast<int64_t>(USER_RECORD_SIZE);
// Records read under one lock: long enough that a board of thousands costs
// a few calls, short enough that another program is not kept out for long.
constexpr int64_t BLOCK_RECORDS = 128;
// Slots past a block's last one read with it, for a look at the slots after
// one that is not the run's next user.
constexpr int64_t LOOK_AHEAD = 8;

bool read_block(FILE* stream, int64_t offset, uint8_t* buffer, size_t count) {
  return host_seek(stream, offset) == 0 && locked_read(buffer, 1, static_cast<uint16_t>(count), stream) == count;
}

}  // namespace

namespace {

// A slot that is not run user k, whole, with whole_after whole slots after
// it in slots: it is user k changed since (his name mended, or more of his
// fields than a logon changes) where a later slot holds, byte for byte, the
// run user as far after k, and none of the users before that one is the
// same record. Only the run writes its users, in order and one after
// another, so the slots between are its users too; a registrant standing
// where user k belongs has no run user after him. ahead is a reader of its
// own: the caller keeps a pointer into its reader's block.
bool changed_run_user(const uint8_t* slots, int64_t whole_after, uint32_t k, RunUsers& ahead) {
  for (uint32_t j = 1; j <= LOOK_AHEAD && j <= whole_after && k + j < ahead.image.run_users; ++j) {
    const uint8_t* later = ahead.user(k + j);
    if (later == nullptr) return false;
    if (memcmp(slots + j * USER_RECORD_SIZE, later, USER_RECORD_SIZE) != 0) continue;
    std::vector<uint8_t> found(later, later + USER_RECORD_SIZE);
    for (uint32_t i = k; i < k + j; ++i) {
      const uint8_t* before = ahead.user(i);
      if (before == nullptr || memcmp(before, found.data(), USER_RECORD_SIZE) == 0) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

const uint8_t* RunUsers::user(uint32_t k) {
  if (k >= image.run_users) return nullptr;
  if (k < first || k >= first + held) {
    first = k;
    held = std::min<uint32_t>(static_cast<uint32_t>(BLOCK_RECORDS), image.run_users - k);
    block.resize(held * USER_RECORD_SIZE);
    int64_t at = image.run_users_at + static_cast<int64_t>(k) * RECORD;
    if (!journal.read(journal.context, at, block.data(), block.size())) {
      held = 0;
      return nullptr;
    }
  }
  return block.data() + static_cast<size_t>(k - first) * USER_RECORD_SIZE;
}

int64_t first_slot_offset(const JournalImage& image) { return static_cast<int64_t>(image.users) * RECORD; }

bool judge_user_slots(FILE* users, int64_t length, const JournalImage& image, const JournalSource& journal,
                      SlotPlan* plan, std::string* problem) {
  std::vector<SlotOwner> owners;
  std::vector<int64_t> run_user;
  std::vector<uint8_t> block(static_cast<size_t>((BLOCK_RECORDS + LOOK_AHEAD) * RECORD));
  RunUsers run_users{image, journal};
  RunUsers ahead{image, journal};
  static const std::vector<uint8_t> nothing;
  const std::vector<uint8_t>& old = image.files[JOURNAL_USERS_DAT].content;
  uint32_t k = 0;
  const uint8_t* next = run_users.user(0);
  if (image.run_users > 0 && next == nullptr) {
    *problem = "the journal's users cannot be read";
    return false;
  }
  for (int64_t from = first_slot_offset(image); from < length; from += BLOCK_RECORDS * RECORD) {
    size_t count = static_cast<size_t>(std::min(BLOCK_RECORDS * RECORD, length - from));
    size_t read = static_cast<size_t>(std::min((BLOCK_RECORDS + LOOK_AHEAD) * RECORD, length - from));
    if (!read_block(users, from, block.data(), read)) {
      *problem = "USERS.DAT record " + std::to_string(from / RECORD + 1) + " cannot be read";
      return false;
    }
    for (size_t at = 0; at < count; at += USER_RECORD_SIZE) {
      size_t bytes = std::min(USER_RECORD_SIZE, count - at);
      bool first = from + static_cast<int64_t>(at) == first_slot_offset(image);
      SlotOwner owner = judge_slot(block.data() + at, bytes, next, first ? old : nothing);
      int64_t whole_after = static_cast<int64_t>((read - at) / USER_RECORD_SIZE) - 1;
      if (owner == SLOT_OTHER_PROGRAMS && next != nullptr && bytes == USER_RECORD_SIZE &&
          changed_run_user(block.data() + at, whole_after, k, ahead))
        owner = SLOT_RUN_USED_SINCE;
      owners.push_back(owner);
      run_user.push_back(slot_is_the_runs(owner) ? static_cast<int64_t>(k) : -1);
      if (!slot_is_the_runs(owner)) continue;
      next = ++k < image.run_users ? run_users.user(k) : nullptr;
      if (k < image.run_users && next == nullptr) {
        *problem = "the journal's users cannot be read";
        return false;
      }
    }
  }
  *plan = plan_from_slots(owners, run_user, image.run_users);
  return true;
}
