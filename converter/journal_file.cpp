/*
 * Turns a JournalImage into the rollback journal's bytes and back, without touching the disk. A
 * journal is a 236-byte header under its own CRC-32, then both index blocks, the partial USERS.DAT
 * record, the run's user records, the source's details and a CRC-32 over everything before it.
 * journal_bytes joins journal_head, the user records and journal_tail, and parse_journal reads
 * them in the same order through the bounds-checked Reader. Writing and reading must therefore
 * change together, along with FORMAT_VERSION. The header's own checksum and stored whole length
 * are what let a journal cut short be told from a damaged one.
 */
#include "converter/journal_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "boardlib/formats.h"
#include "common/bytes.h"
#include "common/crc32.h"
#include "platform/platform.h"

namespace {

const uint8_t MAGIC[8] = {'B', 'R', 'M', 'X', 'J', 'N', 'L', 0x1A};
constexpr uint32_t FORMAT_VERSION = 2;
constexpr size_t VERSION_AT = 8;
constexpr size_t LENGTH_AT = 16;
// 232: the header's checksum covers every header byte before itself.
constexpr size_t HEADER_CHECKSUM_AT = JOURNAL_HEADER_SIZE - 4;
constexpr size_t RUN_USER_SIZE = 256;
constexpr uint32_t MAX_RUN_USERS = MAX_RECORD_NUMBER;
constexpr uint32_t MAX_PATH_BYTES = 65536;

void append_u32(std::vector<uint8_t>* out, uint32_t value) {
  uint8_t bytes[4];
  put_u32(bytes, value);
  out->insert(out->end(), bytes, bytes + 4);
}

void append_i64(std::vector<uint8_t>* out, int64_t value) {
  uint64_t bits = static_cast<uint64_t>(value);
  append_u32(out, static_cast<uint32_t>(bits));
  append_u32(out, static_cast<uint32_t>(bits >> 32));
}

// A block of bytes behind its 64-bit length.
void append_block(std::vector<uint8_t>* out, const std::vector<uint8_t>& block) {
  append_i64(out, static_cast<int64_t>(block.size()));
  out->insert(out->end(), block.begin(), block.end());
}

// Low half first, matching append_i64; the halves are joined unsigned so that a negative value
// comes back bit for bit.
int64_t get_i64(const uint8_t* p) {
  return static_cast<int64_t>(static_cast<uint64_t>(get_u32(p)) | (static_cast<uint64_t>(get_u32(p + 4)) << 32));
}

// Reads the journal front to back; every read checks that its bytes are there.
struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at;
  bool ok;

  // Once a read fails, ok stays false and later reads fail too, so callers can read many fields
  // and test once at the end. Comparing count with the bytes left, rather than adding it to at,
  // keeps a huge count from wrapping round.
  const uint8_t* take(uint64_t count) {
    if (!ok || bytes.size() - at < count) {
      ok = false;
      return nullptr;
    }
    const uint8_t* p = bytes.data() + at;
    at += static_cast<size_t>(count);
    return p;
  }
  uint32_t u32() {
    const uint8_t* p = take(4);
    return p == nullptr ? 0 : get_u32(p);
  }
  int64_t i64() {
    const uint8_t* p = take(8);
    return p == nullptr ? 0 : get_i64(p);
  }
  // A block of at most limit bytes behind its 64-bit length.
  void block(int64_t limit, std::vector<uint8_t>* out) {
    int64_t length = i64();
    // Checked before the cast to unsigned, where a negative length would become a huge one.
    if (length < 0 || length > limit) ok = false;
    const uint8_t* p = ok ? take(static_cast<uint64_t>(length)) : nullptr;
    if (p != nullptr) out->assign(p, p + length);
  }
};

bool known_kind(uint32_t kind) { return kind == JOURNAL_CONVERSION || kind == JOURNAL_REINDEX; }

