// The hook at work in one process: the test process loads it (MainEntryPoint
// registers its handler), plays the process the hook runs in by name
// (smtp, router, the product's tasks) and owns KV_EMFILTER_QUEUE when the
// event filter is to be running.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "KvEventQueue.h"
#include "StringPool.h"
#include "ZrnExtHook.h"
#include "hook_fixture.h"

namespace {

using hook_test::HookFixture;
using hook_test::Items;

// Runs the hook inside the test process and judges it by what it leaves on stored notes, in its
// log and in the event filter's queue. A test names the process with Load, opens the queue with
// FilterRuns, sets notes.ini switches, saves notes through the fixture and compares the items read
// back and the records Forwarded takes off. The loaded hook, the queue and the switches carry over
// from one table row to the next, so a row sets the switches it depends on and empties the queue
// before the next one starts.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character on, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++count;
  return count;
}

// Recipients is what makes this a mail to the hook; a mail box note with a Subject alone is
// neither held nor forwarded.
const Items kMail = {{"Recipients", "Ann Able/Acme"}, {"Subject", "hello"}};

// filter_ is a second name for a handle kept in queues_, where the fixture's TearDown closes it; 0
// means that no filter runs.
class HookAtWork : public HookFixture {
 protected:
  void SetUp() override {
    HookFixture::SetUp();
    // A variable inherited from the shell would keep the hook from registering, and the tests that
    // expect it at work would fail.
    unsetenv("KV_DISABLE_EM");
  }
  // Loads the hook once per runtime (as the Extension Manager does) and
  // names the process it plays.
  void Load(const char* process) {
    // Later calls in the same runtime change only the process name, so a loop can switch processes
    // without registering the handler again.
    if (!loaded_) {
      ASSERT_EQ(MainEntryPoint(), NOERROR);
    }
    loaded_ = true;
    ZrnExtSetTaskName(process);
  }
  // Ends this runtime and starts a new one: the test process plays a new
  // process, whose hook is loaded afresh.
  void NewProcess() {
    // The handles belong to the ending runtime, so they are closed before NotesTerm, and the list
    // is emptied so that TearDown does not close them a second time. Notes and notes.ini settings
    // stay in the data directory, which the open event test relies on.
    for (MQHANDLE q : queues_) MQClose(q, 0);
    queues_.clear();
    filter_ = 0;
    loaded_ = false;
    NotesTerm();
    char program[] = "/opt/domino/bin/zrntest";
    char* argv[] = {program, nullptr};
    ASSERT_EQ(NotesInitExtended(1, argv), 0);
  }
  // OwnQueue expects MQCreate to succeed, so loops call this only while filter_ is 0.
  MQHANDLE FilterRuns() { return filter_ = OwnQueue(KV_EMFILTER_QUEUE); }
  // Takes the records off the queue, so a second call returns only what was queued since the
  // first.
  std::vector<EventInfo> Forwarded() {
    std::vector<EventInfo> events;
    if (filter_ == 0) return events;
    for (const std::string& record : Take(filter_)) {
      // A record is 16 fixed bytes, then a text with its terminator: "mail.box" gives 16 + 8 + 1 =
      // 25.
      EXPECT_EQ(record.size(), 17 + strlen(record.data() + 16)) << "queued length";
      events.push_back(AsEvent(record));
    }
    return events;
  }
  std::string HookLog() { return os_test::ReadFile(Path("zrntemp/zrnext.dbg")); }
  MQHANDLE filter_ = 0;
  bool loaded_ = false;
};

