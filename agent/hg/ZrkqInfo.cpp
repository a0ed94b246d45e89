// Product information and the event-log message (see ZrkqInfo.h).
#include "ZrkqInfo.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "HostInfo.h"
#include "KvCommonUtil.h"
#include "KvPathUtil.h"
#include "NotesDoc.h"
#include "ZrkqGlobals.h"
#include "notes/console.h"
#include "notes/dname.h"
#include "notes/names.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/osmem.h"
#include "notes/runtime.h"
#include "notes/timedate.h"
#include "qn/Qn_Utility.h"

// Gathers version, pattern, language, web address and time zone data into the global ProductInfo
// and reports component changes. GetZRKQInfo comes first, because it sets the server name that the
// directory lookup and the status formula need. GetZrkqVersion refreshes the version fields from
// the ProgramStatus document through the ReadStatusDoc callback. CheckZrkqStatusChange compares
// the record before and after such a refresh, returns the differences as bits and calls
// SendEventLog for two of them. These functions change the shared record in place and take no lock
// here.
_ProductInfo ProductInfo;
uint32_t pattern_noksi_type = 4;

namespace {

// Converts with the current C locale. The count is in wide characters and includes the terminator,
// so it must be at least 1. Text that cannot be converted gives an empty string, not a partial
// one.
void Widen(const char* text, wchar_t* out, size_t count) {
  out[0] = 0;
  size_t n = mbstowcs(out, text, count - 1);
  if (n == static_cast<size_t>(-1)) n = 0;
  out[n] = 0;
}

// The result is cut at 1023 bytes, and a character the locale cannot express makes the whole
// result empty.
std::string Narrow(const wchar_t* text) {
  char out[1024] = {0};
  size_t n = wcstombs(out, text, sizeof out - 1);
  if (n == static_cast<size_t>(-1)) return std::string();
  return std::string(out, n);
}

// Trailing slashes are removed because callers append their own separator. An empty result means
// that the setting is absent, or that it holds nothing but slashes.
std::string InstallFolder() {
  char path[1024] = {0};
  if (!OSGetEnvironmentString("PostsiftInstallPath", path, sizeof path - 1)) return std::string();
  std::string folder = path;
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

// Writes the modification time in local time, such as "2024-01-31 08:05:00". The target must hold
// 33 wide characters. On failure it keeps its old text, and the caller sees only the nonzero code.
int getFileWriteTime(const std::string& path, wchar_t* out) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) {
    KVLOG1("Error getting write time of: %s", path.c_str());
    return 0x70020002;
  }
  struct tm local;
  localtime_r(&info.st_mtime, &local);
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  Widen(text, out, 33);
  return 0;
}

int FolderTime(const std::string& install, const char* sub, wchar_t* out) {
  char latest[1024] = {0};
  // Passing an empty path takes the error branch of getFileWriteTime, so a folder without a match
  // is logged and gets the same error code as a missing file.
  if (GetLatestPathN(install.c_str(), sub, latest, sizeof latest) == nullptr) return getFileWriteTime("", out);
  return getFileWriteTime(latest, out);
}

// A status item as wide text of at most 32 characters (left as it was
// when the document lacks it).
void StatusText(NOTEHANDLE note, const char* item, wchar_t* out) { GetItemValue(note, item, out, 33 * 4, '\r', ITEM_MODE_WIDE); }

// A dotted pattern version: its digits as text and as number.
void StatusPattern(NOTEHANDLE note, const char* item, int32_t* number, wchar_t* version) {
  // Dropping the dots turns "1.234.50" into the text "123450" and the number 123450.
  char dotted[128] = {0};
  *number = 0;
  // Without the item the number stays 0, while the version text keeps its former value.
  if (GetItemValue(note, item, dotted, sizeof dotted, '\r', ITEM_MODE_RAW) != NOERROR) return;
  std::string digits;
  for (const char* p = dotted; *p != 0; ++p) {
    if (*p != '.') digits += *p;
  }
  *number = static_cast<int32_t>(strtol(digits.c_str(), nullptr, 10));
  Widen(digits.c_str(), version, 33);
}

// Passed to ReadStatusDoc as the caller pointer, so that GetZrkqVersion can tell a walk that read
// a document from one that matched nothing.
struct StatusRead {
  bool found = false;
};

