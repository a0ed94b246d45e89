// standalone_driver - replays a fuzz target's seed corpus without libFuzzer.
//
// usage: <target> [--iterations=N] [--seed=S] <corpus dir or file>...
//
// Every seed is run as it is, then N deterministic mutations (bit flips,
// truncations, byte insertions and splices of two seeds) are run. A crash,
// a sanitizer report or a hang is the failure; the exit status is 0 otherwise.
// This keeps a smoke run of every fuzz target in the ordinary test suite.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void ReadSeed(const std::string& path, std::vector<std::string>* seeds) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  seeds->emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void CollectSeeds(const std::string& path, std::vector<std::string>* seeds) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "fuzz driver: no corpus at %s\n", path.c_str());
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    ReadSeed(path, seeds);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    CollectSeeds(path + "/" + entry->d_name, seeds);
  }
  closedir(dir);
}

void Run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string Mutate(const std::vector<std::string>& seeds, std::mt19937& rng) {
  std::string s = seeds[rng() % seeds.size()];
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    switch (rng() % 6) {
      case 0:
        if (!s.empty()) s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:
        if (!s.empty()) s.resize(rng() % s.size());
        break;
      case 2:
        s.insert(s.begin() + (s.empty() ? 0 : rng() % (s.size() + 1)), static_cast<char>(rng() % 256));
        break;
      case 3: {
        const std::string& other = seeds[rng() % seeds.size()];
        if (!other.empty()) s += other.substr(rng() % other.size());
        break;
      }
      case 4:
        if (!s.empty()) s[rng() % s.size()] = "\0\n\r\"'[]{}=;,.:%\\ "[rng() % 17];
        break;
      default:
        if (s.size() > 1) {
          size_t from = rng() % s.size();
          s.erase(from, 1 + rng() % (s.size() - from));
        }
        break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  long iterations = 1000;
  unsigned seed = 12345;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--iterations=", 13) == 0) {
      iterations = std::strtol(argv[i] + 13, nullptr, 10);
    } else if (std::strncmp(argv[i], "--seed=", 7) == 0) {
      seed = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
    } else {
      CollectSeeds(argv[i], &seeds);
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  for (const std::string& s : seeds) Run(s);
  std::mt19937 rng(seed);
  for (long i = 0; i < iterations; ++i) Run(Mutate(seeds, rng));
  std::printf("fuzz driver: %zu seeds, %ld mutations, no failure\n", seeds.size(), iterations);
  return 0;
}