TEST_F(HookAtWork, ANewMailIsHeldAndForwardedOnlyWhereTheFilterRunsOrMailIsStopped) {
  struct Case {
    const char* process;
    bool filterRuns;
    const char* stopMail;
    const char* skipList;
    bool held;
    bool forwarded;
  };
  // The second and third rows differ in ZrStopMail alone: with no filter running, that switch
  // decides whether the mail is held.
  const Case cases[] = {
      {"/opt/domino/smtp", true, "0", "", true, true},
      {"/opt/domino/smtp", false, "1", "", true, false},
      {"/opt/domino/smtp", false, "0", "", false, false},
      {"/opt/domino/router", true, "0", "", false, false},
      {"/opt/domino/smtp", true, "0", "HTTP,SMTP", false, false},
      {"/opt/domino/zrnreal", true, "0", "", true, true},
  };
  // The logged round must come first, because ReleaseLogEM is not undone within the test.
  for (bool logged : {true, false}) {
    if (!logged) ReleaseLogEM();  // as on a server: the hook's log off
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.process) + (c.filterRuns ? " filter" : " no filter") + " stop=" + c.stopMail +
                   (logged ? " logged" : " no log"));
      Load(c.process);
      if (c.filterRuns && filter_ == 0) FilterRuns();
      if (!c.filterRuns && filter_ != 0) {
        MQClose(filter_, 0);
        // FilterRuns put this handle last in queues_; left there, it would be closed again in
        // TearDown.
        queues_.pop_back();
        filter_ = 0;
      }
      SetIni("ZrStopMail", c.stopMail);
      SetIni("ZRNSkipTaskList", c.skipList);
      NOTEID id = Store("mail.box", kMail);
      EXPECT_EQ(Text("mail.box", id, "RoutingState"), c.held ? "HOLD" : "<absent>");
      EXPECT_EQ(Text("mail.box", id, "Mailbox_AppLock"), c.held ? "Quorvantix_ZRN" : "<absent>");
      std::vector<EventInfo> events = Forwarded();
      // ASSERT ends the test here on a wrong count, so events[0] below is not read from an empty
      // vector.
      ASSERT_EQ(events.size(), c.forwarded ? 1u : 0u);
      if (c.forwarded) {
        EXPECT_EQ(events[0].eventId, EM_NSFNOTEUPDATE);
        EXPECT_EQ(events[0].noteId, id);
        // The mask lets the class carry further bits beside the document bit.
        EXPECT_EQ(events[0].noteClass & NOTE_CLASS_DOCUMENT, NOTE_CLASS_DOCUMENT);
        EXPECT_STREQ(events[0].dbPath, "mail.box");
      }
    }
  }
}

TEST_F(HookAtWork, AMailIsForwardedOnceTheProductLockComesFirst) {
  Load("/opt/domino/smtp");
  FilterRuns();
  Items locked = kMail;
  locked.push_back({"Mailbox_AppLock", "OtherApp"});
  NOTEID id = Store("mail.box", locked);
  // The hook appends its lock to the one already there, so the mail is held but OtherApp still
  // comes first.
  EXPECT_EQ(Text("mail.box", id, "Mailbox_AppLock"), "OtherApp,Quorvantix_ZRN");
  EXPECT_TRUE(Forwarded().empty()) << "another application holds the mail first";
  EXPECT_NE(HookLog().find("AFTER_EVENT: Doesn't put event to queue, for application lock"), std::string::npos);
  // The other application lets go: the next update forwards the mail.
  Change("mail.box", id, {{"Mailbox_AppLock", "Quorvantix_ZRN"}});
  std::vector<EventInfo> events = Forwarded();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].noteId, id);
  EXPECT_EQ(Text("mail.box", id, "RoutingState"), "HOLD");
}

TEST_F(HookAtWork, DeadMailAndMailWithoutRecipientsAreNotHeld) {
  Load("/opt/domino/smtp");
  FilterRuns();
  Items dead = kMail;
  dead.push_back({"RoutingState", "dead"});
  NOTEID deadId = Store("mail.box", dead);
  // The state must survive as stored: had the hook held this mail, HOLD would stand in its place.
  EXPECT_EQ(Text("mail.box", deadId, "RoutingState"), "dead");
  EXPECT_EQ(Text("mail.box", deadId, "Mailbox_AppLock"), "<absent>");
  NOTEID noRecipients = Store("mail.box", {{"Subject", "a note"}});
  EXPECT_EQ(Text("mail.box", noRecipients, "RoutingState"), "<absent>");
  EXPECT_TRUE(Forwarded().empty()) << "a mailbox note that is no mail is no document event either";
}