// Callback for processDocEx. The context's caller must point to a StatusRead, since the cast below
// is unchecked. An item that is missing leaves its text field as it was, so defaults set earlier
// survive.
STATUS ReadStatusDoc(ProcessDocContext* context, NOTEID noteId) {
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NSFNoteOpen(context->db, noteId, 0, &note);
  if (status != NOERROR) return status;
  static_cast<StatusRead*>(context->caller)->found = true;
  // The note ID and its modified time are kept together. CheckZrkqStatusChange uses them to see
  // whether the document has changed since this read.
  ProductInfo.statusNoteId = noteId;
  NSFNoteGetInfo(note, _NOTE_MODIFIED, &ProductInfo.statusModified);
  wchar_t version[33] = {0};
  if (GetItemValue(note, "ZRNVer", version, sizeof version, '\r', ITEM_MODE_WIDE) == NOERROR) {
    // At most three characters are taken, so "5.6.1" is stored as "5.6".
    kv_wcsncpy(ProductInfo.productVersion, version, 33, 3);
  }
  char build[64] = {0};
  if (GetItemValue(note, "buildnumber", build, sizeof build, '\r', ITEM_MODE_RAW) == NOERROR) {
    Widen(build, ProductInfo.buildText, 33);
    // Text and number come from the same item and change together. The number ends at the first
    // character that is not a digit, while the text keeps the full value.
    ProductInfo.buildNumber = static_cast<int32_t>(strtol(build, nullptr, 10));
  }
  StatusText(note, "noksi_version", ProductInfo.noksiVersion);
  StatusPattern(note, "pattern_version_dot", &ProductInfo.patternNumber, ProductInfo.patternVersion);
  StatusPattern(note, "Spyware_version", &ProductInfo.spywareNumber, ProductInfo.spywareVersion);
  StatusPattern(note, "KvBlack_version", &ProductInfo.blackNumber, ProductInfo.blackVersion);
  StatusPattern(note, "KvWhite_version", &ProductInfo.whiteNumber, ProductInfo.whiteVersion);
  StatusText(note, "Vortane_version", ProductInfo.korviVersion);
  StatusText(note, "Delva_Version", ProductInfo.delvaVersion);
  StatusText(note, "spam_version_internal", ProductInfo.spamVersion);
  size_t length = wcslen(ProductInfo.spamVersion);
  ProductInfo.spamShortVersion[0] = 0;
  // The short form drops the last three characters: "1234567" becomes "1234". With three
  // characters or fewer it stays empty, which also keeps the unsigned subtraction from wrapping.
  if (length > 3) kv_wcsncpy(ProductInfo.spamShortVersion, ProductInfo.spamVersion, 33, length - 3);
  StatusText(note, "apt_version", ProductInfo.plomVersion);
  NSFNoteClose(note);
  return NOERROR;
}

// Number 0 means that the version is unknown, so nothing is looked up and the time text stays as
// it is.
int PatternFileTime(const std::string& install, const char* name, int32_t number, wchar_t* out) {
  if (number == 0) return 0;
  char path[2048];
  // The file extension is made from the number without its last two digits, reduced to three
  // digits: 1234500 / 100 is 12345, and modulo 1000 that gives 345.
  snprintf(path, sizeof path, "%s/%s/%s.%d", install.c_str(), "pattern/noksi/", name, (number / 100) % 1000);
  return getFileWriteTime(path, out);
}

}  // namespace

// Uses the same conversion as StatusPattern, so its result can be compared with the stored
// numbers: "1.234.50" gives 123450. A text without digits gives 0, and a null pointer is not
// allowed.
int32_t PatternNumberOf(const char* dotted) {
  std::string digits;
  for (const char* p = dotted; *p != 0; ++p) {
    if (*p != '.') digits += *p;
  }
  return static_cast<int32_t>(strtol(digits.c_str(), nullptr, 10));
}

// Knows only the task codes 1 and 5. Another code or a failed query also gives false, so false
// does not prove that the task is stopped.
bool IsTaskRunning(int which) {
  const char* task = which == 1 ? "ZRNreal" : which == 5 ? "ZRNupd" : nullptr;
  if (task == nullptr) return false;
  int running = 0, crashed = 0;
  if (KvCommonUtil::CheckTaskStatus(task, &running, &crashed, false, nullptr) != 0) return false;
  return running > 0;
}

