// DOS sharing modes as the host layer's open takes them (host_open), on their
// own so that the library can name them without taking the whole host layer.
#pragma once

constexpr int SHARE_DENY_WRITE = 32;
constexpr int SHARE_DENY_NONE = 64;

// Added to a sharing mode: the open does not follow a symbolic link (on
// Windows, a reparse point) in the path's last component, and refuses a file
// that has another name besides (a hard link). Folders on the way may still
// be links. A board's work folder is writable by the board's own account,
// while the program may run as root: a planted link must not lead its writes
// to a file outside the board.
constexpr int SHARE_NO_LINKS = 0x100;