TEST_F(HookAtWork, ProductItemsOnANewMailSurviveOnlyFromTheProductsTasks) {
  Items forged = kMail;
  forged.push_back({"ZRN_Skip_Mail", "Crash_Sample"});
  forged.push_back({"X_ZELK_Files", "12;a.exe"});
  forged.push_back({"$$DelayMail_WeekDay", "01111111"});
  struct Case {
    const char* process;
    bool kept;
  };
  for (const Case& c :
       {Case{"/opt/domino/smtp", false}, Case{"/opt/domino/server", false}, Case{"/opt/domino/zrnreal", true}}) {
    Load(c.process);
    if (filter_ == 0) FilterRuns();
    NOTEID id = Store("mail.box", forged);
    EXPECT_EQ(Text("mail.box", id, "ZRN_Skip_Mail"), c.kept ? "Crash_Sample" : "<absent>") << c.process;
    EXPECT_EQ(Text("mail.box", id, "X_ZELK_Files"), c.kept ? "12;a.exe" : "<absent>") << c.process;
    EXPECT_EQ(Text("mail.box", id, "$$DelayMail_WeekDay"), c.kept ? "01111111" : "<absent>") << c.process;
    // Removing the items does not stop the hold, and the product's own task gets its mail held as
    // well.
    EXPECT_EQ(Text("mail.box", id, "RoutingState"), "HOLD") << c.process;
    // A stored mail that is changed later keeps what it has.
    if (!c.kept) {
      // Puts back the item that was stripped at the first save; this time the note is already
      // stored, so the hook leaves it alone.
      Change("mail.box", id, {{"ZRN_Skip_Mail", "Crash_Sample"}});
      EXPECT_EQ(Text("mail.box", id, "ZRN_Skip_Mail"), "Crash_Sample");
    }
    // Empties the queue for the next process; the events themselves are not compared here.
    Forwarded();
  }
}

TEST_F(HookAtWork, DocumentChangesFollowTrustSkipSwitchAndConfigurationDatabases) {
  ASSERT_EQ(NSFDbCreate("zrn/zrconf.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  Load("/opt/domino/server");
  FilterRuns();
  struct Case {
    const char* database;
    const char* trusted;  // TrustedServerList
    const char* skipDb;   // ZRNSkipDBEvent
    const char* actingAs;
    bool forwarded;
  };
  // The second and fourth rows share a trusted list but differ in the acting name: Ann Able is not
  // on it, so her change is forwarded. The last row has both trust and the skip switch against it
  // and is still forwarded, because of its database.
  const Case cases[] = {
      {"docs.nsf", "", "0", nullptr, true},
      {"docs.nsf", "CN=Mail01/O=Acme", "0", nullptr, false},
      {"docs.nsf", "Mail01/Acme", "0", nullptr, false},
      {"docs.nsf", "CN=Mail01/O=Acme", "0", "CN=Ann Able/O=Acme", true},
      {"docs.nsf", "CN=Mail01/O=Acme Test", "0", nullptr, true},  // a longer name does not trust a part of it
      {"docs.nsf", "", "1", nullptr, false},
      {"zrn/zrconf.nsf", "CN=Mail01/O=Acme", "1", nullptr, true},
  };
  // The hook's log is on in these tests; a server runs without it, and the
  // hook reads for its log what it would not need otherwise.
  for (bool logged : {true, false}) {
    if (!logged) ReleaseLogEM();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.database) + " trusted=" + c.trusted + " skip=" + c.skipDb +
                   (logged ? " logged" : " no log"));
      SetIni("TrustedServerList", c.trusted);
      SetIni("ZRNSkipDBEvent", c.skipDb);
      // With null the hook sees the fixture's ServerName, CN=Mail01/O=Acme, which the trusted rows
      // match.
      NotesSASetUserName(c.actingAs);
      NOTEID id = Store(c.database, {{"Form", "Memo"}});
      std::vector<EventInfo> events = Forwarded();
      ASSERT_EQ(events.size(), c.forwarded ? 1u : 0u);
      if (c.forwarded) {
        EXPECT_EQ(events[0].noteId, id);
        EXPECT_STRCASEEQ(events[0].dbPath, c.database);
      }
    }
  }
  // Takes back the acting name so that it does not outlast this test.
  NotesSASetUserName(nullptr);
}

