// A whole conversion, in-process, on an arbitrary board and an arbitrary
// Spitfire file. A run may end through the error hook, but only with one of
// the program's own messages and without touching a byte of the users that
// were there before; a run that ends with status 0 must leave USERS.DAT,
// USERS.SUP and both indexes in agreement with each other and the source.
//
// The input is read as a plan (fuzz/fuzz_input.h): whether the source and the
// MWORK folder exist; then for each board file whether it is missing, a folder
// or a file, and for a file its size in whole records, a ragged tail and its
// bytes (or, for an index, entries that agree with USERS.DAT); whatever input
// is left is SFUSERS.DAT.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "common/bytes.h"
#include "converter/command_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/platform.h"
#include "rules/messages.h"
#include "rules/source_record.h"
#include "rules/user_mapping.h"
#include "tests/support/board_builder.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void broken(const std::string& what) {
  fprintf(stderr, "whole run broke its contract: %s\n", what.c_str());
  abort();
}


struct BoardFile {
  const char* name;  // below the board folder
  size_t record_size;
  size_t max_records;
};

const BoardFile FILES[] = {
    {"SYSDAT1.DAT", 256, 1},      {"MWORK/MCONF.DAT", 256, 12}, {"MWORK/FAREA.DAT", 1280, 6},
    {"MWORK/USERS.DAT", 256, 24}, {"MWORK/USERS.SUP", 16, 60},  {"MWORK/USERS.IDX", 6, 30},
    {"MWORK/ALIAS.IDX", 6, 30},
};

// The board folder, the files as laid out, and what the run should find.
struct Layout {
  std::string dir;
  std::vector<Bytes> before;  // one per FILES entry; empty when not a file
  bool has_mwork;
};

Bytes plan_bytes(FuzzInput& in, const BoardFile& f) {
  size_t records = in.byte() % (f.max_records + 1);
  uint8_t ragged = in.byte();
  size_t tail = ragged % 8 == 7 ? 1 + ragged / 8 % (f.record_size - 1) : 0;
  return in.bytes(records * f.record_size + tail);
}

// The user records' indexes are made to agree with USERS.DAT most of the time,
// so that the run gets past its startup checks and reaches the conversion.
Bytes consistent_index(const Bytes& users, bool on_alias) {
  std::vector<BoardUser> list;
  for (size_t at = 0; at + 256 <= users.size(); at += 256) {
    const char* name = reinterpret_cast<const char*>(&users[at]);
    const char* alias = reinterpret_cast<const char*>(&users[at + 200]);
    list.push_back({std::string(name, strnlen(name, 256)), std::string(alias, strnlen(alias, 56))});
  }
  return index_bytes(sorted_pairs(list, on_alias));
}

Layout lay_out(FuzzInput& in, const std::string& root) {
  Layout layout;
  layout.dir = root + "/ORV";
  bool source_present = in.byte() % 16 != 15;
  fs::remove_all(root);
  fs::create_directories(root + "/SF/WORK");
  fs::create_directories(layout.dir);
  layout.has_mwork = in.byte() % 16 != 15;
  if (layout.has_mwork) fs::create_directories(layout.dir + "/MWORK");
  for (const BoardFile& f : FILES) {
    uint8_t kind = in.byte();
    std::string path = layout.dir + "/" + f.name;
    Bytes bytes;
    bool is_index = f.record_size == 6;
    if (kind < 8) {  // missing
    } else if (kind < 12) {
      if (layout.has_mwork || std::string(f.name).find('/') == std::string::npos) fs::create_directories(path);
    } else {
      if (!layout.has_mwork && std::string(f.name).find('/') != std::string::npos) {
        layout.before.push_back(bytes);
        continue;
      }
      if (is_index && kind >= 64) bytes = consistent_index(layout.before[3], f.name[6] == 'A');
      else bytes = plan_bytes(in, f);
      if (f.record_size == 256 && f.max_records == 1 && bytes.size() >= 159 && kind >= 128)
        bytes[157] = bytes[158] = 0;  // aliases disabled
      write_file(path, bytes);
      layout.before.push_back(bytes);
      continue;
    }
    layout.before.push_back(Bytes());
  }
  Bytes source = in.rest();
  if (source.size() > 40 * SOURCE_RECORD_SIZE) source.resize(40 * SOURCE_RECORD_SIZE);
  if (source_present) write_file(root + "/SF/WORK/SFUSERS.DAT", source);
  return layout;
}

Bytes after(const Layout& layout, size_t i) {
  std::string path = layout.dir + "/" + FILES[i].name;
  if (!fs::is_regular_file(path)) return Bytes();
  return read_file(path);
}

std::vector<IndexPair> sorted_by_key_and_record(std::vector<IndexPair> pairs) {
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

void check_sorted(const std::vector<IndexPair>& pairs, const char* name) {
  for (size_t i = 1; i < pairs.size(); ++i)
    if (pairs[i - 1].first > pairs[i].first) broken(std::string(name) + " not in key order");
}

uint32_t text_key(const uint8_t* text, size_t room) {
  return reference_crc(std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), room)));
}

// Old users are never touched, whatever ended the run.
void check_old_users_kept(const Layout& layout) {
  const Bytes& old_users = layout.before[3];
  Bytes users = after(layout, 3);
  size_t whole = old_users.size() / 256 * 256;
  if (users.size() < whole || !std::equal(old_users.begin(), old_users.begin() + static_cast<long>(whole), users.begin()))
    broken("a user record that was there before changed");
  for (size_t i : {0u, 1u, 2u})
    if (!layout.before[i].empty() && after(layout, i) != layout.before[i]) broken(std::string(FILES[i].name) + " changed");
}

