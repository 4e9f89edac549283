#include "converter/command_line.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "boardlib/dataset.h"
#include "boardlib/fatal.h"
#include "boardlib/output.h"
#include "boardlib/standard_error.h"
#include "converter/conversion.h"
#include "converter/reindex.h"
#include "converter/run_state.h"
#include "platform/platform.h"
#include "recovery/journal.h"
#include "recovery/undo.h"

namespace {

// The usage text names the program as the DOS program did; the help names it
// as the operator typed it, so that its lines can be copied as they stand.
const char* command_name = "brelmoxa";

void print_usage(const char* name) {
  printf("Use As:\n\n");
  printf("    %s spitfiredir orvaledir\n\n", name);
  printf("Where:\n\n");
  printf("spitfiredir   is the Spitfire BBS's main directory\n");
  printf("orvaledir     is the Orvale BBS's main directory\n\n");
}

bool is_option(const char* argument) { return argument[0] == '-'; }

// What the command line asks for. Options come before the directories;
// words past a conversion's two are ignored, as the DOS program ignored them.
struct CommandLine {
  const char* mode = nullptr;          // "--undo", "--reindex", or null to convert
  const char* report_path = nullptr;   // --report FILE
  bool again = false;                  // --again: convert a file converted once already
  std::vector<const char*> arguments;  // the directories, and any word after them
  bool new_only = false;               // --new-only: convert the users not on the board already
  bool help = false;
  bool version = false;
  std::string wrong;                   // a usage error: what was wrong, for standard error
};

// Where an option stands: answered whatever else the line holds; a
// conversion's, before its two directories; a use of its own, on one board;
// or a word of another program's, answered with the way to what it asks.
enum OptionKind { OPTION_ANSWER, OPTION_CONVERSION, OPTION_USE, OPTION_ELSEWHERE };

struct OptionRow {
  const char* name;
  const char* alias = nullptr;  // its short form
  OptionKind kind;
  const char* value = nullptr;  // the word it takes after it ("FILE")
  const char* words = nullptr;  // the rest of its command line, for the help
  const char* help = nullptr;   // what it does, its lines for the help; null: not listed
  const char* answer = nullptr;  // OPTION_ELSEWHERE: where to find what it asks for
  const char* excludes = nullptr;  // a conversion option it does not go with
  void (*take)(CommandLine* line, const char* name, const char* value) = nullptr;
};

void take_help(CommandLine* line, const char*, const char*) { line->help = true; }
void take_version(CommandLine* line, const char*, const char*) { line->version = true; }
void take_report(CommandLine* line, const char*, const char* value) { line->report_path = value; }
void take_again(CommandLine* line, const char*, const char*) { line->again = true; }
void take_new_only(CommandLine* line, const char*, const char*) { line->new_only = true; }
void take_use(CommandLine* line, const char* name, const char*) { line->mode = name; }

// One row per option, in the order the help lists them.
const OptionRow OPTIONS[] = {
    {.name = "--report", .kind = OPTION_CONVERSION, .value = "FILE", .words = "spitfiredir orvaledir",
     .help = "converts, and writes FILE (a new file): one line per converted user,\n"
             "Spitfire record, user number, name and alias, as CSV in UTF-8",
     .take = take_report},
    {.name = "--again", .kind = OPTION_CONVERSION, .words = "spitfiredir orvaledir",
     .help = "converts a file already converted onto the board once more", .excludes = "--new-only",
     .take = take_again},
    {.name = "--new-only", .kind = OPTION_CONVERSION, .words = "spitfiredir orvaledir",
     .help = "converts only the users not on the board already: the callers who\n"
             "registered since the file was converted",
     .excludes = "--again", .take = take_new_only},
    {.name = "--undo", .kind = OPTION_USE, .words = "orvaledir",
     .help = "puts back a board that a conversion left unfinished", .take = take_use},
    {.name = "--reindex", .kind = OPTION_USE, .words = "orvaledir",
     .help = "rebuilds USERS.IDX and ALIAS.IDX from USERS.DAT", .take = take_use},
    {.name = "--version", .kind = OPTION_ANSWER, .help = "prints the program's name and version",
     .take = take_version},
    {.name = "--help", .alias = "-h", .kind = OPTION_ANSWER, .help = "prints this text", .take = take_help},
    {.name = "--dry-run", .alias = "-n", .kind = OPTION_ELSEWHERE,
     .answer = "the dry run is boardcheck --preview spitfiredir orvaledir, which changes nothing"},
};

const OptionRow* find_option(const std::string& word) {
  for (const OptionRow& row : OPTIONS)
    if (word == row.name || (row.alias != nullptr && word == row.alias)) return &row;
  return nullptr;
}

// Each line of text, indented under its command.
void print_indented(const char* text) {
  for (const char* line = text; *line != 0;) {
    const char* end = strchr(line, '\n');
    size_t length = end == nullptr ? strlen(line) : static_cast<size_t>(end - line);
    printf("        %.*s\n", static_cast<int>(length), line);
    line += end == nullptr ? length : length + 1;
  }
}

void print_options(const char* name) {
  printf("Options:\n\n");
  for (const OptionRow& row : OPTIONS) {
    if (row.help == nullptr) continue;
    std::string command = std::string(name) + " " + row.name;
    if (row.alias != nullptr) command += std::string(", ") + row.alias;
    if (row.value != nullptr) command += std::string(" ") + row.value;
    if (row.words != nullptr) command += std::string(" ") + row.words;
    printf("    %s\n", command.c_str());
    print_indented(row.help);
  }
  printf("\n");
}

// An option that is not one, said as the operator may have meant it.
std::string unknown_option(const std::string& word) {
  std::string said = "unknown option " + word;
  size_t equals = word.find('=');
  const OptionRow* row = equals == std::string::npos ? nullptr : find_option(word.substr(0, equals));
  if (row == nullptr) return said;
  if (row->value == nullptr) return said + " (" + row->name + " takes no value)";
  return said + " (" + row->name + " takes its " + row->value + " as the next word)";
}

// Why an option (word, as typed) cannot stand where it does, or "" where it can.
std::string misplaced(const char* word, const OptionRow& row, const CommandLine& line,
                      const std::vector<const OptionRow*>& taken) {
  if (row.kind == OPTION_ELSEWHERE) return std::string(word) + ": " + row.answer;
  for (const OptionRow* earlier : taken) {
    if (earlier == &row) return std::string(row.name) + " is given twice";
    bool excluded = row.excludes != nullptr && strcmp(row.excludes, earlier->name) == 0;
    if (earlier->kind == OPTION_USE || row.kind == OPTION_USE || excluded)
      return std::string(row.name) + " does not go with " + earlier->name;
  }
  if (!line.arguments.empty())
    return std::string(row.name) + " comes before " + (row.kind == OPTION_USE ? "the directory" : "the directories");
  return "";
}

std::string directories_given(size_t count) {
  if (count == 0) return "none given";
  return std::to_string(count) + " given";
}

// The first option decides: --help and --version answer whatever follows
// them; an option the program does not know, or one out of its place, is a
// usage error wherever it stands, so that a mistyped option never converts.
CommandLine read_command_line(int argc, char** argv) {
  CommandLine line;
  std::vector<const OptionRow*> taken;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!is_option(argument)) {
      line.arguments.push_back(argument);
      continue;
    }
    const OptionRow* row = find_option(argument);
    if (row == nullptr) {
      line.wrong = unknown_option(argument);
      return line;
    }
    if (row->kind == OPTION_ANSWER) {
      row->take(&line, row->name, nullptr);
      return line;
    }
    line.wrong = misplaced(argument, *row, line, taken);
    if (line.wrong.empty() && row->value != nullptr && i + 1 >= argc)
      line.wrong = std::string(row->name) + " takes " + row->value + " after it";
    if (!line.wrong.empty()) return line;
    row->take(&line, row->name, row->value != nullptr ? argv[++i] : nullptr);
    taken.push_back(row);
  }
  // The undo and the rebuild take one folder each: a second would be
  // ignored, and the operator may have meant it.
  if (line.mode != nullptr && line.arguments.size() != 1)
    line.wrong = std::string(line.mode) + " takes one directory, orvaledir; " + directories_given(line.arguments.size());
  else if (line.mode == nullptr && line.arguments.size() < 2)
    line.wrong = "a conversion takes two directories, spitfiredir and orvaledir; " +
                 directories_given(line.arguments.size());
  return line;
}

