#include "converter/run_files.h"

namespace {

const char* const TAILS[JOURNAL_FILE_COUNT] = {
    "\\MWORK\\MCONF.DAT", "\\MWORK\\FAREA.DAT", "\\MWORK\\USERS.DAT",
    "\\MWORK\\USERS.SUP", "\\MWORK\\USERS.IDX", "\\MWORK\\ALIAS.IDX",
};

}  // namespace

// The name is the tail's last part, past "\MWORK\".
const char* journal_file_name(int index) { return TAILS[index] + 7; }

const char* journal_file_tail(int index) { return TAILS[index]; }
