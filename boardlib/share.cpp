#include "boardlib/share.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "boardlib/boardfiles.h"
#include "boardlib/fatal.h"
#include "boardlib/waiting.h"
#include "platform/platform.h"

void detect_share() { board.share_installed = host_sharing_available() ? 1 : 0; }

namespace {

// The board's name of the file at a DOS path: its last component, as formed.
std::string file_name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != 0; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

// The first length bytes of text equal upper (upper-case letters), ignoring
// ASCII case.
bool same_ignoring_case(const char* text, const char* upper, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper[i]) return false;
  }
  return true;
}

std::string seconds_text(unsigned ms) { return std::to_string(ms / 1000) + " s"; }

}  // namespace

bool in_board_work_folder(const char* path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  const char* end = path + strlen(path);
  const char* name = end;  // the last component, then the folder before it
  while (name > path && !separator(name[-1])) --name;
  const char* folder_end = name;
  while (folder_end > path && separator(folder_end[-1])) --folder_end;
  if (folder_end == name || name == end) return false;
  const char* folder = folder_end;
  while (folder > path && !separator(folder[-1])) --folder;
  return folder_end - folder == 5 && same_ignoring_case(folder, "MWORK", 5);
}

FILE* share_open(const char* path, const char* mode, int share_mode) {
  set_fatal_detail("");
  if (in_board_work_folder(path)) share_mode |= SHARE_NO_LINKS;
  Wait wait;
  for (int attempt = 0; attempt < SHARE_ATTEMPTS; ++attempt) {
    FILE* stream = host_open(path, mode, share_mode);
    if (stream != nullptr) return stream;
    int error = errno;
    if (!host_open_busy(error)) {
      set_fatal_detail(host_open_failure());
      errno = error;
      return nullptr;
    }
    if (attempt == 0)
      wait = make_wait(file_name_of(path), "busy (" + host_open_failure() + ")", SHARE_ATTEMPTS * SHARE_PAUSE_MS);
    pause_after_refusal(&wait);
    errno = error;
  }
  int error = errno;
  set_fatal_detail(host_open_failure() + "; gave up after " + seconds_text(wait.waited_ms) + " of waiting");
  errno = error;
  return nullptr;
}

namespace {

// Takes the lock on [position, position + length), pausing after each
// refusal; the wait counts against the record transfer in scope, if any.
bool lock_range(FILE* stream, uint32_t position, uint32_t length) {
  set_fatal_detail("");
  if (host_lock(stream, position, length) == 0) return true;
  Wait own;
  Wait* wait = current_record_wait();
  if (wait == nullptr) {
    own = make_wait(host_stream_name(stream), "locked by another program", SHARE_ATTEMPTS * SHARE_PAUSE_MS);
    wait = &own;
  }
  pause_after_refusal(wait);
  for (int attempt = 1; attempt < SHARE_ATTEMPTS; ++attempt) {
    if (host_lock(stream, position, length) == 0) return true;
    pause_after_refusal(wait);
  }
  set_fatal_detail(wait->subject + " stayed locked by another program: gave up after " +
                   seconds_text(wait->waited_ms) + " of waiting");
  return false;
}

// The regions a run holds past the last whole record of a numbered file
// (see hold_append_region). A range inside one is the run's already: locking
// it again would split the hold where it is let go, and on a host whose locks
// are the open file's, another stream of the same file would be refused it.
struct HeldRegion {
  FILE* stream;
  uint64_t serial;   // the stream's, so that a closed stream's FILE reused by another open never counts
  std::string name;  // the file's board name: other streams of the same file
  uint32_t from;
  // Where each of its locks begins, each reaching to the next (the last to
  // the region's end): a host whose unlock must name a lock exactly as it
  // was taken gets each back as it was taken.
  std::vector<uint32_t> locks;
};

std::vector<HeldRegion>& held_regions() {
  static std::vector<HeldRegion> regions;
  return regions;
}

// Forgets the regions of streams closed since (their locks went with them).
void drop_closed_regions() {
  std::vector<HeldRegion>& regions = held_regions();
  for (size_t i = regions.size(); i-- > 0;)
    if (host_stream_serial(regions[i].stream) != regions[i].serial) regions.erase(regions.begin() + static_cast<long>(i));
}

// The part of [position, position + length) below the region the run holds
// of the stream's file: the part a lock must still be taken on.
uint32_t below_held_region(FILE* stream, uint32_t position, uint32_t length) {
  if (held_regions().empty()) return length;
  drop_closed_regions();
  for (const HeldRegion& region : held_regions()) {
    if (static_cast<uint64_t>(position) + length <= region.from) continue;
    if (region.stream != stream && host_stream_name(stream) != region.name) continue;
    return position >= region.from ? 0 : region.from - position;
  }
  return length;
}

// The range a transfer of length bytes at the stream's position would lock;
// false when the position cannot be told or the range does not fit the 32-bit
// offsets of a DOS lock.
bool transfer_range(FILE* stream, uint32_t length, uint32_t* position) {
  long here = ftell(stream);
  if (here < 0 || static_cast<uint64_t>(here) + length > 0xFFFFFFFFull) return false;
  *position = static_cast<uint32_t>(here);
  return true;
}

}  // namespace

