// mail_action_fixture.h - a data directory with the mail box and the
// product databases the actions write into (quarantine, delay, approval,
// detection log, each with a default view), and helpers that store mails and
// read them back.
#ifndef SERVERTASK_TESTS_MAIL_ACTION_FIXTURE_H
#define SERVERTASK_TESTS_MAIL_ACTION_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "KvMailMessage.h"
#include "notes/nif.h"
#include "notes/nsfsearch.h"
#include "nsf_test_fixture.h"

class MailActionTest : public DataDirTest {
 protected:
  explicit MailActionTest(const char* ini = "") : DataDirTest("zrnmail", ini) {}
  void SetUp() override {
    DataDirTest::SetUp();
    if (HasFatalFailure()) return;
    mkdir((dir_ + "/zrn").c_str(), 0700);
    for (const char* name :
         {"mail.box", "zrn/zrquar.nsf", "zrn/zrtime.nsf", "zrn/zrnapproved.nsf", "zrn/zrvlog.nsf", "mail/bob.nsf"}) {
      if (std::string(name).find('/') != std::string::npos)
        mkdir((dir_ + "/" + std::string(name).substr(0, std::string(name).find('/'))).c_str(), 0700);
      DBHANDLE db = CreateOpen(name);
      StoreDefaultView(db, std::string(name) == "zrn/zrnapproved.nsf" ? "Approval" : "All");
      NSFDbClose(db);
    }
    ASSERT_EQ(NOERROR, NSFDbOpen("mail.box", &mailBox_));
  }
  void TearDown() override {
    if (mailBox_ != NULLHANDLE) NSFDbClose(mailBox_);
    DataDirTest::TearDown();
  }
  void StoreDefaultView(DBHANDLE db, const char* title) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    WORD viewClass = NOTE_CLASS_VIEW | NOTE_CLASS_DEFAULT;
    NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
    NSFItemSetText(note, DESIGN_TITLE_ITEM, title, MAXWORD);
    NSFItemSetText(note, "$Formula", "SELECT @All", MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  // Stores a held mail in the mail box; returns its id.
  NOTEID StoreMail(const char* subject, const char* from = "CN=Alice Sender/O=Acme",
                   const char* recipients = "CN=Bob/O=Acme") {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(mailBox_, &note));
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", subject, MAXWORD);
    NSFItemSetText(note, "From", from, MAXWORD);
    NSFItemCreateTextList(note, "SendTo", recipients, MAXWORD);
    NSFItemCreateTextList(note, "Recipients", recipients, MAXWORD);
    NSFItemSetText(note, "RoutingState", "HOLD", MAXWORD);
    NSFItemSetText(note, "Body", "hello", MAXWORD);
    NOTEID id = SaveNote(note);
    NSFNoteClose(note);
    return id;
  }
  // Ids of the documents (not design) of a database.
  std::vector<NOTEID> Documents(const char* path) {
    DBHANDLE db;
    std::vector<NOTEID> ids;
    if (NSFDbOpen(path, &db) != NOERROR) return ids;
    NSFSearch(
        db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* out, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
          static_cast<std::vector<NOTEID>*>(out)->push_back(match->ID.NoteID);
          return NOERROR;
        },
        &ids, nullptr);
    NSFDbClose(db);
    return ids;
  }
  // A text item of a stored document ("<no note>" when it cannot be opened).
  std::string ItemText(const char* path, NOTEID id, const char* item) {
    DBHANDLE db;
    if (NSFDbOpen(path, &db) != NOERROR) return "<no db>";
    NOTEHANDLE note;
    std::string text = "<no note>";
    if (NSFNoteOpen(db, id, 0, &note) == NOERROR) {
      char buffer[1024];
      WORD n = NSFItemConvertToText(note, item, buffer, sizeof(buffer), ',');
      text.assign(buffer, n);
      if (!NSFItemIsPresent(note, item, static_cast<WORD>(strlen(item)))) text = "<absent>";
      NSFNoteClose(note);
    }
    NSFDbClose(db);
    return text;
  }

  DBHANDLE mailBox_ = NULLHANDLE;
};

// Opens a stored mail of the mail box as a mail message for one test step.
class OpenMail {
 public:
  OpenMail(DBHANDLE db, NOTEID id) {
    if (NSFNoteOpen(db, id, 0, &note_) == NOERROR) mail_.Initialize(note_);
  }
  ~OpenMail() {
    if (note_ != NULLHANDLE) NSFNoteClose(note_);
  }
  KvMailMessage* operator->() { return &mail_; }
  KvMailMessage* get() { return &mail_; }

 private:
  NOTEHANDLE note_ = NULLHANDLE;
  KvMailMessage mail_;
};

#endif  // SERVERTASK_TESTS_MAIL_ACTION_FIXTURE_H
