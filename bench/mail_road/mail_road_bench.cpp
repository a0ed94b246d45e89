// mail_road_bench.cpp - the product's cost on the road of a mail, measured
// on real processes of the simulated server.
//
// BM_MailRoad/<threads>: a fresh data directory set up with the product
// (the hook in every process, zrnemf and zrnreal; the shipped rules, so the
// virus scan, the attachment filter and the message-property filter are on)
// and zrnreal's ThreadsMailScan set to <threads>; the server started; N mails
// of 10 KB (one recipient, 1 in 10 with a small attachment) deposited by one
// smtp process; timed from the deposit to the last delivery. Counters:
// items_per_second (mails delivered per wall second), mails_per_cpu_second
// (mails per second of CPU spent by all the server's processes: the figure
// to hold against the goal of 200 mails per second per core), p50_ms and
// p99_ms (deposit to delivery per mail, from the mail's PostedDate (the
// smtp process's clock, the mails carry no Date header) to its
// copy's DeliveredDate: Notes times, 10 ms steps; hold to release lies
// inside this span).
// The shipped rules include the content filter (keyword rules, bodies and
// attachments through the filtering library) and the DLP filter; DLP is
// made to scan inbound mail too (ZRKQ_DLP_ENABLE_INBOUND_SCAN=1), so both
// filters read every mail of BM_MailRoad.
// BM_MailRoadWithoutContentFilters/<threads>: the same with the content and
// DLP filters of every rule switched off.
// BM_MailRoadMessageRules/<rules>: as BM_MailRoadWithoutContentFilters/4
// with <rules> message-filter rules: the shipped one and <rules> - 1 copies
// of it behind it (the same size and partial-message checks, every sender
// and recipient), none of which hits a mail of the run; the CPU per mail of
// 101 against 1 says what a rule that applies but finds nothing costs.
// Its CPU is that of the mails alone: counted from the deposit, once a first
// mail has been through, to the last delivery with the scans drained (the
// start-up and configuration load are counters of their own). The runs of
// /1 and /101 are made in pairs, interleaved, and the k-th repetition of
// each side reports its three runs of pair k pooled (see MessageRulePairs).
// BM_MailRoadWithoutHook: the same mails through a server without the hook
// and without the product's tasks.
// BM_MailRoadDeadMail/<n>: zrnreal's CPU over 100 s with <n> dead mails
// left in mail.box against none (see below).
// BM_MailRoadSteady/<threads>: without the content filters, the capacity
// measured with a burst, then mails deposited one by one at half of it; the
// p99 from deposit to delivery of those (see below).
//
//   bench_mail_road [benchmark flags]     MAIL_ROAD_MAILS sets N (default 1000)
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console_socket.h"
#include "../bench_server.h"
#include "data_directory_setup.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/mq.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "program_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

int MailCount() {
  const char* text = getenv("MAIL_ROAD_MAILS");
  return text && atoi(text) > 0 ? atoi(text) : 1000;
}

double CpuSecondsOfChildren() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Mail i of a run; its subject "<subject><i>", its Message-ID made of the
// subject's first word.
std::string Mail(int i, const std::string& subject = "road ", const std::string& to = "alice@example.test") {
  std::string body;
  while (body.size() < 9 * 1024) body += "The figures of the quarter, line " + std::to_string(body.size()) + ".\r\n";
  std::string word = subject.substr(0, subject.find(' '));
  std::string head = "From: Pat <pat@outside.test>\r\nTo: " + to + "\r\nSubject: " + subject +
                     std::to_string(i) + "\r\nMessage-ID: <" + word + std::to_string(i) +
                     "@outside.test>\r\nMIME-Version: 1.0\r\n";  // no Date: PostedDate is the deposit time
  if (i % 10 != 0) return head + "Content-Type: text/plain\r\n\r\n" + body;
  return head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" + body +
         "--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; "
         "filename=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoK\r\n--b--\r\n";
}

// One server run: setup, start, deposit, wait for every delivery, stop.
struct RoadResult {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;
  std::vector<double> latenciesMs;
  std::string error;
};

