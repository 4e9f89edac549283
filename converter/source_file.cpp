#include "converter/source_file.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "boardlib/dataset.h"
#include "boardlib/records_internal.h"
#include "common/text.h"
#include "converter/conversion.h"
#include "converter/plan.h"
#include "platform/platform.h"

namespace {

// Record positions are 32-bit in the run's design: a longer file cannot be a
// user file the run can walk.
constexpr int64_t MAX_SOURCE_RECORDS = INT32_MAX;

constexpr size_t SOURCE_BUFFER_BYTES = 1 << 16;

// The file as the run opened it, for the journal: the undo opens it again.
std::string opened_path;

std::string users_text(int64_t count) { return std::to_string(count) + (count == 1 ? " user" : " users"); }

}  // namespace

bool open_source_file(const char* spitfire_dir) {
  opened_path = source_file_path(spitfire_dir);
  conversion.source = host_open(opened_path.c_str(), "rb", SHARE_DENY_NONE);
  if (conversion.source != nullptr) {
    // Read in long blocks: a read every few records would be a system call
    // of every converted user's own. The buffer is given, since the runtime
    // keeps its own size for a buffer it allocates, whatever size is asked.
    static char buffer[SOURCE_BUFFER_BYTES];
    setvbuf(conversion.source, buffer, _IOFBF, sizeof buffer);
    return true;
  }
  printf("Unable to open: %s\n", source_file_name(spitfire_dir).c_str());
  fflush(stdout);
  fprintf(stderr, "%s\n", host_open_failure().c_str());
  return false;
}

const char* opened_source_path() { return opened_path.c_str(); }

int64_t source_record_count() {
  int64_t length = host_length(conversion.source);
  if (length < 0) report_fatal("Disk read error: SFUSERS.DAT");
  return length / static_cast<int64_t>(SOURCE_RECORD_SIZE);
}

void read_source_record(int64_t i) {
  int64_t offset = i * static_cast<int64_t>(SOURCE_RECORD_SIZE);
  // Where the host's ftell is narrower than a file, a far position reads as
  // an error and is simply sought.
  if (static_cast<int64_t>(ftell(conversion.source)) != offset && host_seek(conversion.source, offset) != 0)
    report_fatal("Disk read error: SFUSERS.DAT");
  errno = 0;
  if (fread(conversion.source_record, SOURCE_RECORD_SIZE, 1, conversion.source) == 1) return;
  std::string reason = errno != 0 ? host_reason(errno) : std::string("the record is not there whole");
  report_fatal_with_detail("Disk read error: SFUSERS.DAT",
                           host_map_path(opened_path.c_str()) + ": " + reason + " at record " + std::to_string(i + 1));
}

bool live_source_record() { return source_record_live(conversion.source_record); }

int32_t refuse_if_too_many(int64_t records) {
  if (records > MAX_SOURCE_RECORDS)
    report_fatal_with_detail(TOO_MANY_USERS,
                             "SFUSERS.DAT holds " + std::to_string(records) + " records, more than the " +
                                 std::to_string(MAX_SOURCE_RECORDS) + " a conversion can read");
  int64_t room = MAX_RECORD_NUMBER - static_cast<int64_t>(board.users);
  int64_t live = 0;
  for (int64_t i = 0; i < records; ++i) {
    read_source_record(i);
    if (!live_source_record() || users_fit(board.users, ++live)) continue;
    report_fatal_with_detail(TOO_MANY_USERS,
                             "USERS.DAT holds " + users_text(board.users) + " and takes at most " +
                                 std::to_string(MAX_RECORD_NUMBER) + "; SFUSERS.DAT has more than " +
                                 users_text(room) + " to convert (" + std::to_string(records) + " records)");
  }
  return static_cast<int32_t>(live);
}
