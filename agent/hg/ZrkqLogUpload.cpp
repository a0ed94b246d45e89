// Detection-log upload: every "Events" document of this server not yet
// marked Has_SendtoHG is sent once as a virus, filter or DLP log message
// and then marked.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "HostInfo.h"
#include "KvCommonUtil.h"
#include "NotesDoc.h"
#include "ZrkqGlobals.h"
#include "ZrkqInfo.h"
#include "ZrkqThreads.h"
#include "notes/addin.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "qn/Qn_Utility.h"

namespace {

// Sends detection documents from the log database as messages and marks each one that went out.
// SendScanLog selects the documents and processDocEx hands them to processVirusLogDocProc, which
// picks a message type from the action letters. Documents whose action starts with D go to
// processDLPLog; the others get a common head followed by the virus or the filter items.
// SendAndMark sets the mark only after a successful send, so a failed document is selected again
// in a later run. ProductInfo must already hold the server name and version data.
const STATUS kWalkStop = static_cast<STATUS>(-1);
// Returned when no message could be created. NewLogMessage has closed the note by then, so the
// callers return this without further cleanup.
const STATUS kNoHandle = static_cast<STATUS>(-1000);

// The size is in bytes, not characters: with a four-byte wchar_t, 1024 bytes give room for 256
// characters including the terminator. The buffer starts zeroed, so a missing item gives an empty
// string, and the final copy cuts the unused rest.
std::wstring Wide(NOTEHANDLE note, const char* item, size_t bytes) {
  std::wstring buffer(bytes / sizeof(wchar_t), L'\0');
  GetItemValue(note, item, &buffer[0], buffer.size() * sizeof(wchar_t), '\r', ITEM_MODE_WIDE);
  return std::wstring(buffer.c_str());
}

// Works like Wide but keeps the item's raw bytes. Short sizes such as 8 or 16 are enough for the
// action codes, of which only the first characters matter.
std::string Lmbcs(NOTEHANDLE note, const char* item, size_t bytes) {
  std::string buffer(bytes, '\0');
  GetItemValue(note, item, &buffer[0], buffer.size(), '\r', ITEM_MODE_RAW);
  return std::string(buffer.c_str());
}

// The fallback applies only if the item is absent. An item that is present but not numeric is
// parsed as text, and text without a leading number gives 0, not the fallback. Fractions are cut
// off.
long Number(NOTEHANDLE note, const char* item, long fallback) {
  if (!NSFItemIsPresent(note, item, static_cast<WORD>(strlen(item)))) return fallback;
  NUMBER value = 0;
  if (NSFItemGetNumber(note, item, &value)) return static_cast<long>(value);
  char text[32] = {0};
  NSFItemGetText(note, item, text, sizeof text - 1);
  return strtol(text, nullptr, 10);
}

// Replaces a missing host name with an empty string, so the callers can push the result without a
// null check.
const wchar_t* HostName() {
  const wchar_t* name = GetHostName(&g_SysInfo);
  return name != nullptr ? name : L"";
}

// Sends the message and marks the document; the note stays open.
void SendAndMark(QN_MSG message, NOTEHANDLE note, int subtype) {
  int result = Qn_Msg_Send(g_hHandle, message, 1, subtype);
  if (result != 0) {
    KVLOG1("Send event log failed, error code is %d", result);
    // Leaving without the mark keeps the document in the selection of SendScanLog, so the send is
    // tried again later.
    return;
  }
  NUMBER sent = 1;
  NSFItemSetNumber(note, "Has_SendtoHG", &sent);
  // The mark counts only once it is saved in the database. The force flag saves the note even if
  // someone else changed it in the meantime.
  NSFNoteUpdate(note, UPDATE_FORCE);
}

// A message handle for the log of one document; null (the note closed)
// when none can be made.
QN_MSG NewLogMessage(NOTEHANDLE note, NOTEID noteId) {
  KVLOG3("About to send scan log %08X", static_cast<unsigned>(noteId));
  QN_MSG message = nullptr;
  if (Qn_Msg_CreateHandle(&message) != 0) {
    KVLOG1("Qn_Msg_CreateHandle() failed!");
    // Closing the note here means that a caller who gets null must not close it again.
    NSFNoteClose(note);
    return nullptr;
  }
  return message;
}

// Maps the first letter of I_Actual_Action to the message type, the filter kind (id 2101) and the
// severity (id 2059). Type 1703 selects the virus items and 1705 the filter items.
struct FilterRow {
  char letter;
  int type, kind, severity;
};

// The last row is a real entry, not just an end mark: a document without an action has letter 0
// and becomes type 1705 with kind 0. D is absent because those documents are sent to processDLPLog
// before the search.
const FilterRow kFilters[] = {
    {'A', 1703, 3, 9},  {'E', 1703, 3, 9},  {'U', 1703, 3, 9},  {'B', 1705, 7, 14}, {'G', 1705, 11, 14},
    {'H', 1705, 10, 14}, {'L', 1705, 6, 14}, {'M', 1705, 4, 14}, {'N', 1705, 1, 14}, {'S', 1705, 2, 14},
    {'T', 1705, 2, 14}, {'I', 1705, 0, 14}, {'O', 1705, 0, 14}, {'P', 1705, 0, 14}, {'R', 1705, 0, 14},
    {'W', 1705, 0, 14}, {0, 1705, 0, 14},
};

// Maps the second action letter to the action code, its result and the action kind. The kind is
// used only by the filter items.
struct ActionRow {
  char letter;
  int code, result, kind;
};

// There is no row for 0, so a missing or unknown second letter leaves the values chosen before in
// place.
const ActionRow kActions[] = {
    {'B', 3, 22, 3}, {'C', 2, 21, 2}, {'D', 3, 22, 2}, {'P', 6, 25, 2}, {'Q', 4, 23, 4}, {'R', 14, 46, 10},
};

// Opens the note itself, so the caller must have closed its own handle first. It sends one message
// of type 1750 and closes both message and note before returning.
STATUS processDLPLog(DBHANDLE db, NOTEID noteId) {
  if (AddInShouldTerminate()) return kWalkStop;
  // The setting selects between two message layouts. It also decides the value pushed under id
  // 2055, so that the receiver can tell which layout follows.
  bool grouped = OSGetEnvironmentLong("ZRNDLPHGLogVersion1.1") == 1;
  KVLOG3(grouped ? "KVHG Log Version is 1.1" : "KVHG Log Version is 1.0");
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NSFNoteOpen(db, noteId, 0, &note);
  if (status != NOERROR) return status;
  QN_MSG message = NewLogMessage(note, noteId);
  if (message == nullptr) return kNoHandle;
  std::string action = Lmbcs(note, "I_Actual_Action", 16);
  char second = action.size() > 1 ? action[1] : 0;
  // DLP messages use their own action numbers, not those in kActions: Q is 5 here and 4 there.
  // Other letters, or none, give 0.
  int32_t dlpAction = second == 'D' ? 1 : second == 'P' ? 4 : second == 'Q' ? 5 : second == 'R' ? 2 : 0;
  wchar_t created[64] = {0};
  GetDocTimeDate(note, 1, created, sizeof created, ITEM_MODE_WIDE);
  char detected[64] = {0};
  GetGMTlTimeFromLog(note, ProductInfo.timeZone, ProductInfo.daylight, detected, sizeof detected);
  wchar_t detectedWide[64] = {0};
  // The limit of 63 leaves the last element at its initial zero, so the text is terminated even
  // when it fills the buffer.
  mbstowcs(detectedWide, detected, 63);
  Qn_Msg_Push_UInt32(message, 11, 1750);
  Qn_Msg_Push_WString(message, 1001, wszAgentGUID);
  Qn_Msg_Push_Int16(message, 2021, static_cast<int16_t>(ProductInfo.productId));
  Qn_Msg_Push_UInt16(message, 2183, 1);
  Qn_Msg_Push_UInt16(message, 2055, grouped ? 1 : 0);
  Qn_Msg_Push_WString(message, 2151, L"");
  Qn_Msg_Push_WString(message, 2008, HostName());
  Qn_Msg_Push_WString(message, 2190, created);
  Qn_Msg_Push_WString(message, 2189, detectedWide);
  Qn_Msg_Push_Int32(message, 2191, ProductInfo.timeZone);
  Qn_Msg_Push_Int32(message, 2192, ProductInfo.daylight);
  Qn_Msg_Push_String(message, 2112, g_SysInfo.ipAddressesNative);
  Qn_Msg_Push_String(message, 2011, g_SysInfo.macAddressesNative);
  Qn_Msg_Push_WString(message, 2070, L"");
  Qn_Msg_Push_WString(message, 2210, Wide(note, "I_UserName", 1024).c_str());
  Qn_Msg_Push_WString(message, 2095, Wide(note, "I_Empfaenger", 8192).c_str());
  Qn_Msg_Push_WString(message, 2096, Wide(note, "Subject", 2048).c_str());
  Qn_Msg_Push_WString(message, 2122, L"");
  Qn_Msg_Push_WString(message, 1066, Wide(note, "I_Infectfilename", 1028).c_str());
  std::wstring rule = Wide(note, "I_Policy", 1024), templates = Wide(note, "TemplateDisplay", 2048);
  if (grouped) {
    // The value 1 opens a group and 0 closes it. Groups nest, so the inner 3001 must be closed
    // before the outer 3039, and likewise before 3040 further down.
    Qn_Msg_PushGroup(message, 3039, 1);
    Qn_Msg_PushGroup(message, 3001, 1);
    Qn_Msg_Push_WString(message, 2099, rule.c_str());
    Qn_Msg_Push_WString(message, 2322, templates.c_str());
    Qn_Msg_PushGroup(message, 3001, 0);
    Qn_Msg_PushGroup(message, 3039, 0);
    Qn_Msg_Push_Int32(message, 2127, 2);
    Qn_Msg_PushGroup(message, 3040, 1);
    Qn_Msg_PushGroup(message, 3001, 1);
    Qn_Msg_Push_Int32(message, 1062, dlpAction);
    Qn_Msg_PushGroup(message, 3001, 0);
    Qn_Msg_PushGroup(message, 3040, 0);
    Qn_Msg_Push_UInt16(message, 2332, 0);
    Qn_Msg_Push_UInt16(message, 2329, 0);
    Qn_Msg_Push_UInt16(message, 2327, 0);
  } else {
    // The flat layout carries the same rule, template, count and action items without groups, and
    // leaves out the last three ids of the grouped one.
    Qn_Msg_Push_WString(message, 2099, rule.c_str());
    Qn_Msg_Push_WString(message, 2322, templates.c_str());
    Qn_Msg_Push_Int32(message, 2127, 2);
    Qn_Msg_Push_Int32(message, 1062, dlpAction);
  }
  SendAndMark(message, note, 1750);
  Qn_Msg_CloseHandle(message);
  NSFNoteClose(note);
  return NOERROR;
}

// Adds the items that only type 1703 has. The code and result passed in come from the action
// letters and may be moved to the earlier-action fields below.
void PushVirusItems(QN_MSG message, NOTEHANDLE note, int code, int result) {
  long scanner = strtol(Lmbcs(note, "Scanner", 8).c_str(), nullptr, 10);
  int16_t a = 0, b = 0;
  // An absent or unknown scanner number leaves both values at 0.
  switch (scanner) {
    case 1: a = 14; b = 2; break;
    case 2: a = 15; b = 1; break;
    case 3: a = 13; b = 1; break;
    case 4: a = 12; b = 1; break;
    default: break;
  }
  Qn_Msg_Push_Int16(message, 2118, a);
  Qn_Msg_Push_Int16(message, 2068, b);
  std::wstring names = Wide(note, "I_VirusName", 2048);
  Qn_Msg_Push_WString(message, 1133, names.c_str());
  // Several names in the item are joined with '\r', so finding one means that more than one name
  // was detected.
  Qn_Msg_Push_UInt16(message, 2119, names.find(L'\r') != std::wstring::npos ? 1 : 0);
  int earlierCode = 0, earlierResult = 0;
  // When the first action was C, the given pair moves to the earlier fields and 2 with 121 takes
  // its place. With Q as second letter, 4 and 23 come in: the ids 1011 and 1012 get 2 and 4, and
  // 2120 and 2121 get 121 and 23.
  if (Lmbcs(note, "I_Actual_Action_First", 8).c_str()[0] == 'C') {
    earlierCode = code;
    earlierResult = result;
    code = 2;
    result = 121;
  }
  Qn_Msg_Push_Int16(message, 1011, static_cast<int16_t>(code));
  Qn_Msg_Push_Int16(message, 1012, static_cast<int16_t>(earlierCode));
  Qn_Msg_Push_Int16(message, 2120, static_cast<int16_t>(result));
  Qn_Msg_Push_Int16(message, 2121, static_cast<int16_t>(earlierResult));
  Qn_Msg_Push_WString(message, 1066, Wide(note, "I_Infectfilename", 1028).c_str());
  Qn_Msg_Push_WString(message, 2122, L"");
  Qn_Msg_Push_WString(message, 2123, L"");
  Qn_Msg_Push_WString(message, 2124, Wide(note, "I_UserName", 1024).c_str());
  Qn_Msg_Push_WString(message, 2125, Wide(note, "I_Empfaenger", 8192).c_str());
  Qn_Msg_Push_UInt32(message, 2076, 0x20000400);
  Qn_Msg_Push_WString(message, 2077, ProductInfo.noksiVersion);
  wchar_t pattern[16];
  // The same reduction as in PatternFileTime, so 1234500 is sent as "345" and matches the
  // extension of the pattern file.
  swprintf(pattern, 16, L"%d", (ProductInfo.patternNumber / 100) % 1000);
  Qn_Msg_Push_WString(message, 2028, pattern);
  Qn_Msg_Push_WString(message, 2126, ProductInfo.patternVersion);
  Qn_Msg_Push_Int16(message, 2127, 0);
  Qn_Msg_Push_WString(message, 2096, Wide(note, "Subject", 2048).c_str());
  Qn_Msg_Push_WString(message, 2128, L"1900-1-1 00:00:00");
  for (uint32_t id : {2129u, 2130u, 2131u}) Qn_Msg_Push_WString(message, id, L"");
  Qn_Msg_Push_Int16(message, 2132, 0);
  Qn_Msg_Push_WString(message, 2133, L"");
  Qn_Msg_Push_Int16(message, 2134, 0);
  Qn_Msg_Push_WString(message, 2135, L"");
  Qn_Msg_Push_WString(message, 2136, L"");
  Qn_Msg_Push_Int16(message, 2108, 0);
  Qn_Msg_Push_Int16(message, 2109, 0);
  long spyware = Number(note, "I_SpywareType", 0);
  // Type 0, which also stands for a missing item, is sent as 3 with subtype 0. Another value is
  // sent as 1, with the value itself as subtype.
  Qn_Msg_Push_Int16(message, 2137, static_cast<int16_t>(spyware == 0 ? 3 : 1));
  Qn_Msg_Push_Int16(message, 2138, static_cast<int16_t>(spyware == 0 ? 0 : spyware));
  Qn_Msg_Push_WString(message, 2147, L"1900-1-1 00:00:00");
  Qn_Msg_Push_WString(message, 2148, L"1900-1-1 00:00:00");
  Qn_Msg_Push_UInt32(message, 2149, 0);
  Qn_Msg_Push_UInt32(message, 2150, 0);
  Qn_Msg_Push_WString(message, 2012, L"");
  Qn_Msg_Push_WString(message, 2151, L"");
  Qn_Msg_Push_Byte(message, 2067, kProtocolConstant2067, sizeof kProtocolConstant2067);
}

// Adds the items of type 1705. Kinds 10 and 11, from the letters H and G, carry extra items; the
// other kinds get fixed values in their place or leave them out.
void PushFilterItems(QN_MSG message, NOTEHANDLE note, int code, int result, int actionKind, int kind, int subFilter) {
  Qn_Msg_Push_Int16(message, 2091, static_cast<int16_t>(code));
  Qn_Msg_Push_Int16(message, 2092, static_cast<int16_t>(result));
  Qn_Msg_Push_Int16(message, 2093, static_cast<int16_t>(actionKind));
  Qn_Msg_Push_WString(message, 1066, Wide(note, "I_Infectfilename", 1028).c_str());
  std::wstring sender = Wide(note, "I_UserName", 1024);
  Qn_Msg_Push_WString(message, 2094, sender.c_str());
  Qn_Msg_Push_WString(message, 2095, Wide(note, "I_Empfaenger", 8192).c_str());
  Qn_Msg_Push_WString(message, 2096, Wide(note, "Subject", 2048).c_str());
  Qn_Msg_Push_WString(message, 2097, L"");
  Qn_Msg_Push_WString(message, 2098, L"");
  Qn_Msg_Push_WString(message, 2099, Wide(note, "I_Policy", 1024).c_str());
  Qn_Msg_Push_WString(message, 2100, Wide(note, "I_RuleDescription", 1024).c_str());
  Qn_Msg_Push_Int16(message, 2101, static_cast<int16_t>(kind));
  // Only this kind has a subfilter, so id 2388 is missing from the other messages.
  if (kind == 11) {
    Qn_Msg_Push_Int16(message, 2388, static_cast<int16_t>(subFilter));
    KVLOG3("send subtype: [%d] ,result: %d", subFilter, 0);
  }
  std::wstring names = Wide(note, "I_VirusName", 2048);
  Qn_Msg_Push_WString(message, 2102, Wide(note, "Events", 256).c_str());
  Qn_Msg_Push_WString(message, 2103, L"");
  Qn_Msg_Push_WString(message, 2104, names.c_str());
  Qn_Msg_Push_WString(message, 2086, L"");
  Qn_Msg_Push_Int16(message, 2105, 0);
  Qn_Msg_Push_WString(message, 2106, Wide(note, "I_UNID", 1024).c_str());
  Qn_Msg_Push_WString(message, 2107, L"");
  Qn_Msg_Push_Byte(message, 2067, kProtocolConstant2067, sizeof kProtocolConstant2067);
  KVLOG1("SC_LOG_VIRUS_REQUEST[%d] MsgType [%d]", 1705, kind);
  if (kind == 10) {
    Qn_Msg_Push_WString(message, 2261, names.c_str());
    Qn_Msg_Push_WString(message, 2209, L"");
    long score = Number(note, "I_Score", 0);
    // The starting values cover scores from 66 to 70 and those above 71. Exactly 71 gives 1 and 1,
    // 51 to 65 gives 3 and 2, and below 51 gives 4 and 3. A missing score counts as 0 and so falls
    // into the last group.
    int32_t risk = 2, kqcaRisk = 1;
    if (score == 71) {
      risk = 1;
      kqcaRisk = 1;
    } else if (score < 51) {
      risk = 4;
      kqcaRisk = 3;
    } else if (score <= 65) {
      risk = 3;
      kqcaRisk = 2;
    }
    Qn_Msg_Push_Int32(message, 2225, risk);
    // The fallback -1 marks a document without a direction, which keeps it distinct from a stored
    // 0.
    int32_t direction = static_cast<int32_t>(Number(note, "I_Mail_Direction", -1));
    Qn_Msg_Push_Int32(message, 2385, direction);
    KVLOG1("Score [%d] SLF_MessageDirection [%d] ", static_cast<int>(score), direction);
    bool kqca = Number(note, "I_KQCA", 0) == 1;
    std::wstring detected = names, from = sender;
    if (kqca) {
      KVLOG1("nKQCARisklevel [%d] IfKQCA [%d] ", kqcaRisk, 1);
      Qn_Msg_Push_Int32(message, 2377, 1);
      long category = Number(note, "I_Category_0", 0);
      int32_t source = category == 12 ? 2 : category == 13 ? 1 : 0;
      KVLOG1("SLF_KQCA_DetectionSource [%d] IfKQCA [%d] ", source, 1);
      Qn_Msg_Push_Int32(message, 2378, source);
      Qn_Msg_Push_Int32(message, 2379, kqcaRisk);
      Qn_Msg_Push_Int32(message, 2386, 16);
    } else {
      // Without the I_KQCA mark the four ids are still sent, but as -1. The two texts are cleared,
      // so that 2383 and 2387 go out empty.
      for (uint32_t id : {2377u, 2378u, 2379u, 2386u}) Qn_Msg_Push_Int32(message, id, -1);
      detected.clear();
      from.clear();
    }
    Qn_Msg_Push_WString(message, 2383, detected.c_str());
    Qn_Msg_Push_WString(message, 2387, from.c_str());
    std::wstring categories = Wide(note, "I_ZQV_CategoryIDList", 256);
    Qn_Msg_Push_WString(message, 2448, categories.c_str());
    KVLOG3("SLF_CategoryIDList: [%ls]", categories.c_str());
  } else {
    // Kinds other than 10 still send these three ids, with empty texts and the fixed risk 1.
    Qn_Msg_Push_WString(message, 2261, L"");
    Qn_Msg_Push_WString(message, 2209, L"");
    Qn_Msg_Push_Int32(message, 2225, 1);
  }
}

}  // namespace

