// Command dispatch and the command-result message (see CommandProcessor.h).
#include "CommandProcessor.h"

#include "HostInfo.h"
#include "KvCommonUtil.h"
#include "ZrkqGlobals.h"
#include "ZrkqInfo.h"
#include "qn/Qn_Utility.h"

// Turns a numeric command into a call of its handler, and fills outgoing messages with a command
// result or with component versions. The message goes to the handler as it came; reply is handed
// on for 2001 and 2119 alone. Handler results are dropped except for 2006, whose own result is
// returned; 2001, 2002, 2003, 2005 and 2007 answer 3001, the rest 0. The result message and the
// version groups take their values from the global ProductInfo, so that has to be filled before
// they are built.
int CommandProcessor::ProcessCommand(int command, void* message, void* reply) {
  switch (command) {
    case 1001: KVLOG3("Dispatch command %d: [Start Scan Now]", command); OnStartScanNow(message); return 0;
    case 1003: KVLOG3("Dispatch command %d: [Stop Scan Now]", command); OnStopScanNow(message); return 0;
    case 1005: KVLOG3("Dispatch command %d: [Start Real-time Scan]", command); OnStartRealtimeScan(message); return 0;
    case 1007: KVLOG3("Dispatch command %d: [Stop Real-time Scan]", command); OnStopRealtimeScan(message); return 0;
    case 1009: KVLOG3("Dispatch command %d: [Start Blocking Now]", command); OnStartBlockingNow(message); return 0;
    case 1011: KVLOG3("Dispatch command %d: [Scan now configuration]", command); OnScanNowConfiguration(message); return 0;
    case 1013:
      KVLOG3("Dispatch command %d: [Ream-time scan Configuration]", command);
      OnRealtimeScanConfiguration(message);
      return 0;
    case 1015: KVLOG3("Dispatch command %d: [Scan Option Config]", command); OnScanOptionConfig(message); return 0;
    // The command number travels with the message here and in 1107, so the handler receives it as
    // an argument.
    case 1101: KVLOG3("Dispatch command %d: [Deploy Rule/Pattern]", command); OnDeployAVPattern(message, 1101); return 0;
    case 1103: KVLOG3("Dispatch command %d: [Deploy AV Engine]", command); OnDeployAVEngine(message); return 0;
    case 1105: KVLOG3("Dispatch command %d: [Deploy Program]", command); OnDeployProgram(message); return 0;
    case 1107: KVLOG3("Dispatch command %d: [Deploy Spam Rule]", command); OnDeploySpamRule(message, 1107); return 0;
    case 2001: KVLOG3("Dispatch command %d: [On Register]", command); OnRegisterRequest(message, reply); return 3001;
    case 2002: KVLOG3("Dispatch command %d: [Logoff]", command); OnLogoff(message); return 3001;
    case 2003: KVLOG3("Dispatch command %d: [Unregister]", command); OnUnregiser(message); return 3001;
    case 2005: KVLOG3("Dispatch command %d: [Set Folder Path]", command); OnSetFolderPath(message); return 3001;
    case 2006: KVLOG3("Dispatch command %d: [Change Server]", command); return OnChangeServer(message);
    case 2007: KVLOG3("Dispatch command %d: [Current KVHG Config]", command); OnCurrentKvhgCfg(message); return 3001;
    case 2105: KVLOG3("Dispatch command %d: [Get Data]", command); OnGetData(message); return 0;
    case 2107: KVLOG3("Dispatch command %d: [Set Data]", command); OnSetData(message); return 0;
    // Shares its handler with 1009, so a change to OnStartBlockingNow affects both commands; the
    // matching stop commands 1003 and 2113 have handlers of their own.
    case 2111: KVLOG3("Dispatch command %d: [Start Red Alert]", command); OnStartBlockingNow(message); return 0;
    case 2113: KVLOG3("Dispatch command %d: [Stop Red Alert]", command); OnStopRedAlert(message); return 0;
    case 2119:
      KVLOG3("Dispatch command %d: [Suspicious File]", command);
      OnRequestSuspiciousFile(message, reply);
      return 0;
    case 2503:
      KVLOG3("Dispatch command %d: [Debug Log file Notification]", command);
      OnDebugLogFileNotification(message);
      return 0;
    case 4001: OnBeforeCommandQuery(message); return 0;
    case 4002: KVLOG3("Dispatch command %d: [Before First Logon]", command); OnBeforeFirstLogon(message); return 0;
    case 4003: KVLOG3("Dispatch command %d: [After First Logon]", command); OnAfterFirstLogon(message); return 0;
    case 7505: KVLOG3("Dispatch command %d: [Set Real-time Data]", command); OnSetRealtimeData(message); return 0;
    // An unknown number also returns 0, so the caller cannot tell it from a handled command by the
    // return value.
    default: KVLOG3("Dispatch command %d: [Unknown]", command); OnDefaultAction(message); return 0;
  }
}

