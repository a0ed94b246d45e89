// demo_runner.cpp - the README's main command.
#include "demo_runner.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <functional>
#include <iterator>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "console_socket.h"
#include "data_directory_setup.h"
#include "demo_samples.h"
#include "mail_tracker.h"
#include "notes/mq.h"
#include "notes/runtime.h"
#include "product_config.h"
#include "product_database_setup.h"
#include "product_outcome.h"
#include "program_runner.h"
#include "ratingpeer/rating_peer.h"
#ifdef DOMSIM_SANDBOX_PEER
#include "notes/osenv.h"
#include "notes_handles.h"
#include "zelkpeer/analysis_peer.h"
#endif

namespace domsim {
namespace {

// The samples the product let go without a scan: the console names each
// ("ZRN: mail <Message-ID> in <mail box> released without a scan"); the
// product's own notifications are not samples.
int ReleasedUnscanned(const std::string& consoleLog, const std::vector<std::string>& messageIds) {
  std::ifstream in(consoleLog);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.find("released without a scan") == std::string::npos) continue;
    for (const std::string& id : messageIds) {
      if (!id.empty() && line.find("ZRN: mail " + id + " in ") != std::string::npos) ++count;
    }
  }
  return count;
}

// The server's lines about product tasks that ended with an error or a
// signal ("Task zrnreal (pid 7) ended ...").
std::vector<std::string> FailedProductTasks(const std::string& consoleLog) {
  std::vector<std::string> failed;
  std::ifstream in(consoleLog);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find("Task zrn");
    if (at == std::string::npos) continue;
    if (line.find(" ended abnormally", at) != std::string::npos ||
        line.find(" ended with exit code", at) != std::string::npos ||
        line.find(" could not be started", at) != std::string::npos)
      failed.push_back(line.substr(at));
  }
  return failed;
}


std::vector<std::string> SampleFiles(const std::string& folder) {
  std::vector<std::string> files;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return files;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) files.push_back(folder + "/" + name);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

bool WaitUntil(int timeoutMs, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The Subject header of an RFC 822 file (the product's copies and logs keep it).
std::string SubjectOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line) && !line.empty() && line != "\r") {
    if (line.compare(0, 9, "Subject: ") == 0) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line.substr(9);
    }
  }
  return "";
}

// Bounds for a slow or busy machine; both waits end as soon as they can.
const int kTaskStartMs = 30000;
const int kSettleMs = 60000;

#ifdef DOMSIM_SANDBOX_PEER
// The sandbox analysis server of the demo: the test peer on a loopback
// port, with a CA made now, and the sandbox settings pointing at it.
class DemoSandbox {
 public:
  bool Start(const std::string& dir, std::string* error) {
    std::string folder = dir + "/sandbox-peer";
    if (mkdir(folder.c_str(), 0700) != 0 || !zelkpeer::MakeCertificates(folder, false, &certificates_, error))
      return false;
    const std::string key = "demo-" + std::to_string(getpid());
    if (!peer_.Start(certificates_, key, 0, error)) return false;
    for (const char* line : {"ZRKQ_ZELK_DISPATCH_INTERVAL=1", "ZRKQ_ZELK_QUERY_REPORT_INTERVAL=1",
                             "ZRKQ_ZELK_REPROCESS_INTERVAL=2"})
      std::ofstream(dir + "/notes.ini", std::ios::app) << line << "\n";
    DbGuard conf;
    std::vector<NOTEID> ids;
    if (conf.Open("zrn/zrconf.nsf") != NOERROR || ListDocuments(conf.get(), &ids) != NOERROR) {
      *error = "cannot read zrn/zrconf.nsf";
      return false;
    }
    for (NOTEID id : ids) {
      NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR) continue;
      if (note.Text("Form") == "MailConfiguration" && note.Text("DefaultRule") == "1") {
        // The shipped virus rule hands Office 2007 documents (true file type
        // 4045, any subtype) to the sandbox; a file rated at or above the
        // rule's level is deleted and the mail goes on.
        note.SetText("EnableZELKScan", "1");
        note.SetText("FileSpecified_FILETYPE", "1");
        note.SetTextList("RealTypeIncludeZELK", {"4045,"});
        note.SetText("ActionOnZELKScan", "D");
        note.SetText("MailDirections_ZELK", "0");
        if (NSFNoteUpdate(note.get(), 0) != NOERROR) {
          *error = "cannot store the sandbox rule";
          return false;
        }
        continue;
      }
      if (note.Text("Form") != "ZELKsetting") continue;
      const std::pair<const char*, std::string> items[] = {{"ZELKEnable", "1"},
                                                           {"ZELKServer", "localhost"},
                                                           {"ZELKPort", std::to_string(peer_.Port())},
                                                           {"APIKey", key},
                                                           {"ZELKCAFile", certificates_.caFile}};
      for (const auto& item : items) note.SetText(item.first, item.second);
      if (NSFNoteUpdate(note.get(), 0) != NOERROR) {
        *error = "cannot store the sandbox settings";
        return false;
      }
    }
    return true;
  }
  void Stop() { peer_.Stop(); }
  int Port() const { return peer_.Port(); }
  // The sandbox task registered and the scanning tasks may park mail.
  static bool Ready() {
    char status[16] = {0};
    return OSGetEnvironmentString("ZRKQ_ZELK_SERVER_STATUS", status, sizeof status) && status[0] == 'U';
  }
  // No mail waits in the sandbox queue.
  static bool Idle() {
    DbGuard db;
    std::vector<NOTEID> ids;
    return db.Open("zrn/zrnzelk.nsf") == NOERROR && ListDocuments(db.get(), &ids) == NOERROR && ids.empty();
  }

 private:
  zelkpeer::Certificates certificates_;
  zelkpeer::AnalysisPeer peer_;
};
#endif

