// euq_fixture.h - a data directory with one user's mail file as the
// simulated server sets it up (inbox and junk folders, a stored calendar
// profile), delivered mail filed into the inbox, and reading folders back.
#ifndef REALSCAN_EUQ_TESTS_EUQ_FIXTURE_H
#define REALSCAN_EUQ_TESTS_EUQ_FIXTURE_H

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "EventInfo.h"
#include "notes/acl.h"
#include "notes/idtable.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"
#include "os_test_support.h"

namespace euq_test {

using Items = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Gives each test a fresh data directory with one mail file. Tests deliver notes into its inbox,
// set the owner's profile choices, build queue records and read folders or stored items back to
// see what the code did. The public static helpers work on any open database, so a test that does
// not derive from this class can use them too.
class EuqFixture : public os_test::DataDirTest {
 protected:
  static constexpr const char* kMailFile = "mail/user.nsf";

  void SetUp() override {
    os_test::DataDirTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so it has to be checked
    // before going on.
    if (HasFatalFailure()) return;
    // The directory must exist before a database can be created under "mail/".
    mkdir(Path("mail").c_str(), 0700);
    db_ = CreateMailFile(kMailFile, true, true);
    ASSERT_NE(db_, NULLHANDLE);
  }
  void TearDown() override {
    for (DBHANDLE db : opened_) NSFDbClose(db);
    os_test::DataDirTest::TearDown();
  }

  DBHANDLE CreateMailFile(const std::string& path, bool junkFolder, bool profile) {
    if (NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE) != NOERROR) return NULLHANDLE;
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(path.c_str(), &db) != NOERROR) return NULLHANDLE;
    // TearDown closes each handle recorded here, db_ included, so tests must not close what this
    // method returns.
    opened_.push_back(db);
    Design(db, "($Inbox)|Inbox");
    if (junkFolder) Design(db, "($JunkMail)|Junk");
    if (profile) {
      NOTEHANDLE note = NULLHANDLE;
      NSFNoteCreate(db, &note);
      NSFItemSetText(note, "Form", "CalendarProfile", MAXWORD);
      // The stored name has the profile name in lower case after its length, 15. Nothing follows
      // the last underscore, as the profile is opened without a user name.
      NSFItemSetText(note, "$Name", "$profile_015calendarprofile_", MAXWORD);
      NSFNoteUpdate(note, 0);
      NSFNoteClose(note);
    }
    return db;
  }
  // Sets items of the stored calendar profile.
  void SetProfile(DBHANDLE db, const Items& items) {
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFProfileOpen(db, "CalendarProfile", MAXWORD, nullptr, 0, TRUE, &note), NOERROR);
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    // An id of 0 means the profile was never stored, so the mail file must have been created with
    // one.
    ASSERT_NE(id, 0u);
    SetItems(note, items);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
  }
  // Shared with the end-to-end test, which runs the server itself.
 public:
  // A delivered mail, filed into the inbox as the router does.
  static NOTEID Deliver(DBHANDLE db, const Items& items) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    SetItems(note, items);
    // The update comes before the id is read, because a note gets its id when it is first stored.
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    NOTEID inbox = 0;
    EXPECT_EQ(NIFFindDesignNote(db, "($Inbox)", NOTE_CLASS_VIEW, &inbox), NOERROR);
    DHANDLE table = NULLHANDLE;
    IDCreateTable(sizeof(NOTEID), &table);
    BOOL inserted = FALSE;
    IDInsert(table, id, &inserted);
    EXPECT_EQ(FolderDocAdd(db, db, inbox, table, 0), NOERROR);
    IDDestroyTable(table);
    return id;
  }
  // The note ids a folder lists.
  static std::vector<NOTEID> Folder(DBHANDLE db, const char* name) {
    std::vector<NOTEID> ids;
    NOTEID folder = 0;
    // A missing folder gives an empty list, the same as a folder with no mail.
    if (NIFFindDesignNote(db, name, NOTE_CLASS_VIEW, &folder) != NOERROR) return ids;
    HCOLLECTION collection = NULLHANDLE;
    if (NIFOpenCollection(db, db, folder, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr) != NOERROR)
      return ids;
    COLLECTIONPOSITION position;
    memset(&position, 0, sizeof position);
    WORD signal = SIGNAL_MORE_TO_DO;
    // One read may not return the whole folder, so reading goes on for as long as the server
    // signals more.
    while (signal & SIGNAL_MORE_TO_DO) {
      DHANDLE buffer = NULLHANDLE;
      WORD bufferLength = 0, flags = 0;
      DWORD skipped = 0, returned = 0;
      if (NIFReadEntries(collection, &position, NAVIGATE_CURRENT, 1, NAVIGATE_NEXT, 1000, READ_MASK_NOTEID, &buffer,
                         &bufferLength, &skipped, &returned, &flags) != NOERROR)
        break;
      signal = flags;
      if (buffer != NULLHANDLE) {
        // Only note ids were asked for, so the buffer is a plain array with one id per returned
        // entry. It is unlocked before it is freed.
        const NOTEID* entries = static_cast<const NOTEID*>(OSLockObject(buffer));
        ids.insert(ids.end(), entries, entries + returned);
        OSUnlockObject(buffer);
        OSMemFree(buffer);
      }
    }
    NIFCloseCollection(collection);
    return ids;
  }
  static bool Contains(const std::vector<NOTEID>& ids, NOTEID id) {
    for (NOTEID each : ids)
      if (each == id) return true;
    return false;
  }
  // A KV_EUQ_QUEUE record: the note id and the path with its zero byte.
  static std::string Record(NOTEID id, const std::string& path) {
    // The id goes in as raw bytes, with an explicit size because it may contain zero bytes. For
    // "mail/user.nsf" the record has 4 + 13 + 1 = 18 bytes.
    return std::string(reinterpret_cast<const char*>(&id), sizeof id) + path + std::string(1, '\0');
  }

 protected:
  // Opens the note anew, so it shows what was saved rather than changes made to another open copy.
  // The "<no note>" text keeps a failed open apart from an empty item.
  std::string StoredText(DBHANDLE db, NOTEID id, const char* item) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db, id, 0, &note) != NOERROR) return "<no note>";
    char text[256] = {0};
    NSFItemGetText(note, item, text, sizeof text);
    NSFNoteClose(note);
    return text;
  }

  // One value becomes a text item, several become a text list in the given order. Each item needs
  // at least one value, since the first is read without a check.
  static void SetItems(NOTEHANDLE note, const Items& items) {
    for (const auto& item : items) {
      if (item.second.size() == 1) {
        NSFItemSetText(note, item.first.c_str(), item.second[0].c_str(), MAXWORD);
        continue;
      }
      NSFItemCreateTextList(note, item.first.c_str(), item.second[0].c_str(), MAXWORD);
      for (size_t i = 1; i < item.second.size(); ++i)
        NSFItemAppendTextList(note, item.first.c_str(), item.second[i].c_str(), MAXWORD, FALSE);
    }
  }

  DBHANDLE db_ = NULLHANDLE;
  std::vector<DBHANDLE> opened_;

 private:
  static void Design(DBHANDLE db, const char* title) {
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(db, &note);
    WORD noteClass = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    NSFItemSetText(note, DESIGN_TITLE_ITEM, title, MAXWORD);
    // The "F" flag makes this view note a folder, which FolderDocAdd needs.
    NSFItemSetText(note, DESIGN_FLAGS_ITEM, "F", MAXWORD);
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
  }
};

}  // namespace euq_test

#endif  // REALSCAN_EUQ_TESTS_EUQ_FIXTURE_H
