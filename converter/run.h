// One conversion run, from the banner to the exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "converter/source_record.h"

// What the converter owns for the length of a run.
struct ConversionRun {
  FILE* source;                       // WORK\SFUSERS.DAT
  SpitfireUserRecord source_record;   // the record being converted
  uint32_t converted;                 // records converted so far
  uint32_t others;                    // users other programs appended during the run, kept and keyed
  int64_t supplements_reach;          // USERS.SUP must be at least this long (what it held, and the run's records)
  bool again;                         // --again: a file already converted onto the board is converted once more
};

extern ConversionRun conversion;

// The whole program: returns the exit status of a run that ends normally
// (the board files stay open for the exit cleanup); fatal conditions go
// through the error hook, whose default ends the process.
int run_converter(int argc, char** argv);
