// Finding users through the loaded name indexes and updating their counters,
// on boards whose indexes agree with USERS.DAT or hold arbitrary entries.
// Every lookup must answer -1 or the record number an entry with the key
// stores (on an agreeing index: the user's own record); every update must
// change exactly the counter it names, with its wrap-around and its floor at
// 0, and nothing else in USERS.DAT or USERS.SUP. An entry that points outside
// USERS.DAT may end the run, but only with one of the library's messages and
// with the files as the updates before it left them.
//
// Input: aliases on or off, the numbers of users, conferences and file areas,
// whether each index agrees or is arbitrary (then its bytes), the users'
// counters and the supplement records' bytes, then the updates.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "common/bytes.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/platform.h"
#include "rules/messages.h"
#include "tests/support/board_builder.h"

namespace {

[[noreturn]] void broken(const std::string& what) {
  fprintf(stderr, "user counters broke their contract: %s\n", what.c_str());
  abort();
}


// An update can fail only in a transfer of a user file's record, or in a
// read of an index: one of the program's read or write errors on those files.
bool a_transfer_failure(const std::string& message) {
  if (!is_program_message(message)) return false;
  for (const char* name : {"USERS.DAT", "USERS.SUP"})
    if (message == std::string("Disk read error: ") + name || message == std::string("Disk write error: ") + name)
      return true;
  return message == "Disk read error: USERS.IDX" || message == "Disk read error: ALIAS.IDX";
}

struct Board {
  std::vector<BoardUser> users;
  bool aliases;
  size_t conferences;
  size_t sup_size;
  Bytes user_index, alias_index;  // as loaded: the first users entries
  Bytes users_dat, users_sup;     // what the files must hold
};

// An answer find_user may give for key: -1, or what an entry with the key stores.
bool possible_answer(const Board& b, uint32_t key, int16_t answer) {
  if (answer == -1) return true;
  for (const Bytes* table : {&b.user_index, &b.alias_index}) {
    if (table == &b.alias_index && !b.aliases) break;
    for (size_t i = 0; i < b.users.size(); ++i)
      if (get_u32(&(*table)[i * 6]) == key && static_cast<int16_t>(get_u16(&(*table)[i * 6 + 4])) == answer) return true;
  }
  return false;
}

bool agrees(const Bytes& table, const std::vector<BoardUser>& users, bool on_alias) {
  return table == index_bytes(sorted_pairs(users, on_alias));
}

// The user whose name (or, with aliases on, alias) has this key, on agreeing
// indexes whose keys are all different; -1 when there is none.
int16_t own_record(const Board& b, uint32_t key) {
  for (size_t i = 0; i < b.users.size(); ++i)
    if (reference_crc(b.users[i].name) == key) return static_cast<int16_t>(i + 1);
  if (!b.aliases) return -1;
  for (size_t i = 0; i < b.users.size(); ++i)
    if (reference_crc(b.users[i].alias) == key) return static_cast<int16_t>(i + 1);
  return -1;
}

bool all_keys_differ(const Board& b) {
  std::set<uint32_t> keys;
  for (const BoardUser& u : b.users) keys.insert(reference_crc(u.name));
  for (const BoardUser& u : b.users) keys.insert(reference_crc(u.alias));
  return keys.size() == 2 * b.users.size();
}

Board lay_out(FuzzInput& in, const std::string& dir) {
  Board b;
  BoardSetup plan;
  b.aliases = plan.aliases_enabled = in.byte() % 2 == 0;
  size_t users = in.byte() % 24;
  b.conferences = in.byte() % 5;
  plan.conferences = static_cast<int>(b.conferences);
  plan.file_areas = in.byte() % 3;
  b.sup_size = b.conferences * 10 + static_cast<size_t>(plan.file_areas) * 2;
  uint8_t twin = in.byte();  // a user that shares another's name, now and then
  for (size_t i = 0; i < users; ++i) {
    size_t like = twin % 8 == 7 && i > 0 ? (twin >> 3) % i : i;
    BoardUser u = {"User " + std::to_string(like + 1), "ALIAS " + std::to_string(i + 1), in.word()};
    plan.users.push_back(u);
  }
  b.users = plan.users;
  build_board(dir, plan);
  for (const char* name : {"USERS.IDX", "ALIAS.IDX"}) {
    if (in.byte() % 4 != 3) continue;
    write_file(dir + "/MWORK/" + name, in.bytes(users * 6 + in.byte() % 8));
  }
  Bytes sup = in.bytes(b.sup_size * users);
  sup.resize(b.sup_size * users, 0);
  write_file(dir + "/MWORK/USERS.SUP", sup);
  b.user_index = read_file(dir + "/MWORK/USERS.IDX");
  b.alias_index = read_file(dir + "/MWORK/ALIAS.IDX");
  b.users_dat = read_file(dir + "/MWORK/USERS.DAT");
  b.users_sup = sup;
  return b;
}

uint32_t pick_key(FuzzInput& in, const Board& b) {
  uint8_t how = in.byte();
  if (b.users.empty() || how % 4 == 3) return in.word();
  const BoardUser& u = b.users[(how >> 2) % b.users.size()];
  return reference_crc(how % 4 == 0 ? u.alias : u.name);
}

void check_files(const Board& b, const std::string& dir) {
  if (read_file(dir + "/MWORK/USERS.DAT") != b.users_dat) broken("USERS.DAT is not as the updates leave it");
  if (read_file(dir + "/MWORK/USERS.SUP") != b.users_sup) broken("USERS.SUP is not as the updates leave it");
}

uint8_t* conference_counter(Board& b, int16_t record, int16_t conf) {
  return &b.users_sup[static_cast<size_t>(record - 1) * b.sup_size + static_cast<size_t>(conf - 1) * 10 + 8];
}

bool in_file(const Board& b, int16_t record) { return record >= 1 && static_cast<size_t>(record) <= b.users.size(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_without_pauses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::string dir = fuzz_scratch_dir() + "/board";
  Board b = lay_out(in, dir);
  bool agreeing = agrees(b.user_index, b.users, false) && agrees(b.alias_index, b.users, true) && all_keys_differ(b);
  b.user_index.resize(b.users.size() * 6 < b.user_index.size() ? b.users.size() * 6 : b.user_index.size());
  b.alias_index.resize(b.users.size() * 6 < b.alias_index.size() ? b.users.size() * 6 : b.alias_index.size());

  reset_board_for_test();
  snprintf(board.directory, sizeof board.directory, "%s\\", dir.c_str());
  std::string message;
  try {
    open_board_files();
    for (int op = 0; op < 12 && in.at < in.size; ++op) {
      bool increment = in.byte() % 2 == 0;
      uint32_t first = pick_key(in, b);
      uint32_t second = increment ? pick_key(in, b) : 0;
      int16_t conf = static_cast<int16_t>(static_cast<int8_t>(in.byte()) % 8);
      int16_t delta = static_cast<int16_t>(in.word());
      int16_t r = find_user(first);
      int16_t s = increment ? find_user(second) : -1;
      for (auto [key, answer] : {std::pair{first, r}, std::pair{second, s}}) {
        if (!increment && key == second) continue;
        if (!possible_answer(b, key, answer)) broken("find_user answered a record no entry with the key stores");
        if (agreeing && answer != own_record(b, key)) broken("find_user missed the user's own record");
      }
      bool conf_ok = conf >= 1 && static_cast<size_t>(conf) <= b.conferences;
      // The model first: an update that points outside the file ends the run
      // through the hook, and the files must then be as the model had them.
      Board before = b;
      if (increment) {
        if (r != -1 && in_file(b, r)) put_u32(&b.users_dat[static_cast<size_t>(r - 1) * 256 + 181],
                                              get_u32(&b.users_dat[static_cast<size_t>(r - 1) * 256 + 181]) + 1);
        if (s != -1 && conf_ok && in_file(b, s)) {
          uint8_t* c = conference_counter(b, s, conf);
          put_u16(c, static_cast<uint16_t>(get_u16(c) + 1));
        }
      } else if (r != -1 && conf_ok && in_file(b, r)) {
        uint8_t* c = conference_counter(b, r, conf);
        int32_t v = static_cast<int32_t>(get_i16(c)) + delta;
        put_u16(c, static_cast<uint16_t>(v < 0 ? 0 : v));
      }
      try {
        if (increment) increment_counters(first, second, conf);
        else adjust_conference_counter(first, conf, delta);
      } catch (const FatalError&) {
        bool outside = (r != -1 && !in_file(b, r)) || (increment && s != -1 && conf_ok && !in_file(b, s)) ||
                       (!increment && r != -1 && conf_ok && !in_file(b, r));
        if (!outside) broken("an update of a user in the file ended the run");
        // Whatever part of the update came before the bad record was done.
        if (read_file(dir + "/MWORK/USERS.DAT") != b.users_dat && read_file(dir + "/MWORK/USERS.DAT") != before.users_dat)
          broken("USERS.DAT damaged by an update that ended the run");
        throw;
      }
      check_files(b, dir);
    }
  } catch (const FatalError& e) {
    message = e.what();
    if (!a_transfer_failure(message)) broken("ended with a message of no one's: \"" + message + "\"");
  }
  reset_board_for_test();
  return 0;
}
