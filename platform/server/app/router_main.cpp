// router_main.cpp - the "router" program: routes the mail boxes until told to quit.
//
//   router [=<notes.ini>]   (else the data directory of NOTES_DATA_DIR)
// Quits on SIGTERM/SIGINT and on a quit put on its console queue MQ$ROUTER.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "console_command.h"
#include "console_log.h"
#include "data_directory_setup.h"
#include "mail_router.h"
#include "notes/mq.h"
#include "notes/runtime.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

std::vector<std::string> ExistingMailBoxes(const std::string& dir) {
  std::vector<std::string> boxes;
  for (int count : {1, 16}) {
    for (const std::string& box : domsim::DataDirectorySetup::MailBoxNames(count)) {
      if (access((dir + "/" + box).c_str(), F_OK) == 0) boxes.push_back(box);
    }
  }
  return boxes;
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  if (NotesInitExtended(argc, argv) != NOERROR) {
    std::fprintf(stderr, "router: no data directory (give =<notes.ini> or set NOTES_DATA_DIR)\n");
    return 2;
  }
  char dirBuffer[256];
  OSGetDataDirectory(dirBuffer);
  std::string dir = dirBuffer;
  domsim::ConsoleLog log(dir);
  std::string queueName = domsim::ConsoleQueueName("router");
  MQHANDLE console = NULLHANDLE;
  if (MQCreate(queueName.c_str(), 0, 0) == NOERROR) MQOpen(queueName.c_str(), 0, &console);
  domsim::MailRouter router(ExistingMailBoxes(dir));
  log.Append("Router: started");
  std::string lastError;
  while (!g_stop && !(console != NULLHANDLE && MQIsQuitPending(console))) {
    char text[512];
    WORD length = 0;
    while (console != NULLHANDLE && MQGet(console, text, sizeof text - 1, 0, 0, &length) == NOERROR) {
      text[length] = '\0';
      log.Append(std::string("Router: unknown command: ") + text);
    }
    std::vector<domsim::RoutingEvent> events;
    std::string error;
    if (router.RoutePass(&events, &error) < 0) {
      if (error != lastError) log.Append(error);  // once per distinct problem
      lastError = error;
    } else {
      lastError.clear();
    }
    for (const domsim::RoutingEvent& event : events) {
      if (event.kind == domsim::RoutingEvent::kDelivered) {
        std::string files;
        for (const std::string& f : event.mailFiles) files += (files.empty() ? "" : ", ") + f;
        log.Append("Router: Message " + event.messageId + " delivered to " + files);
      } else {
        log.Append("Router: Message " + event.messageId + " is dead in " + event.mailBox + ": " + event.reason);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  log.Append("Router: shutdown");
  if (console != NULLHANDLE) MQClose(console, 0);
  NotesTerm();
  return 0;
}
