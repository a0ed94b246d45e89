// Hostile mail on the product's road (a server set up with "--product" and
// the default policy; the hook, zrnemf and zrnreal as real processes): what
// the scanners decide, do and log. No delivered copy may hold the EICAR
// bytes at any layer; every infected mail has one detection log that says
// what happened; what cannot be read takes the rule's unscannable action; a
// document is scanned, logged and notified once for the content it holds;
// notifications fill every placeholder; a disclaimer goes in exactly once.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "KvEventQueue.h"
#include "KvMIMEBody.h"
#include "KvRichText.h"
#include "StringPool.h"
#include "console_socket.h"
#include "demo_samples.h"
#include "e2e_support.h"
#include "mail_layers.h"
#include "mime_itemizer.h"
#include "notes/attach.h"
#include "notes/mime.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "product_outcome.h"
#include "sample_files.h"
#include "program_runner.h"

namespace {

using noksi_test::ArchiveKind;
using noksi_test::MakeArchive;

const std::string kBin = DOMSIM_BIN_DIR;
const std::string kEicar = domsim::DemoSamples::Eicar();
const char kDisclaimerLine[] = "This message may contain confidential information";

// One detection-log document of a mail.
struct LogLine {
  std::string file, detection, action, letters, quarantineId;
};

// A mail from `from` whose sender is notified: `notified` is the one
// recipient the notification must have. Carol is a local user: a copy to
// her would reach her mail file.
struct SenderCase {
  const char* what;
  std::string from, notified;
};
const SenderCase kHostileSenders[] = {
      {"bare address", "sender0@outside.test", "sender0@outside.test"},
      {"display name", "Sam Sender <sender1@outside.test>", "Sam Sender <sender1@outside.test>"},
      {"comma in a quoted name", "\"carol@example.test, Sam\" <sender2@outside.test>", "sender2@outside.test"},
      {"semicolons in a quoted name", "\"Sam;carol@example.test;\" <sender3@outside.test>", "sender3@outside.test"},
      {"list in a comment", "sender4@outside.test (carol@example.test, Carol Clark/SimOrg)", "sender4@outside.test"},
      {"a second mailbox", "Sam <sender5@outside.test>,carol@example.test", "sender5@outside.test"},
};
// From fields whose encoded words decode into list separators and address
// specials (the server stores the From item decoded): the mail shows
// carol's address as display text and the sender's as the address.
const SenderCase kEncodedSenders[] = {
    {"encoded comma", "=?utf-8?q?carol=40example=2Etest=2C?= <sender10@outside.test>", "sender10@outside.test"},
    {"encoded at sign", "=?utf-8?q?carol=40example=2Etest?= <sender11@outside.test>", "sender11@outside.test"},
    {"encoded angle brackets", "=?utf-8?q?=3Ccarol=40example=2Etest=3E=2C?= <sender12@outside.test>",
     "sender12@outside.test"},
    {"encoded closing bracket", "=?utf-8?b?Y2Fyb2xAZXhhbXBsZS50ZXN0Pg==?= <sender13@outside.test>",
     "sender13@outside.test"},
    {"encoded quotes", "=?utf-8?q?carol=40example=2Etest=2C_=22?= <sender14@outside.test> =?utf-8?q?=22?=",
     "sender14@outside.test"},
    {"encoded group", "=?utf-8?q?x=3A_carol=40example=2Etest=3B?= <sender15@outside.test>", "sender15@outside.test"},
    {"mailbox in the comment", "(=?utf-8?q?=29_carol=40example=2Etest=2C_=28?=) <sender16@outside.test>",
     "sender16@outside.test"},
    {"plain encoded name", "=?utf-8?q?Sam_Sender?= <sender17@outside.test>", "Sam Sender <sender17@outside.test>"},
};

class HostileMailE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrn_hostile_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--product"}, &output)) << output;
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "e2e";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    runtime_ = true;
    ASSERT_TRUE(KvEnsureMimeLibrary());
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

