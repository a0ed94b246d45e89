// The sandbox analysis task on real processes: a server set up with the
// product and zrnzelk, the virus rule handing Office documents to the
// sandbox, and the test analysis server (HTTPS, a CA made for the test) in
// this process. A mail with a macro document is held, scanned and parked
// by zrnreal, uploaded by zrnzelk (the peer checks each checksum), judged,
// and comes back through mail.box without the document; a peer that goes
// down, a forced reprocess and repeated answers end as the settings say. A
// document that only a lenient reader finds (another reading of the mail)
// is handed over too, and a risky one there takes the whole mail.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <fstream>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "console_socket.h"
#include "demo_samples.h"
#include "e2e_support.h"
#include "mail_tracker.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "product_outcome.h"
#include "program_runner.h"
#include "sample_files.h"
#include "sandbox_hand_off.h"
#include "text_encoders.h"
#include "zelkpeer/analysis_peer.h"

namespace {

const std::string kBin = DOMSIM_BIN_DIR;
const char* const kApiKey = e2e::SandboxHandOff::kApiKey;

class SandboxE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrn_zelk_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--product", "--tasks", "zrnzelk"},
                                            &output))
        << output;
    std::string error;
    ASSERT_TRUE(handOff_.StartPeer(dir_, &error)) << error;
    peer_ = &handOff_.Peer();
    e2e::SandboxHandOff::AddShortPeriods(dir_);
    StartRuntime();
    ASSERT_TRUE(handOff_.Configure("P", &error)) << error;
  }
  void TearDown() override {
    if (server_ != 0) {
      Console("quit");
      e2e::AwaitServerStop(server_);
    }
    handOff_.StopPeer();
    if (runtime_) NotesTerm();
    unsetenv("NOTES_SA_TIME_SCALE");
    if (anchored_) unsetenv("NOTES_SA_TIME_ANCHOR");
    if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void AddIni(const std::string& line) { std::ofstream(dir_ + "/notes.ini", std::ios::app) << line << "\n"; }
  void StartRuntime() {
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "e2e";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    runtime_ = true;
  }
  // Sets items of the configuration documents of a form whose item `key`
  // has the value `value`.
  void Configure(const char* form, const char* key, const char* value, const e2e::SandboxHandOff::Items& items) {
    ASSERT_TRUE(e2e::SandboxHandOff::SetItems(form, key, value, items)) << form;
  }
  std::string Ini(const char* name) {
    char value[256] = {0};
    return OSGetEnvironmentString(name, value, sizeof value) ? value : "<unset>";
  }
  // Starts the server and waits until zrnzelk is registered.
  void StartServer() {
    server_ =
        domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    ASSERT_TRUE(e2e::WaitUntil([&] { return !peer_->RegisteredClients().empty() && Ini(kStatus) == "U"; }, 30000))
        << Logs();
    // Mail stored before the scan task owns its queue would pass unscanned.
    ASSERT_TRUE(e2e::WaitUntil([] { return QueueOpen("KV_MAIL_QUEUE") && QueueOpen("KV_EMFILTER_QUEUE"); }, 30000))
        << Logs();
  }
  static bool QueueOpen(const char* name) {
    MQHANDLE queue = 0;
    if (MQOpen(name, 0, &queue) != NOERROR) return false;
    MQClose(queue, 0);
    return true;
  }
  bool Console(const std::string& command) {
    std::string text, error;
    return domsim::ConsoleClient::Send(dir_, command, &text, &error);
  }
  std::string Logs() {
    return e2e::ReadFile(dir_ + "/server.out") + "\n--- console.log\n" + e2e::ReadFile(dir_ + "/console.log");
  }
  // Deposits a mail from outside to Alice with the attachments; its id.
  std::string Deposit(const std::string& subject, const std::vector<std::pair<std::string, std::string>>& files) {
    std::string mail = "From: Outside Sender <sender@outside.test>\r\nTo: alice@example.test\r\nSubject: " + subject +
                       "\r\nMessage-ID: <" + subject + "@outside.test>\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"SEP\"\r\n\r\n--SEP\r\n"
                       "Content-Type: text/plain\r\n\r\nSee the attachments.\r\n";
    for (const auto& file : files) {
      mail += "--SEP\r\nContent-Type: application/octet-stream; name=\"" + file.first +
              "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
              file.first + "\"\r\n\r\n" + Base64(file.second) + "\r\n";
    }
    mail += "--SEP--\r\n";
    std::string path = dir_ + "/" + subject + ".eml";
    std::ofstream(path, std::ios::binary) << mail;
    std::string output;
    EXPECT_EQ(0, domsim::ProgramRunner::Run(kBin + "/smtp", {dir_, path}, &output)) << output;
    return "<" + subject + "@outside.test>";
  }
  static std::string Base64(const std::string& data) { return domsim::DemoSamples::Base64Lines(data); }
  int Delivered(const std::string& messageId) {
    return domsim::ProductOutcomeReader(dir_).CopiesIn("mail/aable.nsf", messageId, "");
  }
  int Parked() {
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open("zrn/zrnzelk.nsf") == NOERROR) domsim::ListDocuments(db.get(), &ids);
    return static_cast<int>(ids.size());
  }
  std::vector<std::string> Detections(const std::string& subject) {
    return domsim::ProductOutcomeReader(dir_).Read("", subject).detections;
  }

  static constexpr const char* kStatus = "ZRKQ_ZELK_SERVER_STATUS";
  std::string dir_;
  pid_t server_ = 0;
  bool runtime_ = false;
  e2e::SandboxHandOff handOff_;
  zelkpeer::AnalysisPeer* peer_ = nullptr;
  bool anchored_ = false;  // the clock anchor is this test's own
};

