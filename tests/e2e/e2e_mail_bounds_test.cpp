// Hostile mail against the bounds of the road, on real processes of a
// server set up with "domsim setup --product" and the shipped policy: header
// sections of any size (the SMTP deposit keeps them as headers, so the
// attachments behind them are scanned), zip and tar.gz bombs (the engines
// stop at the policy's extraction limit and zrnreal's peak memory stays
// under the engines' memory bound), and a mail over the shipped 50 MB size
// rule (quarantined from its stored size without zrnreal reading its body,
// the deposit's memory near the mail's size).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KvEventQueue.h"
#include "StringPool.h"
#include "console_socket.h"
#include "demo_samples.h"
#include "e2e_support.h"
#include "notes/mime.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "product_outcome.h"
#include "program_runner.h"
#include "sample_files.h"

namespace {

const std::string kBin = DOMSIM_BIN_DIR;
// The engines' memory bound (their default setting): a scan of any mail
// keeps zrnreal under it.
constexpr uint64_t kEngineBoundBytes = 256ull << 20;

struct Stored {
  std::string messageId;
  std::string subject;
};

class MailBoundsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrn_bounds_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--product"}, &output)) << output;
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "e2e";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    runtime_ = true;
  }
  void TearDown() override {
    if (server_ != 0) {
      std::string text, error;
      domsim::ConsoleClient::Send(dir_, "quit", &text, &error);
      e2e::AwaitServerStop(server_);
    }
    if (runtime_) NotesTerm();
    if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void StartServer() {
    server_ =
        domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    ASSERT_TRUE(e2e::WaitUntil(
        [] {
          KvEventQueue mail, events;
          return mail.Open(KV_MAIL_QUEUE) == NOERROR && events.Open(KV_EMFILTER_QUEUE) == NOERROR;
        },
        20000))
        << e2e::ReadFile(dir_ + "/server.out");
    zrnreal_ = ProcessOf("zrnreal");
    ASSERT_NE(0, zrnreal_);
  }
  // The process of this data directory that runs as `task`.
  pid_t ProcessOf(const std::string& task) const {
    pid_t found = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc && found == 0 ? readdir(proc) : nullptr) {
      pid_t pid = atoi(entry->d_name);
      if (pid <= 0) continue;
      std::string base = std::string("/proc/") + entry->d_name;
      std::string argv0 = e2e::ReadFile(base + "/cmdline");
      argv0 = argv0.substr(0, argv0.find('\0'));
      char cwd[4096] = {0};
      ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
      if (argv0 == task && n > 0 && std::string(cwd, static_cast<size_t>(n)) == dir_) found = pid;
    }
    if (proc) closedir(proc);
    return found;
  }
  // A field of a process's status in bytes (VmHWM, VmRSS).
  static uint64_t StatusBytes(pid_t pid, const char* field) {
    std::string status = e2e::ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find(field);
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + strlen(field) + 1, nullptr, 10) * 1024;
  }
  // Starts a new peak of the resident size of a process.
  static void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

  std::vector<Stored> Deposit(const std::vector<std::string>& mails, const std::vector<std::string>& subjects) {
    std::vector<std::string> args = {dir_};
    for (size_t i = 0; i < mails.size(); ++i) {
      std::string path = dir_ + "/mail-" + std::to_string(deposits_++) + ".eml";
      std::ofstream(path, std::ios::binary) << mails[i];
      args.push_back(path);
    }
    std::string output;
    EXPECT_EQ(0, domsim::ProgramRunner::Run(kBin + "/smtp", args, &output)) << output;
    std::vector<Stored> stored;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      stored.push_back({line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1), subjects[stored.size()]});
    }
    EXPECT_EQ(stored.size(), mails.size()) << output;
    return stored;
  }
  domsim::ProductOutcome Outcome(const Stored& mail) const {
    return domsim::ProductOutcomeReader(dir_).Read(mail.messageId, mail.subject);
  }
  bool AllSettled(const std::vector<Stored>& mails) const {
    for (const Stored& mail : mails) {
      if (!Outcome(mail).Settled()) return false;
    }
    return true;
  }
  // The delivered copies of a mail in a mail file, each as its MIME stream.
  std::vector<std::string> DeliveredStreams(const char* mailFile, const std::string& messageId) const {
    std::vector<std::string> streams;
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open(mailFile) != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return streams;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR || note.Text("$MessageID") != messageId) continue;
      HMIMESTREAM stream = NULLHANDLE;
      std::string all;
      if (MIMEStreamOpen(note.get(), "Body", 4, 49, &stream) == NOERROR) {
        std::vector<char> chunk(1 << 20);
        DWORD got = 0;
        while (MIMEStreamRead(chunk.data(), &got, static_cast<DWORD>(chunk.size()), stream) == MIME_STREAM_SUCCESS)
          all.append(chunk.data(), got);
        MIMEStreamClose(stream);
      }
      streams.push_back(all);
    }
    return streams;
  }
  std::string Logs() const { return e2e::ReadFile(dir_ + "/console.log") + e2e::ReadFile(dir_ + "/server.out"); }

  std::string dir_;
  pid_t server_ = 0;
  pid_t zrnreal_ = 0;
  bool runtime_ = false;
  int deposits_ = 0;
};

