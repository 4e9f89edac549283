#include "rules/journal_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "boardlib/formats.h"
#include "common/bytes.h"
#include "common/crc32.h"
#include "platform/platform.h"

namespace {

const BoardFileId JOURNAL_FILES[JOURNAL_FILE_COUNT] = {
    FILE_MCONF_DAT, FILE_FAREA_DAT, FILE_USERS_DAT, FILE_USERS_SUP, FILE_USERS_IDX, FILE_ALIAS_IDX,
};

}  // namespace

BoardFileId journal_board_file(int index) { return JOURNAL_FILES[index]; }

namespace {

const uint8_t MAGIC[8] = {'B', 'R', 'M', 'X', 'J', 'N', 'L', 0x1A};
constexpr uint32_t FORMAT_VERSION = 3;
constexpr size_t VERSION_AT = 8;
constexpr size_t RUN_USER_SIZE = 256;
constexpr uint32_t MAX_RUN_USERS = MAX_RECORD_NUMBER;

// ---------------------------------------------------------------- the layout

enum FieldForm {
  FORM_MAGIC,       // the 8 bytes of MAGIC
  FORM_U32,         // 4 bytes
  FORM_I64,         // 8 bytes
  FORM_BLOCK64,     // its length in 8 bytes, then that many bytes
  FORM_BLOCK32,     // its length in 4 bytes, then that many bytes
  FORM_RUN_USERS,   // the run's user records, RUN_USER_SIZE bytes each
  FORM_HEADER_CRC,  // CRC-32 of every byte of the header before it
  FORM_BODY_CRC,    // CRC-32 of every byte past the header before it
};

// One field of the journal, in the order they are laid out. A field of one
// file of the run stands once for each, in the journal's order of the files.
// get gives the value to write; set takes the value read, and refuses one no
// run writes; block names the bytes of a block.
struct JournalField {
  FieldForm form;
  bool per_file;
  const char* meaning;  // for the layout's table
  uint64_t max;         // the largest value, or block length, a run writes
  uint64_t (*get)(const JournalImage& image, int file);
  bool (*set)(JournalImage& image, int file, uint64_t value);
  std::vector<uint8_t>& (*block)(JournalImage& image, int file);
};

uint64_t nothing_to_get(const JournalImage&, int) { return 0; }

std::vector<uint8_t>& file_content(JournalImage& image, int file) { return image.files[file].content; }

const JournalField JOURNAL_FIELDS[] = {
    {FORM_MAGIC, false, "`BRMXJNL` and byte 0x1A", 0, nothing_to_get, nullptr, nullptr},
    {FORM_U32, false, "layout version, 3", FORMAT_VERSION, [](const JournalImage&, int) -> uint64_t { return FORMAT_VERSION; },
     [](JournalImage&, int, uint64_t value) { return value == FORMAT_VERSION; }, nullptr},
    {FORM_U32, false, "what it protects: 1 a conversion, 2 an index rebuild", JOURNAL_REINDEX,
     [](const JournalImage& image, int) -> uint64_t { return image.kind; },
     [](JournalImage& image, int, uint64_t value) {
       image.kind = static_cast<uint32_t>(value);
       return true;  // a kind this program does not know is another layout, told apart first
     },
     nullptr},
    {FORM_I64, false, "the journal's whole length in bytes, checksums included", 0, nothing_to_get,
     [](JournalImage&, int, uint64_t) { return true; }, nullptr},
    {FORM_U32, false, "bytes of one USERS.SUP record", MAX_USER_SUP_SIZE,
     [](const JournalImage& image, int) -> uint64_t { return image.user_sup_size; },
     [](JournalImage& image, int, uint64_t value) {
       image.user_sup_size = static_cast<uint32_t>(value);
       return value <= MAX_USER_SUP_SIZE;
     },
     nullptr},
    {FORM_U32, false, "users on the board when the run began", MAX_RECORD_NUMBER,
     [](const JournalImage& image, int) -> uint64_t { return image.users; },
     [](JournalImage& image, int, uint64_t value) {
       image.users = static_cast<uint32_t>(value);
       return value <= MAX_RECORD_NUMBER;
     },
     nullptr},
    {FORM_U32, false, "n, the user records the run appends (at most 32767)", MAX_RUN_USERS,
     [](const JournalImage& image, int) -> uint64_t { return image.run_users; },
     [](JournalImage& image, int, uint64_t value) {
       image.run_users = static_cast<uint32_t>(value);
       return value <= MAX_RUN_USERS;
     },
     nullptr},
    {FORM_U32, true, "1 if the file existed before the run, else 0", 1,
     [](const JournalImage& image, int file) -> uint64_t { return image.files[file].existed ? 1 : 0; },
     [](JournalImage& image, int file, uint64_t value) {
       image.files[file].existed = value == 1;
       return value <= 1;
     },
     nullptr},
    {FORM_I64, true, "its length then (0 where it did not exist)", 0,
     [](const JournalImage& image, int file) { return static_cast<uint64_t>(image.files[file].length); },
     [](JournalImage& image, int file, uint64_t value) {
       JournalFileEntry& entry = image.files[file];
       entry.length = static_cast<int64_t>(value);
       return entry.length >= 0 && (entry.existed || entry.length == 0);
     },
     nullptr},
    {FORM_I64, true, "its last-write time, seconds since 1970-01-01 UTC", 0,
     [](const JournalImage& image, int file) { return static_cast<uint64_t>(image.files[file].time.seconds); },
     [](JournalImage& image, int file, uint64_t value) {
       image.files[file].time.seconds = static_cast<int64_t>(value);
       return true;
     },
     nullptr},
    {FORM_I64, true, "its last-write time's nanoseconds", 999999999,
     [](const JournalImage& image, int file) { return static_cast<uint64_t>(image.files[file].time.nanoseconds); },
     [](JournalImage& image, int file, uint64_t value) {
       image.files[file].time.nanoseconds = static_cast<int64_t>(value);
       return value <= 999999999;
     },
     nullptr},
    {FORM_U32, false, "1 once the run has committed (where removing the journal takes two steps), else 0", 1,
     [](const JournalImage& image, int) -> uint64_t { return image.committed ? 1 : 0; },
     [](JournalImage& image, int, uint64_t value) {
       image.committed = value == 1;
       return value <= 1;
     },
     nullptr},
    {FORM_HEADER_CRC, false, "CRC-32 of the header's bytes before it", 0, nothing_to_get, nullptr, nullptr},
    {FORM_BLOCK64, false, "USERS.IDX's length i, then its whole content", JOURNAL_MAX_INDEX_BYTES, nothing_to_get,
     nullptr, [](JournalImage& image, int) -> std::vector<uint8_t>& { return file_content(image, JOURNAL_USERS_IDX); }},
    {FORM_BLOCK64, false, "ALIAS.IDX's length a, then its whole content", JOURNAL_MAX_INDEX_BYTES, nothing_to_get,
     nullptr, [](JournalImage& image, int) -> std::vector<uint8_t>& { return file_content(image, JOURNAL_ALIAS_IDX); }},
    {FORM_BLOCK32, false, "the length p (0 to 255) of the part of a USERS.DAT record past its last whole user, then its bytes",
     RUN_USER_SIZE - 1, nothing_to_get, nullptr,
     [](JournalImage& image, int) -> std::vector<uint8_t>& { return file_content(image, JOURNAL_USERS_DAT); }},
    {FORM_BLOCK32, false, "the length q (less than a USERS.SUP record) of the part of a USERS.SUP record past the last user's, then its bytes",
     MAX_USER_SUP_SIZE - 1, nothing_to_get, nullptr,
     [](JournalImage& image, int) -> std::vector<uint8_t>& { return file_content(image, JOURNAL_USERS_SUP); }},
    {FORM_RUN_USERS, false, "the user records the run appends, in order (their supplement records are zeros)",
     MAX_RUN_USERS, nothing_to_get, nullptr, nullptr},
    {FORM_I64, false, "the Spitfire file's size", 0,
     [](const JournalImage& image, int) { return static_cast<uint64_t>(image.source_length); },
     [](JournalImage& image, int, uint64_t value) {
       image.source_length = static_cast<int64_t>(value);
       return true;
     },
     nullptr},
    {FORM_I64, false, "its last-write time, seconds", 0,
     [](const JournalImage& image, int) { return static_cast<uint64_t>(image.source_time.seconds); },
     [](JournalImage& image, int, uint64_t value) {
       image.source_time.seconds = static_cast<int64_t>(value);
       return true;
     },
     nullptr},
    {FORM_I64, false, "its last-write time's nanoseconds", 0,
     [](const JournalImage& image, int) { return static_cast<uint64_t>(image.source_time.nanoseconds); },
     [](JournalImage& image, int, uint64_t value) {
       image.source_time.nanoseconds = static_cast<int64_t>(value);
       return true;
     },
     nullptr},
    {FORM_BLOCK32, false, "the length L of the Spitfire file's absolute path, then the path (L is 0 for a rebuild)",
     65536, nothing_to_get, nullptr, nullptr},
    {FORM_BODY_CRC, false, "CRC-32 of every byte past the header before it", 0, nothing_to_get, nullptr, nullptr},
};

// The source path is text, not bytes: it has a block of its own below.
bool is_path_block(const JournalField& field) { return field.form == FORM_BLOCK32 && field.block == nullptr; }

size_t fixed_size(FieldForm form) {
  switch (form) {
    case FORM_MAGIC: return sizeof MAGIC;
    case FORM_U32: case FORM_BLOCK32: case FORM_HEADER_CRC: case FORM_BODY_CRC: return 4;
    case FORM_I64: case FORM_BLOCK64: return 8;
    case FORM_RUN_USERS: return 0;
  }
  return 0;
}

size_t repeats(const JournalField& field) { return field.per_file ? JOURNAL_FILE_COUNT : 1; }

size_t header_size() {
  size_t size = 0;
  for (const JournalField& field : JOURNAL_FIELDS) {
    size += fixed_size(field.form) * repeats(field);
    if (field.form == FORM_HEADER_CRC) return size;
  }
  return size;
}

int64_t max_length() {
  int64_t length = 0;
  for (const JournalField& field : JOURNAL_FIELDS) {
    length += static_cast<int64_t>(fixed_size(field.form) * repeats(field));
    if (field.form == FORM_BLOCK64 || field.form == FORM_BLOCK32) length += static_cast<int64_t>(field.max);
    if (field.form == FORM_RUN_USERS) length += static_cast<int64_t>(field.max * RUN_USER_SIZE);
  }
  return length;
}

// ---------------------------------------------------------------- writing

void append_u32(std::vector<uint8_t>* out, uint32_t value) {
  uint8_t bytes[4];
  put_u32(bytes, value);
  out->insert(out->end(), bytes, bytes + 4);
}

void append_i64(std::vector<uint8_t>* out, uint64_t value) {
  append_u32(out, static_cast<uint32_t>(value));
  append_u32(out, static_cast<uint32_t>(value >> 32));
}

// The fields from first up to the run's user records (or to the end), as
// the image holds them; checksums and the whole length are left 0 for
// seal-like filling.
void append_fields(const JournalImage& image, size_t first, size_t end, std::vector<uint8_t>* out) {
  // A block is only read here: the accessor serves the parser too.
  JournalImage& fields = const_cast<JournalImage&>(image);
  for (size_t f = first; f < end; ++f) {
    const JournalField& field = JOURNAL_FIELDS[f];
    for (size_t file = 0; file < repeats(field); ++file) {
      int i = static_cast<int>(file);
      switch (field.form) {
        case FORM_MAGIC: out->insert(out->end(), MAGIC, MAGIC + sizeof MAGIC); break;
        case FORM_U32: append_u32(out, static_cast<uint32_t>(field.get(image, i))); break;
        case FORM_I64: append_i64(out, field.get(image, i)); break;
        case FORM_BLOCK64:
        case FORM_BLOCK32: {
          const std::string& path = image.source_path;
          std::vector<uint8_t> text(path.begin(), path.end());
          const std::vector<uint8_t>& block = is_path_block(field) ? text : field.block(fields, i);
          if (field.form == FORM_BLOCK64) append_i64(out, block.size());
          else append_u32(out, static_cast<uint32_t>(block.size()));
          out->insert(out->end(), block.begin(), block.end());
          break;
        }
        case FORM_HEADER_CRC: case FORM_BODY_CRC: append_u32(out, 0); break;
        case FORM_RUN_USERS: break;
      }
    }
  }
}

size_t field_at(FieldForm form) {
  for (size_t f = 0; f < std::size(JOURNAL_FIELDS); ++f)
    if (JOURNAL_FIELDS[f].form == form) return f;
  return std::size(JOURNAL_FIELDS);
}

// Where the whole length lies: the first 64-bit field of the header.
size_t whole_length_at() {
  size_t at = 0;
  for (const JournalField& field : JOURNAL_FIELDS) {
    if (field.form == FORM_I64) return at;
    at += fixed_size(field.form) * repeats(field);
  }
  return at;
}

void put_i64(uint8_t* p, uint64_t value) {
  put_u32(p, static_cast<uint32_t>(value));
  put_u32(p + 4, static_cast<uint32_t>(value >> 32));
}

void seal_header(uint8_t* header, uint64_t whole) {
  put_i64(header + whole_length_at(), whole);
  size_t crc_at = JOURNAL_HEADER_SIZE - 4;
  put_u32(header + crc_at, crc32_buffer(header, crc_at));
}

// ---------------------------------------------------------------- reading

bool header_checksum_holds(const JournalSource& source) {
  uint8_t bytes[1024];
  if (JOURNAL_HEADER_SIZE > sizeof bytes || source.length < static_cast<int64_t>(JOURNAL_HEADER_SIZE) ||
      !source.read(source.context, 0, bytes, JOURNAL_HEADER_SIZE))
    return false;
  return get_u32(bytes + JOURNAL_HEADER_SIZE - 4) == crc32_buffer(bytes, JOURNAL_HEADER_SIZE - 4);
}

// Reads the journal front to back, each read checked against its source.
struct Reader {
  const JournalSource& source;
  int64_t at;
  bool ok;
  uint32_t body_crc;  // of the bytes past the header read so far
  bool counting;      // the body's own checksum is not in it

