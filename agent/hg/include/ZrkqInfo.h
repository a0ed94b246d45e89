// ZrkqInfo.h - the product information the management server keeps per
// server (versions, real-time state, engine and pattern versions and
// dates), the test of what changed, and the event-log message.
#ifndef AGENT_HG_ZRKQINFO_H
#define AGENT_HG_ZRKQINFO_H

#include <stdint.h>
#include <time.h>
#include <wchar.h>

#include "notes/global.h"

struct _ProductInfo {
  char serverName[256];
  wchar_t entityName[256];
  int32_t productId;
  int32_t productLanguageId;
  int32_t productTypeCode;
  int32_t timeZone;
  int32_t daylight;
  wchar_t webHostName[256];
  int32_t webPort;
  wchar_t configWebAddress[288];
  uint32_t statusNoteId;
  TIMEDATE statusModified;
  int16_t realtimeState;
  wchar_t productVersion[33];
  wchar_t buildText[33];
  wchar_t agentBuild[5];
  int32_t buildNumber;
  wchar_t noksiVersion[33];
  wchar_t noksiTime[33];
  int32_t patternNumber;
  wchar_t patternVersion[33];
  wchar_t patternTime[33];
  int32_t spywareNumber;
  wchar_t spywareVersion[33];
  wchar_t spywareTime[33];
  int32_t blackNumber;
  wchar_t blackVersion[33];
  wchar_t blackTime[33];
  int32_t whiteNumber;
  wchar_t whiteVersion[33];
  wchar_t whiteTime[33];
  wchar_t korviVersion[33];
  wchar_t korviTime[33];
  wchar_t delvaVersion[33];
  wchar_t delvaTime[33];
  wchar_t spamShortVersion[33];
  wchar_t spamVersion[33];
  wchar_t spamTime[33];
  wchar_t plomVersion[33];
  wchar_t plomTime[33];
  wchar_t installTime[82];
  time_t lastChange;
};

extern _ProductInfo ProductInfo;
extern uint32_t pattern_noksi_type;

// Component bits of a status change.
enum {
  ZRKQ_BIT_REALTIME = 0x1,
  ZRKQ_BIT_PROGRAM = 0x2,
  ZRKQ_BIT_NOKSI_ENGINE = 0x4,
  ZRKQ_BIT_NOKSI_PATTERN = 0x8,
  ZRKQ_BIT_SPYWARE = 0x10,
  ZRKQ_BIT_BLACK = 0x20,
  ZRKQ_BIT_WHITE = 0x40,
  ZRKQ_BIT_KORVI_ENGINE = 0x80,
  ZRKQ_BIT_KORVI_RULE = 0x100,
  ZRKQ_BIT_DELVA_ENGINE = 0x400,
  ZRKQ_PATTERN_BITS = 0x178,
  ZRKQ_ENGINE_BITS = 0x484,
  ZRKQ_ALL_COMPONENTS = -1
};

int GetZRKQInfo(void* ignored);
int GetZrkqVersion();
int CheckZrkqStatusChange(int force);
int SendEventLog(int16_t kind);
STATUS getProductLanguage(int32_t* id);
void GetHTTPInfo();
int GetAgentVersion();
// 1 the real-time task, 5 the update task.
bool IsTaskRunning(int which);
// Number of the dotted version text without its dots ("1.234.00" 123400).
int32_t PatternNumberOf(const char* dotted);

#endif  // AGENT_HG_ZRKQINFO_H