bool share_lock(FILE* stream, uint32_t position, uint32_t length) {
  if (!board.share_installed || length == 0) return true;
  length = below_held_region(stream, position, length);
  return length == 0 || lock_range(stream, position, length);
}

void share_unlock(FILE* stream, uint32_t position, uint32_t length) {
  if (!board.share_installed || length == 0) return;
  length = below_held_region(stream, position, length);
  if (length != 0) host_unlock(stream, position, length);
}

bool hold_append_region(FILE* stream, uint32_t from) {
  if (!board.share_installed) {
    release_append_region(stream);
    return true;
  }
  // A hold brought down to an earlier start takes the bytes it gains before
  // anything else happens, so that it has no moment without them; one moved
  // up (the file grew while it was taken) is let go and taken again.
  uint32_t held = held_append_region(stream);
  if (held == from) return true;
  if (held != APPEND_REGION_END && from < held) {
    if (!lock_range(stream, from, held - from)) return false;
    for (HeldRegion& region : held_regions())
      if (region.stream == stream) {
        region.from = from;
        region.locks.insert(region.locks.begin(), from);
      }
    return true;
  }
  release_append_region(stream);
  if (!lock_range(stream, from, APPEND_REGION_END - from)) return false;
  held_regions().push_back(HeldRegion{stream, host_stream_serial(stream), host_stream_name(stream), from, {from}});
  return true;
}

void release_append_region(FILE* stream) {
  drop_closed_regions();
  std::vector<HeldRegion>& regions = held_regions();
  for (size_t i = 0; i < regions.size(); ++i) {
    if (regions[i].stream != stream) continue;
    const std::vector<uint32_t>& locks = regions[i].locks;
    for (size_t k = 0; k < locks.size(); ++k)
      host_unlock(stream, locks[k], (k + 1 < locks.size() ? locks[k + 1] : APPEND_REGION_END) - locks[k]);
    regions.erase(regions.begin() + static_cast<long>(i));
    return;
  }
}

uint32_t held_append_region(FILE* stream) {
  drop_closed_regions();
  for (const HeldRegion& region : held_regions())
    if (region.stream == stream) return region.from;
  return APPEND_REGION_END;
}

namespace {

// The one block transfer under a lock of exactly its bytes, reading into
// buffer or writing from it. A write asks check (when given) under the lock
// first, and flushes before the lock goes: the bytes must be on disk by then,
// or another program could read the old record inside a range it believes
// settled. A long block (a read only) asks for its lock once and reads its
// bytes straight from the file, past the stream's buffer.
uint16_t locked_transfer(bool writing, void* buffer, uint16_t size, uint16_t count, FILE* stream,
                         UnderLockCheck check, void* context, bool long_block = false) {
  uint32_t length = static_cast<uint32_t>(size) * count;
  uint32_t position = 0;
  bool locking = board.share_installed && length != 0;
  if (locking && !transfer_range(stream, length, &position)) return 0;
  uint32_t lock_length = locking ? below_held_region(stream, position, length) : 0;
  if (lock_length == 0) locking = false;
  bool held = !locking || (long_block ? host_lock(stream, position, lock_length) == 0
                                      : lock_range(stream, position, lock_length));
  if (!held) return 0;
  size_t moved = 0;
  if (!writing && long_block) {
    int64_t got = length == 0 ? 0 : host_read_at(stream, position, buffer, length);
    moved = got < 0 ? 0 : static_cast<size_t>(got) / size;
  } else if (!writing) {
    moved = length == 0 ? 0 : fread(buffer, size, count, stream);
  } else if (check == nullptr || check(stream, context)) {
    moved = length == 0 ? 0 : fwrite(buffer, size, count, stream);
    if (fflush(stream) != 0) moved = 0;
  }
  if (locking) host_unlock(stream, position, lock_length);
  return static_cast<uint16_t>(moved);
}

}  // namespace

uint16_t locked_read(void* buffer, uint16_t size, uint16_t count, FILE* stream) {
  return locked_transfer(false, buffer, size, count, stream, nullptr, nullptr);
}

uint16_t locked_read_at_once(void* buffer, uint16_t size, uint16_t count, FILE* stream) {
  return locked_transfer(false, buffer, size, count, stream, nullptr, nullptr, true);
}

uint16_t locked_write(const void* buffer, uint16_t size, uint16_t count, FILE* stream) {
  return locked_write_if(buffer, size, count, stream, nullptr, nullptr);
}

uint16_t locked_write_if(const void* buffer, uint16_t size, uint16_t count, FILE* stream, UnderLockCheck check,
                         void* context) {
  // Only a read writes into the buffer; a write's stays as its caller gave it.
  return locked_transfer(true, const_cast<void*>(buffer), size, count, stream, check, context);
}