  // Sets items of the shipped mail rule that runs the virus scan.
  void SetVirusRule(const std::vector<std::pair<const char*, const char*>>& items) {
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    std::vector<NOTEID> docs;
    ASSERT_EQ(NOERROR, domsim::ListDocuments(conf.get(), &docs));
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR || note.Text("Form") != "MailConfiguration" ||
          note.Text("EnableVirusScan") != "Y")
        continue;
      for (const auto& item : items) ASSERT_EQ(NOERROR, note.SetText(item.first, item.second));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    }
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
  }
  // Deposits RFC 822 texts through the smtp program; their Message-IDs.
  std::vector<std::string> Deposit(const std::vector<std::string>& mails) {
    std::vector<std::string> args = {dir_};
    for (size_t i = 0; i < mails.size(); ++i) {
      std::string path = dir_ + "/in-" + std::to_string(files_++) + ".eml";
      std::ofstream(path, std::ios::binary) << mails[i];
      args.push_back(path);
    }
    std::string output;
    EXPECT_EQ(0, domsim::ProgramRunner::Run(kBin + "/smtp", args, &output)) << output;
    std::vector<std::string> ids;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      size_t tab = line.find('\t');
      if (tab != std::string::npos) ids.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    EXPECT_EQ(mails.size(), ids.size()) << output;
    return ids;
  }
  // A mail from outside to alice; its Message-ID is "<id@outside.test>".
  static std::string Mail(const std::string& id, const std::string& subject, const std::string& headers,
                          const std::string& body) {
    return "From: sender@outside.test\r\nTo: alice@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
           "@outside.test>\r\nMIME-Version: 1.0\r\n" + headers + "\r\n" + body;
  }
  static std::string Attached(const std::string& id, const std::string& subject, const std::string& name,
                              const std::string& content) {
    return domsim::DemoSamples::Compose(id, "alice@example.test", subject, "See the attachment.",
                                        {{name, "application/octet-stream", content}});
  }
  static std::string Zip(const std::string& name, const std::string& content) {
    std::string zip;
    EXPECT_TRUE(domsim::DemoSamples::Zip(name, content, &zip));
    return zip;
  }

  domsim::ProductOutcome Outcome(const std::string& messageId, const std::string& subject) const {
    return domsim::ProductOutcomeReader(dir_).Read(messageId, subject);
  }
  bool Settled(const std::vector<std::string>& ids, const std::vector<std::string>& subjects) const {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!Outcome(ids[i], subjects[i]).Settled()) return false;
    }
    return domsim::ProductOutcomeReader(dir_).PendingInMailBoxes() == 0;
  }
  void AwaitSettled(const std::vector<std::string>& ids, const std::vector<std::string>& subjects) {
    ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(ids, subjects); }, 60000)) << e2e::ReadFile(dir_ + "/server.out");
  }

  // Deposits the mails and waits until every one has settled; their
  // Message-IDs (empty, with a failure, when not all were stored).
  std::vector<std::string> DepositAndSettle(const std::vector<std::string>& mails,
                                            const std::vector<std::string>& subjects) {
    std::vector<std::string> ids = Deposit(mails);
    if (ids.size() != mails.size()) {
      ADD_FAILURE() << "not every mail was stored";
      return {};
    }
    EXPECT_TRUE(e2e::WaitUntil([&] { return Settled(ids, subjects); }, 60000)) << e2e::ReadFile(dir_ + "/server.out");
    return ids;
  }
  // One mail per case, made by `make` from the case, a Message-ID stem and
  // the subject "<stem>: <what>"; all deposited at once and settled, then
  // `check` per case (Message-ID, subject) within the case's trace.
  template <typename Case, size_t N, typename Make, typename Check>
  void RunCases(const Case (&cases)[N], const std::string& stem, Make make, Check check) {
    std::vector<std::string> mails, subjects;
    for (size_t i = 0; i < N; ++i) {
      subjects.push_back(stem + ": " + cases[i].what);
      mails.push_back(make(cases[i], stem + std::to_string(i), subjects.back()));
    }
    std::vector<std::string> ids = DepositAndSettle(mails, subjects);
    if (ids.size() != N) return;
    for (size_t i = 0; i < N; ++i) {
      SCOPED_TRACE(cases[i].what);
      check(cases[i], ids[i], subjects[i]);
    }
  }
  // One attached file per case, all deposited at once: an infected one is
  // quarantined with one log line and no delivered copy holds the file or
  // EICAR at any layer; a clean one is delivered whole, unlogged.
  struct FileCase {
    std::string what, name, content;
    bool infected;
  };
  void RunFileCases(const std::vector<FileCase>& cases, const std::string& stem) {
    std::vector<std::string> mails, subjects;
    for (size_t i = 0; i < cases.size(); ++i) {
      subjects.push_back(stem + ": " + cases[i].what);
      mails.push_back(Attached(stem + std::to_string(i), subjects.back(), cases[i].name, cases[i].content));
    }
    std::vector<std::string> ids = DepositAndSettle(mails, subjects);
    ASSERT_EQ(cases.size(), ids.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].what);
      const std::vector<std::string> copies = Delivered("mail/aable.nsf", ids[i]);
      if (!cases[i].infected) {
        EXPECT_TRUE(Log(subjects[i]).empty()) << Outcome(ids[i], subjects[i]).Summary();
        ASSERT_EQ(1u, copies.size()) << Outcome(ids[i], subjects[i]).Summary();
        EXPECT_TRUE(e2e::MailLayers::Holds(copies[0], cases[i].content)) << "delivered whole";
        continue;
      }
      LogLine line;
      if (!OneLine(ids[i], subjects[i], &line)) continue;
      EXPECT_NE(std::string::npos, line.detection.find("EICAR")) << line.detection;
      EXPECT_EQ("Quarantined", line.action);
      EXPECT_EQ(1, Quarantined(ids[i])) << Outcome(ids[i], subjects[i]).Summary();
      for (const std::string& copy : copies) {
        EXPECT_FALSE(e2e::MailLayers::Holds(copy, cases[i].content));
        EXPECT_FALSE(e2e::MailLayers::Holds(copy, kEicar));
      }
    }
  }
  // The one detection-log line of a mail; false, with a failure, when the
  // mail has none or several.
  bool OneLine(const std::string& id, const std::string& subject, LogLine* line) const {
    std::vector<LogLine> log = Log(subject);
    if (log.size() != 1) {
      ADD_FAILURE() << log.size() << " log lines; " << Outcome(id, subject).Summary();
      return false;
    }
    *line = log[0];
    return true;
  }

  // Visits the documents of a database.
  void EachDocument(const char* database, const std::function<void(domsim::NoteGuard&)>& visit) const {
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open(database) != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) == NOERROR) visit(note);
    }
  }
  static std::string MimeText(NOTEHANDLE note) {
    HMIMESTREAM stream = NULLHANDLE;
    if (MIMEStreamOpen(note, "Body", 4, 49, &stream) != NOERROR) return "";
    std::string all;
    std::vector<char> chunk(1 << 20);
    DWORD got = 0;
    while (MIMEStreamRead(chunk.data(), &got, static_cast<DWORD>(chunk.size()), stream) == MIME_STREAM_SUCCESS) {
      all.append(chunk.data(), got);
    }
    MIMEStreamClose(stream);
    return all;
  }
  // The plain text of a rich-text body (the product's notification mails).
  static std::string BodyText(NOTEHANDLE note) {
    KvRichTexts bodies;
    std::string text(65536, '\0');
    if (bodies.Initialize(note, "Body", 0) == NOERROR)
      bodies.GetBodyContent2Buf(&text[0], static_cast<unsigned>(text.size()));
    return text.c_str();
  }
  // The MIME text of every copy of the mail delivered to a mail file (the
  // product's own notifications aside).
  std::vector<std::string> Delivered(const char* mailFile, const std::string& messageId) const {
    std::vector<std::string> copies;
    EachDocument(mailFile, [&](domsim::NoteGuard& note) {
      if (note.Text("$MessageID") == messageId && note.Text("$ZRNNotification").empty())
        copies.push_back(MimeText(note.get()));
    });
    return copies;
  }
  std::vector<LogLine> Log(const std::string& subject) const {
    std::vector<LogLine> lines;
    EachDocument("zrn/zrvlog.nsf", [&](domsim::NoteGuard& note) {
      std::string stored = note.Text("Subject");
      if (note.Text("Form") != "Events" || stored.size() < subject.size() ||
          stored.compare(0, subject.size(), subject) != 0)
        return;
      lines.push_back({note.Text("I_Infectfilename"), note.Text("I_VirusName"), note.Text("I_Aktion"),
                       note.Text("I_Actual_Action"), note.Text("I_OrgNoteID")});
    });
    return lines;
  }
  int Quarantined(const std::string& messageId) const {
    return domsim::ProductOutcomeReader(dir_).CopiesIn("zrn/zrquar.nsf", messageId, "");
  }
  // Mails stored straight into mail.box by this process (a Notes client):
  // the hook in this process holds them for the product like any other.
  NOTEID StoreHeaderless(const std::string& messageId, const std::string& subject, const std::string& whole) {
    domsim::DbGuard box;
    domsim::NoteGuard note;
    EXPECT_EQ(NOERROR, box.Open("mail.box"));
    EXPECT_EQ(NOERROR, note.Create(box.get()));
    EXPECT_EQ(NOERROR, note.SetText("Form", "Memo"));
    EXPECT_EQ(NOERROR, note.SetText("From", "sender@outside.test"));
    EXPECT_EQ(NOERROR, note.SetTextList("SendTo", {"alice@example.test"}));
    EXPECT_EQ(NOERROR, note.SetTextList("Recipients", {"alice@example.test"}));
    EXPECT_EQ(NOERROR, note.SetText("Subject", subject));
    EXPECT_EQ(NOERROR, note.SetText("$MessageID", messageId));
    EXPECT_EQ(NOERROR, note.SetText("$NoteHasNativeMIME", "1"));
    char stored[64] = {0};
    EXPECT_EQ(NOERROR, NSFNoteAttachMemorySA(note.get(), "$FILE", "ATT00000", whole.data(),
                                             static_cast<DWORD>(whole.size()), 0, stored, sizeof stored));
    // No headers; the body in a shared "$FILE" object.
    domsim::MimeSegment segment;
    segment.bodyInObject = true;
    segment.objectName = stored;
    std::string value = domsim::MimeItemizer::Encode(segment);
    EXPECT_EQ(NOERROR,
              NSFItemAppend(note.get(), 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    NOTEID id = 0;
    NSFNoteGetInfo(note.get(), _NOTE_ID, &id);
    return id;
  }

  // Each case's notification waits in the mail box for its one (unknown)
  // outside recipient; no notification anywhere names carol or reached her.
  template <size_t N>
  void ExpectSendersAloneNotified(const SenderCase (&cases)[N]) {
    std::vector<std::string> recipients;  // "<database>: <recipients>"
    auto collect = [&] {
      recipients.clear();
      for (const char* file : {"mail.box", "mail/aable.nsf", "mail/bbaker.nsf", "mail/cclark.nsf", "mail/sadmin.nsf"}) {
        EachDocument(file, [&](domsim::NoteGuard& note) {
          if (note.Text("$ZRNNotification") != "1") return;
          std::string joined;
          for (const std::string& name : note.TextList("Recipients")) joined += (joined.empty() ? "" : ",") + name;
          recipients.push_back(std::string(file) + ": " + joined);
        });
      }
    };
    for (const SenderCase& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(e2e::WaitUntil(
          [&] {
            collect();
            return std::count(recipients.begin(), recipients.end(), "mail.box: " + c.notified) == 1;
          },
          30000))
          << ::testing::PrintToString(recipients);
    }
    for (const std::string& entry : recipients) {
      EXPECT_EQ(std::string::npos, entry.find("carol")) << entry;
      EXPECT_EQ(std::string::npos, entry.find("mail/cclark.nsf")) << entry;
    }
  }

  std::string dir_;
  pid_t server_ = 0;
  bool runtime_ = false;
  int files_ = 0;
};

// ---- the header section and what the scan cannot parse ----

// Header sections of every size: one long line, many short lines. Each mail
// carries EICAR; it is found behind every header section, and no delivered
// copy holds it. The deposit must keep a header section of any size as
// headers for this to hold end to end.
TEST_F(HostileMailE2E, AttachmentsAreFoundBehindHeaderSectionsOfAnySize) {
  StartServer();
  struct Case {
    const char* what;
    std::string headers;
  };
  std::string many1000, many2000;
  for (int i = 0; i < 1000; ++i) many1000 += "X-Trace-" + std::to_string(i) + ": hop " + std::string(40, 'h') + "\r\n";
  for (int i = 0; i < 2000; ++i) many2000 += "X-Trace-" + std::to_string(i) + ": hop " + std::string(40, 'h') + "\r\n";
  const Case cases[] = {
      {"one line of 59 KB", "X-Long: " + std::string(59000, 'a') + "\r\n"},
      {"one line of 61 KB", "X-Long: " + std::string(61000, 'a') + "\r\n"},
      {"one line of 100 KB", "X-Long: " + std::string(100000, 'a') + "\r\n"},
      {"1,000 header lines", many1000},
      {"2,000 header lines", many2000},
  };
  RunCases(
      cases, "Headers",
      [&](const Case& c, const std::string& id, const std::string& subject) {
        std::string mail = Attached(id, subject, "eicar.com", kEicar);
        return c.headers + mail;
      },
      [&](const Case&, const std::string& id, const std::string& subject) {
        LogLine line;
        if (!OneLine(id, subject, &line)) return;
        EXPECT_EQ("eicar.com", line.file);
        for (const std::string& copy : Delivered("mail/aable.nsf", id)) {
          EXPECT_FALSE(e2e::MailLayers::Holds(copy, kEicar));
        }
      });
}

// A mail whose store kept it whole as one body without headers, and a mail
// whose part the mail model cannot read at all (its "$FILE" object is
// missing): neither is taken for clean. The first is read as the mail it is
// (its attachment found and removed); the second takes the rule's
// unscannable action (quarantine here) and is logged as unreadable.
TEST_F(HostileMailE2E, WhatTheScanCannotParseIsNeverTakenForClean) {
  SetVirusRule({{"USOtherYN", "Y"}, {"USActionOther", "Q"}});
  StartServer();
  const std::string whole = Attached("whole", "kept whole", "eicar.com", kEicar);
  NOTEID kept = StoreHeaderless("<headerless@outside.test>", "Headerless: kept whole", whole);
  ASSERT_NE(0u, kept);
  NOTEID broken = StoreHeaderless("<broken@outside.test>", "Headerless: no object", "");
  ASSERT_NE(0u, broken);
  {  // the part of the second names an object that is then taken away
    domsim::DbGuard box;
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, box.Open("mail.box"));
    if (note.Open(box.get(), broken) == NOERROR) {
      BLOCKID item;
      if (NSFItemInfo(note.get(), "$FILE", 5, &item, nullptr, nullptr, nullptr) == NOERROR) {
        NSFItemDeleteByBLOCKID(note.get(), item);
        NSFNoteUpdate(note.get(), 0);
      }
    }
  }
  std::vector<std::string> ids = {"<headerless@outside.test>", "<broken@outside.test>"};
  std::vector<std::string> subjects = {"Headerless: kept whole", "Headerless: no object"};
  AwaitSettled(ids, subjects);
  LogLine line;
  ASSERT_TRUE(OneLine(ids[0], subjects[0], &line));
  EXPECT_EQ("eicar.com", line.file);
  for (const std::string& copy : Delivered("mail/aable.nsf", ids[0]))
    EXPECT_FALSE(e2e::MailLayers::Holds(copy, kEicar));

  EXPECT_EQ(1, Quarantined(ids[1])) << Outcome(ids[1], subjects[1]).Summary();
  EXPECT_TRUE(Delivered("mail/aable.nsf", ids[1]).empty());
  ASSERT_TRUE(OneLine(ids[1], subjects[1], &line));
  EXPECT_EQ("Quarantined", line.action);
  EXPECT_EQ("Unreadable content", line.detection);
}