// The anti-spam and URL settings of the demo: spam and blocked senders are
// blocked, graymail of mailing lists is tagged for the end-user quarantine,
// which moves it into the recipient's junk folder, and URLs are rated by the
// demo's rating server, listed as the local cloud protection server.
bool ConfigureSpamAndUrl(int ratingPort, std::string* error) {
  return ProductConfig::SetPolicy({{"ActionOnSpam", "B"}, {"EUQEnable", "1"}, {"EUQRange", "1"},
                                   {"ZQVScanMethod", "S"}},
                                  error) &&
         ProductConfig::SetMailRule("Graymail filter", {{"fld_GreyMailMMLAction", "Q"}}, error) &&
         ProductConfig::AddCloudServer("127.0.0.1", ratingPort, 1, error);
}

struct DepositedMail {
  std::string file;
  std::string messageId;
  std::string subject;
  std::string expects;
};

}  // namespace

int DemoRunner::Run(const DemoOptions& options) {
  char pattern[] = "/tmp/domsim_demo_XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("domsim demo: mkdtemp");
    return 1;
  }
  std::string dir = pattern;
  std::printf("Data directory: %s\n", dir.c_str());
  SetupOptions setup;
  setup.dataDirectory = dir;
  setup.programFolder = options.programFolder;
  setup.product = true;
#ifdef DOMSIM_SANDBOX_PEER
  // The sandbox task, with the demo's analysis server started below.
  if (access((options.programFolder + "/zrnzelk").c_str(), X_OK) == 0) setup.tasks.push_back("zrnzelk");
  bool sandbox = !setup.tasks.empty();
  DemoSandbox sandboxPeer;