// The fixed fields, under a checksum of their own so that a journal cut
// short still says what the board held.
bool parse_header(const std::vector<uint8_t>& bytes, JournalImage* image, int64_t* whole_length) {
  // The size is tested first because the lines below read up to the header's last byte without the
  // Reader. On false, the image may be partly filled and must not be used.
  if (bytes.size() < JOURNAL_HEADER_SIZE || memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return false;
  if (crc32_buffer(bytes.data(), HEADER_CHECKSUM_AT) != get_u32(bytes.data() + HEADER_CHECKSUM_AT)) return false;
  Reader in{bytes, VERSION_AT, true};
  if (in.u32() != FORMAT_VERSION) in.ok = false;
  image->kind = in.u32();
  *whole_length = in.i64();
  image->user_sup_size = in.u32();
  image->users = in.u32();
  uint32_t run_users = in.u32();
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) {
    JournalFileEntry& file = image->files[i];
    // The index is not stored: a file's place in the header is its number.
    file.index = i;
    uint32_t existed = in.u32();
    file.existed = existed == 1;
    if (existed > 1 || in.u32() != 0) in.ok = false;
    file.length = in.i64();
    file.time.seconds = in.i64();
    file.time.nanoseconds = in.i64();
    file.content.clear();
    // A file that did not exist must have length 0, as there was nothing to measure.
    if (file.length < 0 || (!file.existed && file.length != 0)) in.ok = false;
  }
  if (in.u32() != 0) in.ok = false;
  // The zeroed buffer carries the record count to parse_body, which takes its size as the bytes to
  // read: 3 users give 768. The cap bounds the allocation before the count is refused below.
  image->run_users.assign(static_cast<size_t>(std::min(run_users, MAX_RUN_USERS)) * RUN_USER_SIZE, 0);
  return in.ok && run_users <= MAX_RUN_USERS && image->users <= MAX_RUN_USERS;
}

// A stop while the journal was written leaves its first bytes, then nothing
// or zeros: no byte past the header's place was written.
bool torn_before_a_header(const std::vector<uint8_t>& bytes) {
  // A file no longer than the header passes without a byte being looked at; one non-zero byte
  // after the header makes it damaged instead of torn.
  for (size_t i = JOURNAL_HEADER_SIZE; i < bytes.size(); ++i)
    if (bytes[i] != 0) return false;
  return true;
}

JournalBytes parse_body(const std::vector<uint8_t>& bytes, JournalImage* image) {
  Reader in{bytes, JOURNAL_HEADER_SIZE, true};
  size_t run_user_bytes = image->run_users.size();
  in.block(JOURNAL_MAX_INDEX_BYTES, &image->files[JOURNAL_USERS_IDX].content);
  in.block(JOURNAL_MAX_INDEX_BYTES, &image->files[JOURNAL_ALIAS_IDX].content);
  uint32_t partial = in.u32();
  // A partial record is shorter than a whole one, so 255 is the most it can hold.
  if (partial >= RUN_USER_SIZE) in.ok = false;
  const uint8_t* p = in.take(partial);
  if (p != nullptr) image->files[JOURNAL_USERS_DAT].content.assign(p, p + partial);
  p = in.take(run_user_bytes);
  if (p != nullptr) image->run_users.assign(p, p + run_user_bytes);
  image->source_length = in.i64();
  image->source_time.seconds = in.i64();
  image->source_time.nanoseconds = in.i64();
  uint32_t path_length = in.u32();
  p = path_length <= MAX_PATH_BYTES ? in.take(path_length) : nullptr;
  if (p != nullptr) image->source_path.assign(reinterpret_cast<const char*>(p), path_length);
  // A path over the limit leaves p null while in.ok stays true, so both are tested. The reader
  // must stop exactly at the final checksum, which refuses stray bytes after the path.
  bool fits = in.ok && p != nullptr && in.at == bytes.size() - 4;
  return fits ? JOURNAL_WHOLE : JOURNAL_BYTES_DAMAGED;
}

}  // namespace


// 28 fixed bytes and the path. journal_head counts this size into the whole length, so the source
// fields must not change between the two calls.
std::vector<uint8_t> journal_tail(const JournalImage& image) {
  std::vector<uint8_t> out;
  append_i64(&out, image.source_length);
  append_i64(&out, image.source_time.seconds);
  append_i64(&out, image.source_time.nanoseconds);
  append_u32(&out, static_cast<uint32_t>(image.source_path.size()));
  out.insert(out.end(), image.source_path.begin(), image.source_path.end());
  return out;
}

