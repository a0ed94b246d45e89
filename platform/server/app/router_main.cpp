// router_main.cpp - the "router" program: routes the mail boxes until told to quit.
//
//   router [=<notes.ini>]   (else the data directory of NOTES_DATA_DIR)
// Quits on SIGTERM/SIGINT and on a quit put on its console queue MQ$ROUTER.
// One router per data directory: a router holds "~router.lck" while it
// runs, and a second one waits until the first has ended (the router of a
// killed server ends on its own, a little later than its server).
#include <errno.h>
#include <fcntl.h>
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
#include "file_change_wait.h"
#include "mail_router.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/runtime.h"

namespace {

const int kIdlePauseMs = 20;  // between passes that found nothing to route (a pass that finds the
                               // mail boxes unchanged costs one modified-time look per box)

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

const char* kUsage =
    "The router of the simulated server: it routes the mail boxes of the data\n"
    "directory until told to quit. The server starts it (domsim start <dir>) and\n"
    "restarts it; it is not meant to be run by hand.\n";

std::vector<std::string> ExistingMailBoxes(const std::string& dir) {
  std::vector<std::string> boxes;
  for (int count : {1, 16}) {
    for (const std::string& box : domsim::DataDirectorySetup::MailBoxNames(count)) {
      if (access((dir + "/" + box).c_str(), F_OK) == 0) boxes.push_back(box);
    }
  }
  return boxes;
}

// Takes the data directory's router lock, waiting while another router
// holds it. Returns the locked descriptor, or -1 when told to stop first.
int TakeRouterLock(const std::string& dir, const domsim::ConsoleLog& log, DHANDLE status) {
  std::string path = dir + "/~router.lck";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    log.Append("Router: cannot open " + path + ": " + std::strerror(errno));
    return -1;
  }
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool said = false;
  while (fcntl(fd, F_SETLK, &lock) != 0) {
    if (!said) {
      log.Append("Router: another router is running on " + dir + "; waiting until it ends");
      AddInSetStatusLine(status, "Waiting for another router to end");
      said = true;
    }
    if (g_stop) {
      close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fd;
}

// The end of console.log, where the lines of the router that ended early
// are: read once per pass, and only when a pass finds such a mail.
class LogTail {
 public:
  static constexpr long kTailBytes = 8 << 20;
  explicit LogTail(const domsim::ConsoleLog& log) : log_(log) {}
  void Forget() { loaded_ = false; }
  // True when the tail holds `line` as a whole line.
  bool Holds(const std::string& line) {
    if (!loaded_) Load();
    return text_.find("  " + line + "\n") != std::string::npos;
  }

 private:
  void Load() {
    loaded_ = true;
    text_.clear();
    FILE* file = std::fopen(log_.path().c_str(), "r");
    if (!file) return;
    if (std::fseek(file, 0, SEEK_END) == 0) {
      long size = std::ftell(file);
      std::fseek(file, size > kTailBytes ? size - kTailBytes : 0, SEEK_SET);
    }
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text_.append(buffer, got);
    std::fclose(file);
  }
  const domsim::ConsoleLog& log_;
  bool loaded_ = false;
  std::string text_;
};

std::string DeliveryLine(const domsim::RoutingEvent& event) {
  std::string files;
  for (const std::string& f : event.mailFiles) files += (files.empty() ? "" : ", ") + f;
  return "Router: Message " + event.messageId + " delivered to " + files;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argv[i][0] != '=') {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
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
  DHANDLE status = AddInCreateStatusLine("Router");
  int lockFd = TakeRouterLock(dir, log, status);
  if (lockFd < 0) {
    log.Append("Router: shutdown");
    if (status) AddInDeleteStatusLine(status);
    NotesTerm();
    return 0;
  }
  std::string queueName = domsim::ConsoleQueueName("router");
  MQHANDLE console = NULLHANDLE;
  if (MQCreate(queueName.c_str(), 0, 0) == NOERROR) MQOpen(queueName.c_str(), 0, &console);
  auto stopRequested = [&console] { return g_stop || (console != NULLHANDLE && MQIsQuitPending(console)); };
  domsim::MailRouter router(ExistingMailBoxes(dir));
  router.SetStopCheck(stopRequested);
  // Each outcome is logged when it is stored, with its own time.
  // A mail whose copies were all there already may have been logged by
  // the router before: its line is written once.
  LogTail tail(log);
  router.SetListener([&log, &tail](const domsim::RoutingEvent& event) {
    if (event.kind == domsim::RoutingEvent::kDelivered) {
      std::string line = DeliveryLine(event);
      if (event.recovered && tail.Holds(line)) return;
      log.Append(line);
    } else if (event.kind == domsim::RoutingEvent::kDead) {
      log.Append("Router: Message " + event.messageId + " is dead in " + event.mailBox + ": " + event.reason);
    } else {
      log.Append("Router: Message " + event.messageId + " " + event.reason);
    }
  });
  log.Append("Router: started");
  AddInSetStatusLine(status, "Idle");
  std::string lastError;
  domsim::FileChangeWait changes(dir, ExistingMailBoxes(dir));
  while (!stopRequested()) {
    char text[512];
    WORD length = 0;
    while (console != NULLHANDLE && MQGet(console, text, sizeof text - 1, 0, 0, &length) == NOERROR) {
      text[length] = '\0';
      log.Append(std::string("Router: unknown command: ") + text);
    }
    std::string error;
    tail.Forget();
    int handled = router.RoutePass(nullptr, &error);
    if (!error.empty()) {
      if (error != lastError) log.Append(error);  // once per distinct problem
      lastError = error;
    } else {
      lastError.clear();
    }
    // A mail box that stays in trouble is said again once per interval.
    for (const std::string& notice : router.TakeNotices()) log.Append(notice);
    if (handled > 0) continue;  // more may be waiting: no pause between busy passes
    // A pass without news reads only the change times of the mail boxes.
    // The next pass starts as soon as a mail box is written (a mail stored
    // or released by another process), at the latest after the pause.
    changes.Wait(kIdlePauseMs);
  }
  log.Append("Router: shutdown");
  if (console != NULLHANDLE) MQClose(console, 0);
  if (status) AddInDeleteStatusLine(status);
  NotesTerm();
  close(lockFd);
  return 0;
}
