// Buffered text readers, the file copy and the in-place text helpers.
#include "boardlib/textio.h"

#include <cstdlib>
#include <cstring>

#include "boardlib/share.h"
#include "platform/platform.h"

// ---------------------------------------------------------------- readers

namespace {

ReaderSlot* free_reader_slot() {
  for (ReaderSlot& slot : board.reader_slots)
    if (!slot.in_use) return &slot;
  return nullptr;
}

// close_board_files closes every stream of the program, a reader's among
// them, and leaves reader_slots as they are: the reader closes its stream only
// while the host layer still knows it as the one it opened.
bool stream_still_open(const TextReader* reader) {
  return host_stream_serial(reader->stream) == reader->stream_serial;
}

void release_reader(TextReader* reader) {
  if (stream_still_open(reader)) fclose(reader->stream);
  free(reader->stream_buffer);
  free(reader->buffer);
  free(reader);
}

// Moves the next part of the file into the block. A failed refill changes
// nothing the reader has counted, so the next read tries the same part again.
bool refill(TextReader* reader) {
  if (reader->loaded == reader->length || !stream_still_open(reader)) return false;
  int32_t size = reader->length - reader->loaded;
  if (size > TEXT_REFILL_MAX) size = TEXT_REFILL_MAX;
  FILE* stream = reader->stream;
  // After a failed refill the stream may stand past what was counted, or hold
  // an end-of-file mark that would refuse every later read.
  if (feof(stream) || ferror(stream) || ftell(stream) != reader->loaded) {
    clearerr(stream);
    if (fseek(stream, reader->loaded, SEEK_SET) != 0) return false;
  }
  if (locked_read(reader->buffer, static_cast<uint16_t>(size), 1, stream) != 1) {
    reader->available = 0;
    return false;
  }
  reader->next = reader->buffer;
  reader->available = static_cast<int16_t>(size);
  reader->loaded += size;
  return true;
}

// The byte at next, refilling first when the block is used up; -1 when there
// is none (the file's end, or a failed refill). Nothing is consumed.
inline int peek_byte(TextReader* reader) {
  if (reader->available == 0 && !refill(reader)) return -1;
  return *reader->next;
}

inline void consume_byte(TextReader* reader) {
  ++reader->next;
  --reader->available;
}

void exhaust(TextReader* reader) {
  reader->available = 0;
  reader->loaded = reader->length;
}

}  // namespace

TextReader* open_text_reader(const char* path) {
  ReaderSlot* slot = free_reader_slot();
  if (slot == nullptr) return nullptr;
  TextReader* reader = static_cast<TextReader*>(calloc(1, sizeof(TextReader)));
  if (reader == nullptr) return nullptr;
  reader->stream = share_open(path, "rb", SHARE_DENY_NONE);
  if (reader->stream == nullptr) {
    free(reader);
    return nullptr;
  }
  reader->stream_serial = host_stream_serial(reader->stream);
  reader->buffer = static_cast<uint8_t*>(malloc(TEXT_READER_BLOCK));
  // The stream's own buffer is exactly one refill long, so that a refill is a
  // single read of the bytes its lock covers: no read-ahead taken outside the
  // lock is ever handed out, and no refill is split into many small reads.
  reader->stream_buffer = static_cast<uint8_t*>(malloc(TEXT_REFILL_MAX));
  if (reader->stream_buffer != nullptr)
    setvbuf(reader->stream, reinterpret_cast<char*>(reader->stream_buffer), _IOFBF, TEXT_REFILL_MAX);
  int64_t length = host_length(reader->stream);
  // A length that cannot be told, or that the reader's 32-bit count cannot
  // hold, would make it stop short or read past what it counted.
  if (reader->buffer == nullptr || reader->stream_buffer == nullptr || length < 0 || length > INT32_MAX) {
    release_reader(reader);
    return nullptr;
  }
  reader->next = reader->buffer;
  reader->available = 0;
  reader->loaded = 0;
  reader->length = static_cast<int32_t>(length);
  reader->pending_returns = 0;
  slot->in_use = 1;
  slot->reader = reader;
  return reader;
}

// pending_returns counts CRs already taken out of the block and not yet
// delivered: a run of CRs is counted rather than kept, so it can be of any
// length and may span any number of refills. While the count is above 0 the
// reader stands on a CR, exactly as if those bytes had not been looked at.
int16_t read_text_char(TextReader* reader) {
  if (reader->pending_returns == 0) {
    int byte = peek_byte(reader);
    if (byte < 0) return -1;
    if (byte == TEXT_END) {
      exhaust(reader);
      return -1;
    }
    consume_byte(reader);
    if (byte != '\r') return static_cast<int16_t>(byte);
    reader->pending_returns = 1;
  }
  for (;;) {
    int byte = peek_byte(reader);
    if (byte == '\r') {
      consume_byte(reader);
      ++reader->pending_returns;
    } else if (byte == '\n') {
      consume_byte(reader);
      reader->pending_returns = 0;
      return '\n';
    } else {
      // Anything else, the end, a byte 26 or a failed refill: the run is no
      // line end, and its CRs come out one by one.
      break;
    }
  }
  --reader->pending_returns;
  return '\r';
}