TEST_F(SandboxE2E, MacroDocumentIsJudgedRiskyAndTheMailArrivesWithoutIt) {
  // Registration answered 420 twice, the upload once 418: both repeated.
  peer_->ScriptStatuses("register", {420, 420});
  peer_->ScriptStatuses("upload_sample", {418});
  StartServer();
  EXPECT_EQ(3, peer_->Requests("register"));
  std::string docm = noksi_test::WordDocument(true);
  std::string id = Deposit("sandbox-macro", {{"budget.docm", docm}, {"notes.txt", "plain words"}});
  ASSERT_TRUE(e2e::WaitUntil([&] { return Delivered(id) == 1 && Parked() == 0; }, 60000)) << Logs();
  EXPECT_EQ(2, peer_->Requests("upload_sample"));
  ASSERT_EQ(1u, peer_->Uploads().size());
  EXPECT_EQ(docm, peer_->Uploads()[0].members.at(zelkpeer::Sha1Hex(docm) + ".dat"));
  EXPECT_EQ(0, peer_->ChecksumFailures());
  std::string body = e2e::SandboxHandOff::DeliveredItems(id);
  EXPECT_EQ(std::string::npos, body.find("budget.docm")) << body;
  EXPECT_NE(std::string::npos, body.find("notes.txt")) << body;
  EXPECT_NE(std::string::npos, body.find("ZRN_Removed_Attachment")) << body;
  std::vector<std::string> logs = Detections("sandbox-macro");
  ASSERT_EQ(1u, logs.size());
  EXPECT_NE(std::string::npos, logs[0].find("SBX_MACRO_RISK")) << logs[0];
  EXPECT_EQ(1, Delivered(id));
}

