// Writes the seed corpus of the fuzz targets: a handful of small, well-formed
// inputs from which the fuzzer starts. The committed fuzz/corpus/ is this
// program's output; run it again after the input plans change:
//   build-fuzz/fuzz/make_seeds fuzz/corpus
#include <cstdio>
#include <string>
#include <vector>

#include "recovery/journal.h"
#include "rules/journal_layout.h"
#include "tests/support/board_builder.h"
#include "tests/support/conference_builder.h"

namespace {

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Low byte first, the order in which FuzzInput::word() puts a word together again.
void put_word(Bytes& to, uint32_t v) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

SpitfireUser sample_user(const std::string& name) {
  SpitfireUser u;
  u.name = name;
  u.text31 = "12 HIGH STREET";
  u.text62 = "SPRINGFIELD";
  u.text77 = "555-0123";
  u.text92 = "555-0199";
  u.text105 = "01-02-94";
  u.text143 = "12-31-93";
  u.text281 = "06-15-70";
  u.word114 = 10;
  u.long116 = 123456;
  u.word310 = 65535;
  return u;
}

// ---------------------------------------------------------------- record mapping

std::vector<Bytes> mapping_seeds() {
  Bytes damaged = spitfire_record(sample_user("DAMAGED LENGTHS"));
  // These are the eight length bytes the mapping reads. 255 is more than any field's room, so each
  // text has to be cut to its room less one: the one at 105 goes into 9 bytes and keeps 8
  // characters.
  for (size_t at : {0, 31, 62, 77, 92, 105, 143, 281}) damaged[at] = 255;
  Bytes words = spitfire_record(sample_user("mary  o'neil-jones"));
  // Both bytes set make the 16-bit number 65535 in either byte order. The mapping target wants it
  // widened to 32 bits as 65535, not as -1.
  words[310] = words[311] = 0xFF;
  return {spitfire_record(sample_user("JOHN SMITH")), words, damaged, Bytes(315, 0)};
}

// ---------------------------------------------------------------- whole run

struct PlanFile {
  uint8_t kind;  // 0 missing, 8 folder, 12 file, 64 index agreeing with USERS.DAT, 128 file, aliases off
  size_t records;
  Bytes bytes;
};

// The plan of whole_run_fuzz.cpp: source and MWORK present, then SYSDAT1.DAT,
// MCONF.DAT, FAREA.DAT, USERS.DAT, USERS.SUP, USERS.IDX, ALIAS.IDX, then the
// source.
Bytes run_plan(bool source, bool mwork, const std::vector<PlanFile>& files, const Bytes& sfusers) {
  // 0 stands for present and 15 for missing.
  Bytes plan = {static_cast<uint8_t>(source ? 0 : 15), static_cast<uint8_t>(mwork ? 0 : 15)};
  for (size_t i = 0; i < files.size(); ++i) {
    const PlanFile& f = files[i];
    plan.push_back(f.kind);
    // The kind byte is already in the plan, so a skipped file still holds its place. Kinds below
    // 12 have no contents, without MWORK only the first file has them, and an index of kind 64
    // with no bytes is left to agree by itself. 128 lies outside that last range and so carries
    // its bytes.
    if (f.kind < 12 || (!mwork && i > 0) || (f.kind >= 64 && f.kind < 128 && f.bytes.empty())) continue;
    // The count comes from the caller and is not worked out from the bytes, so the two must be
    // kept in step. It has to fit one byte.
    plan.push_back(static_cast<uint8_t>(f.records));
    plan.push_back(0);  // no ragged tail
    append(plan, f.bytes);
  }
  append(plan, sfusers);
  return plan;
}

Bytes users_dat(const std::vector<BoardUser>& users) {
  Bytes b;
  for (const BoardUser& u : users) append(b, user_record_bytes(u));
  return b;
}

Bytes sfusers(const std::vector<std::string>& names, bool skip_second) {
  Bytes b;
  for (size_t i = 0; i < names.size(); ++i) {
    SpitfireUser u = sample_user(names[i]);
    // Only the record at index 1 can be marked; a shorter list has none marked.
    u.skip = skip_second && i == 1 ? 1 : 0;
    append(b, spitfire_record(u));
  }
  return b;
}

std::vector<Bytes> run_seeds() {
  std::vector<BoardUser> users = {{"Ann Old", "ANNIE"}, {"Bob Older", ""}};
  Bytes dat = users_dat(users);
  Bytes sys = sysdat1_bytes(true);
  Bytes source = sfusers({"JOHN SMITH", "SKIPPED USER", "mary  o'neil-jones"}, true);
  // No bytes, so run_plan writes the kind alone.
  PlanFile agreeing = {64, 0, {}};
  std::vector<PlanFile> board = {
      {12, 1, sys}, {12, 2, Bytes(512, 0)}, {12, 1, Bytes(1280, 0)}, {12, 2, dat},
      {12, 3, Bytes(48, 0)}, agreeing, agreeing,
  };
  // The variants below change single entries of this copy by position, in the plan's file order: 0
  // is SYSDAT1.DAT, 5 USERS.IDX, 6 ALIAS.IDX.
  std::vector<PlanFile> no_aliases = board;
  no_aliases[0] = {128, 1, sysdat1_bytes(false)};
  no_aliases[6] = {0, 0, {}};
  std::vector<PlanFile> empty_board = {{12, 1, sys}, {0, 0, {}}, {0, 0, {}}, {0, 0, {}},
                                       {0, 0, {}},   {0, 0, {}}, {0, 0, {}}};
  std::vector<PlanFile> short_index = board;
  // One entry for a board of two users: Bob Older is not in the index.
  short_index[5] = {12, 1, index_bytes({{reference_crc("Ann Old"), 1}})};
  return {
      run_plan(true, true, board, source),
      run_plan(true, true, no_aliases, source),
      run_plan(true, true, empty_board, source),
      run_plan(true, true, short_index, source),
      run_plan(false, true, board, {}),
      run_plan(true, false, board, source),
  };
}

// ---------------------------------------------------------------- conference index

Bytes search_plan(bool sort_it, const std::vector<int32_t>& keys, const std::vector<int32_t>& file_keys) {
  // The target sorts on an even first byte and takes the key count modulo 9. At most 8 keys may be
  // given: 9 would read as none, and the keys would become part of the file.
  Bytes plan = {static_cast<uint8_t>(sort_it ? 0 : 1), static_cast<uint8_t>(keys.size())};
  for (int32_t k : keys) put_word(plan, static_cast<uint32_t>(k));
  append(plan, conf_idx_bytes(file_keys));
  return plan;
}

std::vector<Bytes> search_seeds() {
  // The first seed asks for a key that is there, one between two records, one before the first and
  // one past the last. In the second, the bisection of five records starts at record 3, so that is
  // the answer wanted for 20, although record 2 is the first to hold it. The negative keys are in
  // order only when compared as signed, and the fourth file is out of order on purpose.
  return {
      search_plan(false, {20, 25, 5, 31}, {10, 20, 30}),
      search_plan(false, {20}, {10, 20, 20, 20, 30}),
      search_plan(false, {-5, 7}, {-5, 0, 7}),
      search_plan(false, {-5}, {7, -5}),
      search_plan(true, {3}, {9, 1, 3, 3, 8, -2, 100000, 4}),
      search_plan(false, {1}, {}),
  };
}

// ---------------------------------------------------------------- text reader

// lead: 0 none, 1 about 30720 bytes, 2 about 61440 bytes; back: how far short
// of the seam the filler ends. ops: the read operations (even: a line read).
Bytes text_plan(int lead, unsigned back, const Bytes& ops, const std::string& text) {
  // The target takes the distance from the bits above the low six and the lead from the remainder
  // by 3. At most two steps are needed, so the low bits absorb them and back stays intact. For
  // lead 1 and back 2, 128 goes up to 130: remainder 1, distance still 2, filler 30718 bytes. back
  // must stay below 1024.
  unsigned choice = back << 6;
  while (choice % 3 != static_cast<unsigned>(lead)) ++choice;
  // The target adds one to the operation count after taking it modulo 16, so ops must hold 1 to 16
  // entries.
  Bytes plan = {static_cast<uint8_t>(choice), static_cast<uint8_t>(choice >> 8),
                static_cast<uint8_t>(ops.size() - 1)};
  append(plan, ops);
  append(plan, Bytes(text.begin(), text.end()));
  return plan;
}

std::vector<Bytes> text_seeds() {
  // An even operation reads a line into 1 + (op / 2) % 64 bytes: 20 gives room for 11, and 0 gives
  // room for 1, which reads nothing, so the 9 beside it moves the reader on. In the fourth seed
  // the filler is 30719 bytes, which puts the CR just before the seam and its LF just after.
  return {
      text_plan(0, 0, {1}, "a\r\nb\n"),
      text_plan(0, 0, {20}, "a\rb\n\r\r\nc\r\rx\r"),
      text_plan(0, 0, {1, 10}, std::string("ab\x1axy", 5)),
      text_plan(1, 1, {1}, "\r\nline\r\r\r\n"),
      text_plan(1, 2, {8, 1}, "\r\r\rx"),
      text_plan(2, 0, {64}, "\n\r\n"),
      text_plan(0, 0, {0, 9}, "pqrs\n"),
  };
}

// ---------------------------------------------------------------- user counters

// The plan of user_counters_fuzz.cpp for a board of users users, agreeing
// indexes and zero supplement records, then the updates as given.
Bytes counters_plan(bool aliases, uint8_t users, uint8_t conferences, const Bytes& updates) {
  Bytes plan = {static_cast<uint8_t>(aliases ? 0 : 1), users, conferences, 1, 0};
  // User 1 gets the largest 32-bit value, the others ten times their index: three users give 0,
  // 4294967295 and 20.
  for (uint8_t i = 0; i < users; ++i) put_word(plan, i == 1 ? 0xFFFFFFFFu : i * 10u);
  plan.push_back(0);  // USERS.IDX agrees
  plan.push_back(0);  // ALIAS.IDX agrees
  // Ten bytes for each conference and two more, for each user: 3 users and 2 conferences make 66
  // zeros.
  append(plan, Bytes(static_cast<size_t>(users) * (conferences * 10u + 2u), 0));
  append(plan, updates);
  return plan;
}

// One update: increment (first and second key) or adjust (key, delta). A key
// is picked as the alias (0) or name (1) of user u.
Bytes increment(uint8_t first_how, uint8_t first_user, uint8_t second_how, uint8_t second_user, int8_t conf) {
  // The way of picking sits in the low two bits and the user above them: user 2 by alias is 8,
  // user 1 by name is 5.
  return {0, static_cast<uint8_t>(first_how | first_user << 2), static_cast<uint8_t>(second_how | second_user << 2),
          static_cast<uint8_t>(conf)};
}

Bytes adjust(uint8_t how, uint8_t user, int8_t conf, int16_t delta) {
  Bytes b = {1, static_cast<uint8_t>(how | user << 2), static_cast<uint8_t>(conf)};
  // Going through uint16_t keeps the sign out of the upper half: -3 is written as FD FF 00 00.
  put_word(b, static_cast<uint32_t>(static_cast<uint16_t>(delta)));
  return b;
}

std::vector<Bytes> counters_seeds() {
  Bytes updates = increment(1, 0, 0, 2, 1);
  append(updates, increment(1, 1, 1, 1, 2));
  append(updates, adjust(1, 2, 1, -3));
  // With the two adjustments after it, the deltas for user 0 in conference 2 add up to 32768 and
  // then 32773, past the largest signed 16-bit value.
  append(updates, adjust(0, 0, 2, 32767));
  append(updates, adjust(0, 0, 2, 1));
  append(updates, adjust(1, 0, 2, 5));
  return {
      counters_plan(true, 3, 2, updates),
      counters_plan(false, 3, 2, updates),
      counters_plan(true, 0, 0, increment(1, 0, 1, 0, 1)),
      counters_plan(true, 5, 1, {0, 3, 9, 0, 0, 0, 3, 0, 0, 0, 0, 1}),
  };
}

// ---------------------------------------------------------------- the journal

Bytes journal_seed(uint32_t kind, size_t users) {
  JournalImage image{};
  Bytes run_users;
  image.kind = kind;
  image.user_sup_size = 26;
  image.users = static_cast<uint32_t>(users);
  if (kind == JOURNAL_CONVERSION) {
    image.source_path = "/boards/spitfire/WORK/SFUSERS.DAT";
    image.source_length = 2 * 384;
    image.source_time = HostFileTime{757382400, 5};
    image.run_users = 2;
    run_users.assign(2 * 256, 0);
    for (size_t i = 0; i < run_users.size(); ++i) run_users[i] = static_cast<uint8_t>(i % 251 + 1);
  }
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) {
    JournalFileEntry& file = image.files[i];
    file.index = i;
    file.existed = i != JOURNAL_ALIAS_IDX || users > 0;
    file.length = static_cast<int64_t>(i == JOURNAL_USERS_DAT ? users * 256 : i == JOURNAL_USERS_SUP ? users * 26 : 6 * users);
    file.time = HostFileTime{757382400 + i, 123456789};
  }
  if (users > 0) {
    image.files[JOURNAL_USERS_DAT].content = {'P', 'a', 'r', 't'};
    image.files[JOURNAL_USERS_DAT].length += 4;
    image.files[JOURNAL_USERS_SUP].content = {'S', 'u', 'p'};
    image.files[JOURNAL_USERS_SUP].length += 3;
  }
  for (int index : {JOURNAL_USERS_IDX, JOURNAL_ALIAS_IDX})
    for (size_t u = 0; u < users; ++u) {
      Bytes entry = {static_cast<uint8_t>(u * 37), 0x11, 0x22, static_cast<uint8_t>(index), static_cast<uint8_t>(u + 1), 0};
      append(image.files[index].content, entry);
    }
  return journal_bytes(image, run_users);
}

