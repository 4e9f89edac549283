/*
 * Converts a fixture once into a tree held in memory, which can be altered there, written out to a
 * directory and rebuilt by the real program. File states taken before and after the rebuild then
 * show what it touched.
 */
#include "tests/support/reindex_fixture.h"

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

ConversionFixture nine_users() { return numbered_fixture(3, 6, 2, 1); }

BoardTree converted_board(const ConversionFixture& fixture) { return clean_run(fixture).board; }

void with_entries(BoardTree& tree, const char* name, const std::function<void(std::vector<IndexPair>&)>& change) {
  std::vector<IndexPair> entries = read_index_pairs(tree[name]);
  change(entries);
  tree[name] = index_bytes(entries);
}

// Files already in dir that the tree does not name stay there, so a fresh directory is needed for
// an exact copy.
void lay_out_tree(const BoardTree& tree, const std::string& dir) {
  for (const auto& [name, bytes] : tree) {
    std::string path = dir + "/" + name;
    make_dir(fs::path(path).parent_path().string());
    write_file(path, bytes);
  }
}

ProgramResult run_reindex_program(const std::string& dir) {
  return run_program(BRELMOXA_BINARY, {"--reindex", dir});
}

const std::vector<std::string> FILES_NOT_REINDEXED = {"SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT",
                                                      "MWORK/USERS.DAT", "MWORK/USERS.SUP"};

std::map<std::string, FileState> states_of(const std::string& dir, const std::vector<std::string>& names) {
  std::map<std::string, FileState> all = snapshot_files(dir);
  std::map<std::string, FileState> chosen;
  for (const std::string& name : names) {
    auto found = all.find(name);
    // Without this throw, a file missing both before and after would compare as unchanged.
    if (found == all.end()) throw std::runtime_error(name + " is not on the board");
    chosen[name] = found->second;
  }
  return chosen;
}
