// ZelkSupport - the shared helpers of the sandbox task (see the header).
#include "ZelkSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvZRNFileOpUtil.h"
#include "StringPool.h"
#include "ZelkQueueHealth.h"
#include "kvmsg/kvmsg.h"
#include "notes/formula.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/osmem.h"
#include "notes/runtime.h"

// Wraps Notes note and database handles in owning objects and adds the text, notes.ini and
// temp-file helpers used around them. SearchZELKDocuments opens the queue database, runs a formula
// over it and lets a callback gather note ids, which CNotesDocument can then open one at a time.
// Changes to a document stay in the open note, tracked by m_modified, until Save, Close or the
// destructor writes them. A document keeps only the database handle, so the CNotesDatabase must
// outlive it. ToString(ORIGINATORID) produces the digits-and-dashes prefix that IsUploadTempFile
// later recognises at clean-up.
const char* const kZelkDbName = "zrn/zrnzelk.nsf";

namespace {

const DWORD kOpenRawMime = 0x3000000;
const char kServerStatusKey[] = "ZRKQ_ZELK_SERVER_STATUS";

}  // namespace

ThreadLock::ThreadLock() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Recursion lets a thread that holds the lock take it again: ShowZELKStatus holds m_Lock while
  // it calls getters that lock it themselves, which would deadlock on a plain mutex.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

ThreadLock::~ThreadLock() { pthread_mutex_destroy(&m_mutex); }

CNotesDatabase::CNotesDatabase(const char* path) {
  m_status = KvCommonUtil::KvDbOpen(path, &m_handle);
  // Resetting the handle keeps the destructor from closing something that was never opened;
  // callers test for NULLHANDLE.
  if (m_status != NOERROR) m_handle = NULLHANDLE;
}

CNotesDatabase::~CNotesDatabase() {
  if (m_handle != NULLHANDLE) NSFDbClose(m_handle);
}

CNotesDocument::CNotesDocument(DBHANDLE db, NOTEID id) : m_db(db), m_id(id) {
  // A null database handle is turned into an error status here, without calling the Notes API.
  m_openStatus = db == NULLHANDLE ? ERR_SA_BAD_ARGUMENT : NSFNoteOpenExt(db, id, kOpenRawMime, &m_note);
  if (m_openStatus != NOERROR) m_note = NULLHANDLE;
}

STATUS CNotesDocument::AppendTextList(const char* item, const char* text, WORD length, bool allowDuplicates) {
  if (m_note == NULLHANDLE || item == nullptr || text == nullptr) {
    KVLOG(3, "CNotesDocument::AppendTextList: invalid parameter");
    return static_cast<STATUS>(-1);
  }
  // Set before the append is tried, so even a failed append leaves the note marked for saving on
  // Close.
  m_modified = true;
  return NSFItemAppendTextList(m_note, item, text, length, allowDuplicates ? TRUE : FALSE);
}

STATUS CNotesDocument::AppendUniqueText(const char* item, const std::string& text) {
  std::vector<std::string> entries;
  GetTextListValue(item, &entries);
  for (const std::string& entry : entries) {
    // The comparison is exact and case-sensitive. A hit counts as success and leaves m_modified
    // alone, so a repeated entry causes no save.
    if (entry == text) return NOERROR;
  }
  // NSFItemAppendTextList refuses a duplicate only among what it compares;
  // the list is checked above, so the entry is new here.
  return AppendTextList(item, text.c_str(), static_cast<WORD>(text.size()), true);
}

STATUS CNotesDocument::SetItemText(const char* item, const char* text) {
  if (m_note == NULLHANDLE || item == nullptr || text == nullptr) {
    KVLOG(3, "CNotesDocument::SetItemText: invalid parameter");
    return static_cast<STATUS>(-1);
  }
  m_modified = true;
  return NSFItemSetText(m_note, item, text, static_cast<WORD>(strlen(text)));
}

STATUS CNotesDocument::SetItemNumber(const char* item, double number) {
  if (m_note == NULLHANDLE || item == nullptr) {
    KVLOG(3, "CNotesDocument::SetItemNumber: invalid parameter");
    return static_cast<STATUS>(-1);
  }
  m_modified = true;
  return NSFItemSetNumber(m_note, item, &number);
}

