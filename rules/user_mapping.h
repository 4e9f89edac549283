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

// Whether the user record on_board is the person of converted, a record as a
// conversion writes it, perhaps after the board has used him since: a logon
// counts his calls and dates, he may change his password, the operator may
// mend one of his fields. What a caller's use of the board leaves alone is
// what he gave when he first registered: his name, which must be the same
// text, and his alias, street address, city and phone number, of which at
// least three of the four must be. A namesake who registered on his own
// brings his own alias, address and phone.
bool same_person(const uint8_t* converted, const uint8_t* on_board);

// Source offsets of the texts of the source record that map_user_record cuts
// to fit their field (a damaged length byte, or a text longer than the
// field's room), each offset once, in mapping order.
std::vector<size_t> cut_source_texts(const uint8_t* source);

// What the text at a source offset that cut_source_texts answers holds, for
// the operator: "name", "city", "password" and the like.
const char* source_field_name(size_t source_offset);