#endif
  std::string error;
  if (!DataDirectorySetup::Run(setup, &error)) {
    std::fprintf(stderr, "domsim demo: setup failed: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> samples = SampleFiles(options.samplesFolder);
  std::string productSamples = dir + "/demo-samples";
  std::vector<DemoSample> written;
  if (mkdir(productSamples.c_str(), 0755) != 0 || !DemoSamples::Write(productSamples, &written, &error)) {
    std::fprintf(stderr, "domsim demo: %s\n", error.empty() ? "cannot make the sample folder" : error.c_str());
    return 1;
  }
  std::vector<std::string> expectations(samples.size(), "routed as it is (no finding)");
  for (const DemoSample& sample : written) {
    samples.push_back(productSamples + "/" + sample.file);
    expectations.push_back(sample.expects);
  }

  std::string iniArg = "=" + dir + "/notes.ini";
  char program[] = "domsim";
  char* argv[] = {program, &iniArg[0], nullptr};
  if (NotesInitExtended(2, argv) != NOERROR) {
    std::fprintf(stderr, "domsim demo: cannot open the data directory\n");
    return 1;
  }
  // The demo's own rules join the fresh installation's configuration.
  std::vector<std::string> added;
  if (!options.rulesFolder.empty() && !ProductDatabaseSetup::Build(options.rulesFolder, dir + "/zrn", &added, &error)) {
    std::fprintf(stderr, "domsim demo: cannot add the demo rules: %s\n", error.c_str());
    NotesTerm();
    return 1;
  }
  // The URL rating server: one site rated malicious, every other one safe.
  ratingpeer::RatingPeer ratingPeer;
  ratingPeer.Answer("malware.test", "score=10 categories=12 type=1");
  if (ratingPeer.port() == 0 || !ConfigureSpamAndUrl(ratingPeer.port(), &error)) {
    std::fprintf(stderr, "domsim demo: cannot set up the anti-spam and URL filters: %s\n",
                 ratingPeer.port() == 0 ? "no port for the rating server" : error.c_str());
    NotesTerm();
    return 1;
  }
  std::printf("URL rating server (test peer) on http://127.0.0.1:%d\n", ratingPeer.port());
#ifdef DOMSIM_SANDBOX_PEER
  if (sandbox && !sandboxPeer.Start(dir, &error)) {
    std::fprintf(stderr, "domsim demo: cannot start the sandbox analysis server: %s\n", error.c_str());
    NotesTerm();
    return 1;
  }
  if (sandbox) std::printf("Sandbox analysis server (test peer) on https://localhost:%d\n", sandboxPeer.Port());
#endif
  std::string ini;
  {
    std::ifstream in(dir + "/notes.ini");
    std::stringstream text;
    text << in.rdbuf();
    ini = text.str();
  }
  for (const char* key : {"ServerTasks=", "EXTMGR_ADDINS="}) {
    size_t at = ini.find(key);
    if (at != std::string::npos) std::printf("notes.ini %s\n", ini.substr(at, ini.find('\n', at) - at).c_str());
  }

  std::string serverOutput = dir + "/server.out";
  pid_t server =
      ProgramRunner::Start(options.programFolder + "/server", {dir, "--no-stdin", "--grace", "5"}, serverOutput);
  int exitCode = 0;
  std::string answer;
  bool up = server != 0 && WaitUntil(10000, [&] {
              std::string ignored;
              return ConsoleClient::Send(dir, "show tasks", &answer, &ignored);
            });
  if (!up) {
    std::fprintf(stderr, "domsim demo: the server did not start (see %s)\n", serverOutput.c_str());
    if (server) kill(server, SIGKILL);
    NotesTerm();
    return 1;
  }
  // The product's tasks take a moment to open their console queues
  // ("MQ$" and the task name in capitals); the scan task takes mail once it
  // owns its mail queue, and mail that came earlier would be released
  // unscanned by the event filter.
  std::vector<std::string> queues;
  for (const std::string& task : DataDirectorySetup::ProductTasks()) {
    if (ini.find(task) == std::string::npos) continue;
    std::string queue = "MQ$" + task;
    std::transform(queue.begin(), queue.end(), queue.begin(), ::toupper);
    queues.push_back(queue);
    if (task == "zrnreal") queues.push_back("KV_MAIL_QUEUE");
    if (task == "zrnemf") queues.push_back("KV_EMFILTER_QUEUE");  // the hook holds mail only once it is there
  }
  std::string missing;
  bool ready = WaitUntil(kTaskStartMs, [&] {
    for (const std::string& name : queues) {
      MQHANDLE queue = 0;
      if (MQOpen(name.c_str(), 0, &queue) != NOERROR) {
        missing = name;
        return false;
      }
      MQClose(queue, 0);
    }
    return true;
  });
  if (!ready) {
    std::printf("The product's tasks did not open %s within %d seconds\n", missing.c_str(), kTaskStartMs / 1000);
    exitCode = 1;
  }
#ifdef DOMSIM_SANDBOX_PEER
  if (sandbox && !WaitUntil(kTaskStartMs, DemoSandbox::Ready))
    std::printf("The sandbox task did not register with the analysis server within %d seconds\n",
                kTaskStartMs / 1000);
#endif
  std::string ignored;
  ConsoleClient::Send(dir, "show tasks", &answer, &ignored);
  std::printf("Server started (pid %d); running tasks:\n%s", static_cast<int>(server), answer.c_str());
  std::printf("Depositing %zu sample mails through the smtp process\n", samples.size());
  std::vector<std::string> smtpArgs = {dir};
  smtpArgs.insert(smtpArgs.end(), samples.begin(), samples.end());
  std::string deposited;
  ProgramRunner::Run(options.programFolder + "/smtp", smtpArgs, &deposited);

  std::vector<DepositedMail> mails;
  std::istringstream lines(deposited);
  std::string line;
  while (std::getline(lines, line)) {
    // "<file>\t<message id>\t<mail box>\t<note id>"
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    DepositedMail mail;
    mail.file = line.substr(0, tab);
    mail.messageId = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    mail.subject = SubjectOf(mail.file);
    size_t index = std::find(samples.begin(), samples.end(), mail.file) - samples.begin();
    mail.expects = index < expectations.size() ? expectations[index] : "";
    mails.push_back(mail);
  }
  ProductOutcomeReader reader(dir);
  MailTracker tracker(dir);
  bool settled = WaitUntil(kSettleMs, [&] {
    if (!tracker.RouterIsIdle()) return false;
#ifdef DOMSIM_SANDBOX_PEER
    if (sandbox && !DemoSandbox::Idle()) return false;
#endif
    for (const DepositedMail& mail : mails) {
      if (!reader.Read(mail.messageId, mail.subject).Settled()) return false;
    }
    return true;
  });
  if (!settled) {
    std::printf("Not every mail settled within %d seconds; the server console so far:\n", kSettleMs / 1000);
    std::ifstream console(serverOutput);
    std::printf("%s\n", std::string(std::istreambuf_iterator<char>(console), {}).c_str());
  }

  std::printf("\n| %-26s | %-32s | %s |\n", "mail", "expected", "what happened (detection log)");
  std::printf("|%s|%s|%s|\n", std::string(28, '-').c_str(), std::string(34, '-').c_str(), std::string(40, '-').c_str());
  for (const DepositedMail& mail : mails) {
    ProductOutcome outcome = reader.Read(mail.messageId, mail.subject);
    std::string what = outcome.Summary();
    for (const std::string& detection : outcome.detections) what += "; log: " + detection;
    std::printf("| %-26s | %-32s | %s |\n", BaseName(mail.file).c_str(), mail.expects.c_str(), what.c_str());
  }
  for (const std::string& file : samples) {
    bool stored = std::any_of(mails.begin(), mails.end(), [&](const DepositedMail& m) { return m.file == file; });
    if (!stored)
      std::printf("| %-26s | %-32s | refused by the smtp process (not deposited) |\n", BaseName(file).c_str(), "");
  }
  // A demo in which the product did not run as installed fails loudly:
  // its table would show mail that no scan saw.
  std::vector<std::string> ids;
  for (const DepositedMail& mail : mails) ids.push_back(mail.messageId);
  int unscanned = ReleasedUnscanned(dir + "/console.log", ids);
  if (unscanned > 0) {
    std::printf("domsim demo: %d sample mail(s) released without a scan\n", unscanned);
    exitCode = 1;
  }
  for (const std::string& failed : FailedProductTasks(dir + "/console.log")) {
    std::printf("domsim demo: a product task did not run: %s\n", failed.c_str());
    exitCode = 1;
  }
  if (!settled) exitCode = 1;
  NotesTerm();
  std::printf("\nStopping the server\n");
#ifdef DOMSIM_SANDBOX_PEER
  // After the server: the sandbox task may still be talking to it.
  struct PeerStopper {
    DemoSandbox& peer;
    ~PeerStopper() { peer.Stop(); }
  } stopPeer{sandboxPeer};
#endif
  ConsoleClient::Send(dir, "quit", &answer, &error);
  int serverExit = -1;
  if (!ProgramRunner::WaitFor(server, 20000, &serverExit)) {
    std::fprintf(stderr, "domsim demo: the server did not stop; killed\n");
    kill(server, SIGKILL);
    ProgramRunner::WaitFor(server, 2000, &serverExit);
    exitCode = 1;
  }
  if (options.keep) {
    std::printf("Kept the data directory %s (server console in server.out)\n", dir.c_str());
  } else {
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  return exitCode;
}

}  // namespace domsim
