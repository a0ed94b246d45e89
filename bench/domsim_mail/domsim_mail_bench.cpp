// domsim_mail_bench - how many mails per second the simulated server
// deposits and routes: 10 KiB mails with two recipients, deposited by the
// smtp program (one process for the lot, as a listener would) and routed by
// the router's passes on one core. Beside them, plain SQLite storing the
// same bytes, one commit per mail and one commit per 100 mails: the floor
// any durable SQLite-backed store pays. An adversarial case follows: one
// mail with 10,000 recipients, deposited and routed.
//
//   domsim_mail_bench [mails]     (default 2000)
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "data_directory_setup.h"
#include "mail_router.h"
#include "notes/runtime.h"
#include "program_runner.h"
#include "smtp_deposit.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Mail(int i, const std::string& to) {
  std::string body;
  while (body.size() < 10 * 1024)
    body += "The quarterly numbers are attached below, line " + std::to_string(body.size()) + ".\n";
  return "From: Pat <pat@outside.test>\nTo: " + to + "\nSubject: bench mail " + std::to_string(i) +
         "\nMessage-ID: <bench" + std::to_string(i) + "@outside.test>\nDate: Mon, 2 Jan 2006 15:04:05 +0900\n\n" + body;
}

std::string MakeDataDirectory(const std::string& parent, const std::string& name) {
  std::string dir = parent + "/" + name;
  domsim::SetupOptions options;
  options.dataDirectory = dir;
  options.programFolder = DOMSIM_BIN_DIR;
  options.hooksGiven = true;
  std::string error;
  if (!domsim::DataDirectorySetup::Run(options, &error)) {
    std::fprintf(stderr, "setup: %s\n", error.c_str());
    std::exit(1);
  }
  return dir;
}

// Routes until the mail boxes are empty; the mails routed.
int RouteAll(const std::string& dir) {
  std::string arg = "=" + dir + "/notes.ini";
  char program[] = "router";
  char* argv[] = {program, &arg[0], nullptr};
  NotesInitExtended(2, argv);
  int total = 0;
  {
    domsim::MailRouter router(domsim::DataDirectorySetup::MailBoxNames(1));
    for (;;) {
      std::string error;
      int handled = router.RoutePass(nullptr, &error);
      if (handled < 0) std::fprintf(stderr, "route: %s\n", error.c_str());
      if (handled <= 0) break;
      total += handled;
    }
  }
  NotesTerm();
  return total;
}

// Plain SQLite: `mails` rows of the mail's bytes, a commit per `group`.
double SqliteRate(const std::string& dir, int mails, int group, const std::string& bytes) {
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/plain.sqlite").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE m(id INTEGER PRIMARY KEY, b BLOB)", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO m(b) VALUES(?1)", -1, &insert, nullptr);
  Clock::time_point start = Clock::now();
  for (int i = 0; i < mails; ++i) {
    if (i % group == 0) sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_blob(insert, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    if (i % group == group - 1 || i == mails - 1) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  double rate = mails / Seconds(start);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return rate;
}

// CPU seconds (user + system) of this process or of its waited-for children.
double CpuSeconds(int who) {
  rusage usage;
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int mails = argc > 1 ? std::atoi(argv[1]) : 2000;
  char pattern[] = "/tmp/domsim-mail-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string parent = pattern;

  // 1. Deposit through the smtp program, then route.
  std::string dir = MakeDataDirectory(parent, "road");
  std::string in = parent + "/in";
  mkdir(in.c_str(), 0755);
  std::vector<std::string> args = {dir};
  for (int i = 0; i < mails; ++i) {
    std::string path = in + "/" + std::to_string(i) + ".eml";
    std::ofstream(path) << Mail(i, "alice@example.test, bob@example.test");
    args.push_back(path);
  }
  std::string output;
  Clock::time_point start = Clock::now();
  double childCpu = CpuSeconds(RUSAGE_CHILDREN);
  int code = domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/smtp", args, &output);
  double depositRate = mails / Seconds(start);
  double depositCpuRate = mails / (CpuSeconds(RUSAGE_CHILDREN) - childCpu);
  if (code != 0) std::fprintf(stderr, "smtp ended with %d\n", code);
  start = Clock::now();
  double ownCpu = CpuSeconds(RUSAGE_SELF);
  int routed = RouteAll(dir);
  double routeRate = routed / Seconds(start);
  double routeCpuRate = routed / (CpuSeconds(RUSAGE_SELF) - ownCpu);

  // 2. The floor: plain SQLite storing the same bytes durably.
  std::string bytes = Mail(0, "alice@example.test, bob@example.test");
  double sqliteEach = SqliteRate(parent, mails, 1, bytes);
  double sqliteGrouped = SqliteRate(parent, mails, 100, bytes);

  // 3. Adversarial: one mail, 10,000 recipients of whom 2 are known.
  std::string crowd = MakeDataDirectory(parent, "crowd");
  std::string to = "alice@example.test, bob@example.test";
  for (int i = 0; i < 9998; ++i) to += ", unknown" + std::to_string(i) + "@nowhere.test";
  std::string crowdFile = parent + "/crowd.eml";
  std::ofstream(crowdFile) << Mail(0, to);
  start = Clock::now();
  domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/smtp", {crowd, crowdFile}, &output);
  double crowdDeposit = Seconds(start);
  start = Clock::now();
  int crowdRouted = RouteAll(crowd);
  double crowdRoute = Seconds(start);

  std::printf("mails: %d of %zu bytes, 2 recipients each\n", mails, bytes.size());
  std::printf("deposit (smtp program, whole batch)   %8.0f mails/s   goal 1000   per CPU second %8.0f\n", depositRate,
              depositCpuRate);
  std::printf("routing (router passes, one core)     %8.0f mails/s   goal 1000   per CPU second %8.0f  (%d routed)\n",
              routeRate, routeCpuRate, routed);
  std::printf("plain SQLite, one commit per mail     %8.0f rows/s\n", sqliteEach);
  std::printf("plain SQLite, one commit per 100      %8.0f rows/s\n", sqliteGrouped);
  std::printf("ratio deposit / SQLite grouped        %8.2f\n", depositRate / sqliteGrouped);
  std::printf("10,000 recipients: deposit %.3f s, route %.3f s (%d mail handled)\n", crowdDeposit, crowdRoute,
              crowdRouted);
  std::system(("rm -rf '" + parent + "'").c_str());
  return 0;
}
