// The samples under examples/ are the generator's output, kept in the tree for
// the demo and for newcomers; regenerating them must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/board_builder.h"

namespace {

const std::string EXAMPLES = std::string(SOURCE_TREE) + "/examples";

// The file names are compared first, and a mismatch there leaves the helper, so the loop doesn't
// read a kept file that may not exist. Past that, a differing file doesn't end the loop, so one
// run names them all. The bytes are compared inside EXPECT_TRUE so that a failure prints the name
// and not two whole files.
void expect_same_tree(const std::string& made, const std::string& kept) {
  ASSERT_EQ(list_files(made), list_files(kept)) << "regenerate with: build/make_samples examples";
  for (const std::string& name : list_files(made))
    EXPECT_TRUE(read_file(made + "/" + name) == read_file(kept + "/" + name))
        << name << " differs from the generator's output; regenerate with: build/make_samples examples";
}

}  // namespace

TEST(Samples, KeptSamplesAreTheGeneratorsOutput) {
  ScratchDir out;
  ProgramResult r = run_program(MAKE_SAMPLES_BINARY, {out.path});
  ASSERT_EQ(r.status, 0) << r.output;
  // The two folders are compared one by one because examples/ itself also holds the generator's
  // source, which is not output.
  expect_same_tree(out / "spitfire", EXAMPLES + "/spitfire");
  expect_same_tree(out / "orvale", EXAMPLES + "/orvale");
}

TEST(Samples, ScaledBoardIsWholeAndItsIndexesSorted) {
  ScratchDir out;
  // The folder must stay first and the seed's value last: the reruns below change them through
  // args[0] and args.back().
  std::vector<std::string> args = {out.path,         "--board-users", "1500", "--spitfire-users",
                                   "2000",           "--conferences", "7",    "--file-areas",
                                   "11",             "--seed",        "42"};
  ASSERT_EQ(run_program(MAKE_SAMPLES_BINARY, args).status, 0);
  EXPECT_EQ(read_file(out / "spitfire/WORK/SFUSERS.DAT").size(), 2000u * 315);
  EXPECT_EQ(read_file(out / "orvale/MWORK/USERS.DAT").size(), 1500u * 256);
  // A user's part of the supplement takes 10 bytes per conference and 2 per file area, here 70 +
  // 22 = 92, so 1500 users make 138,000 bytes.
  EXPECT_EQ(read_file(out / "orvale/MWORK/USERS.SUP").size(), 1500u * (7 * 10 + 11 * 2));
  EXPECT_EQ(read_file(out / "orvale/MWORK/MCONF.DAT").size(), 7u * 256);
  EXPECT_EQ(read_file(out / "orvale/MWORK/FAREA.DAT").size(), 11u * 1280);
  Bytes users = read_file(out / "orvale/MWORK/USERS.DAT");
  for (const char* index : {"USERS.IDX", "ALIAS.IDX"}) {
    std::vector<IndexPair> pairs = read_index_pairs(read_file(out / "orvale/MWORK/" + index));
    ASSERT_EQ(pairs.size(), 1500u) << index;
    // The order is by key alone, so entries with equal keys may stand in either order.
    EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end(),
                               [](const IndexPair& a, const IndexPair& b) { return a.first < b.first; }));
    // Every entry's key is the CRC-32 of the text its record holds.
    size_t field = std::string(index) == "USERS.IDX" ? 0 : 200;
    for (const IndexPair& p : pairs) {
      // Record numbers count from 1: record 3 of ALIAS.IDX has its text at 2 * 256 + 200 = 712.
      // The text is read up to its zero byte.
      const char* text = reinterpret_cast<const char*>(&users[(p.second - 1u) * 256 + field]);
      ASSERT_EQ(p.first, reference_crc(text)) << index << " record " << p.second;
    }
  }
  // The same arguments give the same bytes; another seed other ones.
  ScratchDir again, other;
  args[0] = again.path;
  ASSERT_EQ(run_program(MAKE_SAMPLES_BINARY, args).status, 0);
  EXPECT_TRUE(read_file(again / "spitfire/WORK/SFUSERS.DAT") == read_file(out / "spitfire/WORK/SFUSERS.DAT"));
  EXPECT_TRUE(read_file(again / "orvale/MWORK/USERS.DAT") == read_file(out / "orvale/MWORK/USERS.DAT"));
  args[0] = other.path;
  args.back() = "43";
  ASSERT_EQ(run_program(MAKE_SAMPLES_BINARY, args).status, 0);
  EXPECT_FALSE(read_file(other / "spitfire/WORK/SFUSERS.DAT") == read_file(out / "spitfire/WORK/SFUSERS.DAT"));
}