void check_agreement(const Layout& layout, const Bytes& source) {
  const Bytes& old_users = layout.before[3];
  size_t old_count = old_users.size() / 256;
  bool aliases = get_u16(layout.before[0].data() + 157) != 0;
  size_t conferences = layout.before[1].size() / 256;
  size_t file_areas = layout.before[2].size() / 1280;
  size_t sup_size = conferences * 10 + file_areas * 2;

  std::vector<Bytes> expected_new;
  for (size_t at = 0; at + SOURCE_RECORD_SIZE <= source.size(); at += SOURCE_RECORD_SIZE) {
    if (source[at + SOURCE_SKIP_OFFSET] != 0) continue;
    uint8_t mapped[USER_RECORD_SIZE];
    map_user_record(&source[at], mapped);
    expected_new.emplace_back(mapped, mapped + USER_RECORD_SIZE);
  }
  size_t total = old_count + expected_new.size();

  Bytes users = after(layout, 3);
  size_t expected_length = expected_new.empty() ? old_users.size() : total * 256;
  if (users.size() != expected_length) broken("USERS.DAT has the wrong length");
  for (size_t k = 0; k < expected_new.size(); ++k)
    if (!std::equal(expected_new[k].begin(), expected_new[k].end(), users.begin() + static_cast<long>((old_count + k) * 256)))
      broken("a converted user record is wrong");

  Bytes sup = after(layout, 4);
  const Bytes& old_sup = layout.before[4];
  if (!expected_new.empty() && sup_size != 0) {
    if (sup.size() != std::max(old_sup.size(), total * sup_size)) broken("USERS.SUP has the wrong length");
    for (size_t at = old_count * sup_size; at < total * sup_size; ++at)
      if (sup[at] != 0) broken("a new supplement record is not empty");
    size_t kept = std::min(old_sup.size(), old_count * sup_size);
    if (!std::equal(old_sup.begin(), old_sup.begin() + static_cast<long>(kept), sup.begin()))
      broken("an old supplement record changed");
  } else if (sup != old_sup) {
    broken("USERS.SUP changed although no supplement record was written");
  }

  std::vector<IndexPair> want_users, want_aliases;
  std::vector<IndexPair> old_user_pairs = read_index_pairs(layout.before[5]);
  std::vector<IndexPair> old_alias_pairs = read_index_pairs(layout.before[6]);
  for (size_t r = 0; r < old_count; ++r) {
    want_users.push_back(old_user_pairs[r]);
    if (aliases) want_aliases.push_back(old_alias_pairs[r]);
    else want_aliases.emplace_back(text_key(&old_users[r * 256 + 200], 56), static_cast<uint16_t>(r + 1));
  }
  for (size_t k = 0; k < expected_new.size(); ++k) {
    uint16_t record = static_cast<uint16_t>(old_count + k + 1);
    want_users.emplace_back(text_key(&expected_new[k][0], 31), record);
    want_aliases.emplace_back(text_key(&expected_new[k][200], 56), record);
  }
  std::vector<IndexPair> got_users = read_index_pairs(after(layout, 5));
  std::vector<IndexPair> got_aliases = read_index_pairs(after(layout, 6));
  if (after(layout, 5).size() != total * 6 || after(layout, 6).size() != total * 6)
    broken("an index does not have one entry per user");
  check_sorted(got_users, "USERS.IDX");
  check_sorted(got_aliases, "ALIAS.IDX");
  if (sorted_by_key_and_record(got_users) != sorted_by_key_and_record(want_users))
    broken("USERS.IDX does not hold the users' name keys");
  if (sorted_by_key_and_record(got_aliases) != sorted_by_key_and_record(want_aliases))
    broken("ALIAS.IDX does not hold the users' alias keys");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The per-user lines would drown the fuzzer's own report.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
  fuzz_without_pauses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::string root = fuzz_scratch_dir() + "/run";
  Layout layout = lay_out(in, root);
  Bytes source = fs::is_regular_file(root + "/SF/WORK/SFUSERS.DAT") ? read_file(root + "/SF/WORK/SFUSERS.DAT") : Bytes();
  bool source_present = fs::is_regular_file(root + "/SF/WORK/SFUSERS.DAT");

  reset_board_for_test();
  std::string sf = root + "/SF";
  std::string orv = layout.dir;
  char* argv[] = {const_cast<char*>("BRELMOXA"), sf.data(), orv.data(), nullptr};
  int status = -1;
  std::string message;
  try {
    status = run_converter(3, argv);
  } catch (const FatalError& e) {
    message = e.what();
  }
  fflush(stdout);

  if (fs::exists(layout.dir + "/MWORK/BRELMOXA.JNL")) broken("the journal outlived the run");
  if (status == -1) {
    if (!is_program_message(message)) broken("ended with a message of no one's: \"" + message + "\"");
    check_old_users_kept(layout);
    // A run that stops changes nothing: it stops before its first change, or
    // puts the board back.
    for (size_t i = 0; i < sizeof FILES / sizeof FILES[0]; ++i)
      if (after(layout, i) != layout.before[i]) broken(std::string(FILES[i].name) + " changed by a run that stopped");
  } else if (status == 1) {
    if (source_present) broken("status 1 without a message although the source exists");
    check_old_users_kept(layout);
    if (after(layout, 3) != layout.before[3]) broken("USERS.DAT changed although the source was missing");
  } else if (status == 0) {
    if (!layout.before[0].size() || !source_present) broken("status 0 without a system record or a source");
    check_old_users_kept(layout);
    check_agreement(layout, source);
  } else {
    broken("unexpected status " + std::to_string(status));
  }
  reset_board_for_test();
  return 0;
}
