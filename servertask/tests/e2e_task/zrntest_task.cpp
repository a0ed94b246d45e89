// zrntest_task.cpp - a server task built on the task runtime, for the
// end-to-end tests. It follows the start-up, main loop and stop of every
// product task:
//   start: arguments and debug level, pid file, message catalogue, status
//          line, console queue MQ$ZRNTEST, monitor registration ("Starting"),
//          the program status document in zrn/zrvlog.nsf;
//   loop:  a "Running" heartbeat on KV_MON_QUEUE about once a second, and one
//          console command per pass;
//   stop:  deregistration, the catalogue's stop message, pid file removed,
//          catalogue released.
// Console commands (tell zrntest ...):
//   LOG <text>   writes <text> to the debug log at level 1
//   RESTART      returns 10240 (the loader calls again)
//   CRASH        aborts the process (leaves an unlocked pid file behind)
//   CONSOLE <c>  sends the console command <c> to the own server
//   anything else is written to the Domino log as "zrntest: got '<text>'".
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "KvCommonUtil.h"
#include "KvConsoleQueue.h"
#include "KvI18NMessage.h"
#include "KvMonitorClient.h"
#include "KvStatusInfo.h"
#include "KvZRNInit.h"
#include "StringPool.h"
#include "notes/addin.h"

namespace {

const int kStartedMessage = 29001;
const int kStoppedMessage = 29002;
const int kRestartMessage = 29003;
const DWORD kPassDelayMs = 100;

void LogText(const char* text) { AddInLogMessageText("%s", NOERROR, text); }

}  // namespace

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void*, int argc, char** argv,
                                                                        DWORD* restartBlock) {
  gZRNInit.CheckParameter(argc, argv);
  gZRNInit.InitDebugLevel();
  KVLOG(1, "zrntest starting, debug level %d, mode %d", gZRNInit.GetDebugLevel(), gZRNInit.GetDebugMode());

  if (KvI18NMessage::Init() != 0) {
    LogText(lmbcs_ERR_NoMsgDatabase);
    gZRNInit.DeletePidFile();
    return NOERROR;
  }

  DHANDLE statusLine = AddInCreateStatusLine("zrntest");
  AddInSetStatusLine(statusLine, lmbcsProgramStatusInit);
  KvConsoleQueue console;
  console.Init(argv[0]);
  KvServerTaskInfo taskInfo(KV_TASK_ZRNEMF);
  KvMonitorClient monitor(&taskInfo);
  taskInfo.SetStatus("Starting");
  monitor.Register();
  KvStatusInfo status;
  status.InitStatsInVlog();
  LogText(KvI18NMessage::GetMessage(restartBlock && restartBlock[0] ? kRestartMessage : kStartedMessage));
  AddInSetStatusLine(statusLine, lmbcsProgramStatusIdle);

  STATUS result = NOERROR;
  time_t lastHeartbeat = 0;
  while (!AddInIdle()) {
    time_t now = time(nullptr);
    if (now != lastHeartbeat) {
      taskInfo.SetStatus("Running");
      monitor.SendInfo();
      lastHeartbeat = now;
    }
    char command[256];
    command[0] = 0;  // GetCommand leaves the buffer alone on an empty queue
    console.GetCommand(command, sizeof(command));
    if (command[0] == 0) {
      AddInIdleDelay(kPassDelayMs);
      continue;
    }
    if (strncmp(command, "LOG ", 4) == 0) {
      KVLOG(1, "%s", command + 4);
    } else if (strcmp(command, "RESTART") == 0) {
      if (restartBlock) ++restartBlock[0];
      result = ADDIN_RESTART_REQUEST;
      break;
    } else if (strncmp(command, "CONSOLE ", 8) == 0) {
      STATUS sent = KvCommonUtil::RunConsoleCommand(command + 8);
      std::string line = "zrntest: console command status " + std::to_string(sent);
      LogText(line.c_str());
    } else if (strcmp(command, "CRASH") == 0) {
      abort();
    } else {
      std::string line = std::string("zrntest: got '") + command + "'";
      LogText(line.c_str());
    }
  }

  monitor.Deregister();
  AddInDeleteStatusLine(statusLine);
  LogText(KvI18NMessage::GetMessage(kStoppedMessage));
  KVLOG(1, "zrntest stopping with %d", result);
  gZRNInit.DeletePidFile();
  KvI18NMessage::Release();
  return result;
}
