// Small text helpers shared by the converter and the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Copy a counted text (a length byte, then that many characters) into dest as
// NUL-terminated text. At most room - 1 characters are taken, room being the
// bytes dest may use up to the next field, so a damaged length byte can neither
// write past the field nor read past the source's capacity when the caller
// passes the smaller of the two. Returns the number of characters copied.
// room must be at least 1.
size_t copy_counted_text(char* dest, size_t room, const uint8_t* counted);

// 1 when the counted text's length byte asks for more than room - 1 characters.
bool counted_text_cut(size_t room, const uint8_t* counted);

// First letter of every space-separated word upper case, the rest lower case;
// only ASCII letters change.
void proper_case(char* text);

// Every '-' becomes '/'.
void dashes_to_slashes(char* text);

// ASCII letters to upper case, in place.
void upper_case(char* text);

// "1 user", "3 users": the count and the word that goes with it.
std::string counted_words(int64_t count, const char* one, const char* many);
