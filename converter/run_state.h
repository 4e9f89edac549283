// What a conversion owns for the length of its run, beside the board's data
// set: the one program-wide state of the run (conversion.cpp defines it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "rules/source_record.h"

// What the converter owns for the length of a run.
struct ConversionRun {
  FILE* source;                       // WORK\SFUSERS.DAT
  SpitfireUserRecord source_record;   // the record being converted
  int64_t record_position;            // its position in the source file, from 0
  uint32_t converted;                 // records converted so far
  uint32_t others;                    // users other programs appended during the run, kept and keyed
  int64_t supplements_reach;          // USERS.SUP must be at least this long (what it held, and the run's records)
  bool again;                         // --again: a file already converted onto the board is converted once more
  bool new_only;                      // --new-only: only the live users no board user is are converted
  std::vector<int64_t> to_convert;    // the positions of the records the run converts, in the file's order
};

extern ConversionRun conversion;
