// Builders of a conference's message files: index records with a chosen key
// and a tag that tells records apart, and pointer records of a recognisable
// pattern. The bytes are laid out here by hand, apart from the program's own
// helpers, so a fixture is an independent statement of the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

// 16 bytes: tag (32-bit LE) at 0, four 0xA5 at 4, key (signed 32-bit LE) at 8,
// the complement of tag at 12.
Bytes conf_idx_record_bytes(int32_t key, uint32_t tag);
// One record per key, tagged with its record number from 1.
Bytes conf_idx_bytes(const std::vector<int32_t>& keys);
// 239 bytes that differ from record to record and from seed to seed.
Bytes conf_ptr_record_bytes(uint8_t seed);

// board_dir/MWORK/Mnnnn.ext as the host sees it.
std::string conference_file(const std::string& board_dir, int conf, const std::string& ext);