// Switches the content and DLP filters of every mail rule on or off.
bool SetContentFilters(bool on) {
  domsim::DbGuard db;
  std::vector<NOTEID> ids;
  if (db.Open("zrn/zrconf.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return false;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(db.get(), id) != NOERROR || note.Text("Form") != "MailConfiguration") continue;
    if (note.Text("EnableContentFilter") != "Y" && note.Text("EnableDLPFilter") != "Y") continue;
    if (on) continue;
    if (note.SetText("EnableContentFilter", "N") != NOERROR || note.SetText("EnableDLPFilter", "N") != NOERROR ||
        NSFNoteUpdate(note.get(), 0) != NOERROR)
      return false;
  }
  return true;
}

// Adds `copies` copies of the shipped message-filter rule, each with its
// own UNID, DocID, name and a higher Number, so they run after it.
bool AddMessageRuleCopies(int copies) {
  domsim::DbGuard db;
  std::vector<NOTEID> ids;
  if (db.Open("zrn/zrconf.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return false;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(db.get(), id) != NOERROR || note.Text("Form") != "MailConfiguration" ||
        note.Text("EnableMessageFilter") != "Y")
      continue;
    for (int i = 0; i < copies; ++i) {
      NOTEHANDLE copy = NULLHANDLE;
      if (NSFNoteCopy(note.get(), &copy) != NOERROR) return false;
      ORIGINATORID oid{};
      NSFNoteGetInfo(copy, _NOTE_OID, &oid);
      oid.File.Innards[0] ^= 0x5A5A0000u;
      oid.Note.Innards[0] = 0x00C0FFEEu + static_cast<DWORD>(i);
      NSFNoteSetInfo(copy, _NOTE_ID, nullptr);
      NSFNoteSetInfo(copy, _NOTE_OID, &oid);
      char docId[40];
      snprintf(docId, sizeof(docId), "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
               oid.Note.Innards[1], oid.Note.Innards[0]);
      std::string name = "Message filter copy " + std::to_string(i + 1);
      NUMBER number = 100 + i;
      bool ok = NSFItemSetText(copy, "DocID", docId, MAXWORD) == NOERROR &&
                NSFItemSetText(copy, "Name", name.c_str(), MAXWORD) == NOERROR &&
                NSFItemSetNumber(copy, "Number", &number) == NOERROR && NSFNoteUpdate(copy, 0) == NOERROR;
      NSFNoteClose(copy);
      if (!ok) return false;
    }
    return true;
  }
  return false;
}


double ProcessCpuSeconds(pid_t pid);
pid_t TaskProcess(const std::string& dir, const std::string& task);

// The CPU seconds the server and every process below it have spent so far
// (utime + stime of each, and cutime + cstime: the CPU of the children it
// has waited for, so a task that ends meanwhile still counts), from /proc.
class ServerCpu {
 public:
  explicit ServerCpu(pid_t server);
  double seconds() const { return seconds_; }
  int processes() const { return processes_; }
  // By process name (the program's), the server's own under "server".
  const std::map<std::string, double>& byName() const { return byName_; }

 private:
  double seconds_ = 0;
  int processes_ = 0;
  std::map<std::string, double> byName_;
};

double Centiseconds(const TIMEDATE& t) {
  // Innards[0] counts hundredths of a second of the day, Innards[1] the day.
  return static_cast<double>(t.Innards[1] & 0xFFFFFF) * 8640000.0 + t.Innards[0];
}

// A simulated server with or without the product on a fresh data
// directory: started, fed mails, asked for its deliveries, stopped.
class Road {
 public:
  // `messageRules`: copies of the shipped message-filter rule in all;
  // `morePeople`: users added to the site, each with a mail file;
  // `mailBoxes`: the server's mail boxes (the deposit spreads mail over them).
  Road(bool product, int threads, bool contentFilters, int messageRules = 1,
       const std::vector<domsim::DirectoryPerson>& morePeople = {}, int mailBoxes = 1)
      : product_(product) {
    char pattern[] = "/tmp/zrn-mail-road-XXXXXX";
    if (!mkdtemp(pattern)) {
      error_ = "no temporary folder";
      return;
    }
    dir_ = pattern;
    domsim::SetupOptions setup;
    setup.dataDirectory = dir_;
    setup.programFolder = DOMSIM_BIN_DIR;
    setup.product = product;
    setup.hooksGiven = !product;  // without the product: no hook at all
    setup.morePeople = morePeople;
    setup.mailBoxes = mailBoxes;
    if (!domsim::DataDirectorySetup::Run(setup, &error_)) return;
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "bench";
    char* argv[] = {program, &arg[0], nullptr};
    if (NotesInitExtended(2, argv) != NOERROR) {
      error_ = "runtime";
      return;
    }
    runtime_ = true;
    mkdir((dir_ + "/in").c_str(), 0755);
    if (product && !bench::BenchServer::SetScanThreads(threads)) error_ = "cannot set ThreadsMailScan";
    if (product && !SetContentFilters(contentFilters)) error_ = "cannot switch the content filters";
    if (product && messageRules > 1 && !AddMessageRuleCopies(messageRules - 1))
      error_ = "cannot add the message-filter rules";
    if (product && contentFilters) std::ofstream(dir_ + "/notes.ini", std::ios::app) << "ZRKQ_DLP_ENABLE_INBOUND_SCAN=1\n";
  }
  ~Road() {
    Stop();
    if (runtime_) NotesTerm();
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }
  pid_t server() const { return server_; }
  void Fail(const std::string& error) {
    if (error_.empty()) error_ = error;
  }

  // The mail files "<prefix><i>.eml", i from first to first + count - 1.
  // `to`: the To field.
  std::vector<std::string> WriteMails(const std::string& prefix, int first, int count,
                                      const std::string& to = "alice@example.test") {
    std::vector<std::string> files;
    for (int i = first; i < first + count; ++i) {
      files.push_back(dir_ + "/in/" + prefix + std::to_string(i) + ".eml");
      std::ofstream(files.back(), std::ios::binary) << Mail(i, prefix, to);
    }
    return files;
  }

  // Starts the server and waits until it (or zrnreal) takes mail.
  bool Start() {
    if (!error_.empty()) return false;
    cpuBefore_ = CpuSecondsOfChildren();
    server_ = domsim::ProgramRunner::Start(std::string(DOMSIM_BIN_DIR) + "/server",
                                           {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!Ready()) {
      if (Clock::now() > deadline) {
        Fail("the server or zrnreal did not start");
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // One smtp process deposits the files; returns when it has.
  void Deposit(const std::vector<std::string>& files) {
    std::vector<std::string> args = {dir_};
    args.insert(args.end(), files.begin(), files.end());
    std::string output;
    domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/smtp", args, &output);
  }
  // One smtp process deposits the files one by one at `rate` mails per
  // second, each under its own commit; returns when it has.
  bool DepositPaced(const std::vector<std::string>& files, double rate) {
    std::vector<std::string> args = {dir_, "--paced", std::to_string(rate)};
    args.insert(args.end(), files.begin(), files.end());
    std::string output;
    return domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/smtp", args, &output) == 0;
  }

  // Waits until `count` mails are in the mail file.
  bool WaitDelivered(int count, int timeoutSeconds, const std::string& mailFile = "mail/aable.nsf") {
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
      domsim::DbGuard box;
      std::vector<NOTEID> delivered;
      if (box.Open(mailFile.c_str()) == NOERROR) domsim::ListDocuments(box.get(), &delivered);
      if (static_cast<int>(delivered.size()) >= count) return true;
      if (Clock::now() > deadline) {
        Fail("only " + std::to_string(delivered.size()) + " of " + std::to_string(count) + " delivered");
        return false;
      }
      // Not too often: each look is a transaction on the mail file the
      // router writes to.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Waits until the real-time road has nothing left to do: the hook's
  // events, the scan queues and the notes being scanned all empty on two
  // looks in a row (a record between two queues is on neither for a moment).
  // The rescans of delivered copies run behind the router: CPU taken at the
  // last delivery counts only the part done by then.
  bool WaitScansDone(int timeoutSeconds) {
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int emptyLooks = 0;
    while (emptyLooks < 2) {
      emptyLooks = QueuesEmpty() ? emptyLooks + 1 : 0;
      if (emptyLooks >= 2) break;
      if (Clock::now() > deadline) {
        Fail("the scan queues did not drain");
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Waits until the database scan task that zrnreal starts on the mailboxes
  // when it starts (the hand-over of mail held while no scan task ran: a
  // zrndbs run with a configuration load of its own) has come and gone: it
  // belongs to the start-up, not to the mails after it. Returns at once when
  // it is not seen within two seconds (it ended before the first look).
  bool WaitHandOverEnded() {
    auto deadline = Clock::now() + std::chrono::seconds(2);
    bool seen = false;
    for (;;) {
      bool running = ServerCpu(server_).byName().count("zrndbs") != 0;
      if (running && !seen) {
        seen = true;
        deadline = Clock::now() + std::chrono::seconds(60);
      }
      if (!running && (seen || Clock::now() > deadline)) return true;
      if (running && Clock::now() > deadline) {
        Fail("the hand-over's database scan did not end");
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Deposit to delivery of the delivered mails whose subject starts with
  // `prefix`, in ms (Notes times: 10 ms steps).
  std::vector<double> LatenciesMs(const std::string& prefix) {
    std::vector<double> latencies;
    domsim::DbGuard box;
    std::vector<NOTEID> delivered;
    if (box.Open("mail/aable.nsf") != NOERROR || domsim::ListDocuments(box.get(), &delivered) != NOERROR)
      return latencies;
    for (NOTEID id : delivered) {
      domsim::NoteGuard note;
      if (note.Open(box.get(), id) != NOERROR || note.Text("Subject").compare(0, prefix.size(), prefix) != 0) continue;
      TIMEDATE posted{}, done{};
      if (!NSFItemGetTime(note.get(), "PostedDate", &posted) || !NSFItemGetTime(note.get(), "DeliveredDate", &done))
        continue;
      latencies.push_back((Centiseconds(done) - Centiseconds(posted)) * 10.0);
    }
    return latencies;
  }

  // Stops the server; the CPU seconds every process of the server spent.
  double Stop() {
    if (server_ <= 0) return 0;
    bench::BenchServer::Stop(dir_, &server_);
    return CpuSecondsOfChildren() - cpuBefore_;
  }

 private:
  bool Ready() {
    if (!product_) {
      std::string answer, error;
      return domsim::ConsoleClient::Send(dir_, "show tasks", &answer, &error);
    }
    MQHANDLE q = 0;
    if (MQOpen("KV_MAIL_QUEUE", 0, &q) != NOERROR) return false;
    MQClose(q, 0);
    return true;
  }

  static bool QueuesEmpty() {
    for (const char* name : {"KV_EMFILTER_QUEUE", "KV_MAIL_QUEUE", "KV_DB_QUEUE", "KV_SCANNED_OID_QUEUE"}) {
      MQHANDLE queue = 0;
      if (MQOpen(name, 0, &queue) != NOERROR) continue;  // not there: nothing queued on it
      WORD count = MQGetCount(queue);
      MQClose(queue, 0);
      if (count > 0) return false;
    }
    return true;
  }

  bool product_;
  bool runtime_ = false;
  std::string dir_;
  std::string error_;
  pid_t server_ = 0;
  double cpuBefore_ = 0;
};

RoadResult RunRoad(bool product, int threads, int mails, bool contentFilters = true, int messageRules = 1,
                   int mailBoxes = 1) {
  RoadResult result;
  Road road(product, threads, contentFilters, messageRules, {}, mailBoxes);
  std::vector<std::string> files = road.WriteMails("road ", 0, mails);
  if (road.Start()) {
    Clock::time_point start = Clock::now();
    road.Deposit(files);
    road.WaitDelivered(mails, 30 + mails / 10);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.latenciesMs = road.LatenciesMs("road ");
  }
  result.cpuSeconds = road.Stop();
  result.error = road.error();
  result.ok = result.error.empty();
  return result;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void Report(benchmark::State& state, const RoadResult& road, int mails) {
  if (!road.ok) {
    state.SkipWithError(road.error.c_str());
    return;
  }
  state.SetIterationTime(road.seconds);
  state.SetItemsProcessed(mails);
  state.counters["mails_per_cpu_second"] = road.cpuSeconds > 0 ? mails / road.cpuSeconds : 0;
  state.counters["p50_ms"] = Percentile(road.latenciesMs, 0.50);
  state.counters["p99_ms"] = Percentile(road.latenciesMs, 0.99);
}

void BM_MailRoad(benchmark::State& state) {
  int mails = MailCount();
  for (auto _ : state) Report(state, RunRoad(true, static_cast<int>(state.range(0)), mails), mails);
}
BENCHMARK(BM_MailRoad)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MailRoadWithoutContentFilters(benchmark::State& state) {
  int mails = MailCount();
  for (auto _ : state) Report(state, RunRoad(true, static_cast<int>(state.range(0)), mails, false), mails);
}
BENCHMARK(BM_MailRoadWithoutContentFilters)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// BM_MailRoadTwoMailBoxes/<threads>: BM_MailRoadWithoutContentFilters on a
// server with two mail boxes: each box has its own write transactions, so the
// scan threads' saves of mails in different boxes do not wait for each other.
void BM_MailRoadTwoMailBoxes(benchmark::State& state) {
  int mails = MailCount();
  for (auto _ : state) Report(state, RunRoad(true, static_cast<int>(state.range(0)), mails, false, 1, 2), mails);
}
BENCHMARK(BM_MailRoadTwoMailBoxes)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The CPU the mails themselves cost: every scan thread has its
// configuration once a first mail is delivered (no thread takes a record
// before all have), and the database scan that zrnreal starts on the
// mailboxes when it starts, which loads the configuration too, is waited
// for (it used to end inside the counted span, the later the more rules it
// loaded, so part of the 101 rules' load counted as the mails' CPU). The
// counted span runs from the deposit of the measured mails to their last
// delivery with zrnreal's queues drained, summed over the server and the
// processes below it (ServerCpu) and the smtp deposit. Both sides run the
// same mails. Start-up, the configuration load and the stop, which grow with
// the rule count once per run and not per mail, are reported apart
// (startup_cpu_seconds: the server's start to the first mail scanned and
// the start's database scan ended; run_cpu_seconds: the server's start to its stop, what
// this figure counted before); <process>_cpu_ms_per_mail: the counted CPU
// by process.
struct MessageRulesRun {
  int mails = 0;  // the mails counted (of one run, or of the runs pooled)
  RoadResult result;
  double startup = 0;
  double run = 0;
  int processes = 0;
  std::map<std::string, double> perProcess;
};

MessageRulesRun RunMessageRules(int rules, int mails) {
  MessageRulesRun out;
  out.mails = mails;
  RoadResult& result = out.result;
  Road road(true, 4, false, rules);
  std::vector<std::string> first = road.WriteMails("first ", 0, 1);
  std::vector<std::string> files = road.WriteMails("road ", 0, mails);
  if (road.Start()) {
    double started = CpuSecondsOfChildren();
    road.Deposit(first);
    if (road.WaitDelivered(1, 60) && road.WaitScansDone(60) && road.WaitHandOverEnded() && road.WaitScansDone(60)) {
      ServerCpu before(road.server());
      out.startup = before.seconds() + (CpuSecondsOfChildren() - started);
      out.processes = before.processes();
      double smtp = CpuSecondsOfChildren();
      Clock::time_point start = Clock::now();
      road.Deposit(files);
      smtp = CpuSecondsOfChildren() - smtp;
      road.WaitDelivered(mails + 1, 30 + mails / 10);
      result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      road.WaitScansDone(60 + mails / 10);
      ServerCpu after(road.server());
      result.cpuSeconds = after.seconds() - before.seconds() + smtp;
      out.perProcess["smtp"] = smtp;
      for (const auto& process : after.byName()) {
        auto was = before.byName().find(process.first);
        out.perProcess[process.first] = process.second - (was == before.byName().end() ? 0 : was->second);
      }
      result.latenciesMs = road.LatenciesMs("road ");
    }
  }
  out.run = road.Stop();
  result.error = road.error();
  result.ok = result.error.empty();
  return out;
}

// The two sides of the row run in pairs, side by side, so that what the
// machine does meanwhile (other loads, frequency, caches) weighs on both
// alike rather than on whichever side ran while it lasted: the k-th
// repetition of either side reports pair k, and the first side to ask for
// pair k runs both. A pair is kRunsPerSide runs of each side, interleaved
// and in an order that balances a drift (1, 101, 101, 1, 1, 101; the next
// pair starts with 101), and each side reports its runs pooled: its mails
// over its CPU seconds, as one run of kRunsPerSide times the mails would
// (one run's figure varies by several percent with how the scan threads
// happen to meet on the cores). Each run is a server of its own as before,
// with the same mails and the same first mail.
class MessageRulePairs {
 public:
  static constexpr int kSides[2] = {1, 101};
  static constexpr int kRunsPerSide = 3;

  // Pair k of the side with `rules` rules, k counting this side's calls.
  static const MessageRulesRun& Next(int rules, int mails) {
    static MessageRulePairs pairs;
    return pairs.Take(rules, mails);
  }

 private:
  const MessageRulesRun& Take(int rules, int mails) {
    int side = rules == kSides[0] ? 0 : rules == kSides[1] ? 1 : -1;
    if (side < 0) {  // not one of the row's sides: a run of its own
      single_ = RunMessageRules(rules, mails);
      return single_;
    }
    size_t pair = taken_[side]++;
    while (pairs_[side].size() <= pair) {
      const int first = pairs_[0].size() % 2 == 0 ? 0 : 1;
      MessageRulesRun pooled[2];
      for (int run = 0; run < 2 * kRunsPerSide; ++run) {
        // first, other, other, first, first, other, ...
        const int which = ((run + 1) / 2) % 2 == 0 ? first : 1 - first;
        Pool(&pooled[which], RunMessageRules(kSides[which], mails));
      }
      for (int which = 0; which < 2; ++which) {
        pooled[which].startup /= kRunsPerSide;
        pooled[which].run /= kRunsPerSide;
        pairs_[which].push_back(std::move(pooled[which]));
      }
    }
    return pairs_[side][pair];
  }

  // Adds one run to the pooled runs of its side: mails, seconds and CPU
  // summed, start-up and whole-run CPU summed to be averaged, the first
  // error kept.
  static void Pool(MessageRulesRun* into, const MessageRulesRun& run) {
    const bool first = into->mails == 0;
    into->mails += run.mails;
    into->result.seconds += run.result.seconds;
    into->result.cpuSeconds += run.result.cpuSeconds;
    into->result.latenciesMs.insert(into->result.latenciesMs.end(), run.result.latenciesMs.begin(),
                                    run.result.latenciesMs.end());
    if (into->result.error.empty()) into->result.error = run.result.error;
    into->result.ok = (first || into->result.ok) && run.result.ok;
    into->startup += run.startup;
    into->run += run.run;
    into->processes = run.processes;
    for (const auto& process : run.perProcess) into->perProcess[process.first] += process.second;
  }

  std::vector<MessageRulesRun> pairs_[2];
  size_t taken_[2] = {0, 0};
  MessageRulesRun single_;
};
constexpr int MessageRulePairs::kRunsPerSide;
constexpr int MessageRulePairs::kSides[2];

void BM_MailRoadMessageRules(benchmark::State& state) {
  int mails = MailCount();
  int rules = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const MessageRulesRun& run = MessageRulePairs::Next(rules, mails);
    Report(state, run.result, run.mails);
    state.counters["message_rules"] = rules;
    state.counters["startup_cpu_seconds"] = run.startup;
    state.counters["run_cpu_seconds"] = run.run;
    state.counters["server_processes"] = run.processes;
    if (run.result.ok)
      for (const auto& process : run.perProcess)
        state.counters[process.first + "_cpu_ms_per_mail"] = process.second * 1000.0 / run.mails;
  }
}
BENCHMARK(BM_MailRoadMessageRules)
    ->Arg(MessageRulePairs::kSides[0])
    ->Arg(MessageRulePairs::kSides[1])
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The road's capacity first (MailCount() mails at once, as
// BM_MailRoadWithoutContentFilters), then mails one by one at half that rate
// for about ten seconds (at least 100 mails): one smtp process stores each
// under its own commit on a steady schedule. p50_ms and p99_ms are over the steady mails
// only: deposit to delivery, which holds the time from hold to release.
// capacity_per_second and rate_per_second are the burst's rate and the
// steady rate.
void BM_MailRoadSteady(benchmark::State& state) {
  int burst = MailCount();
  for (auto _ : state) {
    Road road(true, static_cast<int>(state.range(0)), false);
    std::vector<std::string> burstFiles = road.WriteMails("burst ", 0, burst);
    double capacity = 0, rate = 0;
    int steady = 0;
    double seconds = 0;
    if (road.Start()) {
      Clock::time_point start = Clock::now();
      road.Deposit(burstFiles);
      if (road.WaitDelivered(burst, 30 + burst / 10)) {
        capacity = burst / std::chrono::duration<double>(Clock::now() - start).count();
        rate = capacity / 2;
        steady = std::max(100, static_cast<int>(rate * 10));
        std::vector<std::string> files = road.WriteMails("steady ", 0, steady);
        start = Clock::now();
        if (!road.DepositPaced(files, rate)) road.Fail("the steady sender failed");
        road.WaitDelivered(burst + steady, 30 + steady / 10);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
      }
    }
    std::vector<double> latencies = road.LatenciesMs("steady ");
    road.Stop();
    if (!road.error().empty()) {
      state.SkipWithError(road.error().c_str());
      break;
    }
    state.SetIterationTime(seconds);
    state.SetItemsProcessed(steady);
    state.counters["capacity_per_second"] = capacity;
    state.counters["rate_per_second"] = rate;
    state.counters["p50_ms"] = Percentile(latencies, 0.50);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
  }
}
BENCHMARK(BM_MailRoadSteady)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// BM_MailRoadRecipients/<n>: as BM_MailRoadWithoutContentFilters/4, each
// mail to <n> users of a site with n - 1 users more than the sample's (Alice
// and user1 ... user<n-1>, one mail file each); MailCount() mails to one
// recipient, MailCount() / 5 to more (the start and stop of the server are a
// small part of either run's CPU). Timed
// until the mail file written last holds every mail; the CPU is taken once
// zrnreal has also rescanned every delivered copy (its queues empty), so
// the figure holds the whole work whatever the rescans' lag behind the
// router; mails_per_cpu_second against /1 gives the cost of the recipients.
// <process>_cpu_ms_per_mail: the CPU per mail of the smtp deposit, the
// server, the router, zrnemf and zrnreal (utime + stime from /proc, taken
// before the stop).
void RunRecipients(benchmark::State& state, const char* excludedTask, bool product = true) {
  const int recipients = static_cast<int>(state.range(0));
  const int mails = recipients > 1 ? std::max(1, MailCount() / 5) : MailCount();
  std::vector<domsim::DirectoryPerson> people;
  std::string to = "alice@example.test";
  for (int i = 1; i < recipients; ++i) {
    std::string n = std::to_string(i);
    people.push_back({"User", "Number" + n, "user" + n, "user" + n + "@example.test"});
    to += ", user" + n + "@example.test";
  }
  std::string lastFile = people.empty() ? "mail/aable.nsf" : people.back().mailFile();
  for (auto _ : state) {
    RoadResult result;
    Road road(product, 4, false, 1, people);
    if (excludedTask && !bench::BenchServer::SetExcludedTask(excludedTask)) road.Fail("cannot set Excludetask");
    std::vector<std::string> files = road.WriteMails("recipients ", 0, mails, to);
    std::vector<std::pair<std::string, double>> perProcess;
    if (road.Start()) {
      Clock::time_point start = Clock::now();
      double children = CpuSecondsOfChildren();
      road.Deposit(files);
      perProcess.push_back({"smtp", CpuSecondsOfChildren() - children});
      road.WaitDelivered(mails, 30 + mails, lastFile);
      road.WaitDelivered(mails, 30);  // and the first recipient's
      result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      road.WaitScansDone(60 + mails);  // the rescans of the copies counted whole
      // Each process's own CPU from its start, taken before the stop.
      perProcess.push_back({"server", ProcessCpuSeconds(road.server())});
      for (const char* task : {"router", "zrnemf", "zrnreal"}) {
        pid_t pid = TaskProcess(road.dir(), task);
        if (pid != 0) perProcess.push_back({task, ProcessCpuSeconds(pid)});
      }
      result.latenciesMs = road.LatenciesMs("recipients ");
    }
    result.cpuSeconds = road.Stop();
    result.error = road.error();
    result.ok = result.error.empty();
    Report(state, result, mails);
    for (const auto& process : perProcess)
      state.counters[process.first + "_cpu_ms_per_mail"] = process.second * 1000.0 / mails;
  }
}
void BM_MailRoadRecipients(benchmark::State& state) { RunRecipients(state, nullptr); }
BENCHMARK(BM_MailRoadRecipients)->Arg(1)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// BM_MailRoadRecipientsRouterExcluded/<n>: the same with the router in the
// local settings' excluded tasks, a choice of the administrator: its saves
// into the mail files raise no database events, so no delivered copy is
// scanned again.
void BM_MailRoadRecipientsRouterExcluded(benchmark::State& state) { RunRecipients(state, "router"); }
BENCHMARK(BM_MailRoadRecipientsRouterExcluded)
    ->Arg(1)
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// CPU seconds (user and system) a process has spent, -1 when it is gone.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t at = end + 2;
  while (at < text.size() && fields.size() < 13) {
    size_t space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 13) return -1;  // fields 3 ... 15: utime and stime are 14 and 15
  return (atof(fields[11].c_str()) + atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
}

// The process of the data directory `dir` that runs `task` (its argv[0] and
// working folder), 0 when none does.
pid_t TaskProcess(const std::string& dir, const std::string& task) {
  DIR* proc = opendir("/proc");
  pid_t found = 0;
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    pid_t pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string base = std::string("/proc/") + entry->d_name;
    std::ifstream in(base + "/cmdline");
    std::string argv0;
    std::getline(in, argv0, '\0');
    char cwd[4096] = {0};
    ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (argv0 == task && n > 0 && std::string(cwd, n) == dir) found = pid;
  }
  if (proc) closedir(proc);
  return found;
}

ServerCpu::ServerCpu(pid_t server) {
  struct Process {
    pid_t pid, parent;
    double cpu;
    std::string name;
  };
  std::vector<Process> all;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    pid_t pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    if (end == std::string::npos) continue;
    std::vector<std::string> fields;  // from field 3 (state) on
    size_t at = end + 2;
    while (at < text.size() && fields.size() < 15) {
      size_t space = text.find(' ', at);
      fields.push_back(text.substr(at, space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
    if (fields.size() < 15) continue;
    double ticks = atof(fields[11].c_str()) + atof(fields[12].c_str()) + atof(fields[13].c_str()) +
                   atof(fields[14].c_str());  // utime stime cutime cstime
    size_t open = text.find('(');
    std::string name = open < end ? text.substr(open + 1, end - open - 1) : "";
    all.push_back({pid, static_cast<pid_t>(atoi(fields[1].c_str())), ticks / sysconf(_SC_CLK_TCK), name});
  }
  if (proc) closedir(proc);
  std::vector<pid_t> below = {server};
  for (size_t i = 0; i < below.size(); ++i)
    for (const Process& process : all) {
      if (process.pid == below[i]) {
        seconds_ += process.cpu;
        byName_[i == 0 ? "server" : process.name] += process.cpu;
      }
      if (process.parent == below[i]) below.push_back(process.pid);
    }
  processes_ = static_cast<int>(below.size());
}

// Mails in mail.box in all and those the router marked dead.
void CountMailBox(int* all, int* dead) {
  *all = *dead = 0;
  domsim::DbGuard box;
  std::vector<NOTEID> ids;
  if (box.Open("mail.box") != NOERROR || domsim::ListDocuments(box.get(), &ids) != NOERROR) return;
  *all = static_cast<int>(ids.size());
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(box.get(), id) == NOERROR && note.Text("RoutingState") == "DEAD") ++*dead;
  }
}

double TimeScale() {
  const char* text = getenv("MAIL_ROAD_TIME_SCALE");
  return text && atof(text) > 0 ? atof(text) : 1.0;
}

// BM_MailRoadDeadMail/<n>: the cost of dead mail at rest. As
// BM_MailRoadWithoutContentFilters/4 with the shipped rules, <n> mails to a
// user the directory does not know: each is held, scanned, released and
// found dead by the router (RoutingState "DEAD", left in mail.box). When
// every one is dead and the road has settled, zrnreal's own CPU
// (utime + stime of /proc/<pid>/stat) is taken over a span of 100 s of
// server time; the held-mail sweep opens mail.box every 20 s of it.
// Counters: zrnreal_cpu_seconds_per_100s, dead_mails (those still in
// mail.box at the end: the span fails when one left), span_seconds (real).
// /0 is the peer: the same server with nothing dead.
//   MAIL_ROAD_TIME_SCALE=<s> runs the server under the test time scale
//   (NOTES_SA_TIME_SCALE): the 100 s of server time take 100/s real
//   seconds, with the same sweeps; the unscaled run is the figure to quote.
void BM_MailRoadDeadMail(benchmark::State& state) {
  const int mails = static_cast<int>(state.range(0));
  const double scale = TimeScale();
  const double serverSeconds = 100;
  for (auto _ : state) {
    if (scale != 1.0) {
      setenv("NOTES_SA_TIME_SCALE", std::to_string(scale).c_str(), 1);
      setenv("NOTES_SA_TIME_ANCHOR", std::to_string(time(nullptr)).c_str(), 1);
    }
    Road road(true, 4, false);
    std::vector<std::string> files = road.WriteMails("dead ", 0, mails, "nobody@example.test");
    double cpu = 0, span = 0;
    int all = 0, dead = 0;
    if (road.Start()) {
      if (!files.empty()) road.Deposit(files);
      // Every mail dead and left in mail.box, nothing else there.
      auto deadline = Clock::now() + std::chrono::seconds(60 + mails / 10);
      for (CountMailBox(&all, &dead); all != mails || dead != mails; CountMailBox(&all, &dead)) {
        if (Clock::now() > deadline) {
          road.Fail(std::to_string(dead) + " of " + std::to_string(mails) + " dead, " + std::to_string(all) +
                    " in mail.box");
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      // The road settles: the scans' clean-up and the start's hand-over end.
      std::this_thread::sleep_for(std::chrono::seconds(10));
      pid_t zrnreal = TaskProcess(road.dir(), "zrnreal");
      if (zrnreal <= 0) road.Fail("zrnreal does not run");
      if (road.error().empty()) {
        double before = ProcessCpuSeconds(zrnreal);
        Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(serverSeconds / scale));
        double after = ProcessCpuSeconds(zrnreal);
        span = std::chrono::duration<double>(Clock::now() - start).count();
        if (before < 0 || after < 0) road.Fail("zrnreal ended during the span");
        cpu = (after - before) * (serverSeconds / scale) / span;
        CountMailBox(&all, &dead);
        if (dead != mails) road.Fail(std::to_string(dead) + " of " + std::to_string(mails) + " still dead at the end");
      }
    }
    road.Stop();
    unsetenv("NOTES_SA_TIME_SCALE");
    unsetenv("NOTES_SA_TIME_ANCHOR");
    if (!road.error().empty()) {
      state.SkipWithError(road.error().c_str());
      break;
    }
    state.SetIterationTime(span);
    state.counters["zrnreal_cpu_seconds_per_100s"] = cpu;
    state.counters["dead_mails"] = dead;
    state.counters["span_seconds"] = span;
    state.counters["time_scale"] = scale;
  }
}
BENCHMARK(BM_MailRoadDeadMail)->Arg(0)->Arg(40)->Arg(4000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// BM_MailRoadRecipientsWithoutHook/<n>: the same mails through the simulated
// server alone (no product, no hook): what delivering <n> copies costs the
// server whatever the product does, the floor under the recipients' row.
void BM_MailRoadRecipientsWithoutHook(benchmark::State& state) { RunRecipients(state, nullptr, false); }
BENCHMARK(BM_MailRoadRecipientsWithoutHook)->Arg(1)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MailRoadWithoutHook(benchmark::State& state) {
  int mails = MailCount();
  for (auto _ : state) Report(state, RunRoad(false, 0, mails), mails);
}
BENCHMARK(BM_MailRoadWithoutHook)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
