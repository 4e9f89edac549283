// Writes a sample Spitfire directory and a sample Orvale board:
//
//   make_samples OUTDIR [--board-users N] [--spitfire-users M] [--conferences C]
//                       [--file-areas F] [--seed S] [--no-aliases]
//
// OUTDIR/spitfire/WORK/SFUSERS.DAT and OUTDIR/orvale/{SYSDAT1.DAT,MWORK/...}.
// Without options it writes the small samples kept under examples/; the
// options scale the same recipe up for timing runs. The same arguments always
// give the same bytes.
//
// The records are laid out by the builders of samples/, which the tests build
// their fixtures with too, so the samples and the tests agree on every format.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "samples/records.h"

namespace {

struct Options {
  std::string out_dir;
  long board_users = 5;
  long spitfire_users = 20;
  long conferences = 3;
  long file_areas = 4;
  long seed = 1;
  bool aliases = true;
};

const char USAGE[] =
    "Use: make_samples OUTDIR [--board-users N] [--spitfire-users M] [--conferences C]\n"
    "                         [--file-areas F] [--seed S] [--no-aliases]\n"
    "     make_samples --help | -h | --version\n"
    "Writes OUTDIR/spitfire (a Spitfire user file) and OUTDIR/orvale (an Orvale board).\n"
    "Defaults: 5 board users, 20 Spitfire records, 3 conferences, 4 file areas, seed 1.\n";

// A record number is 16-bit and signed, so a board holds at most 32767 users;
// past about 100000 Spitfire records a sample only costs memory, since a
// conversion refuses to take a board past 32767 users anyway.
constexpr long MAX_BOARD_USERS = 32767;
constexpr long MAX_SPITFIRE_USERS = 100000;
constexpr long MAX_SUPPLEMENT_SIZE = 65535;
constexpr long MAX_SEED = 2147483647L;

// splitmix64: small, fast and the same on every host.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

// ---------------------------------------------------------------- Spitfire users

struct SampleName {
  const char* name;
  uint8_t skip;
};

// The hand-picked head of every Spitfire file: the cases a newcomer should see
// converted (shouting and whispering names, two spaces, hyphens and
// apostrophes, a byte of the DOS character set above 127) and records the
// conversion passes over (a non-zero byte 268).
const SampleName SAMPLE_SPITFIRE_NAMES[] = {
    {"JOHN SMITH", 0},         {"mary  o'neil-jones", 0},  {"Peter van der BERG", 0},
    {"ANNA-LENA SCHMIDT", 0},  {"kate o'brien", 0},        {"CHRIS EVANS", 1},
    {"DR. ROBERT FROST", 0},   {"sue ellen mcdonald", 0},  {"\x8f" "SA LINDQVIST", 0},
    {"tom jones", 0},          {"KEVIN O'LEARY", 0},       {"Lisa Wong", 1},
    {"ZED", 0},                {"MARIA GARCIA LOPEZ", 0},  {"billy bob thornton", 0},
    {"ALICE COOPER", 0},       {"deleted user", 0xFF},     {"WALTER WHITE", 0},
    {"jean-luc picard", 0},    {"GRACE HOPPER", 0},
};
constexpr size_t SAMPLE_SPITFIRE_COUNT = sizeof SAMPLE_SPITFIRE_NAMES / sizeof SAMPLE_SPITFIRE_NAMES[0];

// The record whose length byte at offset 92 is damaged: it claims far more
// characters than the field can hold.
constexpr size_t DAMAGED_RECORD = 14;  // "billy bob thornton"
constexpr size_t DAMAGED_FIELD = 92;
constexpr uint8_t DAMAGED_LENGTH = 200;

const char* const FIRST_NAMES[] = {
    "ADAM", "BEATRICE", "CARLOS", "DAPHNE", "EMIL", "FIONA", "GUSTAV", "HELGA",
    "IVAN", "JUDITH", "KARL", "LEILA", "MARTIN", "NORA", "OSKAR", "PAULA",
    "QUENTIN", "ROSA", "STEFAN", "TANJA", "ULRICH", "VERA", "WILHELM", "XENIA",
    "YUSUF", "ZOE", "ARNE", "BIRGIT", "CONRAD", "DORIS", "EDGAR", "FRIEDA",
};
const char* const LAST_NAMES[] = {
    "ABEL", "BRANDT", "CHEN", "DUBOIS", "ENGEL", "FISCHER", "GARCIA", "HOFFMANN",
    "IBSEN", "JANSEN", "KOWALSKI", "LINDGREN", "MUELLER", "NOVAK", "O'HARA", "PETROV",
    "QUINN", "ROSSI", "SCHULZ", "TANAKA", "UNGER", "VOGEL", "WAGNER", "XAVIER",
    "YILMAZ", "ZIMMER", "ANDERSEN", "BAUER", "CORTEZ", "DIAZ", "EKLUND", "FOX-TALBOT",
};
constexpr size_t FIRST_COUNT = sizeof FIRST_NAMES / sizeof FIRST_NAMES[0];
constexpr size_t LAST_COUNT = sizeof LAST_NAMES / sizeof LAST_NAMES[0];

const char* const CITIES[] = {"SPRINGFIELD", "shelbyville", "Ogdenville", "HAVERBROOK",
                              "capital city", "Brockway"};
const char* const STREETS[] = {"ELM STREET", "evergreen terrace", "Main Street", "OAK AVENUE",
                               "harbour road"};

// Name number i of a generated population, in one of three spellings. Past
// the first FIRST_COUNT * LAST_COUNT names a number keeps them apart.
std::string generated_name(size_t i, Random& random) {
  std::string name = std::string(FIRST_NAMES[i % FIRST_COUNT]) + " " +
                     LAST_NAMES[(i / FIRST_COUNT) % LAST_COUNT];
  size_t round = i / (FIRST_COUNT * LAST_COUNT);
  if (round != 0) {
    name += ' ';
    name += std::to_string(round);
  }
  switch (random.below(3)) {
    case 0: break;  // as shouted
    case 1:
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      break;
    default:
      for (size_t k = 1; k < name.size(); ++k)
        if (name[k - 1] != ' ' && name[k] >= 'A' && name[k] <= 'Z')
          name[k] = static_cast<char>(name[k] - 'A' + 'a');
      break;
  }
  return name;
}

// A DOS-style date with dashes, as the Spitfire board stores it.
std::string dashed_date(Random& random) {
  // Each draw in a statement of its own: the order in which a compiler
  // evaluates arguments is its own choice, and the samples must not depend on it.
  unsigned month = 1 + random.below(12);
  unsigned day = 1 + random.below(28);
  unsigned year = 90 + random.below(10);
  char text[16];
  snprintf(text, sizeof text, "%02u-%02u-%02u", month, day, year);
  return text;
}

SpitfireUser spitfire_user(size_t i, Random& random) {
  SpitfireUser u;
  if (i < SAMPLE_SPITFIRE_COUNT) {
    u.name = SAMPLE_SPITFIRE_NAMES[i].name;
    u.skip = SAMPLE_SPITFIRE_NAMES[i].skip;
  } else {
    u.name = generated_name(i - SAMPLE_SPITFIRE_COUNT, random);
    u.skip = random.below(10) == 0 ? 1 : 0;  // about one in ten passed over
  }
  unsigned house = 1 + random.below(999);
  u.text31 = std::to_string(house) + " " + STREETS[random.below(5)];
  u.text62 = CITIES[random.below(6)];
  char phone[16];
  unsigned exchange = random.below(1000);
  unsigned line = random.below(10000);
  snprintf(phone, sizeof phone, "555-%03u-%04u", exchange, line);
  u.text77 = phone;
  u.text92 = "PW" + std::to_string(random.below(1000000));
  u.text105 = dashed_date(random);
  u.text143 = dashed_date(random);
  u.text281 = dashed_date(random);
  u.word114 = static_cast<uint16_t>(random.below(256));
  u.word132 = static_cast<uint16_t>(random.below(100));
  u.word134 = static_cast<uint16_t>(random.below(100));
  u.long116 = static_cast<uint32_t>(random.below(100000));
  u.long120 = static_cast<uint32_t>(random.below(100000));
  u.long124 = static_cast<uint32_t>(random.next());
  u.long128 = static_cast<uint32_t>(random.next());
  // One sample user has logged on more often than 16 bits of a counter hold.
  u.word310 = i == 1 ? 65535 : static_cast<uint16_t>(random.below(5000));
  return u;
}

// The builder stores each text with its own length, so a text longer than its
// field would run into the next one.
void check_fits(const std::string& text, size_t capacity) {
  if (text.size() > capacity) throw std::runtime_error("sample text too long: " + text);
}

void check_capacities(const SpitfireUser& u) {
  check_fits(u.name, 30);
  check_fits(u.text31, 30);
  check_fits(u.text62, 14);
  check_fits(u.text77, 14);
  check_fits(u.text92, 12);
  check_fits(u.text105, 8);
  check_fits(u.text143, 8);
  check_fits(u.text281, 8);
}

void write_spitfire_sample(const std::string& dir, size_t count, Random& random) {
  std::vector<Bytes> records;
  records.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    SpitfireUser user = spitfire_user(i, random);
    check_capacities(user);
    records.push_back(spitfire_record(user));
    if (i == DAMAGED_RECORD) records.back()[DAMAGED_FIELD] = DAMAGED_LENGTH;
  }
  write_spitfire_file(dir, records);
}