  bool take(uint8_t* out, size_t count) {
    if (!ok || static_cast<int64_t>(count) > source.length - at || !source.read(source.context, at, out, count)) {
      ok = false;
      return false;
    }
    if (counting && at >= static_cast<int64_t>(JOURNAL_HEADER_SIZE)) body_crc = crc32_continue(body_crc, out, count);
    at += static_cast<int64_t>(count);
    return true;
  }
  uint64_t u32() {
    uint8_t p[4] = {0};
    take(p, 4);
    return get_u32(p);
  }
  uint64_t i64() {
    uint8_t p[8] = {0};
    take(p, 8);
    return static_cast<uint64_t>(get_u32(p)) | (static_cast<uint64_t>(get_u32(p + 4)) << 32);
  }
  // count bytes, checked but not kept.
  void pass(uint64_t count) {
    uint8_t block[1 << 16];
    while (ok && count > 0) {
      size_t part = static_cast<size_t>(std::min<uint64_t>(count, sizeof block));
      take(block, part);
      count -= part;
    }
  }
};

bool read_block(Reader& in, const JournalField& field, uint64_t limit, std::vector<uint8_t>* out) {
  uint64_t length = field.form == FORM_BLOCK64 ? in.i64() : in.u32();
  if (!in.ok || length > limit || static_cast<int64_t>(length) > in.source.length - in.at) return false;
  out->assign(static_cast<size_t>(length), 0);
  return length == 0 || in.take(out->data(), out->size());
}

// Every field of the layout read into the image, from the first up to the
// header's checksum or to the end; false when a field is not one a run writes.
bool read_fields(Reader& in, JournalImage* image, bool header_only, uint32_t* stored_body_crc) {
  for (const JournalField& field : JOURNAL_FIELDS) {
    for (size_t file = 0; file < repeats(field); ++file) {
      int i = static_cast<int>(file);
      switch (field.form) {
        case FORM_MAGIC: {
          uint8_t magic[sizeof MAGIC];
          if (!in.take(magic, sizeof magic) || memcmp(magic, MAGIC, sizeof magic) != 0) return false;
          break;
        }
        case FORM_U32:
          if (!field.set(*image, i, in.u32())) return false;
          break;
        case FORM_I64:
          if (!field.set(*image, i, in.i64())) return false;
          break;
        case FORM_BLOCK64:
        case FORM_BLOCK32: {
          uint64_t limit = field.max;
          if (field.block != nullptr && &field.block(*image, i) == &image->files[JOURNAL_USERS_SUP].content)
            limit = image->user_sup_size == 0 ? 0 : image->user_sup_size - 1u;
          std::vector<uint8_t> text;
          std::vector<uint8_t>* out = is_path_block(field) ? &text : &field.block(*image, i);
          if (!read_block(in, field, limit, out)) return false;
          if (is_path_block(field)) image->source_path.assign(text.begin(), text.end());
          break;
        }
        case FORM_RUN_USERS:
          image->run_users_at = in.at;
          in.pass(static_cast<uint64_t>(image->run_users) * RUN_USER_SIZE);
          break;
        case FORM_HEADER_CRC:
          in.u32();
          if (!in.ok || !header_checksum_holds(in.source)) return false;
          if (header_only) return true;
          break;
        case FORM_BODY_CRC:
          in.counting = false;
          *stored_body_crc = static_cast<uint32_t>(in.u32());
          break;
      }
      if (!in.ok) return false;
    }
  }
  return in.ok;
}

bool known_kind(uint32_t kind) { return kind == JOURNAL_CONVERSION || kind == JOURNAL_REINDEX; }

bool all_zero(const JournalSource& source, int64_t from, int64_t to) {
  uint8_t block[1 << 16];
  for (int64_t at = from; at < to;) {
    size_t part = static_cast<size_t>(std::min<int64_t>(to - at, sizeof block));
    if (!source.read(source.context, at, block, part)) return false;
    for (size_t i = 0; i < part; ++i)
      if (block[i] != 0) return false;
    at += static_cast<int64_t>(part);
  }
  return true;
}

// No header that holds: a stop while the journal was written leaves its
// first bytes and nothing or zeros after them, or (its blocks reaching the
// disk out of order) zeros where the header belongs. A header
// whose checksum holds over fields no run writes was written so on purpose,
// whatever follows it.
JournalBytes without_a_header(const JournalSource& source) {
  if (header_checksum_holds(source)) return JOURNAL_BYTES_DAMAGED;
  int64_t header_end = std::min<int64_t>(source.length, static_cast<int64_t>(JOURNAL_HEADER_SIZE));
  if (all_zero(source, header_end, source.length)) return JOURNAL_BYTES_NEVER_WHOLE;
  // A block lost is the whole header's bytes, never its first few alone.
  if (all_zero(source, 0, header_end)) return JOURNAL_BYTES_NEVER_WHOLE;
  return JOURNAL_BYTES_DAMAGED;
}

// Where the run's user records begin, from the lengths of the blocks before
// them; 0 where the journal ends before them, -1 where a length is one no
// run writes.
int64_t run_users_offset(const JournalSource& source) {
  int64_t at = static_cast<int64_t>(JOURNAL_HEADER_SIZE);
  for (size_t f = field_at(FORM_HEADER_CRC) + 1; f < field_at(FORM_RUN_USERS); ++f) {
    const JournalField& field = JOURNAL_FIELDS[f];
    uint8_t bytes[8] = {0};
    size_t size = fixed_size(field.form);
    if (at + static_cast<int64_t>(size) > source.length || !source.read(source.context, at, bytes, size)) return 0;
    uint64_t length = field.form == FORM_BLOCK64 ? (get_u32(bytes) | (static_cast<uint64_t>(get_u32(bytes + 4)) << 32))
                                                 : get_u32(bytes);
    if (length > field.max) return -1;
    at += static_cast<int64_t>(size + length);
  }
  return at;
}

bool body_checksum_holds(const JournalSource& source, int64_t whole) {
  Reader body{source, static_cast<int64_t>(JOURNAL_HEADER_SIZE), true, 0, true};
  body.pass(static_cast<uint64_t>(whole - 4 - static_cast<int64_t>(JOURNAL_HEADER_SIZE)));
  uint8_t last[4];
  return body.ok && source.read(source.context, whole - 4, last, 4) && get_u32(last) == body.body_crc;
}

bool read_memory(const void* context, int64_t offset, uint8_t* out, size_t count) {
  const std::vector<uint8_t>& bytes = *static_cast<const std::vector<uint8_t>*>(context);
  if (offset < 0 || static_cast<uint64_t>(offset) + count > bytes.size()) return false;
  memcpy(out, bytes.data() + offset, count);
  return true;
}

bool read_stream(const void* context, int64_t offset, uint8_t* out, size_t count) {
  FILE* stream = const_cast<FILE*>(static_cast<const FILE*>(context));
  return host_seek(stream, offset) == 0 && fread(out, 1, count, stream) == count;
}

}  // namespace

