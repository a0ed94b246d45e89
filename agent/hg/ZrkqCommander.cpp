// The registration commands and the commands answered with a fixed result
// (see CommandProcessor.h); deploy commands are in ZrkqDeploy.cpp, alert
// commands in ZrkqAlert.cpp.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "CommandProcessor.h"
#include "HostInfo.h"
#include "KvCommonUtil.h"
#include "NotesDoc.h"
#include "ZrkqGlobals.h"
#include "ZrkqInfo.h"
#include "notes/formula.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"
#include "notes/runtime.h"
#include "qn/Qn_Utility.h"

namespace {

// The host-information getters can return null, while the message items below are pushed as
// strings.
const wchar_t* OrEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

// The agent GUID of the host; a new one is made and stored when the host
// has none.
void EnsureAgentGuid() {
  wchar_t guid[37] = {0};
  // The size goes in as bytes, not characters: 37 times the size of wchar_t.
  int size = sizeof guid;
  // A failed query is treated like an empty GUID, so a new one is generated below.
  if (Qn_Agent_GetInfo(g_hHandle, QN_INFO_AGENT_GUID, guid, &size) != 0) guid[0] = 0;
  if (guid[0] == 0) {
    char text[37] = {0};
    Qn_GenerateGuid(text, sizeof text);
    // At most 36 characters are converted, so guid[n] stays inside the array; a failed conversion
    // gives an empty text.
    size_t n = mbstowcs(guid, text, 36);
    if (n == static_cast<size_t>(-1)) n = 0;
    guid[n] = 0;
    Qn_Agent_SetInfo(g_hHandle, QN_INFO_AGENT_GUID, guid, sizeof guid);
  }
  // The global copy is what registration, logoff and unregistration push as item 1001.
  wcsncpy(wszAgentGUID, guid, 36);
  wszAgentGUID[36] = 0;
}

}  // namespace

// Fills the host's message with the identity of the agent, product and machine, followed by the
// pattern and engine groups. It relies on Attach having filled ProductInfo, g_SysInfo and the
// Product.ini path. The GUID must be settled first because it is the first item pushed.
int ZrkqCommander::OnRegisterRequest(void* message, void*) {
  KVLOG2("FUNC IN: OnRegisterRequest");
  EnsureAgentGuid();
  wchar_t kind[64];
  // The default depends on the product language; a non-empty Folder entry in the Common section of
  // Product.ini replaces it below.
  wcscpy(kind, static_cast<uint32_t>(ProductInfo.productLanguageId) == 0x6A610000 ? L"YXE" : L"ZRXY");
  char folder[64] = {0};
  if (Qn_Get_Private_Profile_String("Common", "Folder", folder, sizeof folder, szProductIniPath) == 0 &&
      folder[0] != 0) {
    // 63 characters at most, so the terminator fits in the 64-element array. A value that cannot
    // be converted leaves the text empty and does not bring the default back.
    size_t n = mbstowcs(kind, folder, 63);
    if (n == static_cast<size_t>(-1)) n = 0;
    kind[n] = 0;
  }
  const _ProductInfo& p = ProductInfo;
  const _OperatingSystemInfo& s = g_SysInfo;
  Qn_Msg_Push_WString(message, 1001, wszAgentGUID);
  Qn_Msg_Push_WString(message, 2022, L"");
  Qn_Msg_Push_WString(message, 2009, p.entityName);
  Qn_Msg_Push_WString(message, 2023, kind);
  Qn_Msg_Push_Int16(message, 2036, p.realtimeState);
  Qn_Msg_Push_WString(message, 2019, L"");
  Qn_Msg_Push_Int16(message, 2020, 1);
  Qn_Msg_Push_Int16(message, 2021, static_cast<int16_t>(p.productId));
  Qn_Msg_Push_WString(message, 2013, L"SLF_PRODUCT_POSTSIFT_IBM");
  Qn_Msg_Push_WString(message, 2014, p.productVersion);
  Qn_Msg_Push_WString(message, 2018, L"5.63");
  Qn_Msg_Push_UInt32(message, 2057, static_cast<uint32_t>(p.productLanguageId));
  Qn_Msg_Push_WString(message, 2015, p.buildText);
  Qn_Msg_Push_WString(message, 2016, L"");
  Qn_Msg_Push_WString(message, 2017, L"");
  Qn_Msg_Push_WString(message, 2010, OrEmpty(GetIPAddressesList(&s)));
  Qn_Msg_Push_WString(message, 2011, OrEmpty(GetMACAddressesList(&s)));
  Qn_Msg_Push_WString(message, 2086, L"");
  Qn_Msg_Push_UInt16(message, 2025, 0);
  Qn_Msg_Push_WString(message, 2024, L"");
  Qn_Msg_Push_WString(message, 2146, p.webHostName);
  Qn_Msg_Push_WString(message, 2012, OrEmpty(GetDomainName(&s)));
  Qn_Msg_Push_WString(message, 2008, OrEmpty(GetHostName(&s)));
  Qn_Msg_Push_Int16(message, 2040, static_cast<int16_t>(p.timeZone));
  Qn_Msg_Push_Int16(message, 2041, static_cast<int16_t>(p.daylight));
  Qn_Msg_Push_UInt32(message, 2037, 30);
  Qn_Msg_Push_UInt32(message, 2038, 30);
  Qn_Msg_Push_WString(message, 2159, p.configWebAddress);
  Qn_Msg_Push_WString(message, 2176, L"");
  Qn_Msg_Push_WString(message, 2177, L"");
  Qn_Msg_Push_WString(message, 2003, OrEmpty(GetOSName(&s)));
  Qn_Msg_Push_WString(message, 2004, OrEmpty(GetOSVersion(&s)));
  Qn_Msg_Push_WString(message, 2005, OrEmpty(GetOSServicePack(&s)));
  Qn_Msg_Push_UInt32(message, 2006, s.osLanguageId);
  Qn_Msg_Push_Int16(message, 2007, s.osType);
  Qn_Msg_Push_Int16(message, 2042, 10001);
  Qn_Msg_Push_WString(message, 2046, L"5.0");
  Qn_Msg_Push_WString(message, 2047, p.agentBuild);
  for (uint32_t id : {2048u, 2049u, 2155u, 2156u, 2157u, 2158u}) Qn_Msg_Push_WString(message, id, L"");
  // The length is given explicitly because the constant contains zero bytes.
  Qn_Msg_Push_Byte(message, 2067, kProtocolConstant2067, sizeof kProtocolConstant2067);
  // The calls with 1 and 0 bracket a group: what PushPatternGroups adds must lie between them, and
  // likewise for the engines under 3003.
  Qn_Msg_PushGroup(message, 3002, 1);
  PushPatternGroups(message);
  Qn_Msg_PushGroup(message, 3002, 0);
  Qn_Msg_PushGroup(message, 3003, 1);
  PushEngineGroups(message, false);
  Qn_Msg_PushGroup(message, 3003, 0);
  return kRegistrationDone;
}