TEST_F(SandboxE2E, PeerDownMarksTheServerDownAndTheWaitingTimeReleasesTheMail) {
  // One minute of test time in about a second.
  setenv("NOTES_SA_TIME_SCALE", "60", 1);
  Configure("ZELKsetting", "Form", "ZELKsetting", {{"MaxWaittime", "2"}});
  peer_->HoldReports(true);
  StartServer();
  std::string id = Deposit("sandbox-waiting", {{"budget.docm", noksi_test::WordDocument(true)}});
  ASSERT_TRUE(e2e::WaitUntil([&] { return peer_->Uploads().size() == 1; }, 60000)) << Logs();
  EXPECT_EQ(0, Delivered(id));
  peer_->Stop();
  ASSERT_TRUE(e2e::WaitUntil([&] { return Ini(kStatus) == "D"; }, 60000)) << Logs();
  ASSERT_TRUE(e2e::WaitUntil([&] { return Delivered(id) == 1 && Parked() == 0; }, 60000)) << Logs();
  // ActionOnUnanalyzed "P": delivered as it came, logged as not analysed.
  EXPECT_NE(std::string::npos, e2e::SandboxHandOff::DeliveredItems(id).find("budget.docm"));
  std::vector<std::string> logs = Detections("sandbox-waiting");
  ASSERT_EQ(1u, logs.size()) << Logs();
}

TEST_F(SandboxE2E, ForcereprocessReleasesEveryWaitingMail) {
  peer_->HoldReports(true);
  StartServer();
  std::string first = Deposit("sandbox-forced-1", {{"a.docm", noksi_test::WordDocument(true)}});
  std::string second = Deposit("sandbox-forced-2", {{"b.docm", noksi_test::WordDocument(false)}});
  ASSERT_TRUE(e2e::WaitUntil([&] { return peer_->Uploads().size() == 2; }, 60000))
      << peer_->Uploads().size() << " uploads, " << Parked() << " parked, delivered " << Delivered(first) << "/"
      << Delivered(second) << "\n"
      << Logs();
  EXPECT_EQ(2, Parked());
  ASSERT_TRUE(Console("tell zrnzelk Forcereprocess"));
  ASSERT_TRUE(e2e::WaitUntil([&] { return Delivered(first) == 1 && Delivered(second) == 1; }, 60000)) << Logs();
  EXPECT_EQ(0, Parked());
  ASSERT_TRUE(Console("tell zrnzelk STATUS"));
  EXPECT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(dir_ + "/console.log").find("Processed mails: 2") !=
                                          std::string::npos; },
                             20000))
      << Logs();
}

// A Word document of its own per mail (so every sample is new to the
// peer), with or without a macro project.
std::string WordDocument(int number, bool macro) {
  std::vector<noksi_test::Member> parts = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"},
      {"word/document.xml", "<?xml version=\"1.0\"?><w:document><w:body>Report " + std::to_string(number) +
                                "</w:body></w:document>"}};
  if (macro) parts.push_back({"word/vbaProject.bin", "\xD0\xCF\x11\xE0 Attribute VB_Name = \"M\""});
  return noksi_test::MakeArchive(parts, noksi_test::ArchiveKind::kZip);
}


// A mail's content fields and body that carry one file where only a
// lenient reader finds it.
struct HiddenFileShape {
  const char* what;
  std::function<std::pair<std::string, std::string>(const std::string& name, const std::string& bytes)> make;
};

std::string TextPart(const std::string& boundary, const std::string& text) {
  return "--" + boundary + "\r\nContent-Type: text/plain\r\n\r\n" + text + "\r\n";
}
std::string FilePart(const std::string& boundary, const std::string& name, const std::string& bytes,
                     const std::string& encodings = "Content-Transfer-Encoding: base64\r\n") {
  return "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n" + encodings + "\r\n" +
         domsim::DemoSamples::Base64Lines(bytes) + "\r\n";
}