std::string Eicar() { return domsim::DemoSamples::Eicar(); }

// An EICAR attachment behind a header section of many short lines or of one
// long line, at sizes around and far above what one item holds: every one
// is found, and no delivered copy holds the file, as it came or encoded.
TEST_F(MailBoundsE2E, AttachmentsBehindHeaderSectionsOfAnySizeAreScanned) {
  const struct {
    const char* name;
    size_t bytes;
    bool oneLine;
  } cases[] = {
      {"1,000 short lines", 0, false},
      {"short lines, 59,000 bytes", 59000, false},
      {"short lines, 61,000 bytes", 61000, false},
      {"short lines, 250,000 bytes", 250000, false},
      {"one line, 59,000 bytes", 59000, true},
      {"one line, 61,000 bytes", 61000, true},
      {"one line, 70,000 bytes", 70000, true},
      {"one line, 250,000 bytes", 250000, true},
  };
  StartServer();
  std::vector<std::string> mails, subjects;
  for (const auto& c : cases) {
    std::string subject = std::string("Long headers: ") + c.name;
    std::string mail = domsim::DemoSamples::Compose("long-" + std::to_string(mails.size()), "alice@example.test",
                                                    subject, "The file is attached.",
                                                    {{"eicar.com", "application/octet-stream", Eicar()}});
    std::string filler;
    if (c.oneLine) {
      filler = "X-Filler: " + std::string(c.bytes, 'f') + "\r\n";
    } else {
      for (int i = 0; c.bytes ? filler.size() < c.bytes : i < 1000; ++i)
        filler += "X-Filler-" + std::to_string(i) + ": a value of a header line\r\n";
    }
    mail.insert(0, filler);
    mails.push_back(mail);
    subjects.push_back(subject);
  }
  std::vector<Stored> stored = Deposit(mails, subjects);
  ASSERT_EQ(stored.size(), mails.size());
  ASSERT_TRUE(e2e::WaitUntil([&] { return AllSettled(stored); }, 60000)) << Logs();
  const std::string base64Start = domsim::DemoSamples::Base64Lines(Eicar()).substr(0, 40);
  for (size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    domsim::ProductOutcome outcome = Outcome(stored[i]);
    bool found = false;
    for (const std::string& detection : outcome.detections) found = found || detection.find("EICAR") != std::string::npos;
    EXPECT_TRUE(found) << outcome.Summary();
    for (const std::string& copy : DeliveredStreams("mail/aable.nsf", stored[i].messageId)) {
      EXPECT_EQ(copy.find(Eicar().substr(0, 20)), std::string::npos) << outcome.Summary();
      EXPECT_EQ(copy.find(base64Start), std::string::npos) << outcome.Summary();
      EXPECT_NE(copy.find("X-Filler"), std::string::npos) << "the headers are delivered as headers";
    }
  }
}

