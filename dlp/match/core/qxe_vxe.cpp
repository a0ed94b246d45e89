// The optional external entity validator library, libqxe_vxe_dll.so.
//
// Validator numbers from 16 up are answered by this library when it is
// present beside the entity-validation data file. It is loaded with
// RTLD_LOCAL (its symbols never interpose on the server's) and only when the
// file is a regular file (not a symbolic link) owned by root or by this
// process's user and not writable by group or others; there is no search
// through environment variables. A missing file is no error: the
// validators then accept every value.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "qxe/qxeEntityValidation.h"
#include "qxe/qxeLog.h"
#include "qxe/qxeUtility.h"

typedef int (*VxeValidateFunc)(int validatorId, const char* value, int len);
typedef int (*VxeFreeResFunc)(void* handleCell);
typedef int (*VxeSetCfgPathFunc)(const char* dir);

struct QxeVxeLibrary {
  void* handle = nullptr;
  bool loaded = false;
  VxeValidateFunc validate = nullptr;
  VxeFreeResFunc freeRes = nullptr;
  VxeSetCfgPathFunc setCfgPath = nullptr;
};

QxeVxeLibrary*& qxeProcessVxeLibrary();

namespace {

// The library must be a regular file that only root or we can change.
bool isTrustedLibraryFile(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return info.st_uid == 0 || info.st_uid == geteuid();
}

}  // namespace

int loadExternalEntityValidator(QxeVxeLibrary** cell, const char* path) {
  if (cell == nullptr) return -3;
  if (*cell != nullptr) return 0;
  if (path == nullptr || path[0] == '\0') {
    QXE_LOG_ERROR("qxe_vxe", "get_vxe_dll_dir fail");
    return -1;
  }
  if (qf_access(path, F_OK) != 0) {
    QXE_LOG_INFO("qxe_vxe", "qxe_vxe_dll not exist. (%s)", path);
    return 0;
  }
  if (!isTrustedLibraryFile(path)) {
    QXE_LOG_ERROR("qxe_vxe", "vxe library not trusted (owner or mode). (%s)", path);
    return -1;
  }
  QxeVxeLibrary* library = new (std::nothrow) QxeVxeLibrary();
  if (library == nullptr) {
    QXE_LOG_ERROR("qxe_vxe", "no mem for vxe dll handle");
    return -4;
  }
  library->handle = dlopen(path, RTLD_LOCAL | RTLD_NOW);
  if (library->handle == nullptr) {
    QXE_LOG_ERROR("qxe_vxe", "LoadLibrary %s fail", path);
    QXE_LOG_ERROR("qxe_vxe", "load vxe library fail. (%s)", dlerror());
    delete library;
    return -1;
  }
  const char* const names[3] = {"validate_external_entity_value_impl", "validate_external_entity_free_res",
                                "validate_external_entity_set_cfg_path"};
  void* entries[3];
  for (int i = 0; i < 3; ++i) {
    entries[i] = dlsym(library->handle, names[i]);
    if (entries[i] == nullptr) {
      QXE_LOG_ERROR("qxe_vxe", "cannot get vxe entry function %s", names[i]);
      dlclose(library->handle);
      delete library;
      return -1;
    }
  }
  library->validate = reinterpret_cast<VxeValidateFunc>(entries[0]);
  library->freeRes = reinterpret_cast<VxeFreeResFunc>(entries[1]);
  library->setCfgPath = reinterpret_cast<VxeSetCfgPathFunc>(entries[2]);
  library->loaded = true;
  *cell = library;
  return 0;
}

int freeExternalEntityValidator(QxeVxeLibrary** cell) {
  if (cell == nullptr || *cell == nullptr) return 0;
  QxeVxeLibrary* library = *cell;
  *cell = nullptr;
  library->validate = nullptr;
  if (library->freeRes) library->freeRes(library);
  if (library->handle) dlclose(library->handle);
  delete library;
  return 0;
}

void validateExternalEntitySetCfgPath(const char* dir) {
  QxeVxeLibrary* library = qxeProcessVxeLibrary();
  if (library && library->setCfgPath) library->setCfgPath(dir);
}

int validate_external_entity_value(int validatorId, const char* value, int len) {
  QxeVxeLibrary* library = qxeProcessVxeLibrary();
  if (library == nullptr || !library->loaded || library->validate == nullptr) return 1;
  return library->validate(validatorId, value, len);
}

bool isExternalEntityValidatorLoaded() {
  const QxeVxeLibrary* library = qxeProcessVxeLibrary();
  return library != nullptr && library->loaded;
}
