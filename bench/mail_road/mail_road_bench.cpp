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
// BM_MailRoadWithoutHook: the same mails through a server without the hook
// and without the product's tasks.
//
//   bench_mail_road [benchmark flags]     MAIL_ROAD_MAILS sets N (default 1000)
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console_socket.h"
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

std::string Mail(int i) {
  std::string body;
  while (body.size() < 9 * 1024) body += "The figures of the quarter, line " + std::to_string(body.size()) + ".\r\n";
  std::string head = "From: Pat <pat@outside.test>\r\nTo: alice@example.test\r\nSubject: road " +
                     std::to_string(i) + "\r\nMessage-ID: <road" + std::to_string(i) +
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

bool SetScanThreads(int threads) {
  domsim::DbGuard db;
  std::vector<NOTEID> ids;
  if (db.Open("zrn/zrconf.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return false;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(db.get(), id) != NOERROR || note.Text("Form") != "LocalSettings") continue;
    NUMBER value = threads;
    return NSFItemSetNumber(note.get(), "ThreadsMailScan", &value) == NOERROR &&
           NSFNoteUpdate(note.get(), 0) == NOERROR;
  }
  return false;
}

double Centiseconds(const TIMEDATE& t) {
  // Innards[0] counts hundredths of a second of the day, Innards[1] the day.
  return static_cast<double>(t.Innards[1] & 0xFFFFFF) * 8640000.0 + t.Innards[0];
}

RoadResult RunRoad(bool product, int threads, int mails) {
  RoadResult result;
  char pattern[] = "/tmp/zrn-mail-road-XXXXXX";
  if (!mkdtemp(pattern)) return result;
  std::string dir = pattern;
  domsim::SetupOptions setup;
  setup.dataDirectory = dir;
  setup.programFolder = DOMSIM_BIN_DIR;
  setup.product = product;
  setup.hooksGiven = !product;  // without the product: no hook at all
  if (!domsim::DataDirectorySetup::Run(setup, &result.error)) return result;
  std::string arg = "=" + dir + "/notes.ini";
  char program[] = "bench";
  char* argv[] = {program, &arg[0], nullptr};
  if (NotesInitExtended(2, argv) != NOERROR) {
    result.error = "runtime";
    return result;
  }
  std::vector<std::string> files;
  mkdir((dir + "/in").c_str(), 0755);
  for (int i = 0; i < mails; ++i) {
    files.push_back(dir + "/in/" + std::to_string(i) + ".eml");
    std::ofstream(files.back(), std::ios::binary) << Mail(i);
  }
  if (product && !SetScanThreads(threads)) result.error = "cannot set ThreadsMailScan";
  double cpuBefore = CpuSecondsOfChildren();
  pid_t server = domsim::ProgramRunner::Start(std::string(DOMSIM_BIN_DIR) + "/server",
                                              {dir, "--no-stdin", "--grace", "5"}, dir + "/server.out");
  auto ready = [&] {
    if (!product) {
      std::string answer, error;
      return domsim::ConsoleClient::Send(dir, "show tasks", &answer, &error);
    }
    MQHANDLE q = 0;
    if (MQOpen("KV_MAIL_QUEUE", 0, &q) != NOERROR) return false;
    MQClose(q, 0);
    return true;
  };
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (result.error.empty() && !ready()) {
    if (Clock::now() > deadline) result.error = "the server or zrnreal did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<NOTEID> delivered;
  if (result.error.empty()) {
    std::vector<std::string> args = {dir};
    args.insert(args.end(), files.begin(), files.end());
    Clock::time_point start = Clock::now();
    std::string output;
    domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/smtp", args, &output);
    deadline = Clock::now() + std::chrono::seconds(30 + mails / 10);
    for (;;) {
      domsim::DbGuard box;
      delivered.clear();
      if (box.Open("mail/aable.nsf") == NOERROR) domsim::ListDocuments(box.get(), &delivered);
      if (static_cast<int>(delivered.size()) >= mails) break;
      if (Clock::now() > deadline) {
        result.error = "only " + std::to_string(delivered.size()) + " of " + std::to_string(mails) + " delivered";
        break;
      }
      // Not too often: each look is a transaction on the mail file the
      // router writes to.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  domsim::DbGuard box;
  if (box.Open("mail/aable.nsf") == NOERROR) {
    for (NOTEID id : delivered) {
      domsim::NoteGuard note;
      if (note.Open(box.get(), id) != NOERROR) continue;
      TIMEDATE posted{}, done{};
      if (!NSFItemGetTime(note.get(), "PostedDate", &posted) || !NSFItemGetTime(note.get(), "DeliveredDate", &done))
        continue;
      result.latenciesMs.push_back((Centiseconds(done) - Centiseconds(posted)) * 10.0);
    }
  }
  box.Close();
  std::string answer, error;
  domsim::ConsoleClient::Send(dir, "quit", &answer, &error);
  int code = 0;
  if (!domsim::ProgramRunner::WaitFor(server, 30000, &code)) {
    kill(server, SIGKILL);
    domsim::ProgramRunner::WaitFor(server, 2000, &code);
  }
  result.cpuSeconds = CpuSecondsOfChildren() - cpuBefore;
  NotesTerm();
  std::system(("rm -rf '" + dir + "'").c_str());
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

void BM_MailRoadWithoutHook(benchmark::State& state) {
  int mails = MailCount();
  for (auto _ : state) Report(state, RunRoad(false, 0, mails), mails);
}
BENCHMARK(BM_MailRoadWithoutHook)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
