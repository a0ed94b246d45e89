// simtask.cpp - a server task for the end-to-end tests of the simulated server.
//
// Started through the loader copy "simtask". It keeps its console queue
// MQ$SIMTASK in word 1 of the restart block (word 0 counts restarts) and
// answers console texts:
//   RESTART        return 10240 (the loader calls again with the same block)
//   CRASH          abort the process
//   CONSOLE <cmd>  run a console command through NSFRemoteConsole
//   anything else  logged as "simtask: got '<text>'"
// With the argument "-ignorequit" it ignores every quit, so the server
// must kill it; with "-failstart" it cannot start: it says so and ends
// with code 1.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "notes/addin.h"
#include "notes/console.h"
#include "notes/mq.h"
#include "notes/osmem.h"

namespace {

void Log(const std::string& text) { AddInLogMessageText("%s", NOERROR, text.c_str()); }

}  // namespace

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void*, int argc, char** argv,
                                                                        DWORD* restartBlock) {
  bool ignoreQuit = argc > 1 && std::strcmp(argv[1], "-ignorequit") == 0;
  if (ignoreQuit) signal(SIGTERM, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "-failstart") == 0) {
    Log("simtask: cannot start (asked to fail)");
    return 1;
  }
  MQHANDLE queue = restartBlock[1];
  if (queue == NULLHANDLE) {
    MQCreate("MQ$SIMTASK", 0, 0);
    if (MQOpen("MQ$SIMTASK", 0, &queue) != NOERROR) {
      Log("simtask: cannot open its console queue");
      return 1;
    }
    restartBlock[1] = queue;
    Log("simtask: started");
  } else {
    Log("simtask: restarted " + std::to_string(restartBlock[0]) + ", queue handle " + std::to_string(queue) +
        " found in the restart block");
  }
  DHANDLE statusLine = AddInCreateStatusLine("simtask");
  AddInSetStatusLine(statusLine, ignoreQuit ? "Running, ignoring quit" : "Running");
  for (;;) {
    if (!ignoreQuit && (AddInIdle() || MQIsQuitPending(queue))) break;
    char text[1024];
    WORD length = 0;
    STATUS got = MQGet(queue, text, sizeof text - 1, 0, 0, &length);
    if (got != NOERROR) {
      AddInIdleDelay(50);
      continue;
    }
    std::string command(text, length);
    if (command == "RESTART") {
      ++restartBlock[0];
      AddInDeleteStatusLine(statusLine);
      return ADDIN_RESTART_REQUEST;  // the queue stays open for the next call
    }
    if (command == "CRASH") std::abort();
    if (command.compare(0, 8, "CONSOLE ") == 0) {
      DHANDLE response = NULLHANDLE;
      STATUS status = NSFRemoteConsole(nullptr, command.substr(8).c_str(), &response);
      std::string answer;
      if (response != NULLHANDLE) {
        answer = static_cast<const char*>(OSLockObject(response));
        OSUnlockObject(response);
        OSMemFree(response);
      }
      Log("simtask: console status " + std::to_string(status) + " answered '" + answer + "'");
      continue;
    }
    Log("simtask: got '" + command + "'");
  }
  Log("simtask: quit");
  AddInDeleteStatusLine(statusLine);
  MQClose(queue, 0);
  return NOERROR;
}