// The id is 0 until the note has been read and stays 0 on failure. Text other than "ja-JP", an
// empty value included, selects the second code.
STATUS getProductLanguage(int32_t* id) {
  *id = 0;
  DBHANDLE db = NULLHANDLE;
  STATUS status = KvCommonUtil::KvDbOpen("zrn/zrconf.nsf", &db);
  if (status == NOERROR) {
    NOTEID iconId = 0;
    NOTEHANDLE note = NULLHANDLE;
    status = NSFDbGetSpecialNoteID(db, SPECIAL_ID_NOTE | 0x100, &iconId);
    if (status == NOERROR) status = NSFNoteOpen(db, iconId, 0, &note);
    if (status == NOERROR) {
      char language[64] = {0};
      NSFItemGetText(note, "$Language", language, sizeof language - 1);
      *id = strcmp(language, "ja-JP") == 0 ? 0x6A610000 : 0x656E0000;
      NSFNoteClose(note);
    }
    // Runs whenever the open succeeded, even if finding or opening the note failed, so the handle
    // is released on each path.
    NSFDbClose(db);
  }
  if (status != NOERROR) {
    KVLOG1("Failed to get product language code");
    // The offset moves the Notes status into a separate range of codes. GetZRKQInfo passes this
    // value on as its own result.
    return static_cast<STATUS>(status + 0x70000000);
  }
  const char* text = getIDString_ProductLanguage(static_cast<uint32_t>(*id));
  KVLOG2("Product language is %s", text != nullptr ? text : "");
  return NOERROR;
}

// Looks the server up in the directory. Port 80 and an empty host name are set first, so that a
// failed lookup still leaves usable defaults for the fallback at the end.
void GetHTTPInfo() {
  ProductInfo.webHostName[0] = 0;
  ProductInfo.webPort = 80;
  const char view[] = "$ServersLookup";
  // Three names packed into one array, separated by zero bytes. Their order fixes the indexes 0, 1
  // and 2 used on the match below, and the count 3 passed to NAMELookup must agree with it.
  const char items[] = "HTTP_BindToHostName\0HTTP_HostName\0HTTP_Port";
  DHANDLE buffer = NULLHANDLE;
  size_t nameLength = strlen(ProductInfo.serverName);
  STATUS status = NAMELookup(nullptr, 0, 1, view, 1, ProductInfo.serverName, 3, items, &buffer);
  (void)nameLength;
  if (status != NOERROR) {
    KVLOG1("NAMELookup error: %d", status);
  } else {
    void* lookup = OSLockObject(buffer);
    WORD matches = 0;
    void* name = NAMELocateNextName(lookup, nullptr, &matches);
    void* match = name != nullptr && matches > 0 ? NAMELocateNextMatch(lookup, name, nullptr) : nullptr;
    if (match == nullptr) {
      KVLOG1("Failed to found server name %s in NAB!", ProductInfo.serverName);
    } else {
      char bind[16] = {0}, host[256] = {0}, port[32] = {0};
      NAMEGetTextItem(match, 0, 0, bind, sizeof bind);
      // The configured host name counts only when the bind item is "1". Otherwise the name is
      // built from the system's host and domain below.
      if (strcmp(bind, "1") == 0 && NAMEGetTextItem(match, 1, 0, host, sizeof host) == NOERROR && host[0] != 0) {
        wchar_t wide[256];
        ConvertByMode(host, strlen(host), wide, sizeof wide, ITEM_MODE_WIDE);
        kv_wcsncpy(ProductInfo.webHostName, wide, 256, 255);
        KVLOG2("Host Name: %s", host);
      }
      WORD type = 0, size = 0;
      void* value = NAMELocateItem(match, 2, &type, &size);
      if (value != nullptr && type == TYPE_NUMBER && size >= 2 + sizeof(NUMBER)) {
        NUMBER number;
        // The number follows a two-byte type word and may therefore be unaligned, so it is copied
        // out instead of being read through a pointer.
        memcpy(&number, static_cast<char*>(value) + 2, sizeof number);
        ProductInfo.webPort = static_cast<int32_t>(number);
      } else if (NAMEGetTextItem(match, 2, 0, port, sizeof port) == NOERROR && port[0] != 0) {
        char* end = nullptr;
        long parsed = strtol(port, &end, 10);
        // A port stored as text is taken only if the whole text is a number: "8080" is accepted,
        // while "80a" leaves port 80 in place.
        if (end != port && *end == 0) ProductInfo.webPort = static_cast<int32_t>(parsed);
      }
    }
    OSUnlockObject(buffer);
    OSMemFree(buffer);
  }
  // Reached after a failed lookup too. Without a domain the bare host name is used, and without a
  // host name the field stays empty, which GetZRKQInfo turns into an empty web address.
  if (ProductInfo.webHostName[0] == 0) {
    const wchar_t* hostName = GetHostName(&g_SysInfo);
    const wchar_t* domain = GetDomainName(&g_SysInfo);
    if (hostName != nullptr && domain != nullptr) {
      swprintf(ProductInfo.webHostName, 256, L"%ls.%ls", hostName, domain);
    } else if (hostName != nullptr) {
      kv_wcsncpy(ProductInfo.webHostName, hostName, 256, 255);
    }
  }
}

