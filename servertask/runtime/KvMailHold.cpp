// The mail-hold protocol's shared pieces, EventInfo queue helpers, the
// event-hook log and unique temporary files.
//
// Hold release: the product's entry "Quorvantix_ZRN" is removed from the
// comma list "Mailbox_AppLock" only where it is a whole entry (it begins the
// list or follows a ',' and ends the list or precedes a ','), together with
// the ',' after it. The list is read whole; a list too long to read whole is
// left untouched rather than written back cut short.
//
// A mail let go without a scan because no scan task runs is reported where
// an administrator looks: a server statistic and a console line naming it.
//
// Temporary files are created here, exclusively and with mode 0600 (mkstemps
// retries on a clash), so no other local user can plant or race the file
// between the naming and the first open.
#include "KvMailHold.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "KvBoundedText.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "notes/stats.h"

namespace {

const size_t kAppLockRoom = 0xFFFF;  // the largest text an item read can return
const char kTempTemplate[] = "zrnXXXXXX";

FILE* gEMLog = nullptr;  // the event-hook log of this process; null while off

// The list "Mailbox_AppLock" read into a buffer on the stack when it is
// short (nearly always: an entry or two), else read again into the largest
// room an item read can fill: a 64 KB heap block per mail was most of what
// the release and the held check cost.
class AppLockText {
 public:
  AppLockText() = default;
  AppLockText(const AppLockText&) = delete;
  AppLockText& operator=(const AppLockText&) = delete;
  ~AppLockText() { free(heap_); }

  // False when the long list found no room (nothing read).
  bool Read(NOTEHANDLE note) {
    length_ = NSFItemGetText(note, KV_EM_APPLock, short_, static_cast<WORD>(sizeof short_));
    if (length_ < sizeof short_ - 1) return true;  // not cut: read whole
    heap_ = static_cast<char*>(malloc(kAppLockRoom));
    if (heap_ == nullptr) return false;
    text_ = heap_;
    length_ = NSFItemGetText(note, KV_EM_APPLock, heap_, static_cast<WORD>(kAppLockRoom));
    return true;
  }
  char* text() { return text_; }
  WORD length() const { return length_; }
  // The room the text was read into (kAppLockRoom for a long list).
  size_t room() const { return text_ == heap_ ? kAppLockRoom : sizeof short_; }

 private:
  char short_[512];
  char* heap_ = nullptr;
  char* text_ = short_;
  WORD length_ = 0;
};

bool IsWholeEntry(const char* list, const char* hit, size_t length) {
  bool startsEntry = (hit == list) || hit[-1] == ',';
  char after = hit[length];
  return startsEntry && (after == 0 || after == ',');
}

}  // namespace

int RemoveAppLock(NOTEHANDLE note) {
  if (!NSFItemIsPresent(note, KV_EM_APPLock, static_cast<WORD>(KV_EM_APPLock_LEN))) {
    LogEMEvent(nullptr, "No need to remove KV_EM_APPLock");
    return 1;
  }
  AppLockText read;
  if (!read.Read(note)) return -1;
  char* list = read.text();
  WORD length = read.length();
  LogEMEvent(nullptr, "remove KV_EM_APPLock");
  if (length >= kAppLockRoom - 1) return -1;  // possibly cut: never write a shortened list back
  list[length] = 0;
  const size_t valueLength = static_cast<size_t>(KV_EM_APPLock_Value_LEN);
  char* from = list;
  for (;;) {
    char* hit = strstr(from, KV_EM_APPLock_Value);
    if (hit == nullptr) break;
    if (!IsWholeEntry(list, hit, valueLength)) {
      from = hit + 1;
      continue;
    }
    size_t removed = valueLength + (hit[valueLength] == ',' ? 1 : 0);
    memmove(hit, hit + removed, strlen(hit + removed) + 1);
    from = list;  // start again from the beginning
  }
  int result;
  if (list[0] == 0) {
    NSFItemDelete(note, KV_EM_APPLock, static_cast<WORD>(KV_EM_APPLock_LEN));
    result = 1;
  } else {
    NSFItemSetText(note, KV_EM_APPLock, list, static_cast<WORD>(strlen(list)));
    result = 0;
  }
  return result;
}

bool IsHeldForProduct(NOTEHANDLE note) {
  if (!NSFItemIsPresent(note, KV_MESSAGE_HOLD_NAME, static_cast<WORD>(KV_MESSAGE_HOLD_NAME_LEN)) ||
      !NSFItemIsPresent(note, KV_EM_APPLock, static_cast<WORD>(KV_EM_APPLock_LEN)))
    return false;
  AppLockText read;
  if (!read.Read(note)) return true;  // cannot tell: the scan decides as before
  char* list = read.text();
  WORD length = read.length();
  list[length < read.room() ? length : read.room() - 1] = 0;
  const size_t valueLength = static_cast<size_t>(KV_EM_APPLock_Value_LEN);
  bool held = false;
  for (const char* hit = strstr(list, KV_EM_APPLock_Value); hit != nullptr && !held;
       hit = strstr(hit + 1, KV_EM_APPLock_Value))
    held = IsWholeEntry(list, hit, valueLength);
  return held;
}

