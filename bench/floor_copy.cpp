// The floor a conversion is measured against: the same final board files
// written by a plain sequential copy, in large blocks, with no locks and no
// record-by-record positioning.
//
//   floor_copy FROMDIR TODIR NAME...
//
// copies FROMDIR/NAME over TODIR/NAME for each NAME, one after the other.
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool copy_one(const std::string& from, const std::string& to) {
  FILE* in = fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  FILE* out = fopen(to.c_str(), "wb");
  if (out == nullptr) {
    fclose(in);
    return false;
  }
  std::vector<char> block(1 << 16);
  bool ok = true;
  for (;;) {
    size_t got = fread(block.data(), 1, block.size(), in);
    if (got == 0) break;
    if (fwrite(block.data(), 1, got, out) != got) {
      ok = false;
      break;
    }
  }
  if (ferror(in)) ok = false;
  fclose(in);
  if (fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "Use as: floor_copy FROMDIR TODIR NAME...\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    std::string name = argv[i];
    if (!copy_one(std::string(argv[1]) + "/" + name, std::string(argv[2]) + "/" + name)) {
      fprintf(stderr, "floor_copy: cannot copy %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
