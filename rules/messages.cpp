/*
 * Builds one list of the texts a run can end with, from the file table, the refusals and a few
 * single messages, and answers whether a text is exactly one of them.
 */
#include "rules/messages.h"

#include <algorithm>

#include "boardlib/fatal.h"
#include "boardlib/file_table.h"
#include "rules/converted_before.h"
#include "rules/plan.h"

namespace {

void add_once(std::vector<std::string>& all, const std::string& message) {
  if (std::find(all.begin(), all.end(), message) == all.end()) all.push_back(message);
}

std::vector<std::string> every_message() {
  std::vector<std::string> all;
  for (int kind = 0; kind < FILE_MESSAGE_COUNT; ++kind)
    for (const BoardFileRow& file : BOARD_FILES)
      if (file_has_message(static_cast<FileMessage>(kind), file.id))
        add_once(all, file_message(static_cast<FileMessage>(kind), file.id));
  for (const Refusal* row : CONVERSION_REFUSALS) add_once(all, row->message);
  // NOT_ENOUGH_DISK_SPACE is named here because REFUSAL_NO_ROOM is not a row of
  // CONVERSION_REFUSALS.
  for (const char* own : {NOT_ENOUGH_MEMORY, ALIAS_INDEX_NO_MEMORY, NOT_ENOUGH_DISK_SPACE, PARTIAL_RECORD,
                          USERS_ADDED, ALREADY_CONVERTED})
    add_once(all, own);
  return all;
}

}  // namespace

const std::vector<std::string>& program_messages() {
  // Built on the first call and then kept, so the returned reference stays valid.
  static const std::vector<std::string> all = every_message();
  return all;
}

bool is_program_message(const std::string& text) {
  const std::vector<std::string>& all = program_messages();
  // Whole strings are compared: a message with a trailing line break does not match.
  return std::find(all.begin(), all.end(), text) != all.end();
}