int GetAgentVersion() {
  wchar_t info[4096] = {0};
  int size = sizeof info;
  // The first six characters are skipped and up to four are kept, so "1.2.3.4567" gives "4567".
  // The length test keeps the offset inside the text.
  if (Qn_Agent_GetInfo(g_hHandle, QN_INFO_AGENT_TEXT, info, &size) == 0 && wcslen(info) > 6) {
    kv_wcsncpy(ProductInfo.agentBuild, info + 6, 5, 4);
  }
  char data[MAXPATH] = {0};
  OSGetDataDirectory(data);
  std::string agentIni = std::string(data) + "/zrn/hgagent/Agent.ini";
  Qn_Write_Private_Profile_String("Common", "Agent_BuildNumber", Narrow(ProductInfo.agentBuild).c_str(),
                                  agentIni.c_str());
  return 0;
}

// Refreshes the task state, versions and file times. It returns -1000 if the log database cannot
// be opened or the install folder is unknown.
int GetZrkqVersion() {
  ProductInfo.realtimeState = static_cast<int16_t>(IsTaskRunning(1) ? 1 : 2);
  DBHANDLE db = NULLHANDLE;
  if (KvCommonUtil::KvDbOpen("zrn/zrvlog.nsf", &db) != NOERROR) {
    KVLOG0("Failed to open log database!");
    return -1000;
  }
  // Cleared only after the database is open, so a failed open keeps the old numbers. From here on,
  // a pattern that the document does not list counts as 0.
  ProductInfo.patternNumber = ProductInfo.spywareNumber = ProductInfo.blackNumber = ProductInfo.whiteNumber = 0;
  std::string formula = std::string("Form=\"ProgramStatus\" & OnServer=") + KvCommonUtil::FormulaLiteral(ProductInfo.serverName);
  StatusRead read;
  STATUS status = processDocEx(&read, ReadStatusDoc, db, formula.c_str(), nullptr, nullptr);
  int result = 0;
  if (status != NOERROR || !read.found) {
    KVLOG1("Failed to read program status info");
    wcscpy(ProductInfo.productVersion, L"5.0");
  } else {
    std::string install = InstallFolder();
    if (install.empty()) {
      KVLOG0("Cannot get the ZRKQ installation path from Environment.");
      result = -1000;
    } else {
      // This field receives the install folder's path, cut at 81 characters, and not a time.
      Widen(install.c_str(), ProductInfo.installTime, 82);
      result = PatternFileTime(install, "kqz$vpn", ProductInfo.patternNumber, ProductInfo.patternTime);
      int r = PatternFileTime(install, "xwaptn", ProductInfo.spywareNumber, ProductInfo.spywareTime);
      if (ProductInfo.spywareNumber != 0) result = r;
      r = PatternFileTime(install, "kvblack", ProductInfo.blackNumber, ProductInfo.blackTime);
      if (ProductInfo.blackNumber != 0) result = r;
      r = PatternFileTime(install, "kvwhite", ProductInfo.whiteNumber, ProductInfo.whiteTime);
      if (ProductInfo.whiteNumber != 0) result = r;
      FolderTime(install, "pattern/korvi/", ProductInfo.spamTime);
      FolderTime(install, "engine/korvi/", ProductInfo.korviTime);
      FolderTime(install, "engine/delva", ProductInfo.delvaTime);
      FolderTime(install, "engine/noksi/", ProductInfo.noksiTime);
      result = FolderTime(install, "engine/plom/", ProductInfo.plomTime);
    }
  }
  NSFDbClose(db);
  return result;
}

