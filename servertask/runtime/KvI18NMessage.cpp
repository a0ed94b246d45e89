// The message catalogue, loaded from zrn/zrmsg.nsf.
//
// Every document with a number item "NUMBER" and a text item "Errormessage"
// is one message; a zero byte in the text (Notes' line break) becomes '\r'
// and a final line break is cut. The table holds at most 3000 messages:
// further documents are not loaded (one debug line says so) instead of
// writing past the table. A text whose printf conversions do not fit what
// its callers pass is replaced by a fixed text (KvMessageFormats).
#include "KvI18NMessage.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "KvCommonUtil.h"
#include "KvMessageFormats.h"
#include "StringPool.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

KvI18NEntry KvI18NMessage::ZRNMsgs[KV_I18N_MAX_MESSAGES];
int KvI18NMessage::iMsgNum = 0;
int KvI18NMessage::bHasLoaded = 0;
char KvI18NMessage::szNoMatchedMessage[1] = {0};
const KvI18NBuiltIn KvI18NMessage::ZRNErrMsgs[6] = {
    {49001, "Can't find specified subkey in policy!"}, {49002, "Insufficient buffer for subkey name query!"},
    {49003, "Can't find specified value in policy!"},  {49004, "Insufficient buffer for value name query!"},
    {49005, "Insufficient buffer for value query!"},   {49006, "Can't convert value to required type!"},
};

const char* KvI18NMessage::GetErrorText(int code) {
  for (const KvI18NBuiltIn& entry : ZRNErrMsgs) {
    if (entry.number == code) return entry.text;
  }
  return "";
}

namespace {
const STATUS kTopBitsCleared = 0x3FFF;
bool gTableFullReported = false;

// The loaded table's entries by number: for each number the index of its
// first entry, in ascending order of numbers. Scanners ask for texts many
// times per document, and the table holds a few thousand.
std::vector<int> gByNumber;

void IndexByNumber() {
  gByNumber.clear();
  gByNumber.reserve(static_cast<size_t>(KvI18NMessage::iMsgNum));
  for (int i = 0; i < KvI18NMessage::iMsgNum; ++i) gByNumber.push_back(i);
  const KvI18NEntry* entries = KvI18NMessage::ZRNMsgs;
  // Stable: of the entries of one number the first stays first.
  std::stable_sort(gByNumber.begin(), gByNumber.end(),
                   [entries](int a, int b) { return entries[a].number < entries[b].number; });
  gByNumber.erase(std::unique(gByNumber.begin(), gByNumber.end(),
                              [entries](int a, int b) { return entries[a].number == entries[b].number; }),
                  gByNumber.end());
}
}  // namespace

int KvI18NMessage::Init() {
  if (bHasLoaded) return 0;
  for (int i = 0; i < KV_I18N_MAX_MESSAGES; ++i) {
    ZRNMsgs[i].number = 0;
    ZRNMsgs[i].text = nullptr;
  }
  iMsgNum = 0;
  gTableFullReported = false;
  if (LoadMessage(KV_MESSAGE_DB_NAME) != NOERROR) {
    // A half-loaded table is dropped: the catalogue stays unloaded.
    for (int i = 0; i < iMsgNum; ++i) {
      free(ZRNMsgs[i].text);
      ZRNMsgs[i].text = nullptr;
      ZRNMsgs[i].number = 0;
    }
    iMsgNum = 0;
    return KV_ERR_NO_CATALOGUE;
  }
  IndexByNumber();
  bHasLoaded = 1;
  return 0;
}

char* KvI18NMessage::GetMessage(int number) {
  if (bHasLoaded) {
    auto found = std::lower_bound(gByNumber.begin(), gByNumber.end(), number,
                                  [](int index, int wanted) { return ZRNMsgs[index].number < wanted; });
    if (found == gByNumber.end() || ZRNMsgs[*found].number != number) return szNoMatchedMessage;
    return ZRNMsgs[*found].text != nullptr ? ZRNMsgs[*found].text : szNoMatchedMessage;
  }
  // A table not loaded by Init (LoadMessage alone) is looked through.
  for (int i = 0; i < iMsgNum; ++i) {
    if (ZRNMsgs[i].number == number && ZRNMsgs[i].text != nullptr) return ZRNMsgs[i].text;
  }
  return szNoMatchedMessage;
}

