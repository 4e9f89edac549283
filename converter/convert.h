// The mapping of one Spitfire user record onto one Orvale user record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Fills the 256-byte user record from the 315-byte source record (every
// byte not mapped is 0). Touches nothing else: no file, no global.
void map_user_record(const uint8_t* source, uint8_t* user);

// True when two user records hold the same name, alias and every other field
// map_user_record writes (texts compared up to their terminator within their
// room): the marks of one Spitfire record converted twice. The bytes no
// conversion writes, which the board keeps for itself, are not looked at.
bool same_converted_fields(const uint8_t* a, const uint8_t* b);

// Source offsets of the texts of the source record that map_user_record cuts
// to fit their field (a damaged length byte, or a text longer than the
// field's room), each offset once, in mapping order.
std::vector<size_t> cut_source_texts(const uint8_t* source);

// What the text at a source offset that cut_source_texts answers holds, for
// the operator: "name", "city", "password" and the like.
const char* source_field_name(size_t source_offset);

// Converts conversion.source_record: maps it into board.user_record, appends
// it as the next record of USERS.DAT (users + k, after any users other
// programs appended meanwhile, which are kept and keyed) with an empty
// supplement record, reports it. Each place is checked under its lock before
// it is written: nobody's record is ever written over.
void convert_record();

// After the last conversion and before the indexes are saved: holds the lock
// on the place past USERS.DAT's last record (until the file is closed at the
// commit), so that no careful program appends a user the saved indexes would
// miss; keys any user another program appended before that; and stops the run
// when USERS.DAT or USERS.SUP was shortened or replaced by another file.
void settle_user_files();
