// Texts from DOS records made fit for a host's screen or a UTF-8 file.
#pragma once

#include <string>

// Every byte from 0x80 up becomes the character code page 437 (the board's
// DOS code page) shows for it, in UTF-8; every other byte stays as it is.
std::string cp437_to_utf8(const std::string& text);

// As cp437_to_utf8, and fit for one line of a terminal: control bytes become
// \xNN and a backslash becomes \\, so no byte of a record can move the cursor,
// change colours or end the line.
std::string escaped_text(const std::string& text);
