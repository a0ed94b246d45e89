// scanner_fixture.h - the shared fixture of the scanner tests: a data
// directory made by the simulated server's setup (product databases, message
// catalogue, engines installed), mails deposited through "domsim deposit",
// the held mail opened as a KvMailMessage with a fresh KvActionHandle,
// configuration keys built from name/value pairs, and readers for the
// documents the scanners leave in the product databases and mail files.
//
//   class MyTest : public ScannerTest {};
//   TEST_F(MyTest, X) {
//     NOTEID id = DepositMime(source);            // or DepositNotes(source)
//     auto held = OpenHeld(id);                    // mail + action handle
//     KvRegKey* filter = Key("filter", {Text("Action", "Q"), List("Ext", {"EXE"})});
//     ...
//     EXPECT_EQ(1u, Documents(kVirusLogDb).size());
//   }
//
// "domsim setup" runs once per test program; each test works on its own
// copy of that directory (/tmp/zrnscan-XXXXXX, removed after the test; set
// ZRNSCAN_KEEP_DIR to keep it for a look). Names stay stable once
// published; new helpers are added, never changed.
#ifndef SCANNERS_TESTS_SCANNER_FIXTURE_H
#define SCANNERS_TESTS_SCANNER_FIXTURE_H

#include <glob.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KvActionHandle.h"
#include "KvI18NMessage.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "dynNOKSI.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "program_runner.h"

#ifndef DOMSIM_BIN_DIR
#error "scanner tests need DOMSIM_BIN_DIR (scanners/tests/extra.cmake)"
#endif

// The product databases the scanners write into.
constexpr const char* kMailBoxDb = "mail.box";
constexpr const char* kQuarantineDb = "zrn/zrquar.nsf";
constexpr const char* kVirusLogDb = "zrn/zrvlog.nsf";
constexpr const char* kDelayDb = "zrn/zrtime.nsf";
constexpr const char* kApprovalDb = "zrn/zrnapproved.nsf";
constexpr const char* kSandboxDb = "zrn/zrnzelk.nsf";

// A held mail opened for one scan: the mail model over the open note and a
// fresh action handle (task type real-time mail, no rule keys bound).
struct HeldMail {
  domsim::DbGuard db;
  domsim::NoteGuard note;
  KvMailMessage mail;
  KvActionHandle handle;
  NOTEID id = 0;
  KvMailMessage* get() { return &mail; }
  KvMailMessage* operator->() { return &mail; }
};

// One value of a configuration key built by ScannerTest::Key.
struct KeyValue {
  std::string name;
  uint32_t kind;                     // KV_REG_TEXT, KV_REG_TEXTLIST or KV_REG_NUMBER
  std::vector<std::string> entries;  // one entry for a text, the list, or the number as text
};
inline KeyValue Text(const std::string& name, const std::string& value) { return {name, KV_REG_TEXT, {value}}; }
inline KeyValue List(const std::string& name, const std::vector<std::string>& values) {
  return {name, KV_REG_TEXTLIST, values};
}
inline KeyValue Number(const std::string& name, long value) { return {name, KV_REG_NUMBER, {std::to_string(value)}}; }

class ScannerTest : public ::testing::Test {
 protected:
  // iniLines are appended to the notes.ini that setup wrote.
  explicit ScannerTest(const char* iniLines = "") : iniLines_(iniLines) {}