// ---- infected bodies and their cleaning ----

// EICAR as the whole single-part body in each transfer encoding, in HTML,
// and in a text body over 60 KB kept in a "$FILE" object: the log says
// "Deleted", the delivered copy (also after the real-time database scan of
// the recipient's mail file) holds EICAR at no layer, and it is well-formed
// MIME: its top declares the multipart its boundary lines belong to.
TEST_F(HostileMailE2E, InfectedSinglePartBodiesAreGoneFromTheDeliveredCopy) {
  StartServer();
  std::string qp = kEicar.substr(0, 30) + "=\r\n" + kEicar.substr(30);
  std::string filler;
  for (int i = 0; i < 900; ++i) filler += "filler line of an ordinary text body, number " + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string headers, body;
  };
  const Case cases[] = {
      {"7bit", "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n", "Hello\r\n" + kEicar + "\r\n"},
      {"quoted-printable", "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n", qp + "\r\n"},
      {"base64", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n",
       domsim::DemoSamples::Base64Lines(kEicar)},
      {"html", "Content-Type: text/html\r\n", "<html><body><p>" + kEicar + "</p></body></html>\r\n"},
      {"text over 60 KB", "Content-Type: text/plain\r\n", filler + kEicar + "\r\n" + filler},
  };
  RunCases(
      cases, "Body",
      [&](const Case& c, const std::string& id, const std::string& subject) {
        return Mail(id, subject, c.headers, c.body);
      },
      [&](const Case&, const std::string& id, const std::string& subject) {
        LogLine line;
        if (!OneLine(id, subject, &line)) return;
        EXPECT_EQ("Deleted", line.action);
        std::vector<std::string> copies = Delivered("mail/aable.nsf", id);
        ASSERT_EQ(1u, copies.size());
        EXPECT_FALSE(e2e::MailLayers::Holds(copies[0], kEicar)) << copies[0].substr(0, 3000);
        std::smatch top;
        ASSERT_TRUE(
            std::regex_search(copies[0], top, std::regex("\r\nContent-Type: multipart/mixed; boundary=\"([^\"]+)\"")))
            << copies[0].substr(0, 2000);
        // Every boundary line belongs to the multipart the top declares.
        std::regex boundaryLine("\r\n--([^\r\n]*)\r\n");
        for (auto it = std::sregex_iterator(copies[0].begin(), copies[0].end(), boundaryLine);
             it != std::sregex_iterator(); ++it) {
          std::string seen = (*it)[1];
          EXPECT_TRUE(seen == top[1].str() || seen == top[1].str() + "--") << seen;
        }
      });
}

