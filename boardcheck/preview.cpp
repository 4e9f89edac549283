#include "boardcheck/preview.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "boardcheck/report.h"
#include "boardlib/dataset.h"
#include "boardlib/index.h"
#include "boardlib/share.h"
#include "boardlib/whole_file.h"
#include "common/text.h"
#include "converter/convert.h"
#include "converter/run.h"

namespace {

constexpr size_t SOURCE_NAME_CAPACITY = 30;

struct PreviewTally {
  int warnings;
  int64_t live;
  int64_t skipped;
  bool refused;
};

void warning(PreviewTally& tally, const std::string& line) {
  printf("Warning: %s\n", line.c_str());
  ++tally.warnings;
}

// The board's users by name and by alias, folded, each user once per text.
std::map<std::string, std::vector<int64_t>> board_names(const FileBytes& users) {
  std::map<std::string, std::vector<int64_t>> names;
  for (size_t at = 0; at + USER_RECORD_SIZE <= users.size(); at += USER_RECORD_SIZE) {
    int64_t r = static_cast<int64_t>(at / USER_RECORD_SIZE) + 1;
    std::string name = user_name_text(users.data() + at);
    std::string alias = user_alias_text(users.data() + at);
    names[folded(name)].push_back(r);
    if (folded(alias) != folded(name)) names[folded(alias)].push_back(r);
  }
  return names;
}

std::string board_user_name(const FileBytes& users, int64_t r) {
  return user_name_text(users.data() + (r - 1) * USER_RECORD_SIZE);
}

// The name as the Spitfire record stores it, within its field.
std::string source_name(const uint8_t* record) {
  size_t length = record[0] < SOURCE_NAME_CAPACITY ? record[0] : SOURCE_NAME_CAPACITY;
  return std::string(reinterpret_cast<const char*>(record + 1), length);
}

std::string spitfire_label(int64_t i, const std::string& name) {
  return "Spitfire record " + std::to_string(i) + " " + quoted(name);
}

int64_t live_records(const FileBytes& source) {
  int64_t live = 0;
  for (size_t at = 0; at + SOURCE_RECORD_SIZE <= source.size(); at += SOURCE_RECORD_SIZE)
    if (source[at + SOURCE_SKIP_OFFSET] == 0) ++live;
  return live;
}

void warn_if_refused(int64_t users, int64_t live, PreviewTally& tally) {
  if (users > MAX_RECORD_NUMBER) {
    warning(tally, "the conversion would be refused (\"Too many users: USERS.DAT\"): the board already has " +
                       counted(users, "user", "users") + ", more than 32767");
    tally.refused = true;
  } else if (users + live > MAX_RECORD_NUMBER) {
    warning(tally, "the conversion would be refused (\"Too many users: USERS.DAT\"): " + std::to_string(users) +
                       " users on the board and " + std::to_string(live) + " to add make more than 32767");
    tally.refused = true;
  }
}

std::string offset_list(const std::vector<size_t>& offsets) {
  std::vector<int32_t> numbers(offsets.begin(), offsets.end());
  return number_list(numbers);
}

// One live record: the name and number it would get, and what to warn about.
void preview_live(int64_t i, int64_t number, const FileBytes& users,
                  const std::map<std::string, std::vector<int64_t>>& on_board,
                  std::map<std::string, int64_t>& in_file, PreviewTally& tally) {
  map_user_record();
  std::string name(reinterpret_cast<const char*>(board.user_record));
  std::string label = spitfire_label(i, name);
  printf("Convert: %s as user %lld %s\n", spitfire_label(i, source_name(conversion.source_record)).c_str(),
         static_cast<long long>(number), quoted(name).c_str());
  std::vector<size_t> cut = cut_source_texts();
  if (!cut.empty())
    warning(tally, label + " is damaged: its " + (cut.size() == 1 ? "text at offset " : "texts at offsets ") +
                       offset_list(cut) + " would be cut to fit the user record");
  auto there = on_board.find(folded(name));
  if (there != on_board.end()) {
    std::string users_there;
    for (int64_t r : there->second)
      users_there += (users_there.empty() ? "user " : ", user ") + std::to_string(r) + " " +
                     quoted(board_user_name(users, r));
    warning(tally, label + " is already on the board as " + users_there);
  }
  auto [first, inserted] = in_file.emplace(folded(name), i);
  if (!inserted)
    warning(tally, label + " has the same name as Spitfire record " + std::to_string(first->second));
}

void print_summary(const PreviewTally& tally) {
  std::string line = "Summary: ";
  line += tally.refused ? "the conversion would be refused; " + counted(tally.live, "user", "users") + " in the file"
                        : counted(tally.live, "user", "users") + " to convert";
  line += ", " + std::to_string(tally.skipped) + " to skip, ";
  line += tally.warnings == 0 ? "no warnings" : counted(tally.warnings, "warning", "warnings");
  printf("%s\n", line.c_str());
}

int unreadable(const std::string& what, FileRead result) {
  printf("Unreadable: %s %s\n", what.c_str(), file_read_failure(result));
  printf("Summary: nothing was previewed\n");
  return 2;
}

}  // namespace