int ZrkqCommander::OnLogoff(void* message) {
  KVLOG2("Log off from HG Server");
  Qn_Msg_Push_WString(message, 1001, wszAgentGUID);
  return kRegistrationDone;
}

int ZrkqCommander::OnUnregiser(void* message) {
  KVLOG2("Unregister from HG Server");
  Qn_Msg_Push_WString(message, 1001, wszAgentGUID);
  return kRegistrationDone;
}

// Takes the server and port from zrntemp/Agent.ini into the globals, then writes them to the
// settings document through UpdateZRNConfigue.
int ZrkqCommander::OnChangeServer(void*) {
  char data[MAXPATH] = {0};
  OSGetDataDirectory(data);
  std::string agentIni = std::string(data) + "/zrntemp/" + "Agent.ini";
  char server[1024] = {0}, port[1024] = {0};
  // Both values are read into local buffers first, so when either is missing the globals keep the
  // old pair and never mix a new server with an old port.
  if (Qn_Get_Private_Profile_String("Network", "KVHG_Server", server, sizeof server, agentIni.c_str()) != 0 ||
      Qn_Get_Private_Profile_String("Network", "KVHG_Server_Port", port, sizeof port, agentIni.c_str()) != 0) {
    return -1;
  }
  memcpy(szKVHG_Server, server, sizeof server);
  memcpy(szKVHG_Server_Port, port, sizeof port);
  KVLOG2("New szKVHG_Server: [%s]", szKVHG_Server);
  KVLOG2("New szKVHG_Server_Port: [%s]", szKVHG_Server_Port);
  // Must follow the two copies, since ProcessDefaultPolicies takes the values from the globals.
  UpdateZRNConfigue();
  return kRegistrationDone;
}

int ZrkqCommander::OnDefaultAction(void*) {
  fputs("Receive an Unknown Command", stdout);
  // The text has no newline, so without the flush it could stay in the stdout buffer.
  fflush(stdout);
  return 0;
}

int ZrkqCommander::OnDebugLogFileNotification(void*) {
  fputs("Receive Command OnDebugLogFileNotification", stdout);
  fflush(stdout);
  return 0;
}

int ZrkqCommander::OnSetRealtimeData(void*) {
  fputs("Receive Command OnSetRealtimeData", stdout);
  fflush(stdout);
  return 0;
}