// ---------------------------------------------------------------- Orvale board

struct SampleBoardUser {
  const char* name;
  const char* alias;
};

const SampleBoardUser SAMPLE_BOARD_USERS[] = {
    {"Grace Kelly", "Lady G"},   {"Brian Eno", "Ambient"},      {"Ada Lovelace", "Countess"},
    {"Linus Pauling", "Chemist"}, {"Nina Simone", "High Priestess"},
};
constexpr size_t SAMPLE_BOARD_COUNT = sizeof SAMPLE_BOARD_USERS / sizeof SAMPLE_BOARD_USERS[0];

// A supplement record as the board keeps it: every byte zero but the
// conference counters, which a board in use has counted up.
Bytes sample_supplement(long conferences, long file_areas, Random& random) {
  Bytes record(static_cast<size_t>(conferences * 10 + file_areas * 2), 0);
  for (long c = 0; c < conferences; ++c) {
    uint16_t counter = static_cast<uint16_t>(random.below(500));
    record[static_cast<size_t>(c * 10 + 8)] = static_cast<uint8_t>(counter);
    record[static_cast<size_t>(c * 10 + 9)] = static_cast<uint8_t>(counter >> 8);
  }
  return record;
}

std::string proper_cased(std::string name) {
  proper_case(name.data());
  return name;
}

