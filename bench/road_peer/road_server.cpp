// road_server.cpp - see road_server.h.
#include "road_server.h"

#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "console_socket.h"
#include "../bench_server.h"
#include "notes/mq.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "process_cpu.h"
#include "program_runner.h"

namespace road_peer {

namespace {

using Clock = std::chrono::steady_clock;

// StartUpScanDone looks for this exact text in console.log. If the wording differed by one
// character, Start would poll until its deadline and fail.
const char kScanFinished[] = "ZRN database scan finished.";

// A file that cannot be opened reads as an empty string, so Start can poll console.log before it
// exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Options 0 leaves out the create flag, so the open succeeds only on a queue that already exists;
// the probe's own handle is closed at once.
bool QueueOwned(const char* name) {
  MQHANDLE queue = 0;
  if (MQOpen(name, 0, &queue) != NOERROR) return false;
  MQClose(queue, 0);
  return true;
}


}  // namespace

// Each step needs the one before it: setup writes the data directory, the runtime attaches to it,
// and the thread setting comes last. A failed step is kept by Fail, and Start then refuses to run.
RoadServer::RoadServer(int scanThreads) {
  char pattern[] = "/tmp/road-peer-road-XXXXXX";
  if (!mkdtemp(pattern)) {
    Fail("no temporary folder");
    return;
  }
  dir_ = pattern;
  ChildResult setup = ChildProgram::Run(DOMSIM_BIN_DIR "/domsim", {"setup", dir_, "--product"});
  if (setup.exitCode != 0) {
    Fail("domsim setup --product failed: " + setup.output);
    return;
  }
  // The leading "=" tells the Notes runtime which notes.ini to use. The strings are local and
  // writable because argv takes char pointers.
  std::string ini = "=" + dir_ + "/notes.ini";
  char program[] = "road_peer";
  char* argv[] = {program, &ini[0], nullptr};
  if (NotesInitExtended(2, argv) != NOERROR) {
    Fail("cannot attach to " + dir_ + " as a Notes runtime");
    return;
  }
  // Set only after a successful attach, so that the destructor calls NotesTerm for nothing else.
  runtime_ = true;
  if (!bench::BenchServer::SetScanThreads(scanThreads)) Fail("cannot set ThreadsMailScan");
}

// The order matters: the server is stopped and this process detached before the directory they use
// is removed.
RoadServer::~RoadServer() {
  Stop();
  if (runtime_) NotesTerm();
  if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
}

// Keeps the first error, since later ones are often only its consequences.
void RoadServer::Fail(const std::string& error) {
  if (error_.empty()) error_ = error;
}

bool RoadServer::TakesMail() const { return QueueOwned("KV_MAIL_QUEUE") && QueueOwned("KV_EMFILTER_QUEUE"); }

bool RoadServer::StartUpScanDone() const {
  return ReadFile(dir_ + "/console.log").find(kScanFinished) != std::string::npos;
}

// Polls every 50 ms for both mail queues and the scan message, for up to 120 seconds. After a
// failure server_ stays as it is, and Stop or the destructor deals with it.
bool RoadServer::Start() {
  if (!error_.empty()) return false;
  server_ = domsim::ProgramRunner::Start(DOMSIM_BIN_DIR "/server", {dir_, "--no-stdin", "--grace", "5"},
                                         dir_ + "/server.out");
  auto deadline = Clock::now() + std::chrono::seconds(120);
  while (!TakesMail() || !StartUpScanDone()) {
    if (server_ == 0 || Clock::now() > deadline) {
      Fail("the server did not get ready (zrnemf and zrnreal taking mail, zrndbs's start-up scan finished): " +
           ReadFile(dir_ + "/server.out").substr(0, 2000));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Passes every file to one process, so its start-up cost is paid once per corpus. The CPU time is
// stored even when the deposit fails.
bool RoadServer::Deposit(const Corpus& corpus, double* cpuSeconds) {
  std::vector<std::string> args = {"deposit", dir_};
  args.insert(args.end(), corpus.files().begin(), corpus.files().end());
  ChildResult run = ChildProgram::Run(DOMSIM_BIN_DIR "/domsim", args);
  *cpuSeconds = run.cpuSeconds;
  if (run.exitCode != 0) Fail("domsim deposit failed: " + run.output.substr(0, 2000));
  return run.exitCode == 0;
}

bool RoadServer::WaitDelivered(int count, int timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    // Opened afresh in each round. A failed open leaves the list empty and counts as nothing
    // delivered yet, so the mail file may appear late.
    domsim::DbGuard box;
    std::vector<NOTEID> delivered;
    if (box.Open("mail/aable.nsf") == NOERROR) domsim::ListDocuments(box.get(), &delivered);
    // Tested before the deadline, so a last look that finds everything still succeeds.
    if (static_cast<int>(delivered.size()) >= count) return true;
    if (Clock::now() > deadline) {
      Fail("only " + std::to_string(delivered.size()) + " of " + std::to_string(count) + " mails delivered");
      return false;
    }
    // Not too often: each look is a transaction on the file the router
    // writes to.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Returns an empty set when the log cannot be read, which the caller then sees as missed mails.
// Several log entries for one mail count once, because the numbers go into a set.
std::set<int> RoadServer::Detected(const Corpus& corpus) const {
  std::set<int> detected;
  domsim::DbGuard log;
  std::vector<NOTEID> ids;
  if (log.Open("zrn/zrvlog.nsf") != NOERROR || domsim::ListDocuments(log.get(), &ids) != NOERROR) return detected;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(log.get(), id) != NOERROR || note.Text("I_VirusName").empty()) continue;
    int number = corpus.NumberOf(note.Text("Subject"));
    if (number >= 0) detected.insert(number);
  }
  return detected;
}

namespace {

// nftw hands its callback no user argument, so the result travels through these two variables.
// EngineSignatures resets them before each walk, and two walks must not overlap.
std::string gPatternPath;
int gPatternNumber = -1;

// Keeps the file with the highest number after the prefix: "kqz$vpn.010" beats "kqz$vpn.002"
// because 10 > 2. Starting from -1 lets number 0 win too. Returning 0 keeps the walk going.
int NotePattern(const char* path, const struct stat*, int type, FTW* where) {
  const char kPrefix[] = "kqz$vpn.";
  const char* name = path + where->base;
  if (type == FTW_F && std::string(name).compare(0, sizeof kPrefix - 1, kPrefix) == 0) {
    int number = atoi(name + sizeof kPrefix - 1);
    if (number > gPatternNumber) {
      gPatternNumber = number;
      gPatternPath = path;
    }
  }
  return 0;
}

}  // namespace

std::string RoadServer::EngineSignatures() const {
  gPatternPath.clear();
  gPatternNumber = -1;
  // FTW_PHYS keeps the walk from following symbolic links; 16 limits the directories held open at
  // once.
  if (dir_.empty() || nftw(dir_.c_str(), NotePattern, 16, FTW_PHYS) != 0 || gPatternPath.empty()) return "";
  std::ifstream in(gPatternPath);
  std::string signatures;
  // "#" lines are the version header and comments, "@" lines the
  // engine's own descriptions of the signatures.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#' && line[0] != '@') signatures += line + "\n";
  }
  return signatures;
}

// The map is empty while no server is running.
std::map<std::string, double> RoadServer::Cpu() const {
  return server_ > 0 ? ProcessCpu::ByName({server_}) : std::map<std::string, double>();
}

// In a normal run this is called twice, by the user of the object and again by the destructor.
void RoadServer::Stop() {
  bench::BenchServer::Stop(dir_, &server_);
}

}  // namespace road_peer
