#include "converter/manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/standard_error.h"
#include "common/shown_text.h"
#include "platform/platform.h"
#include "platform/share_modes.h"

namespace {

struct ConvertedUser {
  int64_t position;
  int16_t number;
  std::string name;
  std::string alias;
};

struct Manifest {
  std::vector<ConvertedUser> users;  // kept only for a report: a run keeps nothing per user it need not
  std::vector<ConvertedUser> left;   // --new-only: the users on the board already, as the board user they are
  std::string path;     // the report file asked for; empty for none
  bool written = false;  // created by this run, so a put-back removes it
  size_t converted = 0;  // for the last line, with the first and last new user numbers
  int16_t first_number = 0;
  int16_t last_number = 0;
};

Manifest manifest;

std::string record_text(const uint8_t* record, size_t offset, size_t room) {
  const char* text = reinterpret_cast<const char*>(record + offset);
  return std::string(text, strnlen(text, room));
}

// Every text quoted, a quote doubled: a name may hold commas and quotes.
std::string csv_text(const std::string& text) {
  std::string field = "\"";
  for (char c : cp437_to_utf8(text)) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

// A user left as he is names the board user he is as text ("already user
// 8"), which no converted user's number column holds: a spreadsheet tells
// the two apart, and both come in the file's order.
std::string report_line(const ConvertedUser& user, bool left) {
  std::string number = left ? csv_text("already user " + std::to_string(user.number)) : std::to_string(user.number);
  return std::to_string(user.position + 1) + "," + number + "," + csv_text(user.name) + "," + csv_text(user.alias) +
         "\n";
}

std::string report_lines() {
  std::string lines = "spitfire_record,user,name,alias\n";
  size_t left = 0;
  for (const ConvertedUser& user : manifest.users) {
    for (; left < manifest.left.size() && manifest.left[left].position < user.position; ++left)
      lines += report_line(manifest.left[left], true);
    lines += report_line(user, false);
  }
  for (; left < manifest.left.size(); ++left) lines += report_line(manifest.left[left], true);
  return lines;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

[[noreturn]] void report_unwritable(const std::string& reason) {
  report_fatal_with_detail(("Disk write error: " + manifest.path).c_str(),
                           host_map_path(manifest.path.c_str()) + ": " + reason);
}

// A file the run creates takes the board's owner and mode; the report is the
// operator's own, so it is created with the host's defaults.
FILE* create_report_file() {
  host_drop_creation_model();
  FILE* stream = host_open(manifest.path.c_str(), "w+xb", SHARE_DENY_NONE);
  int saved = errno;
  if (!host_take_creation_model(board_path("\\MWORK\\USERS.DAT").c_str()))
    host_take_creation_model(board_path("\\SYSDAT1.DAT").c_str());
  errno = saved;
  return stream;
}

}  // namespace
void ask_for_report(const char* path) {
  manifest = Manifest{};
  if (path == nullptr) return;
  manifest.path = path;
  std::string shown = host_map_path(path) + ": ";
  if (host_file_kind(path) != HOST_NO_FILE)
    report_fatal_with_detail((std::string("Unable to open: ") + path).c_str(),
                             shown + "is there already; the report is written to a new file only");
  if (!host_may_write(path))
    report_fatal_with_detail((std::string("Unable to open: ") + path).c_str(),
                             shown + "cannot be created (its folder is missing or not writable)");
}

void note_converted_user(int64_t position, int16_t number, const uint8_t* user_record) {
  if (manifest.converted++ == 0) manifest.first_number = number;
  manifest.last_number = number;
  if (manifest.path.empty()) return;
  manifest.users.push_back({position, number, record_text(user_record, 0, 31),
                            record_text(user_record, USER_ALIAS_OFFSET, 31)});
}

void note_user_on_board(int64_t position, int32_t number, const uint8_t* user_record) {
  if (manifest.path.empty()) return;
  manifest.left.push_back({position, static_cast<int16_t>(number), record_text(user_record, 0, 31),
                           record_text(user_record, USER_ALIAS_OFFSET, 31)});
}

void write_report_before_commit() {
  if (manifest.path.empty()) return;
  FILE* stream = create_report_file();
  if (stream == nullptr) report_unwritable(host_reason(errno));
  manifest.written = true;
  std::string lines = report_lines();
  bool written = fwrite(lines.data(), 1, lines.size(), stream) == lines.size() && host_sync(stream) == 0;
  int saved = errno;
  if (fclose(stream) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (!written) report_unwritable(host_reason(saved));
  if (host_sync_directory(folder_of(manifest.path).c_str()) != 0) report_unwritable(host_reason(errno));
}

void remove_report_on_put_back() {
  if (!manifest.written) return;
  manifest.written = false;
  if (host_remove(manifest.path.c_str()) != 0 && errno != ENOENT)
    print_error_line("%s: could not be removed (%s): it lists users the board does not have",
                     host_map_path(manifest.path.c_str()).c_str(), host_reason(errno).c_str());
  else
    host_sync_directory(folder_of(manifest.path).c_str());
}

void print_run_summary() {
  fflush(stdout);
  size_t count = manifest.converted;
  if (count == 0) {
    print_error_line("no user converted; USERS.IDX and ALIAS.IDX saved");
  } else if (count == 1) {
    print_error_line("1 user converted, as user %d; USERS.IDX and ALIAS.IDX saved",
                     static_cast<int>(manifest.first_number));
  } else {
    print_error_line("%s users converted, as users %d to %d; USERS.IDX and ALIAS.IDX saved", std::to_string(count).c_str(),
                     static_cast<int>(manifest.first_number), static_cast<int>(manifest.last_number));
  }
}
