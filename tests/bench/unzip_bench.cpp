// Extracts one archive with the plugin's own extraction, for benchmarks:
//   oxtel_unzip_bench ARCHIVE DESTINATION
#include <cstdio>

#include "plugin/archive/unzip.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: oxtel_unzip_bench ARCHIVE DESTINATION\n", stderr);
    return 2;
  }
  const auto status = oxtel::plugin::archive::unzip(argv[1], argv[2]);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().message.c_str());
    return 1;
  }
  return 0;
}
