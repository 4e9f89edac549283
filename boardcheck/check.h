// "Is this board consistent, and can every user be found?"
#pragma once

// Checks the board in dir and prints the report; returns the exit status:
// 0 consistent, 1 not, 2 when the board cannot be read.
int check_board(const char* dir);
