#include "boardlib/whole_file.h"

#include <cerrno>

#include "boardlib/share.h"
#include "platform/platform.h"

namespace {

// Blocks small enough for the 16-bit element count of a locked transfer.
constexpr uint16_t READ_BLOCK = 32768;

}  // namespace

bool read_whole_stream(FILE* stream, int64_t length, FileBytes* content) {
  content->assign(length < 0 ? 0 : static_cast<size_t>(length), 0);
  bool whole = length >= 0 && host_seek(stream, 0) == 0;
  // A file of 70000 bytes is read as 32768, 32768 and 4464; an empty one skips the loop and counts
  // as whole.
  for (size_t done = 0; whole && done < content->size();) {
    size_t left = content->size() - done;
    uint16_t block = left < READ_BLOCK ? static_cast<uint16_t>(left) : READ_BLOCK;
    whole = locked_read(content->data() + done, 1, block, stream) == block;
    done += block;
  }
  if (!whole) content->clear();
  return whole;
}

namespace {

// Never opens what is not a regular file: opening a FIFO would wait for a writer.
FileRead open_for_reading(const std::string& dos_path, FILE** stream) {
  if (host_file_kind(dos_path.c_str()) == HOST_OTHER_FILE) return FILE_NOT_REGULAR;
  *stream = share_open(dos_path.c_str(), "rb", SHARE_DENY_NONE);
  if (*stream == nullptr) return errno == ENOENT ? FILE_MISSING : FILE_UNREADABLE;
  return FILE_READ;
}

}  // namespace

FileRead read_whole_file(const std::string& dos_path, FileBytes* content) {
  content->clear();
  FILE* stream = nullptr;
  FileRead opened = open_for_reading(dos_path, &stream);
  if (opened != FILE_READ) return opened;
  bool whole = read_whole_stream(stream, host_length(stream), content);
  fclose(stream);
  return whole ? FILE_READ : FILE_UNREADABLE;
}

FileRead file_length_of(const std::string& dos_path, int64_t* length) {
  *length = 0;
  FILE* stream = nullptr;
  FileRead opened = open_for_reading(dos_path, &stream);
  if (opened != FILE_READ) return opened;
  int64_t on_disk = host_length(stream);
  fclose(stream);
  if (on_disk < 0) return FILE_UNREADABLE;
  *length = on_disk;
  return FILE_READ;
}

const char* file_read_failure(FileRead result) {
  if (result == FILE_NOT_REGULAR) return "is not a regular file";
  return result == FILE_MISSING ? "does not exist" : "cannot be read";
}
