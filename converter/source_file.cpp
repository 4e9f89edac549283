#include "converter/source_file.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "boardlib/dataset.h"
#include "boardlib/standard_error.h"
#include "common/text.h"
#include "converter/run_state.h"
#include "platform/platform.h"
#include "rules/plan.h"

namespace {

constexpr size_t SOURCE_BUFFER_BYTES = 1 << 16;

// The file as the run opened it, for the journal: the undo opens it again.
std::string opened_path;

// A seek drops the stream's read-ahead: the records the run's walks pass
// over (not in use, or on the board already) are read through up to this far.
constexpr int64_t READ_UP_TO_BYTES = 64 * 1024;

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
  print_error_line("%s", host_open_failure().c_str());
  return false;
}

const char* opened_source_path() { return opened_path.c_str(); }

int64_t source_record_count() {
  int64_t length = host_length(conversion.source);
  if (length < 0) report_fatal(file_message(MESSAGE_READ_FAILED, FILE_SFUSERS_DAT));
  return length / static_cast<int64_t>(SOURCE_RECORD_SIZE);
}

bool read_source_record_into(int64_t i, uint8_t* record) {
  int64_t offset = i * static_cast<int64_t>(SOURCE_RECORD_SIZE);
  // Where the host's ftell is narrower than a file, a far position reads as
  // an error and is simply sought.
  int64_t at = static_cast<int64_t>(ftell(conversion.source));
  errno = 0;
  // A few records on are read up to, as the records the run passes over.
  if (at >= 0 && at < offset && offset - at <= READ_UP_TO_BYTES && (offset - at) % SOURCE_RECORD_SIZE == 0) {
    for (; at < offset; at += SOURCE_RECORD_SIZE)
      if (fread(record, SOURCE_RECORD_SIZE, 1, conversion.source) != 1) return false;
  } else if (at != offset && host_seek(conversion.source, offset) != 0) {
    return false;
  }
  return fread(record, SOURCE_RECORD_SIZE, 1, conversion.source) == 1;
}

void read_source_record(int64_t i) {
  if (read_source_record_into(i, conversion.source_record)) return;
  std::string reason = errno != 0 ? host_reason(errno) : std::string("the record is not there whole");
  report_fatal_with_detail(file_message(MESSAGE_READ_FAILED, FILE_SFUSERS_DAT),
                           host_map_path(opened_path.c_str()) + ": " + reason + " at record " + std::to_string(i + 1));
}

bool live_source_record() { return source_record_live(conversion.source_record); }