std::vector<HiddenFileShape> HiddenFileShapes() {
  const std::string mixed = "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n";
  const std::string text = "Content-Type: text/plain\r\n";
  return {
      {"part after the closing delimiter",
       [=](const std::string& name, const std::string& bytes) {
         return std::make_pair(mixed, TextPart("AAA", "See the file.") + "--AAA--\r\n" + FilePart("AAA", name, bytes) +
                                          "--AAA--\r\n");
       }},
      {"parts under the second boundary parameter",
       [](const std::string& name, const std::string& bytes) {
         return std::make_pair(std::string("Content-Type: multipart/mixed; boundary=\"AAA\"; boundary=\"BBB\"\r\n"),
                               TextPart("BBB", "See the file.") + FilePart("BBB", name, bytes) + "--BBB--\r\n");
       }},
      {"repeated Content-Transfer-Encoding, base64 second",
       [=](const std::string& name, const std::string& bytes) {
         return std::make_pair(mixed, TextPart("AAA", "See the file.") +
                                          FilePart("AAA", name, bytes,
                                                   "Content-Transfer-Encoding: 7bit\r\n"
                                                   "Content-Transfer-Encoding: base64\r\n") +
                                          "--AAA--\r\n");
       }},
      {"uuencoded into the text body",
       [=](const std::string& name, const std::string& bytes) {
         return std::make_pair(text, "The file is below.\r\n\r\n" + e2e::TextEncoders::Uuencode(name, bytes) +
                                         "\r\nRegards.\r\n");
       }},
      {"yEnc-encoded into the text body",
       [=](const std::string& name, const std::string& bytes) {
         return std::make_pair(text, "The file is below.\r\n\r\n" + e2e::TextEncoders::Yenc(name, bytes) +
                                         "\r\nRegards.\r\n");
       }},
      {"nested multipart, part after its closing delimiter",
       [=](const std::string& name, const std::string& bytes) {
         return std::make_pair(mixed, TextPart("AAA", "Outer.") +
                                          "--AAA\r\nContent-Type: multipart/mixed; boundary=\"CCC\"\r\n\r\n" +
                                          TextPart("CCC", "Inner.") + "--CCC--\r\n" + FilePart("CCC", name, bytes) +
                                          "--AAA--\r\n");
       }},
  };
}

// A document in another reading of the mail is uploaded like an
// attachment. A risky one cannot be taken out alone: the whole mail is
// quarantined, logged once, and no copy is delivered; a clean one is
// delivered as it came.
TEST_F(SandboxE2E, ADocumentInAnotherReadingIsAnalysedAndARiskyOneTakesTheWholeMail) {
  StartServer();
  struct Sent {
    std::string what, subject, id, document;
    bool risky;
  };
  std::vector<Sent> sent;
  std::vector<std::string> files;
  int number = 1000;
  for (const HiddenFileShape& shape : HiddenFileShapes()) {
    for (bool risky : {true, false}) {
      Sent mail;
      mail.what = std::string(shape.what) + (risky ? ", macro" : ", no macro");
      mail.subject = "sandbox-reading-" + std::to_string(++number);
      mail.id = "<" + mail.subject + "@outside.test>";
      mail.document = WordDocument(number, risky);
      mail.risky = risky;
      std::pair<std::string, std::string> content = shape.make("report" + std::to_string(number) + ".docx",
                                                               mail.document);
      std::string text = "From: Outside Sender <sender@outside.test>\r\nTo: alice@example.test\r\nSubject: " +
                         mail.subject + "\r\nMessage-ID: " + mail.id + "\r\nMIME-Version: 1.0\r\n" + content.first +
                         "\r\n" + content.second;
      files.push_back(dir_ + "/" + mail.subject + ".eml");
      std::ofstream(files.back(), std::ios::binary) << text;
      sent.push_back(mail);
    }
  }
  std::vector<std::string> args = {dir_};
  args.insert(args.end(), files.begin(), files.end());
  std::string output;
  ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/smtp", args, &output)) << output;
  domsim::ProductOutcomeReader reader(dir_);
  auto settled = [&] {
    for (const Sent& mail : sent) {
      if (Delivered(mail.id) + reader.CopiesIn("zrn/zrquar.nsf", mail.id, "") == 0) return false;
    }
    return Parked() == 0;
  };
  ASSERT_TRUE(e2e::WaitUntil(settled, 120000)) << Parked() << " parked\n" << Logs();
  std::vector<zelkpeer::StoredUpload> uploads = peer_->Uploads();
  for (const Sent& mail : sent) {
    SCOPED_TRACE(mail.what);
    std::string sample = zelkpeer::Sha1Hex(mail.document) + ".dat";
    int uploaded = 0;
    for (const zelkpeer::StoredUpload& upload : uploads) {
      auto member = upload.members.find(sample);
      if (member != upload.members.end() && member->second == mail.document) ++uploaded;
    }
    EXPECT_EQ(1, uploaded) << "the document was handed to the analysis server";
    std::vector<std::string> logs = Detections(mail.subject);
    if (mail.risky) {
      EXPECT_EQ(0, Delivered(mail.id)) << e2e::SandboxHandOff::DeliveredItems(mail.id);
      EXPECT_EQ(1, reader.CopiesIn("zrn/zrquar.nsf", mail.id, ""));
      ASSERT_EQ(1u, logs.size());
      EXPECT_NE(std::string::npos, logs[0].find("SBX_MACRO_RISK")) << logs[0];
    } else {
      EXPECT_EQ(1, Delivered(mail.id));
      EXPECT_EQ(0, reader.CopiesIn("zrn/zrquar.nsf", mail.id, ""));
      EXPECT_TRUE(logs.empty()) << logs[0];
    }
  }
  EXPECT_EQ(0, peer_->ChecksumFailures());
}