// Said after the usage on standard output: which word was wrong, and where
// the options are told.
int usage_error(const std::string& wrong) {
  print_banner();
  print_usage("BRELMOXA");
  print_error_line("%s; brelmoxa --help lists the options", wrong.c_str());
  return 1;
}

}  // namespace

int run_converter(int argc, char** argv) {
  conversion = ConversionRun{};
  set_program_name("brelmoxa");
  set_index_mend("");
  // A conversion's output is kept in logs: never far behind the run, and
  // without a write per line.
  buffer_output();
  // The passes before the run free what they took; the run's peak is its own.
  host_give_back_freed_blocks();
  ignore_output_signals();
  if (argc >= 1 && argv[0] != nullptr && argv[0][0] != 0) command_name = argv[0];
  CommandLine line = read_command_line(argc, argv);
  if (line.version) {
    printf("brelmoxa %s\n", BRELMOXA_VERSION);
    return 0;
  }
  if (line.help) {
    print_banner();
    print_usage(command_name);
    print_options(command_name);
    return 0;
  }
  if (!line.wrong.empty()) return usage_error(line.wrong);
  if (line.mode != nullptr && strcmp(line.mode, "--undo") == 0) return run_undo(line.arguments[0]);
  try {
    try {
      if (line.mode != nullptr) return run_reindex(line.arguments[0]);
      conversion.again = line.again;
      conversion.new_only = line.new_only;
      return run_conversion(line.arguments, line.report_path);
    } catch (const std::bad_alloc&) {
      // Memory that runs out is a fatal condition like a full disk: before
      // the journal a refusal, after it a put-back.
      report_fatal(NOT_ENOUGH_MEMORY);
    }
  } catch (const JournalUnwind&) {
    journal_unwound();
  }
}
