// scan_fuzz.cpp - fuzz target for what the engine reads from outside: any
// bytes scanned as an attachment (typing, archive walk through libarchive,
// limits, heuristics, cleaning and archive rewriting on a file copy), and any
// bytes read as a pattern file. The first input byte picks the road.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "noksi/nkapi.h"
#include "sample_files.h"

namespace {

struct Engine {
  noksi_test::TempFolder patterns;
  noksi_test::TempFolder work;
  NKCONTEXT h = 0;
  Engine() {
    noksi_test::CopyShippedPatterns(patterns.path());
    NKInit(0, "ZRN3.0", 0, &h);
    NKSetPatternPath(h, patterns.path().c_str());
    NKReadVirusPattern(h, 0, nullptr, nullptr);
    NKSetTempPath(h, work.path().c_str());
    NKSetConfig(h, NKCFG_HEURISTIC, 1, nullptr);
    NKSetConfig(h, NKCFG_AGGRESSIVE, 1, nullptr);
    NKSetCleanZipFlag(h, 1);
    NKSetDecompressLayer(h, 6);
    NKSetExtractFileSizeLimit(h, 1 << 20);
    NKSetExtractFileCountLimit(h, 200);
    NKSetProcessFileCallBackFunc(h, [](NKCONTEXT, NKPFCB* block, int stage, int* action) {
      if (stage == NK_STAGE_BEFORE && block->status > 0) *action = NK_ACTION_CLEAN;
      return 0;
    });
    NKSetPostExtractArchFunc(
        h, [](NKCONTEXT ctx, RESOURCE* member, void*) { return NKDataTypeFD(ctx, member->handle) == NK_OK ? 0 : -1; });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine engine;
  if (size == 0) return 0;
  const uint8_t road = data[0] % 3;
  ++data;
  --size;
  if (road == 0) {
    NKHANDLE* handle = nullptr;
    if (NKOpenResource(data, NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(size), &handle) != NK_OK) return 0;
    std::string path = "[n/a]", name = "fuzz.bin";
    RESOURCE resource = {&path[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
    NKScanResource(engine.h, &resource, nullptr);
    NKProcessFile(engine.h, &resource, 0, nullptr);
    NKCloseResource(handle);
  } else if (road == 1) {
    std::string path = engine.work.File("attachment");
    noksi_test::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));
    RESOURCE resource = {&path[0], &path[0], nullptr, NK_RESOURCE_FILE, 0};
    NKScanResource(engine.h, &resource, nullptr);
    unlink(path.c_str());
  } else {
    std::string path = engine.work.File("kqz$vpn.001");
    noksi_test::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));
    NKCheckPatternFile(path.c_str());
    unlink(path.c_str());
  }
  return 0;
}
