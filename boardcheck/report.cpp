#include "boardcheck/report.h"

#include <cstdio>

std::string quoted(const std::string& text) {
  std::string shown = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02X", c);
      shown += escape;
    } else if (c == '\\') {
      shown += "\\\\";
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown + "\"";
}

std::string number_list(const std::vector<int32_t>& numbers) {
  std::string list;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) list += i + 1 == numbers.size() ? " and " : ", ";
    list += std::to_string(numbers[i]);
  }
  return list;
}

std::string counted(int64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string folded(const std::string& text) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}
