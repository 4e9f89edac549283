/*
 * Builds the list of full message texts by joining each failure kind to each file name it can go
 * with, then adding the texts that stand alone. The list is made on the first request and shared
 * by later ones, and a lookup searches it from start to end for an equal string.
 */
#include "converter/messages.h"

#include <algorithm>
#include <iterator>

namespace {

// A failure of one file: the kind, then the file's name as its messages give it.
const char* const FAILURE_KINDS[] = {
    "Unable to open: ",
    "Disk read error: ",
    "Disk write error: ",
};

const char* const FILE_NAMES[] = {
    "SYSDAT1.DAT", "SYSDAT2.DAT", "MCONF.DAT",   "FAREA.DAT",  "USERS.DAT",           "USERS.SUP",
    "USERS.IDX",   "ALIAS.IDX",   "NODE.DAT",    "DOORS.TMP",  "SFUSERS.DAT",         "BRELMOXA.JNL",
    "Conference PTR file",        "Conference IDX file",        "Conference TXT file",
};

// Another program changed a user file under the run.
const char* const CHANGED_FILE_KINDS[] = {
    "File shortened by another program: ",
    "File replaced by another program: ",
};

const char* const USER_FILE_NAMES[] = {"USERS.DAT", "USERS.SUP"};

// The two memory texts differ only in the case of one letter; matching is exact, so each spelling
// needs its own entry.
const char* const WHOLE_MESSAGES[] = {
    "Not enough memory!",
    "Not Enough memory!",
    "Too many users: USERS.DAT",
    "Too many conferences and file areas: USERS.SUP",
    "Not enough disk space: MWORK",
    "Partial record at the end: USERS.DAT",
    "Users added by another program: USERS.DAT",
    "Supplement records past the last user: USERS.SUP",
    "Already converted: SFUSERS.DAT",
};

// Yields 58 texts: 3 kinds times 15 names, 2 times 2 for changed files, and 9 whole ones.
std::vector<std::string> every_message() {
  std::vector<std::string> all;
  for (const char* kind : FAILURE_KINDS)
    for (const char* name : FILE_NAMES) all.push_back(std::string(kind) + name);
  for (const char* kind : CHANGED_FILE_KINDS)
    for (const char* name : USER_FILE_NAMES) all.push_back(std::string(kind) + name);
  all.insert(all.end(), std::begin(WHOLE_MESSAGES), std::end(WHOLE_MESSAGES));
  return all;
}

}  // namespace

const std::vector<std::string>& program_messages() {
  static const std::vector<std::string> all = every_message();
  return all;
}

// A known kind followed by a name outside its table, or with extra text, does not match.
bool is_program_message(const std::string& text) {
  const std::vector<std::string>& all = program_messages();
  return std::find(all.begin(), all.end(), text) != all.end();
}