// Builds one message, sends it through g_hHandle and closes it again. The return value is 0 on
// each path, including a failed creation or send, so a failure shows in the log and nowhere else.
int CommandProcessor::SendTrackIDLog(const wchar_t* trackId, const wchar_t* item12, const wchar_t* item1005,
                                     int16_t command, const wchar_t* statusText, int16_t resultCode) {
  QN_MSG message = nullptr;
  if (Qn_Msg_CreateHandle(&message) != 0) {
    KVLOG1("Qn_Msg_CreateHandle() failed!");
    return 0;
  }
  _TimeInfo now;
  // TIMEINFO_TEXT asks for the text forms alone; the zone and daylight fields of now stay unset,
  // which is why both are taken from ProductInfo below.
  GetCurrentTimeInfo(&now, TIMEINFO_TEXT);
  // The result is null when no host name has been collected, and the push further down puts an
  // empty text in its place.
  const wchar_t* hostName = GetHostName(&g_SysInfo);
  unsigned char zero = 0;
  Qn_Msg_Push_UInt16(message, 11, 1503);
  Qn_Msg_Push_WString(message, 1001, trackId);
  // The item is 16 bits wide, so the product id has to fit in that range; HgConfigure passes the
  // same field to the agent as 32 bits.
  Qn_Msg_Push_Int16(message, 2021, static_cast<int16_t>(ProductInfo.productId));
  Qn_Msg_Push_WString(message, 2055, item12);
  Qn_Msg_Push_Int16(message, 2058, 1);
  Qn_Msg_Push_Int16(message, 2059, 10);
  Qn_Msg_Push_WString(message, 2001, now.localText);
  Qn_Msg_Push_Int16(message, 2002, static_cast<int16_t>(ProductInfo.timeZone));
  Qn_Msg_Push_Int16(message, 2060, static_cast<int16_t>(ProductInfo.daylight));
  Qn_Msg_Push_WString(message, 2061, L"");
  Qn_Msg_Push_Int16(message, 2062, 10);
  Qn_Msg_Push_UInt32(message, 2063, 0x400000b);
  Qn_Msg_Push_WString(message, 2064, statusText);
  Qn_Msg_Push_WString(message, 1005, item1005);
  Qn_Msg_Push_Int16(message, 2065, command);
  Qn_Msg_Push_Int16(message, 2066, resultCode);
  Qn_Msg_Push_WString(message, 2008, hostName != nullptr ? hostName : L"");
  Qn_Msg_Push_WString(message, 2014, L"");
  Qn_Msg_Push_Int16(message, 2056, 0);
  Qn_Msg_Push_UInt32(message, 2057, 0);
  Qn_Msg_Push_Byte(message, 2067, &zero, 1);
  // The handle is closed after the send whatever its result, so a failed send leaks nothing and is
  // not retried.
  int result = Qn_Msg_Send(g_hHandle, message, 0, 0);
  if (result != 0) KVLOG1("Send command result failed, error code is %d", result);
  Qn_Msg_CloseHandle(message);
  return 0;
}

namespace {

// Wraps type, version and time of one component between two PushGroup calls of the same id, with 1
// before the items and 0 after them. The two calls must stay paired, because the items of several
// components carry the same ids and the group is what keeps them apart.
void PushComponent(void* message, uint32_t type, const wchar_t* version, const wchar_t* time) {
  Qn_Msg_PushGroup(message, 3001, 1);
  Qn_Msg_Push_UInt32(message, 2052, type);
  Qn_Msg_Push_WString(message, 2053, version);
  Qn_Msg_Push_WString(message, 2054, time);
  Qn_Msg_PushGroup(message, 3001, 0);
}

}  // namespace

// Writes six groups in a fixed order. The last two describe the spam rule twice, under two types
// and with the short and the full version, but share one time.
void PushPatternGroups(void* message) {
  const _ProductInfo& p = ProductInfo;
  PushComponent(message, pattern_noksi_type, p.patternVersion, p.patternTime);
  PushComponent(message, 0x20000400, p.spywareVersion, p.spywareTime);
  PushComponent(message, 0x20000040, p.blackVersion, p.blackTime);
  PushComponent(message, 0x20000020, p.whiteVersion, p.whiteTime);
  PushComponent(message, 0x10001, p.spamShortVersion, p.spamTime);
  PushComponent(message, 0x4000001, p.spamVersion, p.spamTime);
}

// Writes three groups, or four when withAdvanced is set. Type 0x20000400 also occurs among the
// pattern groups with other values, so the type alone does not tell which of the two functions
// wrote a group.
void PushEngineGroups(void* message, bool withAdvanced) {
  const _ProductInfo& p = ProductInfo;
  PushComponent(message, 0x20000400, p.noksiVersion, p.noksiTime);
  PushComponent(message, 0x28800001, p.korviVersion, p.korviTime);
  PushComponent(message, 0x28080100, p.delvaVersion, p.delvaTime);
  if (withAdvanced) PushComponent(message, 0x48000128, p.plomVersion, p.plomTime);
}