int KvI18NMessage::Release() {
  if (!bHasLoaded) return 1;
  gByNumber.clear();
  for (int i = 0; i < KV_I18N_MAX_MESSAGES; ++i) {
    free(ZRNMsgs[i].text);
    ZRNMsgs[i].text = nullptr;
    ZRNMsgs[i].number = 0;
  }
  iMsgNum = 0;
  bHasLoaded = 0;
  return 0;
}

STATUS KvI18NMessage::LoadMessage(const char* path) {
  DBHANDLE db = NULLHANDLE;
  STATUS status = NSFDbOpen(path, &db);
  if (status != NOERROR) return status;
  status = NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, &::_kvScanReadMessage, &db, nullptr);
  if (status != NOERROR) {
    NSFDbClose(db);
    return status;
  }
  return NSFDbClose(db);
}

STATUS KvI18NMessage::_kvScanReadMessage(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (context == nullptr || match == nullptr) return NOERROR;
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  DBHANDLE db = *static_cast<DBHANDLE*>(context);
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NSFNoteOpenExt(db, match->ID.NoteID, OPEN_RAW_MIME, &note);
  if (status != NOERROR) return status & kTopBitsCleared;

  if (iMsgNum >= KV_I18N_MAX_MESSAGES) {
    if (!gTableFullReported) {
      KVLOG(0, "message catalogue holds more than %d messages; the rest are not loaded", KV_I18N_MAX_MESSAGES);
      gTableFullReported = true;
    }
  } else {
    KvI18NEntry& entry = ZRNMsgs[iMsgNum];
    entry.number = 0;
    entry.text = nullptr;
    NUMBER value = 0;
    bool numbered = NSFItemGetNumber(note, ZRN_NUMBER, &value);
    // A number no message can have (out of int range, not a number) is
    // skipped: converting it would be undefined.
    if (numbered && !(value > static_cast<double>(INT_MIN) - 1 && value < static_cast<double>(INT_MAX) + 1)) {
      KVLOG(0, "catalogue message number %g is out of range; the document is skipped", value);
      numbered = false;
    }
    if (numbered && NSFItemIsPresent(note, ZRN_Errormessage, static_cast<WORD>(ZRN_Errormessage_LEN))) {
      char text[KV_I18N_MAX_TEXT] = {0};
      WORD length = NSFItemGetText(note, ZRN_Errormessage, text, sizeof(text));
      if (length >= sizeof(text)) length = sizeof(text) - 1;
      // Notes keeps a line break as a zero byte: show it as a carriage return.
      const BYTE* walk = reinterpret_cast<const BYTE*>(text);
      bool lastWasBreak = false;
      while (walk < reinterpret_cast<const BYTE*>(text) + length) {
        WORD bytes = 0;
        const BYTE* start = walk;
        WORD remaining = static_cast<WORD>(reinterpret_cast<const BYTE*>(text) + length - walk);
        if (NLS_get(&walk, remaining, &bytes, OSGetLMBCSCLS()) != NLS_SUCCESS || bytes == 0) break;
        lastWasBreak = (bytes == 1 && *start == 0);
        if (lastWasBreak) text[start - reinterpret_cast<const BYTE*>(text)] = '\r';
      }
      if (length >= 3 && lastWasBreak) length--;
      text[length] = 0;
      entry.number = static_cast<int>(value);  // truncated toward zero
      const char* accepted = text;
      if (!KvMessageFormats::Fits(entry.number, text)) {
        KVLOG(0, "catalogue message %d does not fit its callers' arguments; a fixed text is used", entry.number);
        accepted = KvMessageFormats::Fallback();
      }
      entry.text = strdup(accepted);
      if (entry.text != nullptr) ++iMsgNum;
    }
  }

  status = NSFNoteClose(note);
  if (status != NOERROR) return status & kTopBitsCleared;
  return NOERROR;
}

extern "C" STATUS _kvScanReadMessage(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary) {
  return KvI18NMessage::_kvScanReadMessage(context, match, summary);
}
