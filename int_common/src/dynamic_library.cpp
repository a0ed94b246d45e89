// dynamic_library.cpp - dlopen wrapper that throws, and the stop watch.
#include "lumbrin/common/dynamic_library.h"

#include <dlfcn.h>

#include <cstring>

// Opens a shared library on construction, looks up symbols through the kept handle and closes it
// on destruction; a failed open throws, so no half-built object remains. Separately, a stop watch
// subtracts two wall-clock readings.
DynamicLoadLibrary::DynamicLoadLibrary(const char* path) : handle_(nullptr) {
  if (!path || !*path) throw DllLoadException("Invalid Excutable file : ", 1);
  handle_ = dlopen(path, RTLD_LAZY);
  if (!handle_) {
    const char* error = dlerror();
    throw DllLoadException(error ? error : "dlopen failed", 1);
  }
}

DynamicLoadLibrary::~DynamicLoadLibrary() {
  if (handle_) dlclose(handle_);
}

void* DynamicLoadLibrary::_GetProcAddress(const char* name) { return handle_ && name ? dlsym(handle_, name) : nullptr; }

CStopWatch::CStopWatch() {
  memset(&start_, 0, sizeof start_);
  memset(&stop_, 0, sizeof stop_);
}

void CStopWatch::startTimer() {
  memset(&start_, 0, sizeof start_);
  gettimeofday(&start_, nullptr);
}

void CStopWatch::stopTimer() {
  memset(&stop_, 0, sizeof stop_);
  gettimeofday(&stop_, nullptr);
}

double CStopWatch::getElapsedTime() const {
  if (start_.tv_sec == 0 && start_.tv_usec == 0) return 0.0;
  // Seconds and microseconds are subtracted apart, so the second part may be negative: 10.9 to
  // 12.1 gives 2 - 0.8 = 1.2.
  float seconds = static_cast<float>(stop_.tv_sec - start_.tv_sec) +
                  static_cast<float>(stop_.tv_usec - start_.tv_usec) / 1000000.0f;
  return static_cast<double>(seconds);
}