void write_orvale_sample(const std::string& dir, const Options& options, Random& random) {
  BoardSetup setup;
  setup.aliases_enabled = options.aliases;
  setup.conferences = static_cast<int>(options.conferences);
  setup.file_areas = static_cast<int>(options.file_areas);
  for (size_t j = 0; j < static_cast<size_t>(options.board_users); ++j) {
    BoardUser u;
    if (j < SAMPLE_BOARD_COUNT) {
      u.name = SAMPLE_BOARD_USERS[j].name;
      u.alias = SAMPLE_BOARD_USERS[j].alias;
    } else {
      // Counted from the far end of the name table, away from the Spitfire
      // names, and written as the board writes them.
      size_t k = j - SAMPLE_BOARD_COUNT;
      u.name = proper_cased(generated_name(FIRST_COUNT * LAST_COUNT - 1 - k % (FIRST_COUNT * LAST_COUNT), random));
      if (k >= FIRST_COUNT * LAST_COUNT) u.name += " B" + std::to_string(k / (FIRST_COUNT * LAST_COUNT));
      u.alias = "Handle " + std::to_string(j + 1);
    }
    u.counter = static_cast<uint32_t>(random.below(20000));
    u.supplement = sample_supplement(options.conferences, options.file_areas, random);
    setup.users.push_back(u);
  }
  build_board(dir, setup);
}

// ---------------------------------------------------------------- the output folder

namespace fs = std::filesystem;

// Every file a sample pair holds, below OUTDIR, and the folders that hold
// them: what this program writes, and the journal a conversion leaves in a
// board when it dies.
const std::set<std::string> PAIR_FILES = {
    "spitfire/WORK/SFUSERS.DAT", "orvale/SYSDAT1.DAT",     "orvale/MWORK/USERS.DAT",
    "orvale/MWORK/USERS.SUP",    "orvale/MWORK/USERS.IDX", "orvale/MWORK/ALIAS.IDX",
    "orvale/MWORK/MCONF.DAT",    "orvale/MWORK/FAREA.DAT", "orvale/MWORK/BRELMOXA.JNL",
};
const std::set<std::string> PAIR_FOLDERS = {"spitfire", "spitfire/WORK", "orvale", "orvale/MWORK"};
const char JOURNAL[] = "orvale/MWORK/BRELMOXA.JNL";

// The first entry below folder (named as below OUTDIR) that no sample pair
// holds, or "" when there is none. A link is never one of a pair's: writing
// through it would write where it points.
std::string first_stranger(const std::string& out_dir, const std::string& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(out_dir + "/" + folder)) {
    std::string name = folder + "/" + entry.path().filename().string();
    fs::file_status status = entry.symlink_status();
    if (fs::is_directory(status) && PAIR_FOLDERS.count(name) != 0) {
      std::string below = first_stranger(out_dir, name);
      if (!below.empty()) return below;
    } else if (!fs::is_regular_file(status) || PAIR_FILES.count(name) == 0) {
      return name;
    }
  }
  return "";
}