STATUS RemoveDeadFlag(NOTEHANDLE note) {
  if (!NSFItemIsPresent(note, KV_MESSAGE_HOLD_NAME, static_cast<WORD>(KV_MESSAGE_HOLD_NAME_LEN)) ||
      NSFItemIsPresent(note, KV_MAILWATCHER_ITEM_NAME, static_cast<WORD>(KV_MAILWATCHER_ITEM_NAME_LEN)))
    return NOERROR;
  STATUS status = NSFItemDelete(note, KV_MESSAGE_HOLD_NAME, static_cast<WORD>(KV_MESSAGE_HOLD_NAME_LEN));
  if (status == NOERROR) status = NSFNoteUpdate(note, 0);  // the release is done only once it is saved
  if (status == NOERROR) LogEMEvent(nullptr, "RemoveDeadFlag ok");
  return status;
}

STATUS ReleaseMailAfterUpdate(EventInfo* event) {
  if (event == nullptr) return NOERROR;
  NOTEHANDLE note = event->noteHandle;
  NSFItemDelete(note, KV_MAILWATCHER_OTHER_SERVICE, static_cast<WORD>(KV_MAILWATCHER_OTHER_SERVICE_LEN));
  if (!NSFItemIsPresent(note, KV_MAILWATCHER_ITEM_NAME, static_cast<WORD>(KV_MAILWATCHER_ITEM_NAME_LEN)))
    return NSFItemDelete(note, KV_MESSAGE_HOLD_NAME, static_cast<WORD>(KV_MESSAGE_HOLD_NAME_LEN));
  return NOERROR;
}

void ReportUnscannedRelease(NOTEHANDLE note, const char* mailBox) {
  const double one = 1;
  StatUpdate("ZRN", KV_UNSCANNED_RELEASE_STAT, ST_ADDITIVE, VT_NUMBER, &one);
  char messageId[256] = {0};
  NSFItemGetText(note, KV_MAIL_ID_ITEM, messageId, sizeof(messageId) - 1);
  AddInLogMessageText("ZRN: mail %s in %s released without a scan: no scan task is running and ZrStopMail is not 1",
                      NOERROR, messageId[0] ? messageId : "(no Message-ID)", mailBox ? mailBox : "");
}

bool IsMailBox(const char* fileName) {
  if (fileName == nullptr) return false;
  size_t n = strlen(fileName);
  if (n < 8 || n > 10) return false;
  if (strncmp(fileName, "mail", 4) != 0 || strcmp(fileName + n - 4, ".box") != 0) return false;
  LogEMEvent(nullptr, "Pass the prefix and suffix checking");
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (n == 8) return true;
  if (n == 9) return digit(fileName[4]);
  return digit(fileName[4]) && digit(fileName[5]);
}

void SetNeedStopMail(unsigned value) { OSSetEnvironmentInt(lmbcs_EM_StopMail, static_cast<int>(value)); }

bool IsNeedStopMail() { return OSGetEnvironmentLong(lmbcs_EM_StopMail) == 1; }

STATUS AddCrashSampleTag(NOTEHANDLE note, int update) {
  STATUS status = NSFItemSetText(note, KV_ZRN_SKIP_MAIL, KV_ZRN_SKIP_MAIL_CRASH_SAMPLE,
                                 static_cast<WORD>(KV_ZRN_SKIP_MAIL_CRASH_SAMPLE_LEN));
  if (status == NOERROR && update) status = NSFNoteUpdate(note, 0);
  return status;
}

STATUS RemoveCrashSampleTag(NOTEHANDLE note, int update) {
  if (!NSFItemIsPresent(note, KV_ZRN_SKIP_MAIL, static_cast<WORD>(KV_ZRN_SKIP_MAIL_LEN))) return NOERROR;
  STATUS status = NSFItemDelete(note, KV_ZRN_SKIP_MAIL, static_cast<WORD>(KV_ZRN_SKIP_MAIL_LEN));
  if (status == NOERROR && update) status = NSFNoteUpdate(note, 0);
  return status;
}

int GetSizeOfEventInfoForQueue(const EventInfo* event) {
  if (event == nullptr) return 0;
  return 16 + static_cast<int>(strnlen(event->dbPath, sizeof(event->dbPath) - 1)) + 1;
}

void SetEventInfoFromQueue(EventInfo* event, const void* message, int length) {
  if (event == nullptr || message == nullptr || length <= 0) return;
  // Never past the queued part of the record (head and path room): a longer
  // message must not overwrite the note handle or memory behind the record.
  size_t limit = offsetof(EventInfo, noteHandle);
  size_t n = static_cast<size_t>(length) < limit ? static_cast<size_t>(length) : limit;
  memcpy(event, message, n);
  event->dbPath[sizeof(event->dbPath) - 1] = 0;
}