// Zip and tar.gz bombs (a gigabyte of zeros in a megabyte), with and without
// the size in the member's header: every mail ends somewhere, and zrnreal's
// peak memory while it scans them stays under the engines' memory bound.
TEST_F(MailBoundsE2E, BombsEndAtTheExtractionLimitUnderTheMemoryBound) {
  using noksi_test::ArchiveKind;
  const struct {
    const char* name;
    const char* file;
    ArchiveKind kind;
    bool declared;
  } bombs[] = {
      {"zip", "bomb.zip", ArchiveKind::kZip, true},
      {"zip without sizes", "stream.zip", ArchiveKind::kZip, false},
      {"tar.gz", "bomb.tar.gz", ArchiveKind::kTarGz, true},
  };
  StartServer();
  std::vector<std::string> mails, subjects;
  for (const auto& bomb : bombs) {
    std::string archive = noksi_test::MakeZerosArchive(bomb.kind, "zeros.bin", 1ull << 30, bomb.declared, Eicar());
    std::string subject = std::string("Bomb: ") + bomb.name;
    mails.push_back(domsim::DemoSamples::Compose("bomb-" + std::to_string(mails.size()), "alice@example.test", subject,
                                                 "Unpack me.", {{bomb.file, "application/octet-stream", archive}}));
    subjects.push_back(subject);
  }
  uint64_t before = StatusBytes(zrnreal_, "VmRSS:");
  ResetPeak(zrnreal_);
  std::vector<Stored> stored = Deposit(mails, subjects);
  ASSERT_EQ(stored.size(), mails.size());
  ASSERT_TRUE(e2e::WaitUntil([&] { return AllSettled(stored); }, 120000)) << Logs();
  uint64_t peak = StatusBytes(zrnreal_, "VmHWM:");
  EXPECT_LT(peak, kEngineBoundBytes) << "zrnreal's peak resident size (before the bombs: " << before << ")";
  for (const Stored& mail : stored) {
    SCOPED_TRACE(mail.subject);
    for (const std::string& copy : DeliveredStreams("mail/aable.nsf", mail.messageId)) {
      EXPECT_EQ(copy.find(Eicar().substr(0, 20)), std::string::npos);
    }
  }
}

// A 60 MB mail over the shipped 50 MB size rule is quarantined from its
// stored size before anything reads its body: the EICAR file it carries is
// never scanned (the size rule is its only detection), and the deposit
// holds little more than twice the mail.
TEST_F(MailBoundsE2E, AMailOverTheSizeRuleIsQuarantinedWithoutReadingItsBody) {
  StartServer();
  std::mt19937_64 random(25);
  std::string attachment(45u << 20, '\0');
  for (size_t at = 0; at < attachment.size(); at += 8) {
    uint64_t word = random();
    std::memcpy(&attachment[at], &word, 8);
  }
  const std::string subject = "Oversized mail";
  std::string mail = domsim::DemoSamples::Compose("oversized", "alice@example.test", subject, "A large file.",
                                                  {{"eicar.com", "application/octet-stream", Eicar()},
                                                   {"large.bin", "application/octet-stream", attachment}});
  std::string().swap(attachment);
  ASSERT_GT(mail.size(), 60u << 20);
  uint64_t before = StatusBytes(zrnreal_, "VmRSS:");
  ResetPeak(zrnreal_);
  // The deposit's peak, read from its own status while it runs (a waited
  // child's usage would count this test's pages it had before its exec).
  std::string path = dir_ + "/oversized.eml";
  std::ofstream(path, std::ios::binary) << mail;
  pid_t smtp = domsim::ProgramRunner::Start(kBin + "/smtp", {dir_, path}, dir_ + "/smtp.out");
  ASSERT_NE(0, smtp);
  uint64_t depositPeak = 0;
  int code = -1;
  while (!domsim::ProgramRunner::WaitFor(smtp, 5, &code))
    depositPeak = std::max(depositPeak, StatusBytes(smtp, "VmHWM:"));
  ASSERT_EQ(0, code) << e2e::ReadFile(dir_ + "/smtp.out");
  std::string acknowledged = e2e::ReadFile(dir_ + "/smtp.out");
  size_t tab = acknowledged.find('\t');
  ASSERT_NE(tab, std::string::npos) << acknowledged;
  std::vector<Stored> stored = {{acknowledged.substr(tab + 1, acknowledged.find('\t', tab + 1) - tab - 1), subject}};
  ASSERT_TRUE(e2e::WaitUntil([&] { return Outcome(stored[0]).Settled(); }, 120000)) << Logs();
  domsim::ProductOutcome outcome = Outcome(stored[0]);
  EXPECT_TRUE(outcome.quarantined) << outcome.Summary();
  EXPECT_TRUE(outcome.location.mailFiles.empty()) << outcome.Summary();
  for (const std::string& detection : outcome.detections)
    EXPECT_EQ(detection.find("EICAR"), std::string::npos) << "the body was scanned: " << detection;
  // The simulated server's notes are held whole in memory: the open mail
  // and its quarantine copy cost zrnreal the mail's size a few times over,
  // but no parsed, decoded or unpacked part.
  uint64_t peak = StatusBytes(zrnreal_, "VmHWM:");
  EXPECT_LT(peak, before + 5 * mail.size()) << "zrnreal's peak resident size";
  // The largest child this test waited for is the deposit (setup holds less).
  EXPECT_LT(depositPeak, mail.size() * 5 / 2) << "the deposit's peak resident size";
}

}  // namespace
