// What every fuzz target needs around the code it drives: a scratch folder of
// its own for the files it lays out, and retry loops that do not sleep.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

// A fresh folder under TMPDIR (scripts/fuzz keeps it inside the run folder),
// made once per process; the target ends at once when none can be made.
inline const std::string& fuzz_scratch_dir() {
  static std::string dir;
  if (dir.empty()) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/brelmoxa-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) {
      fprintf(stderr, "fuzz target: no scratch folder under %s\n", pattern.c_str());
      abort();
    }
    dir = name.data();
  }
  return dir;
}

// A lock or open that is refused is tried again at once: a fuzz input must not
// wait out sixty one-second pauses.
inline void fuzz_without_pauses() {
  host_pause = [](unsigned) {};
}
