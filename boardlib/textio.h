// Text files read through buffered readers, files copied with their date and
// time, and small in-place text helpers. Nothing here reports through the
// error hook: failures come back as results, or, for the copy, not at all.
#pragma once

#include <cstdint>

#include "boardlib/boardfiles.h"

constexpr size_t TEXT_READER_BLOCK = 32000;   // a reader's own block
constexpr int32_t TEXT_REFILL_MAX = 30720;     // bytes one refill moves at most
constexpr uint16_t COPY_BLOCK = 61440;         // bytes one copy transfer moves

constexpr uint8_t TEXT_END = 26;  // Ctrl-Z: the text ends before it

// One open buffered text reader.
struct TextReader {
  FILE* stream;
  uint8_t* buffer;   // TEXT_READER_BLOCK bytes of its own
  uint8_t* next;     // next unread byte in buffer
  int16_t available; // unread bytes from next on
  int32_t loaded;    // bytes of the file moved into buffer so far
  int32_t length;    // the file's length, taken at open
  uint32_t pending_returns;  // CRs looked at past the one delivered, not yet delivered
  uint8_t* stream_buffer;    // the stream's own buffer, one refill long
  uint64_t stream_serial;    // the host layer's name for stream while it is open
};

// Opens path (a DOS path) for reading in the lowest free entry of
// board.reader_slots. nullptr when all READER_SLOT_COUNT entries are in use
// (nothing is opened then), memory runs out, or the file cannot be opened or
// measured.
TextReader* open_text_reader(const char* path);

// The next character, 0 to 255, or -1 at the end of the text (the file's end
// or a byte 26) or when a refill fails; a failed refill is tried again by the
// next call. Runs of CR before an LF come out as one LF; any other CR comes out
// as itself.
int16_t read_text_char(TextReader* reader);

// Stores the next line, its LF included, as NUL-terminated text of at most
// size - 1 characters. Returns buffer, or nullptr when the text ended before
// any character was stored, or size is below 1 (buffer untouched then).
char* read_text_line(char* buffer, int16_t size, TextReader* reader);

// Closes the reader's file and releases it and its entry. A file that
// close_board_files has closed meanwhile is not closed again (such a reader
// reads as a failed refill from then on, and still takes its close).
void close_text_reader(TextReader* reader);
void close_all_text_readers();

// Copies source onto target (both DOS paths) in COPY_BLOCK-byte blocks, and
// gives a complete copy the source's last-write date and time. Silent on
// failure: a missing source, or one that names the target itself, leaves the
// target untouched; a failed transfer leaves the target as far as it got.
void copy_file(const char* source, const char* target);

// Removes one trailing LF, if there is one.
void strip_newline(char* text);

// Removes leading and trailing spaces (byte 32 only).
void trim_spaces(char* text);

// dest = dir, a backslash unless dir already ends in one, then name. dest has
// room for strlen(dir) + strlen(name) + 2 bytes and overlaps neither. Returns dest.
char* join_path(char* dest, const char* dir, const char* name);