namespace {

// Moves the bytes of the block up to the first line end, CR, byte 26 or the
// room's end into to; a CR LF pair comes out as one LF. Returns the bytes
// stored; line_ended is set when an LF was stored. Stops short of a CR that is
// not followed by LF inside the block, and of byte 26, for the character read
// to deal with.
int copy_plain_run(TextReader* reader, char* to, int room, bool* line_ended) {
  uint8_t* from = reader->next;
  size_t span = static_cast<size_t>(reader->available < room ? reader->available : room);
  const uint8_t* lf = static_cast<const uint8_t*>(memchr(from, '\n', span));
  size_t plain = lf != nullptr ? static_cast<size_t>(lf - from) + 1 : span;
  const uint8_t* cr = static_cast<const uint8_t*>(memchr(from, '\r', plain));
  if (cr != nullptr) plain = static_cast<size_t>(cr - from);
  const uint8_t* end_of_text = static_cast<const uint8_t*>(memchr(from, TEXT_END, plain));
  if (end_of_text != nullptr) plain = static_cast<size_t>(end_of_text - from);
  memcpy(to, from, plain);
  size_t consumed = plain;
  size_t stored = plain;
  if (plain > 0 && to[plain - 1] == '\n') {
    *line_ended = true;
  } else if (cr != nullptr && end_of_text == nullptr && stored < static_cast<size_t>(room) &&
             plain + 1 < static_cast<size_t>(reader->available) && from[plain + 1] == '\n') {
    to[stored++] = '\n';
    consumed += 2;
    *line_ended = true;
  }
  reader->next += consumed;
  reader->available = static_cast<int16_t>(reader->available - consumed);
  return static_cast<int>(stored);
}

}  // namespace

char* read_text_line(char* buffer, int16_t size, TextReader* reader) {
  if (size < 1) return nullptr;
  int16_t room = static_cast<int16_t>(size - 1);
  int16_t stored = 0;
  bool line_ended = false;
  while (stored < room && !line_ended) {
    // Plain bytes and CR LF pairs straight out of the block; lone CRs, runs
    // of CRs, byte 26 and refills go through the character read.
    if (reader->pending_returns == 0 && reader->available > 0) {
      stored = static_cast<int16_t>(stored + copy_plain_run(reader, buffer + stored, room - stored, &line_ended));
      if (line_ended || stored == room) continue;
    }
    int16_t ch = read_text_char(reader);
    if (ch < 0) break;
    buffer[stored++] = static_cast<char>(ch);
    line_ended = ch == '\n';
  }
  if (stored == 0 && room > 0) return nullptr;
  buffer[stored] = 0;
  return buffer;
}

void close_text_reader(TextReader* reader) {
  if (reader == nullptr) return;
  for (ReaderSlot& slot : board.reader_slots) {
    if (slot.in_use && slot.reader == reader) {
      slot.in_use = 0;
      break;
    }
  }
  release_reader(reader);
}

void close_all_text_readers() {
  for (ReaderSlot& slot : board.reader_slots) {
    if (!slot.in_use) continue;
    slot.in_use = 0;
    release_reader(slot.reader);
    slot.reader = nullptr;
  }
}

// ---------------------------------------------------------------- file copy

namespace {

// Moves length bytes (at most COPY_BLOCK) from source to target through block.
bool copy_block(uint8_t* block, uint16_t length, FILE* source, FILE* target) {
  return locked_read(block, length, 1, source) == 1 && locked_write(block, length, 1, target) == 1;
}

bool copy_contents(uint8_t* block, FILE* source, FILE* target) {
  int64_t remaining = host_length(source);
  if (remaining < 0) return false;
  for (; remaining >= COPY_BLOCK; remaining -= COPY_BLOCK)
    if (!copy_block(block, COPY_BLOCK, source, target)) return false;
  return remaining == 0 || copy_block(block, static_cast<uint16_t>(remaining), source, target);
}

}  // namespace

void copy_file(const char* source, const char* target) {
  // The copy's block, and behind it the source stream's buffer of the same
  // size, so that each block is one read of exactly the bytes its lock covers.
  uint8_t* block = static_cast<uint8_t*>(malloc(2 * size_t{COPY_BLOCK}));
  if (block == nullptr) return;
  FILE* from = share_open(source, "rb", SHARE_DENY_WRITE);
  if (from == nullptr) {
    free(block);
    return;
  }
  setvbuf(from, reinterpret_cast<char*>(block + COPY_BLOCK), _IOFBF, COPY_BLOCK);
  HostFileTime written;
  // Opening the target empties it: a copy of a file onto itself would destroy
  // the very bytes it was to copy.
  if (host_get_time(from, &written) != 0 || host_same_file(from, target)) {
    fclose(from);
    free(block);
    return;
  }
  FILE* to = share_open(target, "wb", SHARE_DENY_WRITE);
  if (to == nullptr) {
    fclose(from);
    free(block);
    return;
  }
  // Each block goes to the file in one write, under its own lock.
  setvbuf(to, nullptr, _IONBF, 0);
  if (copy_contents(block, from, to) && fflush(to) == 0) host_set_time(to, &written);
  fclose(to);
  fclose(from);
  free(block);
}

// ---------------------------------------------------------------- text helpers

void strip_newline(char* text) {
  size_t length = strlen(text);
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = 0;
}

void trim_spaces(char* text) {
  size_t leading = strspn(text, " ");
  size_t length = strlen(text + leading);
  memmove(text, text + leading, length + 1);
  while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
}

char* join_path(char* dest, const char* dir, const char* name) {
  size_t dir_length = strlen(dir);
  memcpy(dest, dir, dir_length);
  if (dir_length == 0 || dir[dir_length - 1] != '\\') dest[dir_length++] = '\\';
  strcpy(dest + dir_length, name);
  return dest;
}
