#include "converter/already_converted.h"

#include <set>


namespace {

constexpr size_t LISTED_USERS = 3;

std::string users_listed(const SameNames& names) {
  int64_t more = static_cast<int64_t>(names.board_users.size() - names.first_found.size());
  std::string text = names.board_users.size() == 1 ? "user " : "users ";
  for (size_t i = 0; i < names.first_found.size(); ++i) {
    if (i > 0) text += i + 1 == names.first_found.size() && more == 0 ? " and " : ", ";
    text += std::to_string(names.first_found[i]);
  }
  if (more > 0) text += " and " + std::to_string(more) + " more";
  return text;
}

}  // namespace

void add_board_name(SameNames& names, const std::string& name, int32_t user) { names.first_holder.emplace(name, user); }

bool find_live_name(SameNames& names, const std::string& name) {
  ++names.live;
  auto holder = names.first_holder.find(name);
  if (holder == names.first_holder.end()) return false;
  ++names.found;
  if (names.board_users.insert(holder->second).second && names.first_found.size() < LISTED_USERS)
    names.first_found.push_back(holder->second);
  return true;
}

bool every_live_name_found(const SameNames& names) { return names.live > 0 && names.found == names.live; }

std::string already_converted_reason(const SameNames& names, const char* spitfire_dir, const char* board_dir) {
  std::string count = names.found == 1 ? "its one user is" : "each of its " + std::to_string(names.found) + " users is";
  return count + " on the board already under the same name (" + users_listed(names) + "); brelmoxa --again " +
         spitfire_dir + " " + board_dir + " would append " + (names.found == 1 ? "it" : "them all") +
         " a second time";
}