STATUS CNotesDocument::DeleteItem(const char* item) {
  if (m_note == NULLHANDLE || item == nullptr) return static_cast<STATUS>(-1);
  WORD length = static_cast<WORD>(strlen(item));
  STATUS status = NOERROR;
  // A note can hold several items of one name, hence the loop. A failed delete must leave it,
  // since the item would still be present and the loop would not end. When no such item exists the
  // result is NOERROR and the note stays unmodified.
  while (NSFItemIsPresent(m_note, item, length)) {
    status = NSFItemDelete(m_note, item, length);
    if (status != NOERROR) break;
    m_modified = true;
  }
  return status;
}

std::string CNotesDocument::GetItemStringValue(const char* item) const {
  if (m_note == NULLHANDLE || item == nullptr) {
    KVLOG(3, "CNotesDocument::GetItemStringValue: invalid parameter");
    return std::string();
  }
  // With all outputs null this call serves only as an existence test.
  if (NSFItemInfo(m_note, item, static_cast<WORD>(strlen(item)), nullptr, nullptr, nullptr, nullptr) != NOERROR) {
    KVLOG(3, "CNotesDocument::GetItemStringValue: item %s is not exist", item);
    return std::string();
  }
  char buffer[1024];
  memset(buffer, 0, sizeof buffer);
  // The last byte is held back so that the zeroed buffer stays terminated even when the text fills
  // it.
  NSFItemGetText(m_note, item, buffer, sizeof buffer - 1);
  return buffer;
}

long CNotesDocument::GetItemLongValue(const char* item) const {
  if (m_note == NULLHANDLE || item == nullptr) {
    KVLOG(3, "CNotesDocument::GetItemLongValue: invalid parameter");
    return 0;
  }
  // Parsing stops at the first non-digit: "12 h" gives 12. A missing item or plain words give 0,
  // so callers cannot tell these from a stored 0.
  return strtol(GetItemStringValue(item).c_str(), nullptr, 10);
}

void CNotesDocument::GetTextListValue(const char* item, std::vector<std::string>* list) const {
  if (m_note == NULLHANDLE || item == nullptr || list == nullptr) return;
  WORD count = NSFItemGetTextListEntries(m_note, item);
  std::vector<char> buffer(8192);
  for (WORD i = 0; i < count; ++i) {
    WORD length = NSFItemGetTextListEntry(m_note, item, i, buffer.data(), static_cast<WORD>(buffer.size() - 1));
    // The entry is built from its returned length, not from a terminator. Entries are added behind
    // what the list already holds; it is not cleared first.
    list->push_back(std::string(buffer.data(), length));
  }
}

WORD CNotesDocument::TextListEntries(const char* item) const {
  if (m_note == NULLHANDLE || item == nullptr) return 0;
  return NSFItemGetTextListEntries(m_note, item);
}

STATUS CNotesDocument::Save() {
  if (m_note == NULLHANDLE || !m_modified) return NOERROR;
  STATUS status = NSFNoteUpdate(m_note, UPDATE_FORCE);
  // A failed save keeps the flag set, so Close tries the update once more.
  if (status == NOERROR) m_modified = false;
  return status;
}

STATUS CNotesDocument::Close() {
  STATUS status = NOERROR;
  if (m_note != NULLHANDLE) {
    // The note is closed even when this update fails, and its changes are then lost. The
    // destructor drops the returned status, so a caller that must know calls Save or Close itself.
    if (m_modified) status = NSFNoteUpdate(m_note, UPDATE_FORCE);
    NSFNoteClose(m_note);
  }
  // With the handle cleared, a second Close, such as the destructor's after an explicit one, does
  // nothing.
  m_note = NULLHANDLE;
  m_openStatus = static_cast<STATUS>(-1);
  m_id = 0;
  m_modified = false;
  return status;
}

void CNotesDocument::Discard() {
  // Clearing the flag first is what makes Close skip the update.
  m_modified = false;
  Close();
}

std::string GetNotesError(STATUS status) {
  char text[1024];
  memset(text, 0, sizeof text);
  // The mask drops the top two bits, which are not part of the message number: 0x4103 is looked up
  // as 0x0103.
  OSLoadString(NULLHANDLE, static_cast<STATUS>(status & 0x3FFF), text, sizeof text - 1);
  return text;
}

