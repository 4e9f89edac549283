// Pieces of the report lines that both uses print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A text taken from a record, quoted and fit for one line of output: control
// bytes become \xNN, a backslash becomes \\, every other byte stays as it is.
std::string quoted(const std::string& text);

// 1, 1 and 4, 1, 4 and 7
std::string number_list(const std::vector<int32_t>& numbers);

// "1 entry", "2 entries": count followed by the singular or the plural word.
std::string counted(int64_t count, const char* singular, const char* plural);

// ASCII letters to lower case: names compared the way a caller types them.
std::string folded(const std::string& text);