// A wrong command line is one line on standard error, what was wrong and
// where the options are told, with status 2; nothing is written.
TEST(Samples, BadArgumentsAreRefusedAndWriteNothing) {
  ScratchDir out;
  struct Case {
    std::vector<std::string> args;
    std::string wrong;
  };
  const Case cases[] = {
      {{}, "no output folder given"},
      {{out.path, "--board-users", "32768"}, "--board-users wants a number from 0 to 32767"},
      {{out.path, "--spitfire-users", "-1"}, "--spitfire-users wants a number from 0 to 100000"},
      {{out.path, "--conferences", "3x"}, "--conferences wants a number from 0 to 6553"},
      // A supplement over 65535 bytes.
      {{out.path, "--conferences", "6000", "--file-areas", "3000"},
       "10 x conferences + 2 x file areas must stay at most 65535"},
      {{out.path, "--seed"}, "--seed wants a number from 0 to 2147483647"},
      {{out.path, "--frobnicate"}, "unknown option --frobnicate"},
      {{out.path, "--frobnicate", "--help"}, "unknown option --frobnicate"},
      {{out.path, "second-folder"}, "one output folder only, not also second-folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ProgramResult r = run_program(MAKE_SAMPLES_BINARY, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "make_samples: " + c.wrong + "; make_samples --help lists the options\n");
  }
  EXPECT_TRUE(list_files(out.path).empty());
}

// --help and --version answer whatever follows them, and write nothing.
TEST(Samples, HelpAndVersionAnswer) {
  ScratchDir out;
  const std::string version = std::string("make_samples ") + BRELMOXA_VERSION + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string output;  // "" for the help
  };
  const Case cases[] = {
      {{"--help"}, ""}, {{"-h"}, ""}, {{out.path, "--help"}, ""}, {{"--version"}, version},
      {{out.path, "--version", "--bogus"}, version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ProgramResult r = run_program(MAKE_SAMPLES_BINARY, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    if (c.output.empty()) EXPECT_EQ(r.output.rfind("Use: make_samples OUTDIR ", 0), 0u) << r.output;
    else EXPECT_EQ(r.output, c.output);
  }
  EXPECT_TRUE(list_files(out.path).empty());
}

// Writing over a pair it made, converted or left by a run that died, gives a
// new pair; what stands beside the pair (the generator's source in examples/)
// is left alone.
TEST(Samples, APairItMadeIsWrittenAgainAsNew) {
  ScratchDir fresh, used;
  ASSERT_EQ(run_program(MAKE_SAMPLES_BINARY, {fresh.path}).status, 0);
  ASSERT_EQ(run_program(MAKE_SAMPLES_BINARY, {used.path}).status, 0);
  // The conversion has to come before the journal is laid down, since a journal marks the board as
  // having an unfinished conversion.
  ASSERT_EQ(run_program(BRELMOXA_BINARY, {used / "spitfire", used / "orvale"}).status, 0);
  write_file(used / "orvale/MWORK/BRELMOXA.JNL", bytes_of("a dead run's journal"));
  write_file(used / "orvale/MWORK/USERS.IDX", Bytes{});
  write_file(used / "CMakeLists.txt", bytes_of("beside the pair"));

  ProgramResult r = run_program(MAKE_SAMPLES_BINARY, {used.path});

  ASSERT_EQ(r.status, 0) << r.errors;
  // Whole trees are compared, so the journal must be gone and the emptied USERS.IDX filled again,
  // with the file beside the pair as the one difference.
  std::map<std::string, Bytes> expected = read_tree(fresh.path);
  expected["CMakeLists.txt"] = bytes_of("beside the pair");
  EXPECT_EQ(read_tree(used.path), expected);
}