std::string CatalogueText(int number) {
  const char* text = KvI18NMessage::GetMessage(number);
  // Constructing a std::string from a null pointer is undefined, so a missing message becomes "".
  return text != nullptr ? text : "";
}

std::string ZelkDisabledStatusText(const std::string& server) {
  if (server.empty()) return CatalogueText(90067);
  char line[1024];
  snprintf(line, sizeof line, CatalogueText(90065).c_str(), server.c_str());
  return line;
}

std::string Utf8ToLmbcs(const char* text) {
  char out[1024];
  memset(out, 0, sizeof out);
  WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, text, static_cast<WORD>(strlen(text)), out, sizeof out - 1);
  // Terminates at the returned length, clamped to the last index, 1023.
  out[n < sizeof out ? n : sizeof out - 1] = 0;
  return out;
}

UNID NoteUnid(NOTEHANDLE note) {
  ORIGINATORID oid;
  memset(&oid, 0, sizeof oid);
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  UNID unid;
  // An originator id begins with the file and note parts that form the UNID; the sequence fields
  // behind them are left out by copying only sizeof unid.
  memcpy(&unid, &oid, sizeof unid);
  return unid;
}

std::string CreateUUID() {
  KvMsgUUID uuid;
  memset(&uuid, 0, sizeof uuid);
  KvMsg_CreateUUID(&uuid);
  char text[64];
  // The third group is printed in lower case and the others in upper case, so comparisons of this
  // text must not assume one case.
  snprintf(text, sizeof text, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", uuid.data1, uuid.data2, uuid.data3,
           uuid.data4[0], uuid.data4[1], uuid.data4[2], uuid.data4[3], uuid.data4[4], uuid.data4[5], uuid.data4[6],
           uuid.data4[7]);
  return text;
}