// Whether a process has the file open.
bool HasOpen(pid_t pid, const std::string& file) {
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  bool open = false;
  while (dirent* entry = fds && !open ? readdir(fds) : nullptr) {
    char target[4096] = {0};
    ssize_t length = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    open = length > 0 && file == std::string(target, static_cast<size_t>(length));
  }
  if (fds) closedir(fds);
  return open;
}

// The real-time database scan of the recipient's mail file comes after the
// mail flow: a document it has cleaned is not scanned into a loop. However
// long the server runs, a mail is logged and notified about once.
TEST_F(HostileMailE2E, ADeliveredCopyIsScannedLoggedAndNotifiedOnce) {
  StartServer();
  std::string filler;
  for (int i = 0; i < 900; ++i) filler += "filler line of an ordinary text body, number " + std::to_string(i) + "\r\n";
  std::vector<std::string> subjects = {"Once: large infected body"};
  std::vector<std::string> ids =
      Deposit({Mail("once", subjects[0], "Content-Type: text/plain\r\n", filler + kEicar + "\r\n" + filler)});
  ASSERT_EQ(1u, ids.size());
  AwaitSettled(ids, subjects);
  // Later mails to the same mail file pass through the same queues: once
  // they are done, every event of the first one has been handled too.
  std::vector<std::string> later, laterSubjects;
  for (int i = 0; i < 3; ++i) {
    laterSubjects.push_back("Once: later infected " + std::to_string(i));
    later.push_back(Attached("later" + std::to_string(i), laterSubjects.back(), "eicar.com", kEicar));
  }
  std::vector<std::string> laterIds = Deposit(later);
  AwaitSettled(laterIds, laterSubjects);
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        for (const std::string& s : laterSubjects)
          if (Log(s).size() != 1) return false;
        return true;
      },
      30000));
  EXPECT_EQ(1u, Log(subjects[0]).size());
  // The administrators hear of it once: one notification paragraph names it.
  int named = 0;
  EachDocument("mail/sadmin.nsf", [&](domsim::NoteGuard& note) {
    if (note.Text("$ZRNNotification") != "1") return;
    std::string body = BodyText(note.get());
    for (size_t at = body.find(subjects[0]); at != std::string::npos; at = body.find(subjects[0], at + 1)) ++named;
  });
  EXPECT_EQ(1, named);
  // Once its events stop, the scan no longer holds the recipient's mail file
  // in use (the use lock keeps a database from going offline), nor, once the
  // mails stop, the mailbox.
  std::vector<pid_t> scanners = e2e::TaskProcesses(dir_, "zrnreal");
  ASSERT_EQ(1u, scanners.size());
  char* real = realpath(dir_.c_str(), nullptr);
  ASSERT_NE(nullptr, real);
  const std::string useFile = std::string(real) + "/mail/aable.nsf-use";
  const std::string mailBoxUseFile = std::string(real) + "/mail.box-use";
  free(real);
  EXPECT_TRUE(e2e::WaitUntil([&] { return !HasOpen(scanners[0], useFile); }, 10000));
  EXPECT_TRUE(e2e::WaitUntil([&] { return !HasOpen(scanners[0], mailBoxUseFile); }, 10000));
}

// ---- who owns the verdict, and what the log says ----

