#include "converter/reindex.h"

#include <cstdio>

int run_reindex(const char* typed_directory) {
  (void)typed_directory;
  printf("not built yet\n");
  return 1;
}