std::string ToHexString(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string ToURLString(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 3);
  // The unsigned type matters: a byte of 0x80 or above in a signed char would give a negative
  // index into kDigits. Letters are escaped too, so "a," becomes "%61%2c", and a zero byte ends
  // the text.
  for (unsigned char c : text) {
    if (c == '\0') break;
    out += '%';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string ToURLString(const std::vector<std::string>& list) {
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) {
    // The separator is added before escaping, so {"a","b"} becomes "%61%2c%62".
    if (i > 0) joined += ',';
    joined += list[i];
  }
  return ToURLString(joined);
}

std::string ToString(const ORIGINATORID& oid) {
  uint32_t words[2];
  // Takes the first eight bytes as two 32-bit numbers; the values 12 and 34 give "12-34-".
  memcpy(words, &oid, sizeof words);
  char text[32];
  snprintf(text, sizeof text, "%u-%u-", words[0], words[1]);
  return text;
}

bool IsUploadTempFile(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  int dashes = 0;
  for (char c : base) {
    // The first dot decides: "12-34-5.eml" has two dashes before it and matches, "12-34.eml" has
    // one and does not. A name without a dot falls through to false.
    if (c == '.') return dashes == 2;
    if (c == '-') {
      ++dashes;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return false;
}

void DeleteUploadTempFile() {
  KVLOG(0, "DeleteUploadTempFile Enter");
  std::string folder = ZELKHiddenKey::GetZELKTempDir();
  // The pattern is appended directly, so the folder must already end in "/"; a configured path is
  // not completed.
  KvZRNDirList listing((folder + "*.*").c_str());
  while (listing.hasNext()) {
    std::string path = listing.getNext();
    if (path.empty()) break;
    if (!IsUploadTempFile(path)) continue;
    // A failed unlink is only logged, and the loop goes on with the next file.
    int result = unlink(path.c_str());
    KVLOG(0, "DeleteUploadTempFile: %s is a upload temporary file ,unlink return %d", path.c_str(), result);
  }
  KVLOG(0, "DeleteUploadTempFile Leave");
}

FILE* CreateExclusiveFile(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL makes the existence check and the creation one atomic step, and mode 0600 limits the
    // file to its owner.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      FILE* file = fdopen(fd, "w+b");
      // A failed fdopen does not take over the descriptor, so it is closed here. On success the
      // stream owns it, and the caller's fclose closes both.
      if (file == nullptr) close(fd);
      return file;
    }
    // A name left by an earlier run (or planted as a link): unlink removes
    // the entry itself, never what a link points to.
    if (errno != EEXIST || unlink(path.c_str()) != 0) break;
  }
  return nullptr;
}

std::string ZELKHiddenKey::GetStringHiddenKeySetting(const char* name) {
  char value[1024];
  memset(value, 0, sizeof value);
  if (!OSGetEnvironmentString(name, value, sizeof value)) return std::string();
  return value;
}

bool ZELKHiddenKey::IsEnabledCURLDebug() { return GetStringHiddenKeySetting("ZRKQ_ZELK_ENABLE_CURL_DEBUG") == "1"; }

std::string ZELKHiddenKey::GetUUID() {
  char value[1024];
  memset(value, 0, sizeof value);
  if (OSGetEnvironmentString("ZRKQ_ZELK_CLIENT_UUID", value, sizeof value)) return value;
  std::string uuid = CreateUUID();
  // Stored so that later calls and later runs return the same UUID.
  OSSetEnvironmentVariable("ZRKQ_ZELK_CLIENT_UUID", uuid.c_str());
  return uuid;
}

std::string ZELKHiddenKey::GetZELKTempDir() {
  char value[1024];
  memset(value, 0, sizeof value);
  if (OSGetEnvironmentString("ZRKQ_ZELK_TEMP_PATH", value, sizeof value)) return value;
  char dataDir[MAXPATH] = {0};
  OSGetDataDirectory(dataDir);
  return std::string(dataDir) + "/zrntemp/";
}

char ZELKHiddenKey::GetLastZELKServerStatus() {
  char value[16] = {0};
  if (!OSGetEnvironmentString(kServerStatusKey, value, sizeof value)) {
    OSSetEnvironmentVariable(kServerStatusKey, "U");
    return 'U';
  }
  return value[0];
}

void ZELKHiddenKey::SetZELKServerStatus(const char* state) { OSSetEnvironmentVariable(kServerStatusKey, state); }

STATUS GetDocIDProc(void* list, SEARCH_MATCH* match, ITEM_TABLE*) {
  // NSFSearch can also report notes that do not match, so the flag is checked. Returning NOERROR
  // keeps the search going; another status would end it.
  if (list != nullptr && match != nullptr && (match->SERetFlags & SE_FMATCH) != 0)
    static_cast<std::vector<NOTEID>*>(list)->push_back(match->ID.NoteID);
  return NOERROR;
}

void SearchZELKDocuments(const char* stage, ZelkSearchProc callback, std::vector<NOTEID>* ids) {
  char formula[1024];
  // The stage goes between quotes in the formula, so it must not contain a quote itself; the
  // status count passes "0" to "3" and "R".
  kv_snprintf(formula, sizeof formula, "Form=\"%s\" & %s(X_ZELK_STAGE;\"%s\")", "ZELK", CONTAINS, stage);
  CNotesDatabase db(kZelkDbName);
  if (db.Handle() == NULLHANDLE) {
    KVLOG(3, "unable to open zelk database, %s.", GetNotesError(db.OpenStatus()).c_str());
    ZelkQueueHealth::Failed("opened", db.OpenStatus());
    return;
  }
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  STATUS compileError = NOERROR;
  WORD line = 0, column = 0, offset = 0, errorLength = 0;
  STATUS status = NSFFormulaCompile(nullptr, 0, formula, static_cast<WORD>(strlen(formula)), &compiled, &length,
                                    &compileError, &line, &column, &offset, &errorLength);
  if (status != NOERROR) {
    KVLOG(3, "unable to open zelk database, %s.", GetNotesError(status).c_str());
    return;
  }
  // The null time argument means no cut-off date, so old documents are searched as well. Ids are
  // appended, which lets GetPendingDocumentNum gather five stages in one list.
  status = NSFSearch(db.Handle(), compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, callback, ids, nullptr);
  // Freed before the status is checked, so both outcomes release the compiled formula.
  OSMemFree(compiled);
  if (status != NOERROR) {
    // What a search cut short found is kept: those mails are there.
    KVLOG(0, "the search of the zelk database failed, %s.", GetNotesError(status).c_str());
    ZelkQueueHealth::Failed("searched", status);
  } else {
    // Reported only after a search that ran to its end.
    ZelkQueueHealth::Read();
  }
}
