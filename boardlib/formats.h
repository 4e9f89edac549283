// The layouts of the board's files: record sizes, field offsets and the
// limits of the numbers that address them. The one home of these facts: the
// library, the programs and the tests all take them from here.
#pragma once

#include <cstddef>
#include <cstdint>

// Record sizes and field offsets of the board's files.
constexpr size_t SYSDAT_RECORD_SIZE = 256;  // SYSDAT1.DAT, SYSDAT2.DAT, NODE.DAT, DOORS.TMP
constexpr size_t USER_RECORD_SIZE = 256;
constexpr size_t CONFERENCE_RECORD_SIZE = 256;
constexpr size_t FILE_AREA_RECORD_SIZE = 1280;
constexpr size_t CONF_PTR_RECORD_SIZE = 239;
constexpr size_t CONF_IDX_RECORD_SIZE = 16;
constexpr size_t INDEX_ENTRY_SIZE = 6;
constexpr size_t CONFERENCE_ENTRY_SIZE = 10;  // one conference's part of a supplement record
constexpr size_t FILE_AREA_ENTRY_SIZE = 2;    // one file area's part of a supplement record

constexpr size_t ALIASES_ENABLED_OFFSET = 157;  // 16-bit word in SYSDAT1.DAT
constexpr size_t USER_COUNTER_OFFSET = 181;     // 32-bit word in a user record
constexpr size_t USER_ALIAS_OFFSET = 200;       // alias text in a user record
constexpr size_t CONFERENCE_COUNTER_OFFSET = 8; // 16-bit word in a conference entry
constexpr size_t CONF_IDX_SORT_KEY_OFFSET = 8;  // signed 32-bit key in an index record

// Numbered files address records with 16-bit signed numbers.
constexpr int32_t MAX_RECORD_NUMBER = 32767;
constexpr size_t MAX_USER_SUP_SIZE = 65535;

// The host accepts paths up to this many bytes, terminator included. The board
// directory may use all of it; paths formed from it are never cut.
constexpr size_t BOARD_DIR_SIZE = 4096;