// Fills the record from the start: identity, language, web address and time zone first, then
// versions. The result reports only the language lookup; failures in the later steps do not show
// in it.
int GetZRKQInfo(void*) {
  ProductInfo.productId = 155;
  ProductInfo.productTypeCode = 8;
  pattern_noksi_type = 4;
  if (OSGetEnvironmentLong("ZRNUseAltVirusPattern") != 0) {
    pattern_noksi_type = 8;
    KVLOG2("Legacy Virus Pattern used!");
  }
  SECKFMGetUserName(ProductInfo.serverName);
  char entity[256] = {0};
  // The entity name is derived only if the ini file has none, then written back, so later runs
  // reuse it. "Srv1/Org" becomes "Srv1_Org".
  if (Qn_Get_Private_Profile_String("Common", "EntityName", entity, sizeof entity, szProductIniPath) != 0 ||
      entity[0] == 0) {
    WORD length = 0;
    DNAbbreviate(0, nullptr, ProductInfo.serverName, entity, sizeof entity, &length);
    for (char* p = entity; *p != 0; ++p) {
      if (*p == '/') *p = '_';
    }
    Qn_Write_Private_Profile_String("Common", "EntityName", entity, szProductIniPath);
  }
  Widen(entity, ProductInfo.entityName, 256);
  int32_t language = 0;
  int result = getProductLanguage(&language);
  ProductInfo.productLanguageId = language;
  GetHTTPInfo();
  if (ProductInfo.webHostName[0] == 0) {
    ProductInfo.configWebAddress[0] = 0;
  } else if (ProductInfo.webPort == 80) {
    swprintf(ProductInfo.configWebAddress, 288, L"http://%ls/%s?OpenDatabase", ProductInfo.webHostName,
             "zrn/zrconf.nsf");
  } else {
    swprintf(ProductInfo.configWebAddress, 288, L"http://%ls:%u/%s?OpenDatabase", ProductInfo.webHostName,
             static_cast<unsigned>(ProductInfo.webPort), "zrn/zrconf.nsf");
  }
  int zone = 0, dst = 0;
  OSCurrentTimeZone(&zone, &dst);
  // The zone packs hours in the last two digits and extra minutes above them. 3005 means 5 hours
  // 30 minutes: 30 + 5 * 60 = 330. Negative zones work too, as division and remainder both keep
  // the sign.
  ProductInfo.timeZone = zone / 100 + (zone % 100) * 60;
  ProductInfo.daylight = dst ? 1 : 0;
  KVLOG3("Time zone: %d", ProductInfo.timeZone);
  // Defaults that must precede GetZrkqVersion, which replaces them with the values of the status
  // document where it has them.
  wcscpy(ProductInfo.productVersion, L"5.6");
  ProductInfo.buildNumber = 1000;
  wcscpy(ProductInfo.buildText, L"1000");
  GetZrkqVersion();
  GetAgentVersion();
  return result;
}

namespace {

// Compares raw memory, including what lies behind the terminator, so the count must not exceed the
// size of either field.
bool Differs(const wchar_t* a, const wchar_t* b, size_t count) { return memcmp(a, b, count * sizeof(wchar_t)) != 0; }

}  // namespace

// Returns the ZRKQ_BIT_ flags of what changed, or 0. Without force, an unchanged status document
// ends the check early, and the task state is not looked at then. A nonzero force always does the
// full refresh.
int CheckZrkqStatusChange(int force) {
  if (!force) {
    DBHANDLE db = NULLHANDLE;
    if (KvCommonUtil::KvDbOpen("zrn/zrvlog.nsf", &db) != NOERROR) return 0;
    NOTEHANDLE note = NULLHANDLE;
    bool unchanged = false;
    // An ID of 0 means that no status document has been read yet. In that case, or if the note no
    // longer opens, the full refresh runs.
    if (ProductInfo.statusNoteId != 0 && NSFNoteOpen(db, ProductInfo.statusNoteId, 0, &note) == NOERROR) {
      TIMEDATE modified;
      NSFNoteGetInfo(note, _NOTE_MODIFIED, &modified);
      unchanged = TimeDateCompare(&modified, &ProductInfo.statusModified) == 0;
      NSFNoteClose(note);
    }
    NSFDbClose(db);
    if (unchanged) return 0;
  }
  // GetZrkqVersion overwrites the global record in place, so the copy has to be taken before the
  // call.
  _ProductInfo before = ProductInfo;
  GetZrkqVersion();
  const _ProductInfo& now = ProductInfo;
  int bits = 0;
  if (before.realtimeState != now.realtimeState) {
    bits |= ZRKQ_BIT_REALTIME;
    KVLOG3("ZRN status updated");
  }
  if (Differs(before.productVersion, now.productVersion, 33) || Differs(before.buildText, now.buildText, 33)) {
    bits |= ZRKQ_BIT_PROGRAM;
    KVLOG3("ZRN program updated");
  }
  if (Differs(before.noksiVersion, now.noksiVersion, 33)) {
    bits |= ZRKQ_BIT_NOKSI_ENGINE;
    KVLOG3("NOKSI engine updated");
    // Sent after the refresh, so the message carries the new product version. Only the engine and
    // pattern changes handled here and in the next step send an event.
    SendEventLog(1);
  }
  if (before.patternNumber != now.patternNumber) {
    bits |= ZRKQ_BIT_NOKSI_PATTERN;
    KVLOG3("NOKSI pattern updated");
    SendEventLog(3);
  }
  if (before.spywareNumber != now.spywareNumber) {
    bits |= ZRKQ_BIT_SPYWARE;
    KVLOG3("Spyware pattern updated");
  }
  if (before.blackNumber != now.blackNumber) {
    bits |= ZRKQ_BIT_BLACK;
    KVLOG3("Quillnet pattern updated");
  }
  if (before.whiteNumber != now.whiteNumber) {
    bits |= ZRKQ_BIT_WHITE;
    KVLOG3("Quillnet exception pattern updated");
  }
  if (Differs(before.korviVersion, now.korviVersion, 33)) {
    bits |= ZRKQ_BIT_KORVI_ENGINE;
    KVLOG3("KORVI engine updated");
  }
  if (Differs(before.spamVersion, now.spamVersion, 33)) {
    bits |= ZRKQ_BIT_KORVI_RULE;
    KVLOG3("KORVI rule updated");
  }
  if (Differs(before.delvaVersion, now.delvaVersion, 33)) {
    bits |= ZRKQ_BIT_DELVA_ENGINE;
    KVLOG3("DELVA engine updated");
  }
  if (bits != 0) ProductInfo.lastChange = time(nullptr);
  return bits;
}

