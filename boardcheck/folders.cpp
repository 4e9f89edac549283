/*
 * Tells whether a folder looks like a board's main folder before anything in it is read. Both
 * public checks first ask about the folder itself, then about what it must hold, and return the
 * first failure as a message, or an empty string when there is none. The folder as typed appears
 * in the messages.
 */
#include "boardcheck/folders.h"

#include <cerrno>

#include "boardlib/dataset.h"
#include "boardlib/standard_error.h"
#include "platform/platform.h"

namespace {

std::string unreadable(const char* typed_dir, const std::string& why) {
  return std::string("Unreadable: ") + typed_dir + ": " + why;
}

// The folder itself: "" when it is one.
std::string folder_failure(const char* typed_dir, const std::string& dos_dir) {
  HostFolderKind kind = host_folder_kind(dos_dir.c_str());
  if (kind == HOST_FOLDER) return "";
  if (kind == HOST_NO_SUCH_FOLDER) return unreadable(typed_dir, "no such folder");
  if (kind == HOST_NOT_A_FOLDER) return unreadable(typed_dir, "not a folder");
  print_error_line("%s: %s", host_map_path(dos_dir.c_str()).c_str(), host_reason(errno).c_str());
  return unreadable(typed_dir, "the folder cannot be looked into");
}

// Only what is plainly not there counts as missing: a file the host will not
// show is left to its reading, which says it cannot be read.
bool missing(const std::string& dos_path) { return host_folder_kind(dos_path.c_str()) == HOST_NO_SUCH_FOLDER; }
// Stricter than missing: a plain file standing where a folder is needed counts as no folder too. A
// folder that cannot be looked into does not count.
bool no_folder(const std::string& dos_path) {
  HostFolderKind kind = host_folder_kind(dos_path.c_str());
  return kind == HOST_NO_SUCH_FOLDER || kind == HOST_NOT_A_FOLDER;
}

}  // namespace

// Looks where board_path and mwork_path lead, not at typed_dir, so those must already point to the
// same folder.
std::string board_folder_failure(const char* typed_dir, bool needs_mwork) {
  std::string failure = folder_failure(typed_dir, board_path(""));
  if (!failure.empty()) return failure;
  bool no_sysdat1 = missing(board_path("\\SYSDAT1.DAT"));
  bool no_mwork = no_folder(mwork_path());
  // With both gone the message names both, even when needs_mwork is false; a missing MWORK alone
  // then passes.
  if (no_sysdat1 && no_mwork)
    return unreadable(typed_dir, "no SYSDAT1.DAT and no MWORK folder; an Orvale board's main folder holds both");
  if (no_sysdat1) return unreadable(typed_dir, "no SYSDAT1.DAT");
  if (no_mwork && needs_mwork) return unreadable(typed_dir, "no MWORK folder");
  return "";
}

// Checks for the WORK folder only; whether SFUSERS.DAT is in it is not looked at here.
std::string spitfire_folder_failure(const char* typed_dir) {
  std::string dir = std::string(typed_dir) + "\\";
  std::string failure = folder_failure(typed_dir, dir);
  if (!failure.empty()) return failure;
  if (no_folder(dir + "WORK"))
    return unreadable(typed_dir, "no WORK folder; a Spitfire board's main folder holds WORK\\SFUSERS.DAT");
  return "";
}
