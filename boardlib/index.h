// The name indexes in memory: tables of 6-byte entries, a 32-bit CRC-32 key
// followed by a 16-bit record number, both little-endian, as in the files.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t index_key(const uint8_t* table, size_t i);
uint16_t index_record(const uint8_t* table, size_t i);
void set_index_entry(uint8_t* table, size_t i, uint32_t key, uint16_t record);
