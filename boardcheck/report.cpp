#include "boardcheck/report.h"

#include <cstdio>

namespace {

// The characters code page 437 shows for the bytes 0x80 to 0xFF.
const char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& out, char16_t c) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

std::string quoted(const std::string& text) {
  std::string shown = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02X", c);
      shown += escape;
    } else if (c == '\\') {
      shown += "\\\\";
    } else if (c >= 0x80) {
      append_utf8(shown, CP437_HIGH[c - 0x80]);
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

std::string run_message(const std::string& message) { return "(\"" + message + "\")"; }

std::string users_counted(int64_t users) { return counted(users, "user", "users"); }

std::string grouped_number(int64_t count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  std::string shown;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) shown += ',';
    shown += digits[i];
  }
  return count < 0 ? "-" + shown : shown;
}

std::string grouped_count(int64_t count, const char* singular, const char* plural) {
  return grouped_number(count) + " " + (count == 1 ? singular : plural);
}

std::string folded(const std::string& text) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

void add_instance(ProblemKind& kind, const std::string& single, const std::string& item) {
  if (kind.count == 0) kind.single = single;
  if (kind.items.size() < LISTED_ITEMS) kind.items.push_back(item);
  ++kind.count;
}

std::string kind_line(const ProblemKind& kind) {
  if (kind.count == 1) return kind.single;
  std::string line = kind.plural_head;
  size_t at = line.find("%N");
  if (at != std::string::npos) line.replace(at, 2, grouped_number(kind.count));
  line += ": ";
  int64_t left = kind.count - static_cast<int64_t>(kind.items.size());
  for (size_t i = 0; i < kind.items.size(); ++i) {
    if (i > 0) line += i + 1 == kind.items.size() && left == 0 ? " and " : ", ";
    line += kind.items[i];
  }
  if (left > 0) line += " and " + grouped_number(left) + " more";
  return line;
}