TEST_F(SandboxE2E, KilledAtRandomStagesEveryParkedMailEndsOnce) {
  const int kMails = 200;
  StartServer();
  std::vector<std::string> files, ids;
  for (int i = 0; i < kMails; ++i) {
    std::string subject = "sandbox-kill-" + std::to_string(i);
    std::string mail = "From: Outside Sender <sender@outside.test>\r\nTo: alice@example.test\r\nSubject: " +
                       subject + "\r\nMessage-ID: <" + subject +
                       "@outside.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"SEP\"\r\n"
                       "\r\n--SEP\r\nContent-Type: text/plain\r\n\r\nReport attached.\r\n--SEP\r\n"
                       "Content-Type: application/octet-stream; name=\"r.docx\"\r\nContent-Transfer-Encoding: "
                       "base64\r\nContent-Disposition: attachment; filename=\"r.docx\"\r\n\r\n" +
                       Base64(WordDocument(i, i % 2 == 0)) + "\r\n--SEP--\r\n";
    std::string path = dir_ + "/" + subject + ".eml";
    std::ofstream(path, std::ios::binary) << mail;
    files.push_back(path);
    ids.push_back("<" + subject + "@outside.test>");
  }
  // Every mail is parked and its sample uploaded before the kills begin;
  // the reports come only after the first kill.
  peer_->HoldReports(true);
  std::vector<std::string> args = {dir_};
  args.insert(args.end(), files.begin(), files.end());
  std::string output;
  ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/smtp", args, &output)) << output;
  ASSERT_TRUE(e2e::WaitUntil([&] { return peer_->Uploads().size() == static_cast<size_t>(kMails); }, 180000))
      << peer_->Uploads().size() << " uploads of " << peer_->Requests("upload_sample") << " requests, "
      << peer_->Requests("check_duplicate_sample") << " duplicate checks, " << peer_->ChecksumFailures()
      << " checksum failures, " << peer_->ArchiveMismatches() << " archive mismatches, " << Parked() << " parked\n"
      << Logs();

  // Kill the sandbox task at random moments while the mails move through
  // its stages, and load it again each time.
  std::mt19937 random(20260302u);
  int kills = 0;
  for (int round = 0; round < 8; ++round) {
    if (round == 1) peer_->ReleaseReports();
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1200));
    std::vector<pid_t> pids = e2e::TaskProcesses(dir_, "zrnzelk");
    if (pids.empty()) continue;
    for (pid_t pid : pids) kill(pid, SIGKILL);
    ++kills;
    // Gone means reaped by the server, not merely without a command line:
    // a killed process loses that first, while its other threads still hold
    // its pid-file lock and its queues still count as its own. A load in
    // that moment meets a predecessor that is still there.
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::AllGone(pids); }, 20000)) << Logs();
    ASSERT_TRUE(Console("load zrnzelk"));
    ASSERT_TRUE(e2e::WaitUntil([&] { return !e2e::TaskProcesses(dir_, "zrnzelk").empty(); }, 20000)) << Logs();
  }
  EXPECT_GT(kills, 0);
  auto allDelivered = [&] {
    std::map<std::string, int> copies = domsim::ProductOutcomeReader::CountByItem("mail/aable.nsf", "$MessageID");
    for (const std::string& id : ids) {
      if (copies[id] == 0) return false;
    }
    return Parked() == 0;
  };
  ASSERT_TRUE(e2e::WaitUntil(allDelivered, 240000)) << Parked() << " parked\n" << Logs();
  std::map<std::string, int> copies = domsim::ProductOutcomeReader::CountByItem("mail/aable.nsf", "$MessageID");
  int risky = 0;
  for (int i = 0; i < kMails; ++i) {
    EXPECT_EQ(1, copies[ids[i]]) << ids[i];
    if (i % 2 != 0) continue;
    // A risky document is gone from its mail, a clean one stays.
    risky += e2e::SandboxHandOff::DeliveredItems(ids[i]).find("r.docx") == std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(kMails / 2, risky);
  for (int i = 1; i < kMails; i += 2) EXPECT_NE(std::string::npos, e2e::SandboxHandOff::DeliveredItems(ids[i]).find("r.docx")) << ids[i];
  EXPECT_EQ(0u, domsim::ProductOutcomeReader::CountByItem("zrn/zrquar.nsf", "$MessageID").size());
  EXPECT_EQ(0, peer_->ChecksumFailures());
  // Uploads side by side never mixed their files.
  EXPECT_EQ(0, peer_->ArchiveMismatches());
}

