// Fuzz target: any bytes as what the URL-filtering engine reads from
// outside: its rating cache file, a rating server's answer, or its rating
// table. The first byte chooses the reader, the rest is the file or answer.
//
// A cache file that loads is saved and loaded again: the second load must
// succeed and hold as many ratings (a cache must read back what it writes).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "rating.h"
#include "rating_cache.h"
#include "rating_client.h"
#include "rating_table.h"

namespace {

std::string TempPath() {
  static std::string path = [] {
    char templ[] = "/tmp/delva_fuzz_XXXXXX";
    int fd = mkstemp(templ);
    if (fd < 0) abort();
    close(fd);
    return std::string(templ);
  }();
  return path;
}

void LoadCache(const std::string& bytes, int64_t now) {
  std::ofstream(TempPath(), std::ios::binary | std::ios::trunc) << bytes;
  delva::RatingCache cache(4u << 20);
  if (cache.Load(TempPath(), now) != 0) return;
  size_t count = cache.count();
  delva::Rating rating;
  cache.Find("example.test/", now, &rating);
  if (cache.Save(TempPath()) != 0) abort();
  delva::RatingCache again(4u << 20);
  if (again.Load(TempPath(), now) != 0 || again.count() != count) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      LoadCache(rest, 1798000000);
      break;
    case 1:
      // Times near both ends of the clock: no stored time may overflow.
      LoadCache(rest, INT64_MAX - 10);
      LoadCache(rest, INT64_MIN + 10);
      break;
    case 2: {
      delva::Rating rating;
      for (uint8_t threshold : {0, 65, 100, 255}) delva::RatingClient::ParseAnswer(rest, threshold, &rating);
      break;
    }
    default: {
      delva::RatingTable table;
      std::string error;
      table.Parse(rest, &error);
      break;
    }
  }
  return 0;
}
