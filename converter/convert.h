// The mapping of one Spitfire user record onto one Orvale user record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Fills board.user_record from conversion.source_record (every byte not
// mapped is 0). No file is touched.
void map_user_record();

// Source offsets of the texts of conversion.source_record that map_user_record
// cuts to fit their field (a damaged length byte, or a text longer than the
// field's room), each offset once, in mapping order.
std::vector<size_t> cut_source_texts();

// Converts conversion.source_record: maps it, appends it as record
// users + k of USERS.DAT with an empty supplement record, reports it.
void convert_record();
