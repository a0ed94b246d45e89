// The shared library exports its host interface and keeps its own syslog,
// Sleep and ICU binding local, so they never interpose on other libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// True when `name` resolves through the handle to a definition inside the
// library itself (not the C library's).
bool definedByLibrary(void* handle, const char* name) {
  void* address = dlsym(handle, name);
  if (!address) return false;
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname) return false;
  return std::string(info.dli_fname).find("libvarnex") != std::string::npos;
}

TEST(DlpRuntimeExports, OnlyTheHostInterfaceIsVisible) {
  void* handle = dlopen(VARNEX_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  for (const char* exported : {"setVarnexLogFunc", "initLbTimer", "lb_TimerReset", "lb_isTimeOut", "lb_TimerClear"})
    EXPECT_TRUE(definedByLibrary(handle, exported)) << exported;
  for (const char* local : {"syslog", "vsyslog", "openlog", "closelog", "setlogmask", "Sleep", "load_icu",
                            "is_icu_ready", "conv_open", "SetSyslogFunction", "fnv_64_buf"})
    EXPECT_FALSE(definedByLibrary(handle, local)) << local;
  dlclose(handle);
}

}  // namespace
