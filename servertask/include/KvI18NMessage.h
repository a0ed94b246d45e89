// KvI18NMessage - the message catalogue: user-visible texts by number,
// loaded from zrn/zrmsg.nsf (documents with a number item "NUMBER" and a
// text item "Errormessage"). Callers use a text as a printf format with
// their own arguments; a loaded text whose conversions do not fit what its
// callers pass is replaced by a safe fixed text (see KvMessageFormats.h).
//
// Init and Release run on the main thread while no other thread uses the
// catalogue; GetMessage only reads.
#ifndef SERVERTASK_KVI18NMESSAGE_H
#define SERVERTASK_KVI18NMESSAGE_H

#include "notes/global.h"
#include "notes/nsfsearch.h"

#define KV_I18N_MAX_MESSAGES 3000
#define KV_I18N_MAX_TEXT 500
#define KV_ERR_NO_CATALOGUE (-25523)

struct KvI18NEntry {
  int number;
  char* text;  // owned
};

// A built-in text (not loaded from the message database).
struct KvI18NBuiltIn {
  int number;
  const char* text;
};

class KvI18NMessage {
 public:
  KvI18NMessage() {}
  ~KvI18NMessage() {}

  // 0 loaded (or already loaded); -25523 when the catalogue cannot be loaded.
  static int Init();
  // The text of the first entry with that number; "" when none.
  static char* GetMessage(int number);
  // 0 after freeing the texts; 1 when nothing was loaded.
  static int Release();
  // STATUS of the first failing Domino call, else of NSFDbClose.
  static STATUS LoadMessage(const char* path);
  static STATUS _kvScanReadMessage(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);
  // The built-in text of a configuration-tree error code (49001 to 49006);
  // "" for any other code. Available before Init and after Release.
  static const char* GetErrorText(int code);

  static KvI18NEntry ZRNMsgs[KV_I18N_MAX_MESSAGES];
  static int iMsgNum;
  static int bHasLoaded;
  static char szNoMatchedMessage[1];
  static const KvI18NBuiltIn ZRNErrMsgs[6];
};

extern "C" STATUS _kvScanReadMessage(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);

#endif  // SERVERTASK_KVI18NMESSAGE_H
