// A scan task's life in one process, as the restart test runs it: liblumbrin
// loaded by name, started, the given documents converted, cleaned up,
// started again and the same documents converted again. It links nothing
// that the library loads, so the libraries the clean-up lets go really
// leave the process. Prints one line per conversion:
//   <round> <file> <error word> <text of the entries, on one line>
// and "finished" at the end; exits 1 when a call fails, 2 on bad usage.
//
//   kvlb_restart_host <liblumbrin.so> <engine stand-in> <home folder> <file>...
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "host_lock_pool.h"
#include "lumbrin/api/kvlb.h"
#include "unicode/uvernum.h"

namespace {

#define LB_STR2(x) #x
#define LB_STR(x) LB_STR2(x)
const char kICUCommon[] = "/usr/lib/x86_64-linux-gnu/libicuuc.so." LB_STR(U_ICU_VERSION_MAJOR_NUM);
const char kICUI18n[] = "/usr/lib/x86_64-linux-gnu/libicui18n.so." LB_STR(U_ICU_VERSION_MAJOR_NUM);
const KvlbErrorCode kOk = 0x01D10000u;

struct Lumbrin {
#define KVLB_BIND(name) decltype(&::name) name = nullptr;
  KVLB_BIND(kvlb_hf_loadICU_ex)
  KVLB_BIND(kvlb_hf_setOption)
  KVLB_BIND(kvlb_hf_staticInit)
  KVLB_BIND(kvlb_hf_staticCleanup)
  KVLB_BIND(kvlb_hf_extractTextF)
  KVLB_BIND(kvlb_hf_freeTextData)
#undef KVLB_BIND
  bool Load(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    bool ok = true;
#define KVLB_LOOKUP(name) ok = ok && (name = reinterpret_cast<decltype(name)>(dlsym(handle, #name))) != nullptr;
    KVLB_LOOKUP(kvlb_hf_loadICU_ex)
    KVLB_LOOKUP(kvlb_hf_setOption)
    KVLB_LOOKUP(kvlb_hf_staticInit)
    KVLB_LOOKUP(kvlb_hf_staticCleanup)
    KVLB_LOOKUP(kvlb_hf_extractTextF)
    KVLB_LOOKUP(kvlb_hf_freeTextData)
#undef KVLB_LOOKUP
    return ok;
  }
};

bool Start(Lumbrin& lb, const char* noksi, const char* home) {
  KvlbErrorCode err = kOk;
  lb.kvlb_hf_loadICU_ex(&err, kICUCommon, kICUI18n);  // a clean-up unbinds ICU
  if (err != kOk) return false;
  lb.kvlb_hf_setOption(&err, nullptr, "TempPath", home, 0);
  LbSGlobalSettingInfo settings = {};
  settings.DefaultCharset = "us-ascii";
  settings.MaxDeComposeDepth = 20;
  settings.MaxFrontScanSize = settings.MaxBackScanSize = settings.ExtractFileSizeLimit = 100;
  settings.HomePath = home;
  settings.NotifyCharset = "us-ascii";
  settings.NotifyContentFilter = "%filter_type% -- %detected%";
  settings.NotifyExpressionDetected = "%entity%";
  lb.kvlb_hf_staticInit(&err, &settings, "", nullptr, hostLockPool, nullptr, noksi, nullptr);
  return err == kOk;
}

void Convert(Lumbrin& lb, int round, const char* file) {
  KvlbErrorCode err = kOk;
  VecTextData out = {nullptr, 0, 0};
  kvlb_uint32 libraryType = 0;
  lb.kvlb_hf_extractTextF(&err, file, &out, 0, &libraryType);
  std::string text;
  for (uint32_t i = 0; i < out.uiCount; ++i) text.append(out.pData[i].pText, out.pData[i].uiSize).append(" ");
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  lb.kvlb_hf_freeTextData(&out);
  std::printf("%d %s %08X %s\n", round, file, static_cast<unsigned>(err), text.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: kvlb_restart_host <liblumbrin.so> <engine stand-in> <home folder> <file>...\n");
    return 2;
  }
  Lumbrin lb;
  if (!lb.Load(argv[1])) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  for (int round = 1; round <= 2; ++round) {
    if (!Start(lb, argv[2], argv[3])) {
      std::fprintf(stderr, "start %d failed\n", round);
      return 1;
    }
    for (int i = 4; i < argc; ++i) Convert(lb, round, argv[i]);
    KvlbErrorCode err = kOk;
    lb.kvlb_hf_staticCleanup(&err);
    if (err != kOk) {
      std::fprintf(stderr, "clean-up %d failed: %08X\n", round, static_cast<unsigned>(err));
      return 1;
    }
  }
  std::printf("finished\n");
  return 0;
}
