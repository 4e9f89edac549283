// The mapping of one Spitfire user record onto one Orvale user record.
#pragma once

#include <cstdint>

// Fills board.user_record from conversion.source_record (every byte not
// mapped is 0). No file is touched.
void map_user_record();

// Converts conversion.source_record: maps it, appends it as record
// users + k of USERS.DAT with an empty supplement record, reports it.
void convert_record();
