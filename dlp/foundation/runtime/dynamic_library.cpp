// dynamic_library.cpp - KVDLPDynamicLoadLibrary over the dynamic loader.
#include <dlfcn.h>

#include "qfbasic/icu_binding.h"

KVDLPDynamicLoadLibrary::KVDLPDynamicLoadLibrary(const char* path) : handle(nullptr) {
  // dlopen turns a null path into a handle for the main program, so it is refused first.
  if (!path || !*path)
    throw KVDLPDllLoadException("Invalid Excutable file : ", KVDLPDllLoadException::LOAD_LIBRARY_FAILED);
  handle = _Load(path);
  if (!handle) {
    std::string message;
    PlatformErrMsg(message);
    throw KVDLPDllLoadException(message, KVDLPDllLoadException::LOAD_LIBRARY_FAILED);
  }
}

KVDLPDynamicLoadLibrary::~KVDLPDynamicLoadLibrary() { _Free(); }

void* KVDLPDynamicLoadLibrary::_Load(const char* path) { return dlopen(path, RTLD_LAZY); }

// With glibc a null handle is RTLD_DEFAULT, and dlsym would search the whole process.
void* KVDLPDynamicLoadLibrary::_GetProcAddress(const char* name) { return handle ? dlsym(handle, name) : nullptr; }

void KVDLPDynamicLoadLibrary::_Free() {
  if (handle) {
    dlclose(handle);
    // Lets a repeated call do nothing.
    handle = nullptr;
  }
}

void KVDLPDynamicLoadLibrary::PlatformErrMsg(std::string& text) {
  // Reading dlerror clears it, so the one result is kept for both uses.
  const char* error = dlerror();
  text = error ? error : "";
}
