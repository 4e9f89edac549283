// Builders of sample and fixture files: an Orvale board and a Spitfire user
// file, laid out from a plain description. The sample generator writes its
// samples with them and the tests their fixtures, so the two agree on every
// format. The index keys are the library's own CRC-32 (common/crc32), which the
// tests hold against an independent one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "samples/files.h"

// ---------------------------------------------------------------- Orvale board

struct BoardUser {
  std::string name;   // UserRecord offset 0
  std::string alias;  // UserRecord offset 200; empty: the name
  uint32_t counter = 0;  // user_counter, offset 181
  Bytes supplement = {}; // the USERS.SUP record; empty: all zero bytes
};

struct BoardSetup {
  bool aliases_enabled = true;
  int conferences = 0;
  int file_areas = 0;
  std::vector<BoardUser> users;
  bool indexes = true;  // write USERS.IDX and ALIAS.IDX, sorted by key
};

typedef std::pair<uint32_t, uint16_t> IndexPair;  // key, record number

Bytes sysdat1_bytes(bool aliases_enabled);
// A USERS.SUP record whose every byte is fill + its offset, with the
// conference_counter of conference c (from 1) set to counters[c - 1].
Bytes supplement_bytes(int conferences, int file_areas, const std::vector<int16_t>& counters,
                       uint8_t fill);
Bytes user_record_bytes(const BoardUser& user);
Bytes index_bytes(const std::vector<IndexPair>& entries);
std::vector<IndexPair> read_index_pairs(const Bytes& file);
// The users' keys (on names, or on aliases) with record numbers 1.., sorted by
// key, equal keys in record order.
std::vector<IndexPair> sorted_pairs(const std::vector<BoardUser>& users, bool on_alias);

// Lays out dir/SYSDAT1.DAT and dir/MWORK/{MCONF.DAT,FAREA.DAT,USERS.DAT,
// USERS.SUP,USERS.IDX,ALIAS.IDX}, consistent with each other.
void build_board(const std::string& dir, const BoardSetup& setup);

// ---------------------------------------------------------------- Spitfire file

struct SpitfireUser {
  std::string name;                  // 0, capacity 30
  std::string text31, text62, text77, text92, text105, text143, text281;
  uint16_t word114 = 0, word132 = 0, word134 = 0, word310 = 0;
  uint32_t long116 = 0, long120 = 0, long124 = 0, long128 = 0;
  uint8_t skip = 0;                  // byte 268
};

// 315 bytes; texts are stored as counted text with their own length.
Bytes spitfire_record(const SpitfireUser& user);
// dir/WORK/SFUSERS.DAT from the records, one after the other.
void write_spitfire_file(const std::string& dir, const std::vector<Bytes>& records);
void write_spitfire_users(const std::string& dir, const std::vector<SpitfireUser>& users);
