// The messages that end a run through the error hook, all in one place: a
// kind of failure with the file it names ("Disk write error: USERS.IDX"), or
// a text of its own ("Not enough memory!"). Tools that must tell the
// program's own messages from any other text (the fuzz targets, the tests)
// ask here.
#pragma once

#include <string>
#include <vector>

// Every such message, whole.
const std::vector<std::string>& program_messages();

bool is_program_message(const std::string& text);