// A clean password-protected zip: the rule passes password-protected files,
// so the mail reaches its recipient with the zip; the log names the cause,
// never a virus. A clean archive nested past the depth limit and one over
// the extraction limit are logged by their causes with the rule's actions.
TEST_F(HostileMailE2E, UnscannableFilesFollowTheRuleAndAreLoggedByTheirCause) {
  StartServer();
  std::string locked = MakeArchive({{"notes.txt", "quarterly notes\n"}}, ArchiveKind::kZip, "secret");
  std::string deep = Zip("notes.txt", "clean");
  for (int level = 0; level < 7; ++level) deep = Zip("level" + std::to_string(level) + ".zip", deep);
  std::string bomb = Zip("zeros.bin", std::string(32u << 20, '\0'));
  struct Case {
    const char* what;
    std::string name, content;
    const char* cause;   // the log's detection text
    const char* action;  // the rule's action for it
    bool delivered;      // the attachment reaches the recipient
    size_t lines;        // 2 when the shipped content-filter rule cannot read it either and says so
  };
  const Case cases[] = {
      {"password-protected zip", "locked.zip", locked, "Password-protected file", "Passed", true, 2},
      {"nested past the depth limit", "deep.zip", deep,
       "Compressed file nested deeper than the decompression layer limit", "Quarantined", false, 1},
      {"over the extraction limit", "bomb.zip", bomb, "Decompressed size over the extraction size limit", "Passed",
       true, 1},
  };
  RunCases(
      cases, "Unscannable",
      [&](const Case& c, const std::string& id, const std::string& subject) {
        return Attached(id, subject, c.name, c.content);
      },
      [&](const Case& c, const std::string& id, const std::string& subject) {
        std::vector<LogLine> lines = Log(subject);
        ASSERT_EQ(c.lines, lines.size()) << Outcome(id, subject).Summary();
        for (const LogLine& line : lines) {
          EXPECT_EQ(c.cause, line.detection);
          EXPECT_EQ(c.action, line.action);
          EXPECT_EQ(std::string::npos, line.detection.find("irus"));
        }
        std::vector<std::string> copies = Delivered("mail/aable.nsf", id);
        ASSERT_EQ(1u, copies.size()) << Outcome(id, subject).Summary();
        EXPECT_EQ(c.delivered, copies[0].find("name=\"" + c.name + "\"") != std::string::npos);
        EXPECT_EQ(c.action == std::string("Quarantined") ? 1 : 0, Quarantined(id));
      });
}

// With the rule's action Quarantine, EICAR in a zip in a zip - deflated or
// stored in tar archives - is quarantined: every "Quarantined" line has its
// quarantine copy and its id, and the delivered rest holds EICAR at no layer.
TEST_F(HostileMailE2E, EachInfectedMailHasOneLogThatSaysWhatHappened) {
  SetVirusRule({{"ActiveAction", "0"}, {"ActiononVirus", "Q"}, {"ActionOnNonClean", "Q"}});
  StartServer();
  const std::string tarInTar =
      MakeArchive({{"inner.tar", MakeArchive({{"eicar.com", kEicar}}, ArchiveKind::kTar)}}, ArchiveKind::kTar);
  struct Case {
    const char* what;
    std::string name, content;
  };
  const Case cases[] = {
      {"EICAR attached", "eicar.com", kEicar},
      {"deflated zip in a zip", "outer.zip", Zip("inner.zip", Zip("eicar.com", kEicar))},
      {"uncompressed tar in a tar", "outer.tar", tarInTar},
  };
  RunCases(
      cases, "Quarantine",
      [&](const Case& c, const std::string& id, const std::string& subject) {
        return Attached(id, subject, c.name, c.content);
      },
      [&](const Case&, const std::string& id, const std::string& subject) {
        LogLine line;
        if (!OneLine(id, subject, &line)) return;
        EXPECT_EQ("Quarantined", line.action);
        EXPECT_EQ("NT", line.quarantineId.substr(0, 2));
        EXPECT_EQ(1, Quarantined(id)) << Outcome(id, subject).Summary();
        for (const std::string& copy : Delivered("mail/aable.nsf", id)) {
          EXPECT_FALSE(e2e::MailLayers::Holds(copy, kEicar));
        }
      });
}

// Archives an unpacker opens though their type names no archive - a zip
// behind other bytes, a tar in a zstd or lzma stream, ar members whose mode
// has no file type, xar, compressed text that begins like a list of paths,
// zip members that only the local headers hold, a zip behind a zip - are
// scanned: with the rule's action Quarantine each infected mail is
// quarantined with one log line and no delivered copy holds the file; the
// same shapes holding nothing are delivered whole, unlogged.
TEST_F(HostileMailE2E, ArchivesAnUnpackerOpensAreScannedWhateverTheirType) {
  SetVirusRule({{"ActiveAction", "0"}, {"ActiononVirus", "Q"}, {"ActionOnNonClean", "Q"}});
  StartServer();
  const std::string infected = Zip("eicar.com", kEicar), clean = Zip("notes.txt", "quarterly notes\n");
  const std::string junk = std::string(3, '\0') + std::string(400, '\x7f');
  auto shapes = [&](const std::string& zip, const std::string& payload, const std::string& tag) {
    struct Case {
      std::string what, name, content;
    };
    return std::vector<Case>{
        {tag + " zip behind other bytes", "archive.dat", junk + zip},
        {tag + " tar in a zstd stream", "backup.tar.zst", MakeArchive({{"inner.zip", zip}}, ArchiveKind::kTarZstd)},
        {tag + " tar in an lzma stream", "backup.tar.lzma", MakeArchive({{"inner.zip", zip}}, ArchiveKind::kTarLzma)},
        {tag + " ar member without a file type", "bundle.a", noksi_test::ArWithoutFileTypes({{"inner.zip", zip}})},
        {tag + " xar archive", "package.xar", MakeArchive({{"inner.zip", zip}}, ArchiveKind::kXar)},
        {tag + " gzip of text that begins like a list of paths", "notes.txt.gz",
         MakeArchive({{"data", "notes\n" + payload + "\n"}}, ArchiveKind::kGzip)},
        {tag + " zip member in the local headers only", "photos.zip",
         noksi_test::ZipWithUnlistedMembers({{"readme.txt", "see the photos\n"}}, {{"notes.txt", payload}})},
        {tag + " zip behind a zip", "photos2.zip", zip + Zip("readme.txt", "see the photos\n")},
        {tag + " unlisted zip member in front of a listed one of its name", "photos3.zip",
         noksi_test::ZipListingOnly({{"readme.txt", payload}, {"readme.txt", "see the photos\n"}}, {1})},
        {tag + " unlisted zip member between two listed ones of its name", "photos4.zip",
         noksi_test::ZipListingOnly(
             {{"readme.txt", "see the photos\n"}, {"readme.txt", payload}, {"readme.txt", "see the notes\n"}}, {0, 2})},
    };
  };
  std::vector<FileCase> all;
  for (const auto& c : shapes(infected, kEicar, "infected")) all.push_back({c.what, c.name, c.content, true});
  for (const auto& c : shapes(clean, "quarterly notes", "clean")) all.push_back({c.what, c.name, c.content, false});
  RunFileCases(all, "Unpacker");
}