// Callback for one document, used by SendScanLog. It does not use the context's caller pointer, so
// null is allowed there. The stop check comes before the note is opened, so nothing needs closing
// when the add-in is told to end.
STATUS processVirusLogDocProc(ProcessDocContext* context, NOTEID noteId) {
  if (AddInShouldTerminate()) return kWalkStop;
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NSFNoteOpen(context->db, noteId, 0, &note);
  if (status != NOERROR) {
    KVLOG1("Failed to open note");
    return status;
  }
  std::string action = Lmbcs(note, "I_Actual_Action", 16);
  if (!action.empty() && action[0] == 'D') {
    // Closed first because processDLPLog opens the same note again and closes its own handle.
    NSFNoteClose(note);
    return processDLPLog(context->db, noteId);
  }
  QN_MSG message = NewLogMessage(note, noteId);
  if (message == nullptr) return kNoHandle;
  char letter = action.empty() ? 0 : action[0];
  const FilterRow* row = nullptr;
  for (const FilterRow& entry : kFilters) {
    if (entry.letter == letter) {
      row = &entry;
      break;
    }
  }
  // These defaults hold for an action letter that is not in kFilters: a virus message with
  // severity 9.
  int type = 1703, kind = 0, severity = 9, code = 0, result = 0, actionKind = 0;
  char second = action.size() > 1 ? action[1] : 0;
  if (row != nullptr) {
    type = row->type;
    kind = row->kind;
    severity = row->severity;
  } else {
    // Only an unknown letter leads here, since an empty action matches the last row of kFilters.
    // I_Aktion then supplies both letters: "PQ" first gives 6 and 25 for P, and the loop below
    // replaces them with 4 and 23 for Q.
    std::string other = Lmbcs(note, "I_Aktion", 16);
    char first = other.empty() ? 0 : other[0];
    if (first == 'D') { code = 3; result = 22; }
    else if (first == 'P') { code = 6; result = 25; }
    else if (first == 'C') { code = 2; result = 21; }
    actionKind = 2;
    second = other.size() > 1 ? other[1] : 0;
  }
  // The second letter has the last word over the values set above. For the action "BQ", B gives
  // type 1705, kind 7 and severity 14, and Q adds code 4, result 23 and action kind 4.
  for (const ActionRow& entry : kActions) {
    if (entry.letter == second) {
      code = entry.code;
      result = entry.result;
      actionKind = entry.kind;
    }
  }
  int subFilter = 0;
  if (kind == 11) {
    std::string sub = Lmbcs(note, "I_Actual_SubFilter", 12);
    // The whole text must match here, not just its first letter, so "SX" gives 0.
    subFilter = sub == "S" ? 2 : sub == "M" ? 1 : 0;
  }
  int subtype = type == 1703 ? 7 : 5;
  Qn_Msg_Push_UInt32(message, 11, static_cast<uint32_t>(type));
  Qn_Msg_Push_WString(message, 1001, wszAgentGUID);
  Qn_Msg_Push_Int16(message, 2021, static_cast<int16_t>(ProductInfo.productId));
  if (type == 1703) {
    Qn_Msg_Push_WString(message, 2055, L"2.3");
  } else {
    bool reputation = kind == 10 || kind == 11;
    Qn_Msg_Push_UInt16(message, 2183, reputation ? 1 : 0);
    // Id 2055 depends on the type: virus messages send it as text, filter messages as a number
    // that is 2 for kinds 10 and 11 and 0 for the rest.
    Qn_Msg_Push_UInt16(message, 2055, reputation ? 2 : 0);
  }
  wchar_t created[64] = {0};
  GetDocTimeDate(note, 1, created, sizeof created, ITEM_MODE_WIDE);
  Qn_Msg_Push_WString(message, 2008, HostName());
  Qn_Msg_Push_WString(message, 2014, ProductInfo.productVersion);
  Qn_Msg_Push_Int16(message, 2056, static_cast<int16_t>(ProductInfo.productTypeCode));
  Qn_Msg_Push_UInt32(message, 2057, static_cast<uint32_t>(ProductInfo.productLanguageId));
  Qn_Msg_Push_Int16(message, 2058, 2);
  Qn_Msg_Push_Int16(message, 2059, static_cast<int16_t>(severity));
  Qn_Msg_Push_WString(message, 2001, created);
  Qn_Msg_Push_Int16(message, 2002, static_cast<int16_t>(ProductInfo.timeZone));
  Qn_Msg_Push_Int16(message, 2060, static_cast<int16_t>(ProductInfo.daylight));
  Qn_Msg_Push_WString(message, 2061, L"");
  Qn_Msg_Push_Int16(message, 2062, 0);
  if (type == 1703) {
    PushVirusItems(message, note, code, result);
    KVLOG1("SC_LOG_VIRUS_REQUEST[%d] MsgType [%d]", type, kind);
  } else {
    PushFilterItems(message, note, code, result, actionKind, kind, subFilter);
  }
  // The note must still be open at this point, because a successful send writes the mark into it.
  SendAndMark(message, note, subtype);
  Qn_Msg_CloseHandle(message);
  NSFNoteClose(note);
  return NOERROR;
}

void ZrkqLogSender::SendScanLog() {
  DBHANDLE db = NULLHANDLE;
  STATUS status = KvCommonUtil::KvDbOpen("zrn/zrvlog.nsf", &db);
  if (status != NOERROR) {
    KVLOG1("Failed to open log database, Err:%d", status);
    return;
  }
  // Selects this server's events whose mark is neither 1 nor 2. SendAndMark writes only 1, but a
  // document marked 2 is skipped as well. FormulaLiteral turns the server name into a literal for
  // the formula.
  std::string formula = "Form=\"Events\" & I_ServerName=" + KvCommonUtil::FormulaLiteral(ProductInfo.serverName) +
                        " & Has_SendtoHG<>1 & Has_SendtoHG<>2 ";
  // The status of the walk is not passed on. Documents that were not reached or not sent stay
  // unmarked and match again at the next call.
  processDocEx(nullptr, processVirusLogDocProc, db, formula.c_str(), nullptr, nullptr);
  NSFDbClose(db);
}