TEST_F(HookAtWork, ADeletionIsForwardedWithTheDeletedFlag) {
  Load("/opt/domino/server");
  FilterRuns();
  NOTEID id = Store("docs.nsf", {{"Form", "Memo"}});
  // Drops the event of the save, leaving the deletion as the single event counted below.
  Forwarded();
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NSFDbOpen("docs.nsf", &db), NOERROR);
  ASSERT_EQ(NSFNoteDelete(db, id, 0), NOERROR);
  NSFDbClose(db);
  std::vector<EventInfo> events = Forwarded();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].noteId, id);
  // Only the low 16 bits are compared; whatever stands above them is ignored.
  EXPECT_EQ(events[0].updateFlags & 0xFFFF, static_cast<DWORD>(EM_UPDATE_FLAG_DELETED));
}

TEST_F(HookAtWork, TaggedNotesAreMarkedForQuarantineExceptByTrustedNonRoutersAndTheFilterItself) {
  SetIni("ZRKQ_EUQ_ENABLED", "1");
  SetIni("ZRNSkipDBEvent", "1");  // end-user quarantine keeps the document branch on
  struct Case {
    const char* process;
    const char* trusted;
    const char* mark;
    const char* tag;
    bool forwarded;
  };
  // In the second row the mark is present with the value 0, so the value decides and not the
  // presence of the item. The third and fourth rows differ in the process alone: the router's save
  // is tagged despite the trusted name.
  const Case cases[] = {
      {"/opt/domino/server", "", "1", "1", true},                          // untrusted
      {"/opt/domino/server", "", "0", "<absent>", true},                   // no spam mark
      {"/opt/domino/server", "CN=Mail01/O=Acme", "1", "<absent>", false},  // trusted
      {"/opt/domino/router", "CN=Mail01/O=Acme", "1", "1", true},          // delivered by the router
      {"/opt/domino/zrnemf", "", "1", "<absent>", false},                  // the filter's own save
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.process) + " trusted=" + c.trusted + " mark=" + c.mark);
    Load(c.process);
    if (filter_ == 0) FilterRuns();
    SetIni("TrustedServerList", c.trusted);
    NOTEID id = Store("docs.nsf", {{"Form", "Memo"}, {"ZRKQ_IS_SPAM_MAIL", c.mark}});
    EXPECT_EQ(Text("docs.nsf", id, "ZRXYEUQDoc"), c.tag);
    EXPECT_EQ(Forwarded().size(), c.forwarded ? 1u : 0u);
  }
}

