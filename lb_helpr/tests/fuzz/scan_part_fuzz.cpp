// Fuzz target of one scanned part through the exported interface: the
// input's lines up to the first empty line are header fields (field, NUL,
// parameters), the rest is the part's content; the first byte chooses body
// or attachment. Every input must give an error word, never a crash.
#include <stdlib.h>
#include <unicode/uvernum.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "lumbrin/api/kvlb.h"

namespace {

// Drives the exported interface through one whole scan section per input. Start-up happens once,
// in a Library object that keeps one scan option for the life of the process; each input then
// opens its own section on that option, scans one part, queries events and result, and closes the
// section. Bad input may leave a failure in the scan's own word, but a failed preparation, query
// or close aborts, which is how the fuzzer learns of it.
#define LB_STR2(x) #x
// The second macro lets U_ICU_VERSION_MAJOR_NUM expand before # quotes it; with LB_STR2 alone the
// library path would end in the macro's name instead of its number.
#define LB_STR(x) LB_STR2(x)
const KvlbErrorCode kOk = 0x01D10000u;

struct Library {
  tagLbData* option = nullptr;
  Library() {
    // Static and writable: mkdtemp puts the real name into this array, and settings keeps pointing
    // at it after the constructor returns.
    static char home[] = "/tmp/lbfuzzXXXXXX";
    if (!mkdtemp(home)) abort();
    KvlbErrorCode err = kOk;
    kvlb_hf_loadICU_ex(&err, "/usr/lib/x86_64-linux-gnu/libicuuc.so." LB_STR(U_ICU_VERSION_MAJOR_NUM),
                       "/usr/lib/x86_64-linux-gnu/libicui18n.so." LB_STR(U_ICU_VERSION_MAJOR_NUM));
    kvlb_hf_setOption(&err, nullptr, "TempPath", home, 0);
    static LbSGlobalSettingInfo settings = {};
    settings.DefaultCharset = "us-ascii";
    settings.MaxDeComposeDepth = 20;
    settings.MaxFrontScanSize = settings.MaxBackScanSize = settings.ExtractFileSizeLimit = 100;
    settings.HomePath = home;
    settings.NotifyCharset = "us-ascii";
    settings.NotifyContentFilter = "%filter_type% -- %detected%";
    settings.NotifyExpressionDetected = "%entity%";
    kvlb_hf_staticInit(&err, &settings, "", nullptr, nullptr, nullptr, LB_FUZZ_NOKSI_PATH, nullptr);
    if (err != kOk) abort();
    option = kvlb_hf_allocScanOption(&err, "us-ascii", "fuzz");
    const char* expressions[] = {"apple", "caf\xC3\xA9 .NEAR. noir", ".REG. [0-9]{4}", "\xE3\x81\x82"};
    // err runs through all the calls without a reset, so the single check after the loop catches a
    // failure in any of them.
    for (const char* e : expressions) {
      tagLbExpParm parm = {0, 1, 0, 1, const_cast<char*>(e)};
      tagLbExpVecParm vec = {1, &parm};
      tagLbData* f = kvlb_hf_composeContentFilter(&err, "us-ascii", e, 0x40000000u | 0x1, "", 0x3, "", &vec, 3, 1, 1, 0);
      kvlb_hf_addFiltertoScanOption(&err, option, f);
    }
    if (err != kOk) abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call, before the size test, so even an empty first input runs the start-up.
  static Library library;
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const kvlb_bool isBody = (data[0] & 1) != 0;
  KvlbErrorCode err = kOk;
  LbSGlobalMsgInfo msg = {(uint32_t)size, 1};
  lb_handle_t handle = kvlb_hf_prepareScanSection(&err, library.option, &msg);
  if (err != kOk) abort();
  LbSAttachExportField* fields = kvlb_hf_allocExportedField(&err);
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    // An empty line stops the loop with start on its line feed, so the content begins one byte
    // later. For "A", NUL, "b", two line feeds and "xyz", start is 4 and the content is read from
    // 5.
    if (end == std::string::npos || end == start) break;
    std::string line = input.substr(start, end - start);
    size_t split = line.find('\0');
    std::string field = line.substr(0, split);
    std::string parameters = split == std::string::npos ? std::string() : line.substr(split + 1);
    kvlb_hf_addHeaderField(&err, fields, field.c_str(), parameters.c_str());
    start = end + 1;
  }
  std::string content = start < input.size() ? input.substr(start + 1) : std::string();
  // Kept apart from query and close: an arbitrary part may well fail to scan, and that must not
  // count as a crash.
  KvlbErrorCode word = kOk;
  kvlb_hf_scanContentM(&word, handle, isBody, fields, content.data(), content.size(), nullptr);
  const LbSActionInfo** events = nullptr;
  size_t count = 0;
  KvlbErrorCode query = kOk;
  kvlb_hf_queryEvents(&query, handle, &events, &count, nullptr);
  const LbSScanResultDetail* result = nullptr;
  kvlb_hf_queryScanResult(&query, handle, &result, nullptr);
  KvlbErrorCode close = kOk;
  kvlb_hf_closeScanSection(&close, handle, nullptr, 0, nullptr);
  if (close != kOk || query != kOk) abort();  // the section always answers
  kvlb_hf_freeExportedField(&err, fields);
  return 0;
}