extern "C" STATUS MQ_ActionRoutine_Search(const unsigned char* message, WORD length, WORD, void* context) {
  const KvMQSearchContext* search = static_cast<const KvMQSearchContext*>(context);
  if (search == nullptr || message == nullptr || length != search->length) return NOERROR;
  // The note id first: the records of one mail box share all of the path
  // and differ there. Then from the end: the records of one mail's copies
  // share the note id and all of the path but the end of the mail file's
  // name, so most differ in the last eight bytes.
  const unsigned char* wanted = static_cast<const unsigned char*>(search->bytes);
  if (length >= 4) {
    uint32_t a, b;
    memcpy(&a, message, 4);
    memcpy(&b, wanted, 4);
    if (a != b) return NOERROR;
  }
  size_t left = length;
  for (; left >= 8; left -= 8) {
    uint64_t a, b;
    memcpy(&a, message + left - 8, 8);
    memcpy(&b, wanted + left - 8, 8);
    if (a != b) return NOERROR;
  }
  return memcmp(message, wanted, left) == 0 ? ERR_MQ_SCAN_STOPPED : NOERROR;
}

void InitLogEM(const char* relativePath) {
  if (gEMLog != nullptr || relativePath == nullptr) return;
  if (OSGetEnvironmentLong(ZRN_LOG_ENV_NAME) == 0) return;
  char lmbcs[256] = {0};
  char native[512] = {0};
  OSGetDataDirectory(lmbcs);
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), native, sizeof(native));
  char path[1024];
  kv_snprintf(path, sizeof(path), "%s/%s", native, relativePath);
  gEMLog = fopen(path, "a+");
}

void ReleaseLogEM() {
  if (gEMLog != nullptr) fclose(gEMLog);
  gEMLog = nullptr;
}

void LogEMEvent(const EventInfo* event, const char* text) {
  if (gEMLog == nullptr) return;
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char timeText[32];
  strftime(timeText, sizeof(timeText), "%Y/%m/%d %H:%M:%S", &local);
  int threadId = static_cast<int>(static_cast<uint32_t>(pthread_self()));
  char line[1024];
  if (event != nullptr) {
    char path[256];
    char dbPath[KV_EVENTINFO_PATH_ROOM];
    memcpy(dbPath, event->dbPath, sizeof(dbPath));
    dbPath[sizeof(dbPath) - 1] = 0;
    WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, dbPath, static_cast<WORD>(strlen(dbPath)), path, sizeof(path));
    path[n < sizeof(path) ? n : sizeof(path) - 1] = 0;
    kv_snprintf(line, sizeof(line), "%d %d %s %d \"%s\" %d %d %d \"%s\"\n", static_cast<int>(getpid()), threadId,
                timeText, static_cast<int>(event->noteId), path, event->eventId, static_cast<int>(event->updateFlags),
                event->noteClass, text ? text : "");
  } else {
    kv_snprintf(line, sizeof(line), "%d %d %s \"%s\"\n", static_cast<int>(getpid()), threadId, timeText,
                text ? text : "");
  }
  fwrite(line, 1, strlen(line), gEMLog);
  fflush(gEMLog);
}

bool IsEMLogOn() { return gEMLog != nullptr; }

void LogEMEventLMBCS(const EventInfo* event, const char* text) {
  if (gEMLog == nullptr) return;
  char native[256] = {0};
  if (text != nullptr) {
    WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, text, static_cast<WORD>(strnlen(text, 0xFFFF)), native,
                         sizeof(native));
    native[n < sizeof(native) ? n : sizeof(native) - 1] = 0;
  }
  LogEMEvent(event, native);
}

char* MakeTempFile(const char* folder, char* out, size_t size, const char* suffix, int* fd) {
  if (fd) *fd = -1;
  if (out == nullptr || size == 0) return nullptr;
  const char* base = folder;
  if (base == nullptr || base[0] == 0) {
    base = getenv("TMPDIR");
    if (base == nullptr || base[0] == 0) base = P_tmpdir;
  }
  size_t baseLength = strlen(base);
  bool needsSlash = baseLength == 0 || (base[baseLength - 1] != '/' && base[baseLength - 1] != '\\');
  size_t suffixLength = suffix ? strlen(suffix) : 0;
  size_t total = baseLength + (needsSlash ? 1 : 0) + strlen(kTempTemplate) + suffixLength;
  if (total > size - 1) return nullptr;
  memset(out, 0, size);
  kv_snprintf(out, size, "%s%s%s%s", base, needsSlash ? "/" : "", kTempTemplate, suffix ? suffix : "");
  int created = mkstemps(out, static_cast<int>(suffixLength));
  if (created < 0) {
    out[0] = 0;
    return nullptr;
  }
  if (fd) {
    *fd = created;
  } else {
    close(created);
  }
  return out;
}