// The sandbox task's clock hours behind the scan task's (each process
// anchors the scaled test clock at its own value, as after a clock step):
// the mail box stub the hand-off left then looks newer than the sandbox
// task's record of the return. Every parked mail still comes back, once.
TEST_F(SandboxE2E, ParkedMailsReturnOnceWhenTheTasksClocksDisagree) {
  setenv("NOTES_SA_TIME_SCALE", "20", 1);
  // The server's anchor: one this process hands its children, else now.
  const char* outer = getenv("NOTES_SA_TIME_ANCHOR");
  const long now = outer != nullptr ? atol(outer) : static_cast<long>(time(nullptr));
  if (outer == nullptr) {
    setenv("NOTES_SA_TIME_ANCHOR", std::to_string(now).c_str(), 1);
    anchored_ = true;
  }
  // The programs through a folder of their own in which zrnzelk starts
  // with an anchor 1000 s later: its scaled clock is 19,000 s behind.
  const std::string programs = dir_ + "/programs";
  ASSERT_EQ(0, mkdir(programs.c_str(), 0755));
  DIR* bin = opendir(kBin.c_str());
  ASSERT_NE(nullptr, bin);
  while (dirent* entry = readdir(bin)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "zrnzelk") continue;
    ASSERT_EQ(0, symlink((kBin + "/" + name).c_str(), (programs + "/" + name).c_str())) << name;
  }
  closedir(bin);
  const std::string wrapper = programs + "/zrnzelk";
  std::ofstream(wrapper) << "#!/bin/sh\nNOTES_SA_TIME_ANCHOR=" << now + 1000 << " exec '" << kBin
                         << "/zrnzelk' \"$@\"\n";
  ASSERT_EQ(0, chmod(wrapper.c_str(), 0755));
  std::string ini = e2e::ReadFile(dir_ + "/notes.ini");
  size_t at = ini.find("NotesProgram=");
  ASSERT_NE(std::string::npos, at) << ini;
  ini.replace(at, ini.find('\n', at) - at, "NotesProgram=" + programs);
  std::ofstream(dir_ + "/notes.ini", std::ios::trunc) << ini;

  StartServer();
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(Deposit("sandbox-clocks-" + std::to_string(i), {{"r.docx", WordDocument(i, i % 2 == 0)}}));
  }
  auto allDelivered = [&] {
    for (const std::string& id : ids) {
      if (Delivered(id) == 0) return false;
    }
    return Parked() == 0;
  };
  EXPECT_TRUE(e2e::WaitUntil(allDelivered, 90000)) << Parked() << " parked\n" << Logs();
  ASSERT_TRUE(e2e::WaitUntil([&] { return domsim::MailTracker(dir_).RouterIsIdle(); }, 30000));
  for (const std::string& id : ids) EXPECT_EQ(1, Delivered(id)) << id;
  EXPECT_EQ(6u, peer_->Uploads().size());
}