const size_t JOURNAL_HEADER_SIZE = header_size();
const int64_t JOURNAL_MAX_LENGTH = max_length();

JournalSource journal_source_of(const std::vector<uint8_t>& bytes) {
  return JournalSource{read_memory, &bytes, static_cast<int64_t>(bytes.size())};
}

JournalSource journal_source_of(FILE* stream, int64_t length) { return JournalSource{read_stream, stream, length}; }

std::vector<uint8_t> journal_head(const JournalImage& image) {
  std::vector<uint8_t> out;
  append_fields(image, 0, field_at(FORM_RUN_USERS), &out);
  std::vector<uint8_t> tail = journal_tail(image);
  uint64_t whole = out.size() + static_cast<uint64_t>(image.run_users) * RUN_USER_SIZE + tail.size() + 4;
  seal_header(out.data(), whole);
  return out;
}

std::vector<uint8_t> journal_tail(const JournalImage& image) {
  std::vector<uint8_t> out;
  append_fields(image, field_at(FORM_RUN_USERS) + 1, field_at(FORM_BODY_CRC), &out);
  return out;
}

std::vector<uint8_t> journal_bytes(const JournalImage& image, const std::vector<uint8_t>& run_users) {
  std::vector<uint8_t> out = journal_head(image);
  out.insert(out.end(), run_users.begin(), run_users.end());
  std::vector<uint8_t> tail = journal_tail(image);
  out.insert(out.end(), tail.begin(), tail.end());
  append_u32(&out, crc32_buffer(out.data() + JOURNAL_HEADER_SIZE, out.size() - JOURNAL_HEADER_SIZE));
  return out;
}

