// CommandProcessor.h - every command of the management server is mapped by
// its id to one handler; ZrkqCommander implements the handlers. A fresh
// commander runs each command, on a thread of its own.
#ifndef AGENT_HG_COMMANDPROCESSOR_H
#define AGENT_HG_COMMANDPROCESSOR_H

#include <stdint.h>
#include <wchar.h>

#include "notes/global.h"
#include "notes/nsfsearch.h"

// Results of the registration commands.
const int kRegistrationDone = 3001;
// Result codes of the command-result message.
const int16_t kCommandFinished = 110;
const int16_t kCommandFailed = 990;

class CommandProcessor {
 public:
  virtual ~CommandProcessor() = default;
  virtual int ProcessCommand(int command, void* message, void* reply);

  virtual int OnDeployAVEngine(void* message) = 0;
  virtual int OnDeployAVPatternAndSpamRule(void* message, int command, const char* components) = 0;
  virtual int OnDeployAVPattern(void* message, int command) = 0;
  virtual int OnDeploySpamRule(void* message, int command) = 0;
  virtual int OnDeployProgram(void* message) = 0;
  virtual int OnRealtimeScanConfiguration(void* message) = 0;
  virtual int OnScanNowConfiguration(void* message) = 0;
  virtual int OnScanOptionConfig(void* message) = 0;
  virtual int OnStartRealtimeScan(void* message) = 0;
  virtual int OnStopRealtimeScan(void* message) = 0;
  virtual int OnStartBlockingNow(void* message) = 0;
  virtual int OnStopRedAlert(void* message) = 0;
  virtual int OnGetData(void* message) = 0;
  virtual int OnSetRealtimeData(void* message) = 0;
  virtual int OnSetData(void* message) = 0;
  virtual int OnDebugLogFileNotification(void* message) = 0;
  virtual int OnStartScanNow(void* message) = 0;
  virtual int OnStopScanNow(void* message) = 0;
  virtual int OnRequestSuspiciousFile(void* message, void* reply) = 0;
  virtual int OnRegisterRequest(void* message, void* reply) = 0;
  virtual int OnLogoff(void* message) = 0;
  virtual int OnUnregiser(void* message) = 0;
  virtual int OnSetFolderPath(void* message) = 0;
  virtual int OnChangeServer(void* message) = 0;
  virtual int OnCurrentKvhgCfg(void* message) = 0;
  virtual int OnBeforeCommandQuery(void* message) = 0;
  virtual int OnBeforeFirstLogon(void* message) = 0;
  virtual int OnAfterFirstLogon(void* message) = 0;
  virtual int OnDefaultAction(void* message) = 0;

  // The command-result message (type 1503); 0.
  static int SendTrackIDLog(const wchar_t* trackId, const wchar_t* item12, const wchar_t* item1005, int16_t command,
                            const wchar_t* statusText, int16_t resultCode);
};

class ZrkqCommander : public CommandProcessor {
 public:
  int OnDeployAVEngine(void* message) override;
  int OnDeployAVPatternAndSpamRule(void* message, int command, const char* components) override;
  int OnDeployAVPattern(void* message, int command) override;
  int OnDeploySpamRule(void* message, int command) override;
  int OnDeployProgram(void*) override { return 0; }
  int OnRealtimeScanConfiguration(void*) override { return 0; }
  int OnScanNowConfiguration(void*) override { return 0; }
  int OnScanOptionConfig(void*) override { return 0; }
  int OnStartRealtimeScan(void*) override { return 0; }
  int OnStopRealtimeScan(void*) override { return 0; }
  int OnStartBlockingNow(void* message) override;
  int OnStopRedAlert(void* message) override;
  int OnGetData(void*) override { return 0; }
  int OnSetRealtimeData(void* message) override;
  int OnSetData(void*) override { return 0; }
  int OnDebugLogFileNotification(void* message) override;
  int OnStartScanNow(void*) override { return 0; }
  int OnStopScanNow(void*) override { return 0; }
  int OnRequestSuspiciousFile(void*, void*) override { return 0; }
  int OnRegisterRequest(void* message, void* reply) override;
  int OnLogoff(void* message) override;
  int OnUnregiser(void* message) override;
  int OnSetFolderPath(void*) override { return kRegistrationDone; }
  int OnChangeServer(void* message) override;
  int OnCurrentKvhgCfg(void*) override { return kRegistrationDone; }
  int OnBeforeCommandQuery(void*) override { return 0; }
  int OnBeforeFirstLogon(void*) override { return 0; }
  int OnAfterFirstLogon(void*) override { return 0; }
  int OnDefaultAction(void* message) override;
};

// Writes the update-settings document (form HGAgentUpdate) of zrn/zrconf.nsf
// for this server and runs the update task; 0 when it ran.
STATUS updateComponent(const char* source, const char* components);

// The change-server rewrite of zrn/zrconf.nsf.
int UpdateZRNConfigue();
STATUS CheckDefaultPolicies(DBHANDLE db);
STATUS ProcessDefaultPolicies(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);

// Pushes the six pattern groups 3001 and the engine groups (the advanced
// threat engine only when withAdvanced) of the status and registration
// messages.
void PushPatternGroups(void* message);
void PushEngineGroups(void* message, bool withAdvanced);

#endif  // AGENT_HG_COMMANDPROCESSOR_H
