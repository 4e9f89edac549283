// The conversion program called in this process with a command line of
// words, as its main would call it: the program's name, then args.
#pragma once

#include <string>
#include <vector>

#include "converter/command_line.h"

inline int run_converter_with(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"BRELMOXA"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return run_converter(static_cast<int>(words.size()), argv.data());
}