// The router's copies into the mail files: the hook acts after each save
// only (forwards it once, changes nothing on it), with its log on or off.
TEST_F(HookAtWork, EachCopyTheRouterStoresInAMailFileIsForwardedOnceAndLeftAsStored) {
  ASSERT_EQ(NSFDbCreate("mail/ann.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  Load("/opt/domino/router");
  FilterRuns();
  for (bool logged : {true, false}) {
    SCOPED_TRACE(logged ? "logged" : "no log");
    if (!logged) ReleaseLogEM();
    Items copy = kMail;
    // The foreign lock would show interference: in a mail box the hook would have made it
    // "OtherApp,Quorvantix_ZRN" and kept back the event.
    copy.push_back({"Mailbox_AppLock", "OtherApp"});
    NOTEID id = Store("mail/ann.nsf", copy);
    std::vector<EventInfo> events = Forwarded();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, EM_NSFNOTEUPDATE);
    EXPECT_EQ(events[0].noteId, id);
    EXPECT_STREQ(events[0].dbPath, "mail/ann.nsf");
    EXPECT_EQ(Text("mail/ann.nsf", id, "RoutingState"), "<absent>");
    EXPECT_EQ(Text("mail/ann.nsf", id, "Mailbox_AppLock"), "OtherApp");
    // A later change of the copy is one more event, not two.
    Change("mail/ann.nsf", id, {{"Subject", "changed"}});
    EXPECT_EQ(Forwarded().size(), 1u);
  }
}

TEST_F(HookAtWork, OpenEventsAreRegisteredOnlyWhenSwitchedOnAtLoad) {
  // Stored before the hook is loaded, so this save queues nothing that the later counts would have
  // to allow for.
  NOTEID id = Store("docs.nsf", {{"Form", "Memo"}});
  auto openNote = [&] {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("docs.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    NSFNoteClose(note);
    NSFDbClose(db);
  };
  FilterRuns();
  SetIni("ZRNEnableOpenEvent", "0");
  Load("/opt/domino/server");
  // Switching on after the load must have no effect, which shows that registration depends on the
  // value at load time.
  SetIni("ZRNEnableOpenEvent", "1");
  openNote();
  EXPECT_TRUE(Forwarded().empty()) << "not registered at load";
  // The switch is still 1 in notes.ini, so the hook loaded next does register for open events.
  NewProcess();
  FilterRuns();
  Load("/opt/domino/server");
  openNote();
  std::vector<EventInfo> events = Forwarded();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventId, EM_NSFNOTEOPEN);
  SetIni("ZRNEnableOpenEvent", "0");
  openNote();
  EXPECT_TRUE(Forwarded().empty()) << "switched off later: dropped";
}

TEST_F(HookAtWork, APathTheFilterCannotTakeIsNotForwarded) {
  Load("/opt/domino/server");
  FilterRuns();
  // The folders take 101 + 101 = 202 characters. For 239 the file name gets 239 - 202 - 4 = 33
  // letters before ".nsf", for 240 it gets 34.
  const std::string folder = "f" + std::string(99, 'a') + "/" + std::string(100, 'b') + "/";
  for (size_t pathLength : {239u, 240u}) {
    std::string path = folder + std::string(pathLength - folder.size() - 4, 'c') + ".nsf";
    ASSERT_EQ(path.size(), pathLength);
    ASSERT_EQ(NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR);
    Store(path.c_str(), {{"Form", "Memo"}});
    std::vector<EventInfo> events = Forwarded();
    // 239 characters is the longest path still forwarded; one more and the event is dropped.
    ASSERT_EQ(events.size(), pathLength == 239 ? 1u : 0u) << pathLength;
    if (!events.empty()) {
      EXPECT_EQ(path, events[0].dbPath);
    }
  }
}

TEST_F(HookAtWork, ASkippedProcessLeavesOnlyItsSkipLines) {
  Load("/opt/domino/smtp");
  FilterRuns();
  SetIni("ZRNSkipTaskList", "SMTP");
  // Measured after Load, so the part cut out below holds only what the one save wrote.
  size_t before = HookLog().size();
  Store("mail.box", kMail);
  std::string lines = HookLog().substr(before);
  EXPECT_EQ(CountOf(lines, "Get the event [,SMTP,]"), 2u);
  EXPECT_EQ(CountOf(lines, "the task is in skip list, so skip it."), 2u);
  // Besides them only the mailbox name test's own line.
  EXPECT_EQ(CountOf(lines, "\n") - CountOf(lines, "Pass the prefix and suffix checking"), 4u) << lines;
}

TEST_F(HookAtWork, DisabledTheHookRegistersNothing) {
  setenv("KV_DISABLE_EM", "", 1);
  Load("/opt/domino/smtp");
  // Cleared straight after the load, yet the mail below stays untouched: what counts is the
  // variable at load time.
  unsetenv("KV_DISABLE_EM");
  // With the filter running, a missing hold or event can only come from the hook not being
  // registered.
  FilterRuns();
  NOTEID id = Store("mail.box", kMail);
  EXPECT_EQ(Text("mail.box", id, "RoutingState"), "<absent>");
  EXPECT_TRUE(Forwarded().empty());
}

}  // namespace
