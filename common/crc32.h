// CRC-32 as ISO-HDLC and IEEE 802.3 define it: reflected polynomial 0xEDB88320,
// register preset to all ones, result complemented. The board keys its name
// indexes on it, so a single wrong bit here loses every user.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_buffer(const void* data, size_t length);

// The CRC-32 of the bytes whose CRC-32 is so_far followed by data: a long
// run of bytes checked in parts, crc32_continue(0, ...) being crc32_buffer.
uint32_t crc32_continue(uint32_t so_far, const void* data, size_t length);

// Over the bytes of a NUL-terminated text, without its terminator.
uint32_t crc32_text(const char* text);
