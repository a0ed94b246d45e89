// KvUpdateSupport.cpp - small services every stage of the run uses: the
// catalogue's console lines, notes.ini texts, the installation folder and
// configuration values.
#include <string.h>

#include "KvBoundedText.h"
#include "KvI18NMessage.h"
#include "KvRegKey.h"
#include "KvUpdateRun.h"
#include "notes/addin.h"
#include "notes/nls.h"
#include "notes/osenv.h"

// Gives the run its console lines, folders and configuration values, turning the LMBCS texts of
// the Notes API into native ones for notes.ini values and paths, while KvKeyText hands its text on
// untranslated.
void KvLogCatalogue(int number) { AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(number)); }

std::string KvIniText(const char* name) {
  char lmbcs[2049] = {0};
  // A missing entry and an empty one both come back as an empty string.
  if (!OSGetEnvironmentString(name, lmbcs, sizeof lmbcs - 1)) return "";
  char native[4096] = {0};
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), native, sizeof native - 1);
  return native;
}

std::string KvInstallFolder() { return KvIniText("PostsiftInstallPath"); }

std::string KvDownloadArea() {
  char path[256];
  _CreateFullDataPath(path, "zrntemp/px");
  char native[512] = {0};
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, path, static_cast<WORD>(strlen(path)), native, sizeof native - 1);
  return native;
}

// A null key is allowed and answers false, which callers rely on for optional keys. On failure out
// is left as an empty string.
bool KvKeyText(const KvRegKey* key, const char* name, char* out, size_t size) {
  if (size > 0) out[0] = 0;
  if (key == nullptr || size == 0) return false;
  if (key->GetValue(name, out, KV_REG_TEXT, static_cast<uint32_t>(size), nullptr) != 0) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool KvKeyNumber(const KvRegKey* key, const char* name, int32_t* out) {
  if (key == nullptr) return false;
  // Read into a local first, so a failed read leaves the caller's default in *out.
  int32_t value = 0;
  if (key->GetValue(name, &value, KV_REG_NUMBER, sizeof value, nullptr) != 0) return false;
  *out = value;
  return true;
}