// The count comes from run_users, not image.run_users, so the records need not be in memory yet.
std::vector<uint8_t> journal_head(const JournalImage& image, uint32_t run_users) {
  std::vector<uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
  append_u32(&out, FORMAT_VERSION);
  append_u32(&out, image.kind);
  append_i64(&out, 0);  // the whole length, filled in below
  append_u32(&out, image.user_sup_size);
  append_u32(&out, image.users);
  append_u32(&out, run_users);
  for (const JournalFileEntry& file : image.files) {
    append_u32(&out, file.existed ? 1 : 0);
    append_u32(&out, 0);
    append_i64(&out, file.length);
    append_i64(&out, file.time.seconds);
    append_i64(&out, file.time.nanoseconds);
  }
  append_u32(&out, 0);
  append_u32(&out, 0);  // the header's checksum, filled in below
  append_block(&out, image.files[JOURNAL_USERS_IDX].content);
  append_block(&out, image.files[JOURNAL_ALIAS_IDX].content);
  const std::vector<uint8_t>& partial = image.files[JOURNAL_USERS_DAT].content;
  append_u32(&out, static_cast<uint32_t>(partial.size()));
  out.insert(out.end(), partial.begin(), partial.end());
  // With empty indexes, no partial record, 2 users and a 10-byte path: 256 + 512 + 38 + 4 = 810.
  uint64_t whole = out.size() + static_cast<uint64_t>(run_users) * RUN_USER_SIZE + journal_tail(image).size() + 4;
  put_u32(out.data() + LENGTH_AT, static_cast<uint32_t>(whole));
  put_u32(out.data() + LENGTH_AT + 4, static_cast<uint32_t>(whole >> 32));
  // Comes after the length is filled in, since the checksum covers it.
  put_u32(out.data() + HEADER_CHECKSUM_AT, crc32_buffer(out.data(), HEADER_CHECKSUM_AT));
  return out;
}

std::vector<uint8_t> journal_bytes(const JournalImage& image) {
  // run_users must hold whole records: a remainder would be appended below but missing from the
  // stored length.
  std::vector<uint8_t> out = journal_head(image, static_cast<uint32_t>(image.run_users.size() / RUN_USER_SIZE));
  out.insert(out.end(), image.run_users.begin(), image.run_users.end());
  std::vector<uint8_t> tail = journal_tail(image);
  out.insert(out.end(), tail.begin(), tail.end());
  append_u32(&out, crc32_buffer(out.data(), out.size()));
  return out;
}

// Needs at least a full header. Only the header is resealed, so the journal's final checksum no
// longer fits once this is written over the old one.
std::vector<uint8_t> journal_commit_header(const std::vector<uint8_t>& header) {
  std::vector<uint8_t> marked(header.begin(), header.begin() + JOURNAL_HEADER_SIZE);
  put_u32(marked.data() + VERSION_AT + 4, JOURNAL_COMMITTED);
  put_u32(marked.data() + HEADER_CHECKSUM_AT, crc32_buffer(marked.data(), HEADER_CHECKSUM_AT));
  return marked;
}

void seal_journal(std::vector<uint8_t>* bytes) {
  if (bytes->size() < JOURNAL_HEADER_SIZE + 4) return;
  uint8_t* out = bytes->data();
  uint64_t whole = bytes->size();
  put_u32(out + LENGTH_AT, static_cast<uint32_t>(whole));
  put_u32(out + LENGTH_AT + 4, static_cast<uint32_t>(whole >> 32));
  put_u32(out + HEADER_CHECKSUM_AT, crc32_buffer(out, HEADER_CHECKSUM_AT));
  // Last, because it covers the length and header checksum just written.
  put_u32(out + whole - 4, crc32_buffer(out, whole - 4));
}

uint32_t journal_layout_version(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < VERSION_AT + 4 || memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return 0;
  return get_u32(bytes.data() + VERSION_AT);
}

JournalBytes parse_journal(const std::vector<uint8_t>& bytes, JournalImage* image) {
  uint32_t version = journal_layout_version(bytes);
  // Tested before any checksum, because another layout may keep its checksums elsewhere.
  if (version != 0 && version != FORMAT_VERSION) return JOURNAL_FOREIGN_LAYOUT;
  int64_t whole_length = 0;
  if (!parse_header(bytes, image, &whole_length))
    return torn_before_a_header(bytes) ? JOURNAL_TORN_HEADERLESS : JOURNAL_BYTES_DAMAGED;
  // Must precede the final checksum test, which a marked header makes fail.
  if (image->kind == JOURNAL_COMMITTED) return JOURNAL_COMMIT_MARKED;
  if (!known_kind(image->kind)) return JOURNAL_FOREIGN_LAYOUT;
  int64_t length = static_cast<int64_t>(bytes.size());
  // The header's checksum held, so its length can be believed: fewer bytes mean a cut, more mean
  // damage.
  if (length < whole_length) return JOURNAL_TORN;
  if (length > whole_length) return JOURNAL_BYTES_DAMAGED;
  uint32_t stored = get_u32(bytes.data() + bytes.size() - 4);
  if (crc32_buffer(bytes.data(), bytes.size() - 4) != stored)
    // A power cut can leave the new length with the last block unwritten.
    return stored == 0 ? JOURNAL_TORN : JOURNAL_BYTES_DAMAGED;
  return parse_body(bytes, image);
}