std::vector<uint8_t> journal_commit_header(const std::vector<uint8_t>& header) {
  std::vector<uint8_t> marked(header.begin(), header.begin() + static_cast<long>(JOURNAL_HEADER_SIZE));
  // The mark is the header's last field before its checksum.
  put_u32(marked.data() + JOURNAL_HEADER_SIZE - 8, 1);
  put_u32(marked.data() + JOURNAL_HEADER_SIZE - 4, crc32_buffer(marked.data(), JOURNAL_HEADER_SIZE - 4));
  return marked;
}

void seal_journal(std::vector<uint8_t>* bytes) {
  if (bytes->size() < JOURNAL_HEADER_SIZE + 4) return;
  uint8_t* out = bytes->data();
  size_t whole = bytes->size();
  seal_header(out, whole);
  put_u32(out + whole - 4, crc32_buffer(out + JOURNAL_HEADER_SIZE, whole - 4 - JOURNAL_HEADER_SIZE));
}

uint32_t journal_layout_version(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < VERSION_AT + 4 || memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return 0;
  return get_u32(bytes.data() + VERSION_AT);
}

JournalBytes parse_journal(const JournalSource& source, JournalImage* image) {
  *image = JournalImage{};
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) image->files[i].index = i;
  uint8_t start[VERSION_AT + 4] = {0};
  bool versioned = source.length >= static_cast<int64_t>(sizeof start) && source.read(source.context, 0, start, sizeof start);
  if (versioned && memcmp(start, MAGIC, sizeof MAGIC) == 0 && get_u32(start + VERSION_AT) != FORMAT_VERSION)
    return JOURNAL_BYTES_FOREIGN;

  Reader header{source, 0, true, 0, true};
  if (!read_fields(header, image, true, nullptr)) return without_a_header(source);
  if (!known_kind(image->kind)) return JOURNAL_BYTES_FOREIGN;
  int64_t whole = journal_whole_length(source);
  if (whole < static_cast<int64_t>(JOURNAL_HEADER_SIZE) + 4 || whole > JOURNAL_MAX_LENGTH) return JOURNAL_BYTES_DAMAGED;
  if (source.length > whole) return JOURNAL_BYTES_DAMAGED;
  // What a stop leaves is a prefix of what the run writes: lengths no run
  // writes are damage.
  image->run_users_at = run_users_offset(source);
  if (image->run_users_at < 0) return JOURNAL_BYTES_DAMAGED;
  // Cut short, or (a power cut that left the whole length with the last
  // blocks unwritten) ending in zeros: those fail the body's checksum below,
  // unless they are the checksum of the bytes before them (an empty body's
  // is 0), which were written, not left.
  if (source.length < whole) return JOURNAL_BYTES_CONTENT_FAILS;

  JournalImage whole_image = *image;
  Reader in{source, 0, true, 0, true};
  uint32_t stored = 0;
  bool fits = read_fields(in, &whole_image, false, &stored) && in.at == whole;
  if (fits && in.body_crc == stored) {
    *image = whole_image;
    return JOURNAL_BYTES_WHOLE;
  }
  // Fields no run writes under a checksum that holds were written so on
  // purpose, not left by a stop.
  if (!fits && body_checksum_holds(source, whole)) return JOURNAL_BYTES_DAMAGED;
  return JOURNAL_BYTES_CONTENT_FAILS;
}

