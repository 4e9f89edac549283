/*
 * Turns the counts gathered about a board into a decision to stop and the wording for it. Each row
 * pairs a message with three functions over the same RefusalCounts: one judges, one words the line
 * told when the run ends, one words the preview. refuse_if runs the judge and, when it holds,
 * hands the row to report_refusal, which does not return; so among successive calls the first
 * refusal that holds is the one reported.
 */
#include "boardlib/refusals.h"

#include "boardlib/fatal.h"
#include "boardlib/file_table.h"
#include "boardlib/formats.h"
#include "common/text.h"

namespace {

std::string number(int64_t n) { return std::to_string(n); }

// The limit itself passes: 32767 users are accepted, 32768 are refused.
bool board_full(const RefusalCounts& c) { return c.users > MAX_RECORD_NUMBER; }

// Only a board the open numbers loads its indexes.
bool index_short(const RefusalCounts& c, int64_t length) {
  // The division drops a partial entry at the end: with 10 users, nine entries and a few stray
  // bytes count as 9 and are refused. No users and a length of 0 pass, as 0 >= 0.
  return !board_full(c) && !index_loadable(length / static_cast<int64_t>(INDEX_ENTRY_SIZE), c.users);
}

std::string told_index_short(const RefusalCounts& c, const RefusalPlace& place, int64_t length) {
  // An empty file and an absent one both come to 0 entries, so the wording goes by place.missing,
  // not by the length.
  std::string found = place.missing ? place.path + ": no such file, and USERS.DAT holds " + number(c.users) + " users"
                                    : place.path + ": " + number(length / static_cast<int64_t>(INDEX_ENTRY_SIZE)) +
                                          " whole entries (" + number(length) + " bytes) for the " + number(c.users) +
                                          " users of USERS.DAT";
  return place.mend.empty() ? found : found + "; " + place.mend;
}

std::string foreseen_index_short(const RefusalCounts& c, BoardFileId index, int64_t length) {
  int64_t entries = length / static_cast<int64_t>(INDEX_ENTRY_SIZE);
  return std::string(board_file(index).name) + " holds " + counted_words(entries, "entry", "entries") + " for " +
         counted_words(c.users, "user", "users");
}

}  // namespace

bool supplement_fits(size_t sup_size) { return sup_size <= MAX_USER_SUP_SIZE; }

// Surplus entries are accepted; only a shortage fails.
bool index_loadable(int64_t entries, int64_t users) { return entries >= users; }

const Refusal REFUSAL_TOO_MANY_AREAS = {
    TOO_MANY_AREAS,
    [](const RefusalCounts& c) { return !supplement_fits(c.sup_size); },
    [](const RefusalCounts& c, const RefusalPlace&) {
      // The judge looks at sup_size alone, but this line also quotes conferences and file_areas,
      // so those must be filled in too.
      return "MCONF.DAT holds " + number(c.conferences) + " conferences and FAREA.DAT " + number(c.file_areas) +
             " file areas: a supplement record of " + number(static_cast<int64_t>(c.sup_size)) + " bytes, more than " +
             number(MAX_USER_SUP_SIZE);
    },
    [](const RefusalCounts& c) {
      // "its" refers to USERS.SUP, the name that ends the message quoted before these words.
      return "its records would be " + number(static_cast<int64_t>(c.sup_size)) + " bytes, more than " +
             number(MAX_USER_SUP_SIZE);
    },
};

const Refusal REFUSAL_BOARD_FULL = {
    TOO_MANY_USERS,
    board_full,
    [](const RefusalCounts& c, const RefusalPlace&) {
      return "USERS.DAT holds " + number(c.users) + " users, more than the " + number(MAX_RECORD_NUMBER) +
             " a board can number";
    },
    [](const RefusalCounts& c) {
      return "the board already has " + counted_words(c.users, "user", "users") + ", more than " +
             number(MAX_RECORD_NUMBER);
    },
};

const Refusal REFUSAL_USERS_IDX_SHORT = {
    file_message(MESSAGE_READ_FAILED, FILE_USERS_IDX),
    [](const RefusalCounts& c) { return index_short(c, c.users_idx_length); },
    [](const RefusalCounts& c, const RefusalPlace& place) { return told_index_short(c, place, c.users_idx_length); },
    [](const RefusalCounts& c) { return foreseen_index_short(c, FILE_USERS_IDX, c.users_idx_length); },
};

// aliases is tested first, so alias_idx_length has no effect on a board without that index.
const Refusal REFUSAL_ALIAS_IDX_SHORT = {
    file_message(MESSAGE_READ_FAILED, FILE_ALIAS_IDX),
    [](const RefusalCounts& c) { return c.aliases && index_short(c, c.alias_idx_length); },
    [](const RefusalCounts& c, const RefusalPlace& place) { return told_index_short(c, place, c.alias_idx_length); },
    [](const RefusalCounts& c) { return foreseen_index_short(c, FILE_ALIAS_IDX, c.alias_idx_length); },
};

void report_refusal(const Refusal& refusal, const RefusalCounts& counts, const RefusalPlace& place) {
  report_fatal_with_detail(refusal.message, refusal.told(counts, place));
}

// Returns normally when the condition does not hold. The index rows begin their line with
// place.path, so their callers need to supply it.
void refuse_if(const Refusal& refusal, const RefusalCounts& counts, const RefusalPlace& place) {
  if (refusal.refuses(counts)) report_refusal(refusal, counts, place);
}