// The administrator types the API key into the settings document in
// clear; the task seals it at its first reading: the configuration
// database's bytes never hold it again, the key file is the account's
// alone, and a restarted task still authenticates with the sealed key.
TEST_F(SandboxE2E, TheApiKeyIsStoredSealedAndStillAuthenticates) {
  auto storedKey = [&] {
    domsim::DbGuard conf;
    std::vector<NOTEID> docs;
    if (conf.Open("zrn/zrconf.nsf") != NOERROR || domsim::ListDocuments(conf.get(), &docs) != NOERROR) return std::string();
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) == NOERROR && note.Text("Form") == "ZELKsetting") return note.Text("APIKey");
    }
    return std::string();
  };
  ASSERT_EQ(kApiKey, storedKey()) << "entered in clear";
  StartServer();
  ASSERT_TRUE(e2e::WaitUntil([&] { return storedKey().compare(0, 11, "zrnsealed1:") == 0; }, 30000)) << Logs();
  EXPECT_EQ(0, peer_->ChecksumFailures());
  struct stat info;
  ASSERT_EQ(0, lstat((dir_ + "/zrn/zrnsecret.key").c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(0600u, info.st_mode & 07777);

  // Everything closed: the files as another local account would read them.
  Console("quit");
  e2e::AwaitServerStop(server_);
  server_ = 0;
  NotesTerm();
  runtime_ = false;
  // The write-ahead log beside it is kept between handles: the page the key
  // was typed into must not stay there either.
  for (const char* file : {"/zrn/zrconf.nsf", "/zrn/zrconf.nsf-wal"})
    EXPECT_EQ(std::string::npos, e2e::ReadFile(dir_ + file).find(kApiKey)) << file << ": the key in clear";
  // The database's side files (its log keeps older pages until it starts
  // over) are the account's alone as the database is.
  for (const char* file : {"/zrn/zrconf.nsf", "/zrn/zrconf.nsf-wal", "/zrn/zrconf.nsf-shm"}) {
    if (stat((dir_ + file).c_str(), &info) != 0) continue;
    EXPECT_EQ(0u, info.st_mode & 0077) << file << ": the configuration database is the account's alone";
  }

  // The restarted task opens the sealed key and registers again.
  size_t registered = peer_->RegisteredClients().size();
  int registrations = peer_->Requests("register");
  StartRuntime();
  server_ =
      domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
  ASSERT_NE(0, server_);
  ASSERT_TRUE(e2e::WaitUntil([&] { return peer_->Requests("register") > registrations && Ini(kStatus) == "U"; }, 30000))
      << Logs() << registered;
  EXPECT_EQ(0, peer_->ChecksumFailures());
  EXPECT_EQ(0, storedKey().compare(0, 11, "zrnsealed1:"));
}

}  // namespace
