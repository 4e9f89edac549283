#include "boardlib/index.h"

#include "boardlib/boardfiles.h"
#include "common/bytes.h"

uint32_t index_key(const uint8_t* table, size_t i) { return get_u32(table + i * INDEX_ENTRY_SIZE); }

uint16_t index_record(const uint8_t* table, size_t i) {
  return get_u16(table + i * INDEX_ENTRY_SIZE + 4);
}

void set_index_entry(uint8_t* table, size_t i, uint32_t key, uint16_t record) {
  put_u32(table + i * INDEX_ENTRY_SIZE, key);
  put_u16(table + i * INDEX_ENTRY_SIZE + 4, record);
}
