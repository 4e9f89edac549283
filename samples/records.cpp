/*
 * Lays out the data files of sample boards in memory and writes them to disk. Record builders
 * start from a zeroed buffer of the full size and store values at fixed byte offsets, numbers low
 * byte first; bytes not set stay zero. build_board joins such records into files in which a user's
 * position in setup.users links USERS.DAT, USERS.SUP and both indexes, so the order must match in
 * all of them. The Spitfire functions go the same way, from user to record to one file.
 */
#include "samples/records.h"

#include <algorithm>
#include <cstring>

#include "common/crc32.h"

namespace {

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Stores neither a length nor a terminator; the caller must leave room for the whole text in b.
void put_text(Bytes& b, size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), b.begin() + static_cast<long>(at));
}

// One count byte, then the text: "abc" at 31 puts 3 in byte 31 and the letters in 32 to 34. The
// count holds at most 255.
void put_counted(Bytes& b, size_t at, const std::string& text) {
  b[at] = static_cast<uint8_t>(text.size());
  put_text(b, at + 1, text);
}

// A user without an alias goes by name, so the alias index has an entry for every user. The
// reference lasts no longer than u.
const std::string& alias_of(const BoardUser& u) { return u.alias.empty() ? u.name : u.alias; }

uint32_t key_of(const std::string& text) { return crc32_buffer(text.data(), text.size()); }

}  // namespace

Bytes sysdat1_bytes(bool aliases_enabled) {
  Bytes b(256, 0);
  put_text(b, 0, "Sample Orvale Board");
  put16(b, 157, aliases_enabled ? 1 : 0);
  return b;
}

// The fill pattern makes neighbouring bytes differ, and the counters then overwrite their places
// in it. With 2 conferences and 3 file areas the record has 26 bytes and the counters sit at 8 and
// 18; there may be no more counters than conferences.
Bytes supplement_bytes(int conferences, int file_areas, const std::vector<int16_t>& counters,
                       uint8_t fill) {
  Bytes b(static_cast<size_t>(conferences) * 10 + static_cast<size_t>(file_areas) * 2, 0);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(fill + i);
  for (size_t c = 0; c < counters.size(); ++c) put16(b, c * 10 + 8, static_cast<uint16_t>(counters[c]));
  return b;
}

Bytes user_record_bytes(const BoardUser& user) {
  Bytes b(256, 0);
  put_text(b, 0, user.name);
  put_text(b, 200, alias_of(user));
  put32(b, 181, user.counter);
  return b;
}

Bytes index_bytes(const std::vector<IndexPair>& entries) {
  Bytes b(entries.size() * 6, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    put32(b, i * 6, entries[i].first);
    put16(b, i * 6 + 4, entries[i].second);
  }
  return b;
}

// An incomplete entry at the end is ignored: 14 bytes give two pairs.
std::vector<IndexPair> read_index_pairs(const Bytes& file) {
  std::vector<IndexPair> pairs;
  for (size_t at = 0; at + 6 <= file.size(); at += 6) {
    uint32_t key = file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (uint32_t(file[at + 3]) << 24);
    uint16_t record = static_cast<uint16_t>(file[at + 4] | (file[at + 5] << 8));
    pairs.emplace_back(key, record);
  }
  return pairs;
}

// Record numbers start at 1 and are taken before sorting, so they still point into USERS.DAT.
// Users with equal keys stay in record order.
std::vector<IndexPair> sorted_pairs(const std::vector<BoardUser>& users, bool on_alias) {
  std::vector<IndexPair> pairs;
  for (size_t i = 0; i < users.size(); ++i)
    pairs.emplace_back(key_of(on_alias ? alias_of(users[i]) : users[i].name),
                       static_cast<uint16_t>(i + 1));
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const IndexPair& a, const IndexPair& b) { return a.first < b.first; });
  return pairs;
}

void build_board(const std::string& dir, const BoardSetup& setup) {
  make_dir(dir + "/MWORK");
  write_file(dir + "/SYSDAT1.DAT", sysdat1_bytes(setup.aliases_enabled));
  Bytes conferences(static_cast<size_t>(setup.conferences) * 256, 0);
  for (int c = 0; c < setup.conferences; ++c) {
    std::string title = "Conference " + std::to_string(c + 1);
    std::copy(title.begin(), title.end(), conferences.begin() + c * 256);
  }
  write_file(dir + "/MWORK/MCONF.DAT", conferences);
  write_file(dir + "/MWORK/FAREA.DAT", Bytes(static_cast<size_t>(setup.file_areas) * 1280, 0));
  Bytes users;
  for (const BoardUser& u : setup.users) {
    Bytes r = user_record_bytes(u);
    users.insert(users.end(), r.begin(), r.end());
  }
  write_file(dir + "/MWORK/USERS.DAT", users);
  size_t sup_size = static_cast<size_t>(setup.conferences) * 10 + static_cast<size_t>(setup.file_areas) * 2;
  Bytes sup;
  for (const BoardUser& u : setup.users) {
    // A supplement given by the caller goes in at its own length; it must be sup_size bytes long,
    // or the records of later users shift.
    Bytes r = u.supplement.empty() ? Bytes(sup_size, 0) : u.supplement;
    sup.insert(sup.end(), r.begin(), r.end());
  }
  write_file(dir + "/MWORK/USERS.SUP", sup);
  if (setup.indexes) {
    write_file(dir + "/MWORK/USERS.IDX", index_bytes(sorted_pairs(setup.users, false)));
    write_file(dir + "/MWORK/ALIAS.IDX", index_bytes(sorted_pairs(setup.users, true)));
  }
}

// Each text must end before the next field: the name has bytes 1 to 30, since byte 31 holds the
// next count.
Bytes spitfire_record(const SpitfireUser& u) {
  Bytes b(315, 0);
  put_counted(b, 0, u.name);
  put_counted(b, 31, u.text31);
  put_counted(b, 62, u.text62);
  put_counted(b, 77, u.text77);
  put_counted(b, 92, u.text92);
  put_counted(b, 105, u.text105);
  put16(b, 114, u.word114);
  put32(b, 116, u.long116);
  put32(b, 120, u.long120);
  put32(b, 124, u.long124);
  put32(b, 128, u.long128);
  put16(b, 132, u.word132);
  put16(b, 134, u.word134);
  put_counted(b, 143, u.text143);
  b[268] = u.skip;
  put_counted(b, 281, u.text281);
  put16(b, 310, u.word310);
  return b;
}

// Takes finished records as bytes and joins them unchanged, with no padding, so their lengths
// alone set where the next one starts.
void write_spitfire_file(const std::string& dir, const std::vector<Bytes>& records) {
  make_dir(dir + "/WORK");
  Bytes all;
  for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
  write_file(dir + "/WORK/SFUSERS.DAT", all);
}

void write_spitfire_users(const std::string& dir, const std::vector<SpitfireUser>& users) {
  std::vector<Bytes> records;
  for (const SpitfireUser& u : users) records.push_back(spitfire_record(u));
  write_spitfire_file(dir, records);
}
