// KvTaskFiles.cpp - status line text and product folder paths of a scan task.
#include "KvTaskFiles.h"

#include <cstring>

#include "KvI18NMessage.h"
#include "notes/addin.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

// Status text and paths both come from Domino calls; without a status line handle the text is
// dropped.
void KvSetTaskStatusText(int number) {
  HMODULE module = 0;
  DHANDLE statusLine = NULLHANDLE;
  AddInQueryDefaults(&module, &statusLine);
  if (statusLine != NULLHANDLE) AddInSetStatusLine(statusLine, KvI18NMessage::GetMessage(number));
}

std::string KvZrnFolderFile(const char* name) {
  char lmbcs[256] = {0};
  OSGetDataDirectory(lmbcs);
  char native[256];
  WORD length =
      OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), native, sizeof native - 1);
  // The limit of 255 bytes leaves room for this terminator, which OSTranslate does not write.
  native[length] = 0;
  std::string path = native;
  // Both "/data" and "/data/" give "/data/zrn/" plus the name.
  if (path.empty() || path.back() != '/') path += '/';
  return path + "zrn/" + name;
}