// Objects an RTF document embeds - a file as the object's hex digits, an
// OLE1 packaged file, a zip - are scanned as a word processor loads them:
// infected documents are quarantined with one log line; documents of clean
// objects are delivered whole, unlogged.
TEST_F(HostileMailE2E, ObjectsAnRtfDocumentEmbedsAreScanned) {
  SetVirusRule({{"ActiveAction", "0"}, {"ActiononVirus", "Q"}, {"ActionOnNonClean", "Q"}});
  StartServer();
  auto hex = [](const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
      out += kDigits[static_cast<uint8_t>(bytes[i]) >> 4];
      out += kDigits[static_cast<uint8_t>(bytes[i]) & 15];
      if (i % 32 == 31) out += "\r\n";
    }
    return out;
  };
  auto u32 = [](uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
  };
  auto packaged = [&](const std::string& bytes) {
    return u32(0x501) + u32(2) + u32(8) + std::string("Package", 8) + u32(0) + u32(0) +
           u32(static_cast<uint32_t>(bytes.size())) + bytes;
  };
  auto document = [&](const std::string& object) {
    return "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}} See the file: {\\object\\objemb{\\*\\objclass "
           "Package}{\\*\\objdata " +
           hex(object) + "}{\\result {\\pict x}}}\\par}";
  };
  const std::vector<FileCase> cases = {
      {"infected file as the object", "letter.rtf", document(kEicar), true},
      {"infected packaged file", "letter.rtf", document(packaged(kEicar)), true},
      {"infected zip as the object", "letter.doc", document(Zip("eicar.com", kEicar)), true},
      {"clean packaged file", "letter.rtf", document(packaged("quarterly notes")), false},
      {"clean zip as the object", "letter.rtf", document(Zip("notes.txt", "quarterly notes")), false},
  };
  RunFileCases(cases, "Rtf");
}

// A rar or lha archive whose last member is a zip is read as its unpacker
// reads it, from the front: EICAR in a zip beside that zip is quarantined
// (libarchive alone reads the archive as the zip at its end); the same
// archives of a text file are delivered whole, unlogged.
TEST_F(HostileMailE2E, ArchivesEndingInAZipAreReadFromTheFront) {
  using noksi_test::StoredArchive;
  using noksi_test::StoredKind;
  SetVirusRule({{"ActiveAction", "0"}, {"ActiononVirus", "Q"}, {"ActionOnNonClean", "Q"}});
  StartServer();
  const std::string decoy = Zip("readme.txt", "see the tools\n");
  const struct {
    const char* what;
    const char* name;
    StoredKind kind;
  } formats[] = {{"rar 4", "tools.rar", StoredKind::kRar4},
                 {"rar 5", "tools5.rar", StoredKind::kRar5},
                 {"lha", "tools.lzh", StoredKind::kLha}};
  std::vector<FileCase> cases;
  for (const auto& f : formats) {
    cases.push_back({std::string("infected ") + f.what, f.name,
                     StoredArchive(f.kind, {{"tools.zip", MakeArchive({{"eicar.com", kEicar}}, ArchiveKind::kZip)},
                                            {"decoy.zip", decoy}}),
                     true});
    cases.push_back({std::string("clean ") + f.what, f.name,
                     StoredArchive(f.kind, {{"notes.txt", "quarterly notes\n"}, {"decoy.zip", decoy}}), false});
  }
  RunFileCases(cases, "EndingInAZip");
}

// A zip appended to an archive of any format libarchive reads from the
// front (and to a zip) is read as a zip unpacker opens it, by the end
// record in the file's last bytes: EICAR there is quarantined with one log
// line, beside a member of the archive of the same name too (and in the
// first of two zips, named as the second's member). The same archives with
// a clean zip behind them are delivered whole, unlogged.
TEST_F(HostileMailE2E, AZipAppendedToAnArchiveIsScanned) {
  using noksi_test::FrontFormat;
  SetVirusRule({{"ActiveAction", "0"}, {"ActiononVirus", "Q"}, {"ActionOnNonClean", "Q"}});
  StartServer();
  const std::string infected = Zip("eicar.com", kEicar), clean = Zip("readme.txt", "see the notes\n");
  std::vector<FrontFormat> fronts = noksi_test::FrontFormats();
  fronts.push_back({"zip", "bundle.zip",
                    [](const std::vector<noksi_test::Member>& m) { return MakeArchive(m, ArchiveKind::kZip); }});
  std::vector<FileCase> cases;
  for (const FrontFormat& front : fronts) {
    // An archive whose reader reads on into the zip is reported damaged as
    // well; an infected iso image is logged unreadable besides, whatever
    // holds the virus (its own member or the zip behind it).
    if (front.behind != FrontFormat::kLeft || front.what == std::string("iso9660")) continue;
    const std::string notes = front.make({{"notes.txt", "quarterly notes\n"}});
    cases.push_back({std::string(front.what) + ", an infected zip behind it", front.fileName, notes + infected, true});
    cases.push_back({std::string(front.what) + " of a member named as the infected zip's behind it", front.fileName,
                     front.make({{"eicar.com", "quarterly notes\n"}}) + infected, true});
    cases.push_back({std::string(front.what) + ", a clean zip behind it", front.fileName, notes + clean, false});
  }
  // The first of two zips, whose member a streaming unzip reads, named as
  // the second's.
  cases.push_back({"zip of EICAR, a zip of its name behind it", "bundle.zip",
                   infected + Zip("eicar.com", "quarterly notes\n"), true});
  RunFileCases(cases, "Appended");
}

// ---- notifications and the disclaimer ----

