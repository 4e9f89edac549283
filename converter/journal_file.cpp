#include "converter/journal_file.h"

#include <cerrno>
#include <cstring>

#include "common/bytes.h"
#include "common/crc32.h"
#include "converter/journal_state.h"
#include "platform/platform.h"

namespace {

const uint8_t MAGIC[8] = {'B', 'R', 'M', 'X', 'J', 'N', 'L', 0x1A};
constexpr uint32_t FORMAT_VERSION = 1;
constexpr size_t HEADER_SIZE = 28;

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

int64_t get_i64(const uint8_t* p) {
  return static_cast<int64_t>(static_cast<uint64_t>(get_u32(p)) | (static_cast<uint64_t>(get_u32(p + 4)) << 32));
}

// Reads the journal front to back; every read checks that its bytes are there.
struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at;
  bool ok;

  const uint8_t* take(size_t count) {
    if (!ok || bytes.size() - at < count) {
      ok = false;
      return nullptr;
    }
    const uint8_t* p = bytes.data() + at;
    at += count;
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
};


}  // namespace


std::vector<uint8_t> journal_bytes(const JournalImage& image) {
  std::vector<uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
  append_u32(&out, FORMAT_VERSION);
  append_u32(&out, image.kind);
  append_u32(&out, 0);  // the whole length, filled in below
  append_u32(&out, image.user_sup_size);
  append_u32(&out, image.users);
  for (const JournalFileEntry& file : image.files) {
    append_u32(&out, file.existed ? 1 : 0);
    append_u32(&out, 0);
    append_i64(&out, file.length);
    append_i64(&out, file.time.seconds);
    append_i64(&out, file.time.nanoseconds);
  }
  append_u32(&out, static_cast<uint32_t>(image.source_path.size()));
  out.insert(out.end(), image.source_path.begin(), image.source_path.end());
  for (int index : {JOURNAL_USERS_IDX, JOURNAL_ALIAS_IDX}) {
    const std::vector<uint8_t>& content = image.files[index].content;
    append_u32(&out, static_cast<uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
  }
  put_u32(out.data() + 16, static_cast<uint32_t>(out.size() + 4));
  append_u32(&out, crc32_buffer(out.data(), out.size()));
  return out;
}

bool parse_journal(const std::vector<uint8_t>& bytes, JournalImage* image) {
  if (bytes.size() < HEADER_SIZE + 4 || memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return false;
  if (get_u32(bytes.data() + 16) != bytes.size()) return false;
  if (crc32_buffer(bytes.data(), bytes.size() - 4) != get_u32(bytes.data() + bytes.size() - 4)) return false;
  Reader in{bytes, sizeof MAGIC, true};
  if (in.u32() != FORMAT_VERSION) return false;
  image->kind = in.u32();
  in.u32();
  image->user_sup_size = in.u32();
  image->users = in.u32();
  for (int i = 0; i < JOURNAL_FILE_COUNT; ++i) {
    JournalFileEntry& file = image->files[i];
    file.index = i;
    file.existed = in.u32() == 1;
    in.u32();
    file.length = in.i64();
    file.time.seconds = in.i64();
    file.time.nanoseconds = in.i64();
    file.content.clear();
  }
  uint32_t path_length = in.u32();
  const uint8_t* path = in.take(path_length);
  if (path != nullptr) image->source_path.assign(reinterpret_cast<const char*>(path), path_length);
  for (int index : {JOURNAL_USERS_IDX, JOURNAL_ALIAS_IDX}) {
    uint32_t length = in.u32();
    const uint8_t* content = in.take(length);
    if (content != nullptr) image->files[index].content.assign(content, content + length);
  }
  bool known_kind = image->kind == JOURNAL_CONVERSION || image->kind == JOURNAL_REINDEX;
  return in.ok && in.at == bytes.size() - 4 && known_kind;
}

bool remove_journal(FILE* stream, const char* path, const char* dir) {
  if (stream == nullptr) {
    if (host_remove(path) != 0 && errno != ENOENT) return false;
  } else if (host_remove_open(stream, path) != 0) {
    return false;
  }
  if (host_sync_directory(dir) != 0)
    fprintf(stderr, "brelmoxa: MWORK could not be synced (%s): the last change may not survive a power loss\n",
            strerror(errno));
  return true;
}
