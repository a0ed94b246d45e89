// PatchText.cpp - error texts and native texts for the logs.
#include "PatchText.h"

#include "notes/nls.h"
#include "notes/osenv.h"

// Looks up a status text in the Domino string table and translates LMBCS to the native character
// set, both through bounded, zero-terminated buffers.
std::string PatchErrorText(STATUS status) {
  char text[256] = {0};
  OSLoadString(NULLHANDLE, ERR(status), text, sizeof text - 1);
  return text;
}

std::string PatchNative(const std::string& lmbcs) {
  char native[2048] = {0};
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.c_str(), static_cast<WORD>(lmbcs.size()), native,
                       sizeof native - 1);
  // The index is clamped to 2047, so the terminator stays inside native.
  native[n < sizeof native ? n : sizeof native - 1] = 0;
  return native;
}