std::vector<Bytes> journal_seeds() {
  return {journal_seed(JOURNAL_CONVERSION, 3), journal_seed(JOURNAL_REINDEX, 2), journal_seed(JOURNAL_CONVERSION, 0)};
}

// Recipes for the killed run's journal (see undo_journal_fuzz.cpp).
std::vector<Bytes> undo_seeds() {
  return {
      {1},                       // as written
      {0, 40, 0, 1},             // a damaged byte, checksum left as it is
      {1, 40, 0, 1},             // a field changed, checksum made right
      {1, 36, 0, 0xFF},          // a file's presence
      {1, 204, 0, 1},            // marked committed, checksums made right
      {3, 100, 0},               // cut short, sealed again
      {2, 0, 0},                 // emptied
      {3, 216, 0},               // its header alone and the checksum of nothing, sealed
      {3, 216, 0, 204, 0, 2},    // the same with a mark of commit no run writes
  };
}

void write_seeds(const std::string& dir, const std::string& target, const std::vector<Bytes>& seeds) {
  make_dir(dir + "/" + target);
  // Files are numbered from 1 and nothing here removes any, so a list that gets shorter leaves its
  // old higher numbers behind.
  for (size_t i = 0; i < seeds.size(); ++i) write_file(dir + "/" + target + "/seed-" + std::to_string(i + 1), seeds[i]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_seeds corpusdir\n");
    return 1;
  }
  std::string dir = argv[1];
  write_seeds(dir, "record_mapping_fuzz", mapping_seeds());
  write_seeds(dir, "whole_run_fuzz", run_seeds());
  write_seeds(dir, "conf_index_search_fuzz", search_seeds());
  write_seeds(dir, "text_reader_fuzz", text_seeds());
  write_seeds(dir, "user_counters_fuzz", counters_seeds());
  write_seeds(dir, "journal_parse_fuzz", journal_seeds());
  write_seeds(dir, "undo_journal_fuzz", undo_seeds());
  return 0;
}