// OUTDIR may be new, empty, or hold a pair this program made (converted or
// not), which it writes again as new; its other entries, when it holds a pair,
// are left alone (examples/ holds the generator's source beside its pair).
// Anything else is someone's and is refused before anything is written.
void check_output_folder(const std::string& out_dir) {
  fs::file_status status = fs::status(out_dir);
  if (!fs::exists(status)) return;
  if (!fs::is_directory(status)) throw std::runtime_error(out_dir + " is not a folder");
  bool holds_a_pair = false;
  bool holds_other = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(out_dir)) {
    std::string name = entry.path().filename().string();
    if (name != "spitfire" && name != "orvale") {
      holds_other = true;
      continue;
    }
    if (!fs::is_directory(entry.symlink_status()))
      throw std::runtime_error(out_dir + "/" + name + " is not a folder of a sample pair; nothing was written");
    std::string stranger = first_stranger(out_dir, name);
    if (!stranger.empty())
      throw std::runtime_error(out_dir + " is not a sample pair: " + out_dir + "/" + stranger +
                               " is none of its files; nothing was written");
    holds_a_pair = true;
  }
  if (holds_other && !holds_a_pair)
    throw std::runtime_error(out_dir + " holds files and no sample pair; give a new or empty folder; nothing was written");
}

// ---------------------------------------------------------------- command line

bool parse_number(const char* text, long low, long high, long* value) {
  if (text == nullptr || *text == 0) return false;
  errno = 0;
  char* end = nullptr;
  long parsed = strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// What the command line asks for: the pair, the help or the version; or,
// for a wrong line, what was wrong.
enum Answer { WRITE_PAIR, SHOW_HELP, SHOW_VERSION };

// Reads argv into options; "" or what was wrong. The first word that decides
// wins: --help and --version answer whatever follows them.
std::string parse_options(int argc, char** argv, Options* options, Answer* answer) {
  *answer = WRITE_PAIR;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long* target = nullptr;
    long low = 0;
    long high = 0;
    if (arg == "--board-users") target = &options->board_users, high = MAX_BOARD_USERS;
    else if (arg == "--spitfire-users") target = &options->spitfire_users, high = MAX_SPITFIRE_USERS;
    else if (arg == "--conferences") target = &options->conferences, high = MAX_SUPPLEMENT_SIZE / 10;
    else if (arg == "--file-areas") target = &options->file_areas, high = MAX_SUPPLEMENT_SIZE / 2;
    else if (arg == "--seed") target = &options->seed, high = MAX_SEED;
    if (target != nullptr) {
      if (!parse_number(value, low, high, target))
        return arg + " wants a number from " + std::to_string(low) + " to " + std::to_string(high);
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      *answer = SHOW_HELP;
      return "";
    } else if (arg == "--version") {
      *answer = SHOW_VERSION;
      return "";
    } else if (arg == "--no-aliases") {
      options->aliases = false;
    } else if (!arg.empty() && arg[0] == '-') {
      return "unknown option " + arg;
    } else if (options->out_dir.empty()) {
      options->out_dir = arg;
    } else {
      return "one output folder only, not also " + arg;
    }
  }
  if (options->out_dir.empty()) return "no output folder given";
  if (options->conferences * 10 + options->file_areas * 2 > MAX_SUPPLEMENT_SIZE)
    return "10 x conferences + 2 x file areas must stay at most " + std::to_string(MAX_SUPPLEMENT_SIZE);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  Answer answer = WRITE_PAIR;
  std::string wrong = parse_options(argc, argv, &options, &answer);
  if (!wrong.empty()) {
    // Its own status: the samples are a tool's, not the conversion's.
    fprintf(stderr, "make_samples: %s; make_samples --help lists the options\n", wrong.c_str());
    return 2;
  }
  if (answer == SHOW_HELP) {
    fputs(USAGE, stdout);
    return 0;
  }
  if (answer == SHOW_VERSION) {
    printf("make_samples %s\n", BRELMOXA_VERSION);
    return 0;
  }
  try {
    // Each file has its own stream of numbers, so that growing one side of a
    // sample leaves the other side's bytes as they were.
    check_output_folder(options.out_dir);
    // A dead run's journal belongs to the pair as it was, not to the new one.
    fs::remove(options.out_dir + "/" + JOURNAL);
    Random spitfire_random{static_cast<uint64_t>(options.seed) * 2 + 1};
    Random board_random{static_cast<uint64_t>(options.seed) * 2 + 2};
    write_spitfire_sample(options.out_dir + "/spitfire", static_cast<size_t>(options.spitfire_users),
                          spitfire_random);
    write_orvale_sample(options.out_dir + "/orvale", options, board_random);
  } catch (const std::exception& e) {
    fprintf(stderr, "make_samples: %s\n", e.what());
    return 1;
  }
  return 0;
}
