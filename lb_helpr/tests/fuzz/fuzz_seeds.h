// fuzz_seeds.h - seeds of the library's fuzz targets made at start-up:
// LLVMFuzzerInitialize writes them into the corpus folder named on the
// command line (a build folder), so no binary seed is kept in the tree.
#ifndef LUMBRIN_TESTS_FUZZ_FUZZ_SEEDS_H
#define LUMBRIN_TESTS_FUZZ_FUZZ_SEEDS_H

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

inline void writeFuzzSeeds(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& seeds) {
  // The last argument that is not a flag is the corpus folder.
  for (int i = argc - 1; i > 0; --i) {
    const char* arg = argv[i];
    if (arg[0] == '-') continue;
    mkdir(arg, 0755);
    for (const auto& seed : seeds) {
      std::ofstream out(std::string(arg) + "/" + seed.first, std::ios::binary | std::ios::trunc);
      out.write(seed.second.data(), static_cast<std::streamsize>(seed.second.size()));
    }
    return;
  }
}

#endif