  void SetUp() override {
    char pattern[] = "/tmp/zrnscan-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    ASSERT_TRUE(CopyTemplate(dir_));
    if (iniLines_[0]) std::ofstream(dir_ + "/notes.ini", std::ios::app) << iniLines_ << "\n";
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "scannertest";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    runtime_ = true;
    ASSERT_TRUE(KvEnsureMimeLibrary());
    KvI18NMessage::Init();
    ASSERT_EQ(NOERROR, CreateScratchDb());
  }
  void TearDown() override {
    if (engine_ != 0 && dynamic_NKQuit) dynamic_NKQuit(engine_);
    engine_ = 0;
    keys_.clear();
    settings_.Close();
    scratch_.Close();
    KvI18NMessage::Release();
    if (runtime_) NotesTerm();
    if (!dir_.empty() && std::getenv("ZRNSCAN_KEEP_DIR") == nullptr) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  static std::string Bin(const std::string& program) { return std::string(DOMSIM_BIN_DIR) + "/" + program; }

  // ---- mails in ----

  // Stores an RFC 822 source as a held mail of mail.box; its note id (0 on
  // failure, with a test failure).
  NOTEID DepositMime(const std::string& source, const std::vector<std::string>& options = {}) {
    return Deposit(source, options);
  }
  // Stores a Notes mail source (From, To, Cc, Subject, Text, Attach, Link
  // lines; see "domsim deposit --notes") as a held rich-text mail.
  NOTEID DepositNotes(const std::string& source, const std::vector<std::string>& options = {}) {
    std::vector<std::string> all = {"--notes"};
    all.insert(all.end(), options.begin(), options.end());
    return Deposit(source, all);
  }
  // options: "--from", "a", "--to", "b,c", "--as-file" ...
  NOTEID Deposit(const std::string& source, const std::vector<std::string>& options) {
    std::string file = WriteFile("deposit-" + std::to_string(++deposits_) + ".eml", source);
    std::vector<std::string> args = {"deposit", dir_};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    std::string output;
    int code = domsim::ProgramRunner::Run(Bin("domsim"), args, &output);
    EXPECT_EQ(0, code) << output;
    // One line per stored mail: file, message id, mail box, note id.
    size_t tab = output.rfind('\t');
    if (code != 0 || tab == std::string::npos) return 0;
    return static_cast<NOTEID>(std::strtoul(output.c_str() + tab + 1, nullptr, 10));
  }

  // Opens a held mail of mail.box (or another database) for a scan.
  std::unique_ptr<HeldMail> OpenHeld(NOTEID id, const char* db = kMailBoxDb) {
    std::unique_ptr<HeldMail> held(new HeldMail);
    held->id = id;
    EXPECT_EQ(NOERROR, held->db.Open(db));
    EXPECT_EQ(NOERROR, held->note.Open(held->db.get(), id));
    if (held->note.get() == NULLHANDLE) return held;
    held->mail.Initialize(held->note.get());
    held->handle.SetTaskType(KvActionHandle::kRealTimeMail);
    return held;
  }

  // ---- configuration keys ----

  // A key (owned by the fixture) holding the given values; the values are
  // read from a settings document of a scratch database, as the loader
  // reads them from the configuration database.
  KvRegKey* Key(const std::string& name, const std::vector<KeyValue>& values) {
    keys_.emplace_back(new KvRegKey());
    KvRegKey* key = nullptr;
    if (keys_.back()->CreateKey(name.c_str(), &key) != 0 || !key) {
      ADD_FAILURE() << "CreateKey " << name;
      return keys_.back().get();
    }
    AddValues(key, values);
    return key;
  }
  // Adds values (and a subkey path "a/b" when given) to a key.
  KvRegKey* AddValues(KvRegKey* key, const std::vector<KeyValue>& values, const std::string& subkey = "") {
    KvRegKey* target = key;
    if (!subkey.empty() && key->CreateKey(subkey.c_str(), &target) != 0) {
      ADD_FAILURE() << "CreateKey " << subkey;
      return key;
    }
    for (const KeyValue& value : values) {
      std::string item = "V" + std::to_string(++items_);
      STATUS status = NOERROR;
      NOTEHANDLE note = settings_.get();
      if (value.kind == KV_REG_NUMBER) {
        NUMBER number = std::strtod(value.entries.empty() ? "0" : value.entries[0].c_str(), nullptr);
        status = NSFItemSetNumber(note, item.c_str(), &number);
      } else if (value.kind == KV_REG_TEXTLIST) {
        status = settings_.SetTextList(item.c_str(), value.entries);
      } else {
        status = settings_.SetText(item.c_str(), value.entries.empty() ? "" : value.entries[0]);
      }
      EXPECT_EQ(NOERROR, status) << value.name;
      EXPECT_EQ(0, target->SetValue(value.name.c_str(), value.kind, note, item.c_str())) << value.name;
    }
    return target;
  }

  // Binds policy, rule and filter keys to an action handle so that its
  // notifications are made: the administrator notification (to
  // "CN=Admin/O=Acme", body adminBody with its tokens) and, with
  // recipients set, the recipients' notification (body recipientBody).
  // Answers the rule key (add a "Redirect" subkey for redirects).
  KvRegKey* BindNotifications(KvActionHandle* handle, const std::string& adminBody = "%FINAL_ACTION%",
                              bool recipients = false, const std::string& recipientBody = "%FINAL_ACTION%") {
    KvRegKey* policy =
        Key("policy", {List("AllMailRecipients", {"CN=Admin/O=Acme"}), Text("NotificationSender", "CN=ZRN/O=Acme")});
    KvRegKey* rule = Key("rule", {Text("RuleName", "Scanner rule"), Number("RulePriority", 1)});
    AddValues(rule,
              {Text("AdminSubject", "Scanner alert"), Text("AdminBody", adminBody),
               Text("InternalSubject", "Your mail"), Text("InternalBody", recipientBody),
               Text("ExternalSubject", "Your mail"), Text("ExternalBody", recipientBody)},
              "Notify");
    KvRegKey* filter =
        Key("filter", {Number("AdminNotifyEnabled", 1), Number("IntRecipientNotifyEnabled", recipients ? 1 : 0),
                       Number("ExtRecipientNotifyEnabled", recipients ? 1 : 0)});
    handle->SetEffectivePolicy(policy);
    handle->SetRulePolicy(rule);
    handle->SetFilterPolicy(filter);
    return rule;
  }
  // The administrator notifications committed on a handle (one per admin
  // list entry; each holds one line per detection).
  static const std::vector<KvNotification::NMail>& AdminNotifications(KvActionHandle& handle) {
    return handle.GetNotifications().GetList(KvNotification::kAdmin);
  }

  // A virus-scan engine handle of the engine setup installed (bound once
  // per process, a new handle per test, released at the end of the test);
  // 0 with a test failure when it cannot be had.
  long VirusEngine() {
    if (engine_ != 0) return engine_;
    if (!NOKSI_is_loaded()) {
      glob_t found;
      std::string pattern = dir_ + "/zrninstall/engine/noksi/V*/libnoksi.so";
      if (glob(pattern.c_str(), 0, nullptr, &found) != 0 || found.gl_pathc == 0) {
        ADD_FAILURE() << "no engine under " << pattern;
        return 0;
      }
      std::string path = found.gl_pathv[found.gl_pathc - 1];
      globfree(&found);
      if (NOKSI_dynamic_load(path.c_str()) != 0) {
        ADD_FAILURE() << "cannot bind " << path;
        return 0;
      }
    }
    if (dynamic_NKInit(0, "ZRN3.0", 0, &engine_) != 0) engine_ = 0;
    EXPECT_NE(0, engine_);
    return engine_;
  }

  // ---- documents out ----

  // Ids of the documents of a database, ascending (empty when it cannot be
  // opened).
  std::vector<NOTEID> Documents(const char* db) {
    domsim::DbGuard guard;
    std::vector<NOTEID> ids;
    if (guard.Open(db) == NOERROR) domsim::ListDocuments(guard.get(), &ids);
    return ids;
  }
  // A text (or text list joined with ",") item of a document; "<absent>"
  // when the item is missing, "<no note>" when the document cannot be read.
  std::string ItemText(const char* db, NOTEID id, const char* item) {
    domsim::DbGuard guard;
    if (guard.Open(db) != NOERROR) return "<no db>";
    domsim::NoteGuard note;
    if (note.Open(guard.get(), id) != NOERROR) return "<no note>";
    if (!NSFItemIsPresent(note.get(), item, static_cast<WORD>(strlen(item)))) return "<absent>";
    std::vector<std::string> entries = note.TextList(item);
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    if (entries.empty()) {
      char buffer[4096] = {0};
      WORD n = NSFItemConvertToText(note.get(), item, buffer, sizeof(buffer), ',');
      text.assign(buffer, n);
    }
    return text;
  }
  // What a scan left in the detection log and the quarantine, as lines:
  // the log records past the first `loggedBefore` (the items a record's
  // reader shows) and the count of quarantine copies past
  // `quarantinedBefore`.
  std::string LogAndQuarantineSince(size_t loggedBefore, size_t quarantinedBefore) {
    std::string result;
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    for (size_t i = loggedBefore; i < logs.size(); ++i) {
      result += "\nlog";
      for (const char* item :
           {"I_Infectfilename", "I_VirusName", "I_Actual_Action", "I_UserName", "I_Empfaenger", "Subject"})
        result += std::string(" ") + item + "=" + ItemText(kVirusLogDb, logs[i], item);
    }
    result += "\nquarantined " + std::to_string(Documents(kQuarantineDb).size() - quarantinedBefore);
    return result;
  }
  // The values of one item over every document of a database.
  std::vector<std::string> ItemTexts(const char* db, const char* item) {
    std::vector<std::string> texts;
    for (NOTEID id : Documents(db)) texts.push_back(ItemText(db, id, item));
    return texts;
  }
  // Gives a database a default view (document links into it need one; the
  // mail box and mail files of a real server have theirs).
  void StoreDefaultView(const char* db, const char* title = "All") {
    domsim::DbGuard guard;
    ASSERT_EQ(NOERROR, guard.Open(db));
    domsim::NoteGuard view;
    ASSERT_EQ(NOERROR, view.Create(guard.get()));
    ASSERT_EQ(NOERROR, view.SetClass(NOTE_CLASS_VIEW | NOTE_CLASS_DEFAULT));
    view.SetText(DESIGN_TITLE_ITEM, title);
    view.SetText("$Formula", "SELECT @All");
    ASSERT_EQ(NOERROR, NSFNoteUpdate(view.get(), 0));
  }
  // Whether a document exists and can be opened.
  bool HasDocument(const char* db, NOTEID id) {
    domsim::DbGuard guard;
    domsim::NoteGuard note;
    return guard.Open(db) == NOERROR && note.Open(guard.get(), id) == NOERROR;
  }
  // The mail files of the users that setup made ("mail/<name>.nsf").
  std::string MailFile(const std::string& user) { return "mail/" + user + ".nsf"; }

  // ---- files ----

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string dir_;  // the data directory

 private:
  // "domsim setup" runs once per test program into a template directory;
  // each test gets a copy (notes.ini is the one file naming its folder).
  static bool CopyTemplate(const std::string& target) {
    static std::string made;
    if (made.empty()) {
      char pattern[] = "/tmp/zrnscan-template-XXXXXX";
      if (!mkdtemp(pattern)) return false;
      std::string output;
      if (domsim::ProgramRunner::Run(Bin("domsim"), {"setup", pattern}, &output) != 0) {
        ADD_FAILURE() << output;
        std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
        return false;
      }
      made = pattern;
      static TemplateRemover remover{made};
    }
    if (std::system(("cp -a '" + made + "/.' '" + target + "/'").c_str()) != 0) return false;
    std::string ini = ReadFile(target + "/notes.ini");
    for (size_t at = ini.find(made); at != std::string::npos; at = ini.find(made, at + target.size()))
      ini.replace(at, made.size(), target);
    std::ofstream(target + "/notes.ini", std::ios::trunc) << ini;
    return true;
  }
  struct TemplateRemover {
    std::string dir;
    ~TemplateRemover() {
      if (std::getenv("ZRNSCAN_KEEP_DIR") == nullptr) std::system(("rm -rf '" + dir + "'").c_str());
    }
  };

  STATUS CreateScratchDb() {
    STATUS status = NSFDbCreate("scannertest.nsf", DBCLASS_NOTEFILE, FALSE);
    if (status == NOERROR) status = scratch_.Open("scannertest.nsf");
    if (status == NOERROR) status = settings_.Create(scratch_.get());
    return status;
  }

  const char* iniLines_;
  bool runtime_ = false;
  int deposits_ = 0;
  int items_ = 0;
  domsim::DbGuard scratch_;
  domsim::NoteGuard settings_;
  std::vector<std::unique_ptr<KvRegKey>> keys_;
  long engine_ = 0;
};

#endif  // SCANNERS_TESTS_SCANNER_FIXTURE_H