// The administrators' notification of a detection: its subject and body
// keep no placeholder, and the body names the sender, the subject, the file,
// the detection and the action.
TEST_F(HostileMailE2E, NotificationsFillEveryPlaceholder) {
  StartServer();
  std::vector<std::string> subjects = {"Notify: EICAR attached"};
  std::vector<std::string> ids = Deposit({Attached("notify", subjects[0], "eicar.com", kEicar)});
  AwaitSettled(ids, subjects);
  std::vector<std::pair<std::string, std::string>> found;  // subject, body text
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        found.clear();
        for (const char* file : {"mail/sadmin.nsf"}) {
          EachDocument(file, [&](domsim::NoteGuard& note) {
            if (note.Text("$ZRNNotification") != "1") return;
            std::string subject = note.Text("Subject");
            if (subject.find("detection on") == std::string::npos) return;
            found.push_back({subject, BodyText(note.get())});
          });
        }
        return !found.empty();
      },
      30000));
  const std::regex placeholder("%[A-Z_]+%");
  for (const auto& mail : found) {
    EXPECT_FALSE(std::regex_search(mail.first, placeholder)) << mail.first;
    EXPECT_FALSE(std::regex_search(mail.second, placeholder)) << mail.second;
    for (const char* named : {"sender@outside.test", "Notify: EICAR attached", "eicar.com", "EICAR", "Deleted"}) {
      EXPECT_NE(std::string::npos, mail.second.find(named)) << named << " in: " << mail.second;
    }
  }
}

// The sender's notification goes to the sender alone: addresses that a From
// field's display name or comment holds, quoted with the list separators an
// address list splits at, and a second mailbox are never notified (carol is
// a local user, so a copy would reach her mail file); a From without such a
// separator keeps its form as the notification's recipient.
TEST_F(HostileMailE2E, TheSendersNotificationGoesToTheSenderAlone) {
  SetVirusRule({{"SenderInternalYN", "Y"}, {"SenderExternalYN", "Y"}});
  StartServer();
  RunCases(
      kHostileSenders, "notifysender",
      [](const SenderCase& c, const std::string& id, const std::string& subject) {
        return domsim::DemoSamples::Compose(id, "alice@example.test", subject, "See the attachment.",
                                            {{"eicar.com", "application/octet-stream", kEicar}}, c.from);
      },
      [](const SenderCase&, const std::string&, const std::string&) {});
  ExpectSendersAloneNotified(kHostileSenders);
}

// Encoded words in the From field decode into display text only: a comma,
// an '@', <>, quotes, a group or a comment decoded out of them never makes
// carol (a local user) the notified sender; a plain decoded display name
// keeps its form.
TEST_F(HostileMailE2E, DecodedDisplayNamesNeverChooseTheNotifiedSender) {
  SetVirusRule({{"SenderInternalYN", "Y"}, {"SenderExternalYN", "Y"}});
  StartServer();
  RunCases(
      kEncodedSenders, "encodedsender",
      [](const SenderCase& c, const std::string& id, const std::string& subject) {
        return domsim::DemoSamples::Compose(id, "alice@example.test", subject, "See the attachment.",
                                            {{"eicar.com", "application/octet-stream", kEicar}}, c.from);
      },
      [](const SenderCase&, const std::string&, const std::string&) {});
  ExpectSendersAloneNotified(kEncodedSenders);
}

// With the rule's disclaimer on: a text body over 60 KB kept in a "$FILE"
// object, a mail with two inline text parts, and plain and HTML
// alternatives each get the disclaimer exactly once per text the reader
// sees; the name recorded on the mail means the text is really there.
TEST_F(HostileMailE2E, TheDisclaimerGoesInExactlyOnce) {
  SetVirusRule({{"DisclaimerYN", "Y"}});
  StartServer();
  std::string filler;
  for (int i = 0; i < 900; ++i) filler += "filler line of an ordinary text body, number " + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string headers, body;
    size_t expected;  // disclaimers in the delivered mail (plain and HTML counted apart)
  };
  const Case cases[] = {
      {"text over 60 KB", "Content-Type: text/plain\r\n", filler, 1},
      {"two inline text parts", "Content-Type: multipart/mixed; boundary=\"M\"\r\n",
       "--M\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--M\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--M--\r\n", 1},
      {"plain and HTML alternatives", "Content-Type: multipart/alternative; boundary=\"A\"\r\n",
       "--A\r\nContent-Type: text/plain\r\n\r\nplain\r\n--A\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--A--\r\n",
       2},
  };
  RunCases(
      cases, "Disclaimer",
      [&](const Case& c, const std::string& id, const std::string& subject) {
        return Mail(id, subject, c.headers, c.body);
      },
      [&](const Case& c, const std::string& id, const std::string& subject) {
        std::vector<std::string> copies = Delivered("mail/aable.nsf", id);
        ASSERT_EQ(1u, copies.size()) << Outcome(id, subject).Summary();
        size_t count = 0;
        for (const std::string& layer : e2e::MailLayers::Of(copies[0])) {
          if (layer == copies[0]) return;  // the decoded parts, not the stored text
          for (size_t at = layer.find(kDisclaimerLine); at != std::string::npos;
               at = layer.find(kDisclaimerLine, at + 1))
            ++count;
        }
        EXPECT_EQ(c.expected, count) << copies[0].substr(0, 3000);
        EXPECT_EQ("DEFAULT DISCLAIMER", Outcome(id, subject).disclaimers["mail/aable.nsf"]);
      });
}

// A text body that hides its multipart's delimiter in quoted-printable
// ("=2D=2DM") keeps it hidden when the disclaimer goes in: the delivered
// mail has the parts the scan saw, not one more of the sender's making.
TEST_F(HostileMailE2E, TheDisclaimerNeverUncoversAPartHiddenInTheText) {
  SetVirusRule({{"DisclaimerYN", "Y"}});
  StartServer();
  const std::string hidden = "--M\r\nContent-Type: application/x-hidden\r\n\r\nhidden bytes\r\n";
  std::vector<std::string> subjects = {"Disclaimer: hidden delimiter"};
  std::vector<std::string> ids = DepositAndSettle(
      {Mail("hiddenpart", subjects[0], "Content-Type: multipart/mixed; boundary=\"M\"\r\n",
            "--M\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            "hello\r\n=2D=2DM\r\nContent-Type: application/x-hidden\r\n\r\nhidden bytes\r\n"
            "--M\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--M--\r\n")},
      subjects);
  ASSERT_EQ(1u, ids.size());
  std::vector<std::string> copies = Delivered("mail/aable.nsf", ids[0]);
  ASSERT_EQ(1u, copies.size()) << Outcome(ids[0], subjects[0]).Summary();
  EXPECT_EQ(std::string::npos, copies[0].find("\n" + hidden)) << copies[0].substr(0, 3000);
  EXPECT_EQ("DEFAULT DISCLAIMER", Outcome(ids[0], subjects[0]).disclaimers["mail/aable.nsf"]);
  bool shown = false;  // the hidden text is still the first body's text
  for (const std::string& layer : e2e::MailLayers::Of(copies[0]))
    shown |= layer != copies[0] && layer.find(kDisclaimerLine) != std::string::npos && layer.find(hidden) != std::string::npos;
  EXPECT_TRUE(shown) << copies[0].substr(0, 3000);
}