// Builds one message from ProductInfo and sends it. The kind goes out under id 2059;
// CheckZrkqStatusChange passes 1 for the engine and 3 for the pattern.
int SendEventLog(int16_t kind) {
  KVLOG3("About to Sent event log");
  QN_MSG message = nullptr;
  int result = Qn_Msg_CreateHandle(&message);
  if (result != 0) {
    KVLOG1("Send Event log failed with error code %d!", result);
    return result;
  }
  _TimeInfo now;
  GetCurrentTimeInfo(&now, TIMEINFO_TEXT);
  const wchar_t* hostName = GetHostName(&g_SysInfo);
  Qn_Msg_Push_UInt32(message, 11, 1501);
  Qn_Msg_Push_WString(message, 1001, wszAgentGUID);
  Qn_Msg_Push_Int16(message, 2021, static_cast<int16_t>(ProductInfo.productId));
  Qn_Msg_Push_WString(message, 2055, L"2.3");
  Qn_Msg_Push_WString(message, 2008, hostName != nullptr ? hostName : L"");
  Qn_Msg_Push_WString(message, 2014, ProductInfo.productVersion);
  Qn_Msg_Push_Int16(message, 2056, static_cast<int16_t>(ProductInfo.productTypeCode));
  Qn_Msg_Push_UInt32(message, 2057, static_cast<uint32_t>(ProductInfo.productLanguageId));
  Qn_Msg_Push_Int16(message, 2058, 1);
  Qn_Msg_Push_Int16(message, 2059, kind);
  Qn_Msg_Push_WString(message, 2190, now.localText);
  Qn_Msg_Push_Int16(message, 2002, static_cast<int16_t>(ProductInfo.timeZone));
  // Daylight time is sent as -1 here, whereas the detection logs send the stored 0 or 1.
  Qn_Msg_Push_Int16(message, 2060, static_cast<int16_t>(ProductInfo.daylight ? -1 : 0));
  Qn_Msg_Push_WString(message, 2061, L"ZRKQ components updated");
  Qn_Msg_Push_Int16(message, 2062, 17);
  Qn_Msg_Push_UInt32(message, 2063, 0x4000001);
  Qn_Msg_Push_WString(message, 2064, L"");
  Qn_Msg_Push_Int16(message, 2066, 110);
  Qn_Msg_Push_WString(message, 2178, L"");
  Qn_Msg_Push_WString(message, 2179, L"");
  Qn_Msg_Push_WString(message, 2180, L"");
  result = Qn_Msg_Send(g_hHandle, message, 0, 11);
  if (result != 0) KVLOG1("Send Event log failed with error code %d!", result);
  // The handle is closed whether or not the send worked. Only the failed creation above returns
  // without closing, as there is no handle then.
  Qn_Msg_CloseHandle(message);
  return result;
}