int64_t journal_whole_length(const JournalSource& source) {
  uint8_t bytes[8];
  if (!source.read(source.context, static_cast<int64_t>(whole_length_at()), bytes, 8)) return -1;
  return static_cast<int64_t>(get_u32(bytes) | (static_cast<uint64_t>(get_u32(bytes + 4)) << 32));
}

uint32_t run_users_held(const JournalSource& source, const JournalImage& image) {
  if (image.run_users_at <= 0 || image.run_users_at >= source.length) return 0;
  int64_t held = (source.length - image.run_users_at) / static_cast<int64_t>(RUN_USER_SIZE);
  return static_cast<uint32_t>(std::min<int64_t>(held, image.run_users));
}

JournalBytes parse_journal(const std::vector<uint8_t>& bytes, JournalImage* image) {
  return parse_journal(journal_source_of(bytes), image);
}

bool read_run_user(const JournalSource& source, const JournalImage& image, uint32_t k, uint8_t* user) {
  if (k >= image.run_users) return false;
  return source.read(source.context, image.run_users_at + static_cast<int64_t>(k) * RUN_USER_SIZE, user,
                     RUN_USER_SIZE);
}

std::string journal_layout_table() {
  std::string table = "| offset | size | field |\n|---:|---:|---|\n";
  size_t at = 0;
  bool fixed = true;  // offsets are known up to the first block
  for (const JournalField& field : JOURNAL_FIELDS) {
    size_t size = fixed_size(field.form);
    std::string offset = fixed ? std::to_string(at) : "";
    std::string width;
    if (field.form == FORM_BLOCK64 || field.form == FORM_BLOCK32) {
      // The block's length is named by the letter after "length" in its meaning.
      std::string name = field.meaning;
      size_t from = name.find("length ") + 7;
      std::string symbol = name.substr(from, name.find_first_of(" ,", from) - from);
      width = std::to_string(size) + " + " + symbol;
      fixed = false;
    } else if (field.form == FORM_RUN_USERS) {
      width = "n x 256";
      fixed = false;
    } else if (field.per_file) {
      width = "6 x " + std::to_string(size);
    } else {
      width = std::to_string(size);
    }
    std::string meaning = field.meaning;
    if (field.per_file) meaning = "for each of MCONF.DAT, FAREA.DAT, USERS.DAT, USERS.SUP, USERS.IDX, ALIAS.IDX in turn: " + meaning;
    table += "| " + offset + " | " + width + " | " + meaning + " |\n";
    at += size * repeats(field);
  }
  return table;
}