int preview_conversion(const char* spitfire_dir, const char* board_dir) {
  // The source path is formed exactly as the conversion forms it: the
  // directory as typed, the names below it found the DOS way.
  std::string source_path = std::string(spitfire_dir) + "\\WORK\\SFUSERS.DAT";
  printf("Preview: %s onto the board in %s\n", source_path.c_str(), board_dir);
  if (!set_board_directory(board_dir)) {
    printf("Unreadable: the directory name is too long\n");
    printf("Summary: nothing was previewed\n");
    return 2;
  }
  detect_share();

  FileBytes sysdat1, users, source;
  FileRead result = read_whole_file(board_path("\\SYSDAT1.DAT"), &sysdat1);
  if (result != FILE_READ) return unreadable("SYSDAT1.DAT", result);
  if (sysdat1.size() < SYSDAT_RECORD_SIZE) {
    printf("Unreadable: SYSDAT1.DAT holds %zu bytes, less than its 256-byte record\n", sysdat1.size());
    printf("Summary: nothing was previewed\n");
    return 2;
  }
  result = read_whole_file(board_path("\\MWORK\\USERS.DAT"), &users);
  bool users_missing = result == FILE_MISSING;
  if (result != FILE_READ && !users_missing) return unreadable("MWORK\\USERS.DAT", result);
  result = read_whole_file(source_path, &source);
  if (result != FILE_READ) return unreadable(source_path, result);

  PreviewTally tally{};
  int64_t records = static_cast<int64_t>(source.size() / SOURCE_RECORD_SIZE);
  tally.live = live_records(source);
  int64_t user_count = static_cast<int64_t>(users.size() / USER_RECORD_SIZE);
  printf("SFUSERS.DAT: %s: %lld to convert, %lld to skip\n", counted(records, "record", "records").c_str(),
         static_cast<long long>(tally.live), static_cast<long long>(records - tally.live));
  if (size_t stray = source.size() % SOURCE_RECORD_SIZE)
    printf("Note: the %s after the last whole record of SFUSERS.DAT would be ignored\n",
           counted(static_cast<int64_t>(stray), "byte", "bytes").c_str());
  if (users_missing)
    printf("USERS.DAT: does not exist yet; the conversion would create it\n");
  else
    printf("USERS.DAT: %s on the board\n", counted(user_count, "user", "users").c_str());
  if (tally.live > 0)
    printf("New users: %lld to %lld\n", static_cast<long long>(user_count + 1),
           static_cast<long long>(user_count + tally.live));
  warn_if_refused(user_count, tally.live, tally);

  std::map<std::string, std::vector<int64_t>> on_board = board_names(users);
  std::map<std::string, int64_t> in_file;
  int64_t converted = 0;
  for (int64_t i = 0; i < records; ++i) {
    memcpy(conversion.source_record, source.data() + i * SOURCE_RECORD_SIZE, SOURCE_RECORD_SIZE);
    if (conversion.source_record[SOURCE_SKIP_OFFSET] != 0) {
      printf("Skip: %s\n", spitfire_label(i + 1, source_name(conversion.source_record)).c_str());
      ++tally.skipped;
      continue;
    }
    ++converted;
    preview_live(i + 1, user_count + converted, users, on_board, in_file, tally);
  }
  print_summary(tally);
  return tally.warnings > 0 ? 1 : 0;
}