// A cleaned attachment is written back in its own encoding: one that hid
// the mail's delimiter in quoted-printable, or held one behind a line end in
// 7bit text, keeps it text of the attachment, so the delivered mail has the
// parts the scan saw and not one more of the sender's making.
TEST_F(HostileMailE2E, ACleanedAttachmentNeverUncoversAPartHiddenInIt) {
  StartServer();
  const std::string marker = " NOKSI-TEST-INFECTION:CLEANABLE-PAYLOAD-7F3A ";
  const std::string hidden = "--M\r\nContent-Type: application/x-hidden\r\n\r\nhidden bytes\r\n";
  const struct {
    const char* subject;
    const char* encoding;
    std::string body;
  } cases[] = {
      {"Cleaned: hidden in quoted-printable", "quoted-printable",
       "Quarterly figures\r\n" + marker + "\r\n=2D=2DM\r\nContent-Type: application/x-hidden\r\n\r\nhidden bytes\r\n"},
      {"Cleaned: a line end hidden in quoted-printable", "quoted-printable",
       "Quarterly figures" + marker + "=0D=0A--M\r\nContent-Type: application/x-hidden\r\n\r\nhidden bytes\r\n"},
  };
  std::vector<std::string> mails, subjects;
  for (const auto& c : cases) {
    subjects.push_back(c.subject);
    mails.push_back(Mail(std::string("cleanhidden") + std::to_string(mails.size()), c.subject,
                         "Content-Type: multipart/mixed; boundary=\"M\"\r\n",
                         "--M\r\nContent-Type: text/plain\r\n\r\nThe report is attached.\r\n"
                         "--M\r\nContent-Type: text/plain; name=\"report.txt\"\r\n"
                         "Content-Disposition: attachment; filename=\"report.txt\"\r\nContent-Transfer-Encoding: " +
                             std::string(c.encoding) + "\r\n\r\n" + c.body + "--M--\r\n"));
  }
  std::vector<std::string> ids = DepositAndSettle(mails, subjects);
  ASSERT_EQ(mails.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(subjects[i]);
    const std::string summary = Outcome(ids[i], subjects[i]).Summary();
    std::vector<std::string> copies = Delivered("mail/aable.nsf", ids[i]);
    ASSERT_EQ(1u, copies.size()) << summary;
    EXPECT_EQ(0u, summary.find("cleaned and delivered")) << summary;
    EXPECT_EQ(std::string::npos, copies[0].find(marker)) << copies[0].substr(0, 3000);
    EXPECT_EQ(std::string::npos, copies[0].find("\n" + hidden)) << copies[0].substr(0, 3000);
    bool kept = false;  // the hidden text is still the attachment's text
    for (const std::string& layer : e2e::MailLayers::Of(copies[0]))
      kept |= layer != copies[0] && layer.find("Quarterly figures") != std::string::npos &&
              layer.find("application/x-hidden") != std::string::npos;
    EXPECT_TRUE(kept) << copies[0].substr(0, 3000);
  }
}

// Content-Type parameter lists that GMime's encoder never finishes (a name
// of 70 to 72 characters with an 8-bit value): the scan asked a multipart
// without a boundary for one, and the disclaimer changed a body's charset
// through the encoder; zrnreal looped until its memory ran out. Each mail
// now settles, the text bodies get their disclaimer, and the infected one is
// not delivered with EICAR.
TEST_F(HostileMailE2E, EndlessParameterListsNeverStopTheScan) {
  SetVirusRule({{"DisclaimerYN", "Y"}});
  StartServer();
  const std::string eightBit = "=\"AAA\xde\xc4" "ding\"", utf8 = "=\"\xc3\xa9t\xc3\xa9\"",
                    rfc2231 = "*=utf-8''%C3%A9t%C3%A9";
  const std::string parts = "--AAA\r\nContent-Type: text/plain\r\n\r\nsee below\r\n--AAA--\r\n";
  const std::string infected = "--AAA\r\nContent-Type: application/octet-stream; name=\"eicar.com\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n" +
                               domsim::DemoSamples::Base64Lines(kEicar) + "--AAA--\r\n";
  struct Case {
    const char* what;
    std::string headers, body;
    size_t disclaimers;  // in the delivered copy's decoded parts
  };
  const Case cases[] = {
      {"multipart without boundary, 8-bit value",
       "Content-Type: multipart/mixed; " + std::string(70, 'A') + eightBit + "\r\n", parts, 0},
      {"multipart without boundary, RFC 2231 value",
       "Content-Type: multipart/mixed; " + std::string(72, 'A') + rfc2231 + "\r\n", parts, 0},
      {"multipart without boundary, infected",
       "Content-Type: multipart/mixed; " + std::string(71, 'A') + utf8 + "\r\n", infected, 0},
      {"UTF-8 text, 8-bit value", "Content-Type: text/plain; " + std::string(70, 'B') + eightBit + "\r\n",
       "Gr\xc3\xbc\xc3\x9f" "e\r\n", 1},
      {"UTF-8 text, UTF-8 value", "Content-Type: text/plain; " + std::string(71, 'B') + utf8 + "\r\n",
       "Gr\xc3\xbc\xc3\x9f" "e\r\n", 1},
      {"UTF-8 text, RFC 2231 value", "Content-Type: text/plain; " + std::string(72, 'B') + rfc2231 + "\r\n",
       "Gr\xc3\xbc\xc3\x9f" "e\r\n", 1},
  };
  RunCases(
      cases, "Parameters",
      [&](const Case& c, const std::string& id, const std::string& subject) {
        return Mail(id, subject, c.headers, c.body);
      },
      [&](const Case& c, const std::string& id, const std::string& subject) {
        std::vector<std::string> copies = Delivered("mail/aable.nsf", id);
        for (const std::string& copy : copies) EXPECT_FALSE(e2e::MailLayers::Holds(copy, kEicar));
        if (c.disclaimers == 0) return;
        ASSERT_EQ(1u, copies.size()) << Outcome(id, subject).Summary();
        size_t count = 0;
        for (const std::string& layer : e2e::MailLayers::Of(copies[0])) {
          if (layer == copies[0]) continue;
          for (size_t at = layer.find(kDisclaimerLine); at != std::string::npos;
               at = layer.find(kDisclaimerLine, at + 1))
            ++count;
        }
        EXPECT_EQ(c.disclaimers, count) << copies[0].substr(0, 3000);
      });
}

}  // namespace
