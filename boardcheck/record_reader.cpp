/*
 * Reads fixed-size records through one block buffer, so that a long file needs little memory.
 * open_record_reader must succeed before record_at is called, and close_record_reader ends the
 * use. The returned pointers lead into the shared block and hold until another block is read.
 */
#include "boardcheck/record_reader.h"

#include <cerrno>
#include <cstring>

#include "boardlib/share.h"
#include "platform/platform.h"

namespace {

// The record reader's blocks: large, since it reads without locks.
constexpr int64_t SOURCE_BLOCK = 1 << 20;

}  // namespace

FileRead open_record_reader(const std::string& dos_path, size_t record_size, RecordReader* reader) {
  *reader = RecordReader{};
  if (host_file_kind(dos_path.c_str()) == HOST_OTHER_FILE) return FILE_NOT_REGULAR;
  reader->stream = share_open(dos_path.c_str(), "rb", SHARE_DENY_NONE);
  if (reader->stream == nullptr) return errno == ENOENT ? FILE_MISSING : FILE_UNREADABLE;
  reader->length = host_length(reader->stream);
  if (reader->length < 0) {
    close_record_reader(*reader);
    return FILE_UNREADABLE;
  }
  reader->record_size = record_size;
  // Whole division leaves out a part record at the end: 1000 bytes of 300-byte records give 3.
  reader->records = reader->length / static_cast<int64_t>(record_size);
  return FILE_READ;
}

const uint8_t* record_at(RecordReader& reader, int64_t i) {
  if (i < 0 || i >= reader.records) return nullptr;
  if (i < reader.block_first || i >= reader.block_first + reader.block_records) {
    int64_t per_block = SOURCE_BLOCK / static_cast<int64_t>(reader.record_size);
    int64_t count = reader.records - i < per_block ? reader.records - i : per_block;
    reader.block.resize(static_cast<size_t>(count) * reader.record_size);
    reader.block_first = i;
    // Emptied before the read, so that after a failure the next call reads again instead of
    // handing out bytes that did not arrive.
    reader.block_records = 0;
    size_t bytes = reader.block.size();
    if (host_seek(reader.stream, i * static_cast<int64_t>(reader.record_size)) != 0 ||
        fread(reader.block.data(), 1, bytes, reader.stream) != bytes)
      return nullptr;
    reader.block_records = count;
  }
  return reader.block.data() + static_cast<size_t>(i - reader.block_first) * reader.record_size;
}

void close_record_reader(RecordReader& reader) {
  if (reader.stream != nullptr) fclose(reader.stream);
  reader.stream = nullptr;
}