// Opens the configuration database and runs the default-document check on it. It returns 0 even
// when the database does not open, so callers cannot tell from the result.
int UpdateZRNConfigue() {
  char name[MAXPATH] = {0};
  // 14 is the length of the path text without its terminator. The name buffer is zeroed and one
  // byte is held back, which keeps the translated path terminated.
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "zrn/zrconf.nsf", 14, name, sizeof name - 1);
  DBHANDLE db = NULLHANDLE;
  if (KvCommonUtil::KvDbOpen(name, &db) != NOERROR) return 0;
  CheckDefaultPolicies(db);
  NSFDbClose(db);
  return 0;
}

namespace {

struct ShippedDefault {
  const char* form;
  // Compared with Innards[1] and Innards[0] of the note part, in that order.
  uint32_t high, low;  // the note half of the universal id
};

// The shipped default documents; all but HGAgentSettings stay unchanged.
const ShippedDefault kShippedDefaults[] = {
    {"Policy", 0xC1256E39, 0x0066396D},          {"MailConfiguration", 0x48257582, 0x0024ABCC},
    {"LocalSettings", 0x48256E16, 0x002368DD},   {"ZELKsetting", 0x48257A23, 0x00200EA2},
    {"HGAgentSettings", 0x4825751A, 0x002F965C},
};

// Both the id and the form must agree, the form without regard to case. A copy of a shipped
// document has a different id and so yields null.
const ShippedDefault* ShippedDefaultOf(const ORIGINATORID& oid, const char* form) {
  for (const ShippedDefault& entry : kShippedDefaults) {
    if (oid.Note.Innards[1] == entry.high && oid.Note.Innards[0] == entry.low && strcasecmp(form, entry.form) == 0)
      return &entry;
  }
  return nullptr;
}

}  // namespace

// Search callback, run for each document marked DefaultRule "1". It strips the mark from documents
// that are not shipped defaults, writes the server and port into HGAgentSettings and leaves the
// other shipped ones alone. It returns NOERROR throughout, so one bad document does not end the
// search.
STATUS ProcessDefaultPolicies(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  // NSFSearch can also hand over notes that do not match the formula; the flag tells them apart.
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  // The context is the address of the handle in CheckDefaultPolicies, which is valid while the
  // search runs.
  DBHANDLE db = *static_cast<DBHANDLE*>(context);
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpen(db, match->ID.NoteID, 0, &note) != NOERROR) return NOERROR;
  ORIGINATORID oid;
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char form[64] = {0};
  NSFItemGetText(note, "Form", form, sizeof form - 1);
  const ShippedDefault* shipped = ShippedDefaultOf(oid, form);
  if (shipped == nullptr) {
    // 11 is the length of the item name. With the item gone, the next search no longer selects
    // this document.
    NSFItemDelete(note, "DefaultRule", 11);
    NSFNoteUpdate(note, UPDATE_FORCE);
  } else if (strcasecmp(shipped->form, "HGAgentSettings") == 0) {
    STATUS status = NSFItemSetText(note, "HGServer", szKVHG_Server, static_cast<WORD>(strlen(szKVHG_Server)));
    if (status == NOERROR)
      status = NSFItemSetText(note, "HGPort", szKVHG_Server_Port, static_cast<WORD>(strlen(szKVHG_Server_Port)));
    // Saved only when both items were set; otherwise the note is closed without an update and the
    // stored document keeps its old pair.
    if (status == NOERROR) {
      NSFNoteUpdate(note, UPDATE_FORCE);
    } else {
      KVLOG1("Set Text error. (%x)", status);
    }
  }
  NSFNoteClose(note);
  return NOERROR;
}

// Compiles the selection formula, runs ProcessDefaultPolicies over the matching documents and
// returns the status of the search.
STATUS CheckDefaultPolicies(DBHANDLE db) {
  char formula[64] = {0};
  const char text[] = "DefaultRule=\"1\"";
  // The translation gets 15 characters, without the terminator; the zeroed output buffer supplies
  // one.
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, text, sizeof text - 1, formula, sizeof formula - 1);
  FORMULAHANDLE compiled = NULLHANDLE;
  STATUS status = CompileFormula(formula, &compiled);
  if (status != NOERROR) {
    KVLOG0("[%s:%d]CheckDefaultPolicies Cannot compile the formula! error[%d]\n", "ZrkqCommander", __LINE__, status);
    return status;
  }
  status = NSFSearch(db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, ProcessDefaultPolicies, &db, nullptr);
  // The compiled formula belongs to this function and is freed whether or not the search
  // succeeded.
  OSMemFree(compiled);
  return status;
}
