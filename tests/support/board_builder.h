// The fixture builders of the tests are the sample builders (samples/); the
// tests add a CRC-32 of their own, zlib's, so that the keys they expect are an
// independent statement of the format.
#pragma once

#include <cstdint>
#include <string>

#include "samples/records.h"
#include "tests/support/scratch.h"

uint32_t reference_crc(const std::string& text);
