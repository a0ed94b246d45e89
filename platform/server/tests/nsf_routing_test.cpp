// Setup, SMTP deposit and routing in one process on a temporary data directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data_directory_setup.h"
#include "data_directory_test.h"
#include "domino_directory.h"
#include "mail_lister.h"
#include "mail_reading.h"
#include "mail_router.h"
#include "mail_tracker.h"
#include "mime_itemizer.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"
#include "notes/timedate.h"
#include "notes/sa_faults.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "smtp_deposit.h"

namespace domsim {
namespace {

// Puts mails into mail box databases through SmtpDeposit, runs MailRouter passes by hand and
// checks what arrived, what stayed and what was reported. A typical test takes the mail box name
// and note id from the DepositResult, calls RoutePass to fill a list of RoutingEvents, then opens
// the databases or asks MailTracker for the outcome. A router works on whatever the boxes hold, so
// leftovers of one step count in the next pass, and several tests depend on the order of their
// cases. The fixtures differ in the people they register and in the mail files they damage before
// the test body runs; this one adds nothing to the base fixture.
class SetUpDirectory : public DataDirectoryTest {
 protected:
  SetUpDirectory() : DataDirectoryTest("domsim_nsf", 2) {}
};

TEST_F(SetUpDirectory, SetupRefusesASecondRunAndMakesTheMailBoxes) {
  // access returns 0 for a file that exists. With two mail boxes the names are numbered from 1, so
  // a plain mail.box must be absent.
  EXPECT_EQ(0, access((dir_ + "/mail1.box").c_str(), F_OK));
  EXPECT_EQ(0, access((dir_ + "/mail2.box").c_str(), F_OK));
  EXPECT_NE(0, access((dir_ + "/mail.box").c_str(), F_OK));
  SetupOptions again;
  again.dataDirectory = dir_;
  std::string error;
  EXPECT_FALSE(DataDirectorySetup::Run(again, &error));
  // The text is checked as well as the result, so a refusal for some other reason, such as a bad
  // option, does not pass for this one.
  EXPECT_NE(std::string::npos, error.find("already set up")) << error;
  // The refused second run must leave the directory in a state that still counts as set up.
  EXPECT_TRUE(DataDirectorySetup::CheckSetUp(dir_, &error)) << error;
}

TEST_F(SetUpDirectory, DirectoryResolvesEveryNameFormAndExpandsGroups) {
  DominoDirectory directory;
  std::string error;
  ASSERT_EQ(NOERROR, directory.Load(&error)) << error;
  // The rows cover addresses in either letter case and in angle brackets, canonical, abbreviated
  // and common names, a short name, a name with a domain appended, and groups. An unknown or an
  // empty recipient gives an empty list, not an error.
  const struct {
    const char* recipient;
    std::vector<std::string> files;
  } cases[] = {
      {"alice@example.test", {"mail/aable.nsf"}},
      {"ALICE@EXAMPLE.TEST", {"mail/aable.nsf"}},
      {"<bob@example.test>", {"mail/bbaker.nsf"}},
      {"CN=Carol Clark/O=SimOrg", {"mail/cclark.nsf"}},
      {"Carol Clark/SimOrg", {"mail/cclark.nsf"}},
      {"Kenji Sato", {"mail/ksato.nsf"}},
      {"sadmin", {"mail/sadmin.nsf"}},
      {"Alice Able/SimOrg@SimDomain", {"mail/aable.nsf"}},
      {"sales@example.test", {"mail/aable.nsf", "mail/bbaker.nsf"}},
      {"LocalDomainAdmins", {"mail/sadmin.nsf"}},
      {"nobody@example.test", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipient);
    // The lists are compared as vectors, so order matters: the sales group must give
    // mail/aable.nsf before mail/bbaker.nsf.
    EXPECT_EQ(c.files, directory.MailFilesFor(c.recipient));
  }
}

// The note of names.nsf whose item `name` holds `value`; 0 when none does.
NOTEID DirectoryNote(DBHANDLE names, const char* name, const std::string& value) {
  // The first match in listing order wins. A failed listing also gives 0, so a caller cannot tell
  // it from a value that was not found.
  std::vector<NOTEID> ids;
  if (ListDocuments(names, &ids) != NOERROR) return 0;
  for (NOTEID id : ids) {
    NoteGuard note;
    // A note that cannot be opened is passed over like one that does not match, and the search
    // goes on.
    if (note.Open(names, id) == NOERROR && note.Text(name) == value) return id;
  }
  return 0;
}

// A directory read once is read again after each change of names.nsf:
// a person's address, a group's members, a person removed, one added.
TEST_F(SetUpDirectory, ARefreshedDirectorySeesEveryChangeOfNames) {
  DominoDirectory directory;
  std::string error;
  ASSERT_EQ(NOERROR, directory.Load(&error)) << error;
  DbGuard names;
  ASSERT_EQ(NOERROR, names.Open("names.nsf"));
  // The rows run in order on the same names.nsf and build on each other. The second changes
  // nothing itself: it checks that the first row's new address has displaced the old one.
  const struct {
    const char* change;
    // The functions capture the DbGuard by reference and use its handle, so names.nsf must stay
    // open until the loop is done.
    std::function<STATUS()> make;
    const char* recipient;
    std::vector<std::string> files;
  } cases[] = {
      {"an address changed",
       [&] {
         NoteGuard alice;
         STATUS s = alice.Open(names.get(), DirectoryNote(names.get(), "ShortName", "aable"));
         if (s == NOERROR) s = alice.SetText("InternetAddress", "alice.able@example.test");
         // SetText alters the open note in memory; the change reaches names.nsf with
         // NSFNoteUpdate. The first failing status is passed on, so the loop's assertion reports
         // the call that went wrong.
         return s == NOERROR ? NSFNoteUpdate(alice.get(), 0) : s;
       },
       "alice.able@example.test", {"mail/aable.nsf"}},
      {"the old address is gone with it", [] { return NOERROR; }, "alice@example.test", {}},
      {"a group's members changed",
       [&] {
         NoteGuard sales;
         STATUS s = sales.Open(names.get(), DirectoryNote(names.get(), "ListName", "Sales"));
         // The new list replaces the old one. Sales led to Alice's and Bob's mail files before and
         // must lead to Carol's alone afterwards.
         if (s == NOERROR) s = sales.SetTextList("Members", {"Carol Clark/SimOrg"});
         return s == NOERROR ? NSFNoteUpdate(sales.get(), 0) : s;
       },
       "sales@example.test", {"mail/cclark.nsf"}},
      {"a person removed",
       [&] { return NSFNoteHardDelete(names.get(), DirectoryNote(names.get(), "ShortName", "bbaker"), 0); },
       "bob@example.test", {}},
      {"a person added",
       [&] {
         // No mail/ddean.nsf is created here. Resolving a name gives the path in the person's
         // MailFile item, whether or not that database exists. The name is stored in canonical
         // form and looked up in abbreviated form.
         NoteGuard dora;
         STATUS s = dora.Create(names.get());
         if (s == NOERROR) s = dora.SetText("Type", "Person");
         if (s == NOERROR) s = dora.SetTextList("FullName", {"CN=Dora Dean/O=SimOrg"});
         if (s == NOERROR) s = dora.SetText("ShortName", "ddean");
         if (s == NOERROR) s = dora.SetText("InternetAddress", "dora@example.test");
         if (s == NOERROR) s = dora.SetText("MailFile", "mail/ddean.nsf");
         return s == NOERROR ? NSFNoteUpdate(dora.get(), 0) : s;
       },
       "Dora Dean/SimOrg", {"mail/ddean.nsf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_EQ(NOERROR, c.make());
    // Refresh is called on the object loaded at the start; a fresh DominoDirectory would see the
    // changes without proving that Refresh does.
    ASSERT_EQ(NOERROR, directory.Refresh(&error)) << error;
    EXPECT_EQ(c.files, directory.MailFilesFor(c.recipient));
  }
  // Nothing changed since: what was read stays.
  ASSERT_EQ(NOERROR, directory.Refresh(&error)) << error;
  // Dora was last looked up by name, so finding her by address shows that a single refresh took in
  // the whole note.
  EXPECT_EQ(std::vector<std::string>{"mail/ddean.nsf"}, directory.MailFilesFor("dora@example.test"));
  EXPECT_EQ(std::vector<std::string>{"mail/cclark.nsf"}, directory.MailFilesFor("Carol Clark/SimOrg"));
}

TEST_F(SetUpDirectory, DepositStoresNativeMimeAndTheRouterDeliversOrKeepsTheDead) {
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(2));
  std::string mail =
      "From: Pat <pat@outside.test>\nTo: alice@example.test, nobody@example.test\n"
      "Subject: =?UTF-8?B?5pel5pys6Kqe?=\nMessage-ID: <mixed@outside.test>\n\nbody\n";
  DepositResult result;
  std::string error;
  ASSERT_TRUE(deposit.Deposit(mail, Envelope(), &result, &error)) << error;
  // The envelope passed in is empty, so the recipients come from the To header, in its order.
  EXPECT_EQ((std::vector<std::string>{"alice@example.test", "nobody@example.test"}), result.recipients);
  {
    DbGuard box;
    ASSERT_EQ(NOERROR, box.Open(result.mailBox));
    NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box.get(), result.noteId));
    EXPECT_EQ("pat@outside.test", note.Text("SMTPOriginator"));
    EXPECT_EQ("1", note.Text("$NoteHasNativeMIME"));
    // The header carries an encoded word, but the item must hold the decoded subject, translated
    // to LMBCS, the character set of Notes text items.
    EXPECT_EQ(NativeToLmbcs("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"), note.Text("Subject"));
    // The Body parts give back the mail with the Received line in front.
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    // Item names are passed with their length and without a terminator: "Body" is 4 bytes.
    ASSERT_EQ(NOERROR, NSFItemInfo(note.get(), "Body", 4, &item, &type, &value, &length));
    EXPECT_EQ(TYPE_MIME_PART, type);
    // The value block has to be locked to get a pointer to it. It begins with the 2-byte data
    // type, and the length counts those bytes, so the part itself is the length - 2 bytes from
    // offset 2.
    const char* bytes = OSLockBlock(char, value);
    MimeSegment part;
    ASSERT_TRUE(MimeItemizer::Decode(std::string(bytes + 2, length - 2), &part));
    OSUnlockBlock(value);
    EXPECT_EQ(0u, part.headers.find("Received: from localhost"));
    // The mail was given with bare line feeds; the stored part has CR LF line ends.
    EXPECT_EQ("body\r\n", part.body);
  }
  // Refused input leaves the mail boxes as they were.
  EXPECT_FALSE(deposit.Deposit("no headers here\n", Envelope(), &result, &error));
  // This input has a valid header but neither an envelope recipient nor a To line, so it passes
  // the header check and fails on the recipients.
  EXPECT_FALSE(deposit.Deposit("Subject: nobody to send to\n\nx\n", Envelope(), &result, &error));
  EXPECT_NE(std::string::npos, error.find("no recipients")) << error;

  MailRouter router(DataDirectorySetup::MailBoxNames(2));
  std::vector<RoutingEvent> events;
  // The result counts a mail that ends up dead too. Exactly 1 also confirms that the two refused
  // inputs left nothing to route.
  ASSERT_EQ(1, router.RoutePass(&events, &error)) << error;
  ASSERT_EQ(1u, events.size());
  // One unreachable recipient is enough for the event to be kDead, even though Alice's copy was
  // delivered in the same pass.
  EXPECT_EQ(RoutingEvent::kDead, events[0].kind);
  MailTracker tracker(dir_);
  MailLocation location = tracker.Locate("<mixed@outside.test>");
  EXPECT_EQ(std::vector<std::string>{"mail/aable.nsf"}, location.mailFiles);
  EXPECT_EQ("DEAD", location.routingState);
  EXPECT_NE(std::string::npos, location.failureReason.find("nobody@example.test not listed")) << location.failureReason;
  // The dead mail keeps only the recipient it could not reach, and a second
  // pass neither delivers it again nor touches it.
  events.clear();
  // A dead mail stays in the mail box but is not counted as work by later passes.
  EXPECT_EQ(0, router.RoutePass(&events, &error));
  EXPECT_EQ(std::vector<std::string>{"mail/aable.nsf"}, tracker.Locate("<mixed@outside.test>").mailFiles);
  // Idle does not mean empty boxes: the dead mail is still there and must not make the router look
  // busy.
  EXPECT_TRUE(tracker.RouterIsIdle());
}

// The documents of a database, as ids.
std::vector<NOTEID> DocumentsOf(const std::string& path) {
  // An open that fails gives an empty list, the same as a database without documents. Where the
  // difference matters, open the database separately first, as DepositHeldMail does.
  DbGuard db;
  std::vector<NOTEID> ids;
  if (db.Open(path) == NOERROR) ListDocuments(db.get(), &ids);
  return ids;
}

// A path that cannot be opened adds 0 to the sum, so a total of 0 alone does not prove that the
// databases exist.
size_t DocumentsIn(const std::vector<std::string>& paths) {
  size_t count = 0;
  for (const std::string& path : paths) count += DocumentsOf(path).size();
  return count;
}

// messageId is given with its angle brackets. Each extra header must end in a line feed, because
// the text that follows starts with the one that makes the blank line before the body; without
// extra headers the Message-ID line supplies that ending.
std::string SimpleMail(const std::string& messageId, const std::string& extraHeaders = "") {
  return "From: pat@outside.test\nTo: alice@example.test\nSubject: hello\nMessage-ID: " + messageId + "\n" +
         extraHeaders + "\nbody\n";
}

// Deposits one mail into mail1.box, the only mail there, and stores
// `item` = `value` on it, as a service that holds the mail does; *id is its
// note.
void DepositHeldMail(SmtpDeposit* deposit, const std::string& messageId, const char* item, const char* value,
                     NOTEID* id) {
  DepositResult result;
  std::string error;
  // A fatal assertion in a helper returns from the helper only, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well. *id is written last and keeps the caller's
  // value when a step fails.
  ASSERT_TRUE(deposit->Deposit(SimpleMail(messageId), Envelope(), &result, &error)) << error;
  DbGuard box;
  ASSERT_EQ(NOERROR, box.Open("mail1.box"));
  std::vector<NOTEID> ids = DocumentsOf("mail1.box");
  // The note is picked as the first one listed, which is the new mail only if the box was empty
  // before and the deposit writes to mail1.box alone.
  ASSERT_EQ(1u, ids.size());
  NoteGuard held;
  ASSERT_EQ(NOERROR, held.Open(box.get(), ids[0]));
  ASSERT_EQ(NOERROR, held.SetText(item, value));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(held.get(), 0));
  *id = ids[0];
}

// A site of a hundred users (Alice and user1 ... user99).
class HundredUsers : public DataDirectoryTest {
 protected:
  // The people are added in the constructor because gtest calls SetUp after it, and their mail
  // files have to exist once SetUp is done. Numbers 1 to 99 together with Alice make a hundred.
  HundredUsers() : DataDirectoryTest("domsim_nsf", 2) {
    for (int i = 1; i < 100; ++i) {
      std::string n = std::to_string(i);
      morePeople_.push_back({"User", "Number" + n, "user" + n, "user" + n + "@example.test"});
    }
  }
  // Alice comes first, then the users by number. That is also the order of the To line in the test
  // below, which compares this list with the one in each event.
  std::vector<std::string> MailFiles() const {
    std::vector<std::string> files = {"mail/aable.nsf"};
    for (const DirectoryPerson& person : morePeople_) files.push_back(person.mailFile());
    return files;
  }
};

// Mails to all hundred (Alice named twice, in two forms) reach each mail
// file exactly once, keep the mail's UNID and sit in the owner's inbox;
// a second pass delivers nothing again.
TEST_F(HundredUsers, EveryRecipientGetsEachMailExactlyOnce) {
  std::string to = "alice@example.test";
  for (int i = 1; i < 100; ++i) to += ", user" + std::to_string(i) + "@example.test";
  // Alice's second mention is a name at the end of the list, where the first was an address at its
  // start. She must be counted once, at the first position.
  to += ", Alice Able/SimOrg";
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(2));
  std::set<std::string> mailUnids;
  std::string error;
  for (int m = 0; m < 3; ++m) {
    DepositResult result;
    std::string mail = "From: pat@outside.test\nTo: " + to + "\nSubject: all " + std::to_string(m) +
                       "\nMessage-ID: <all" + std::to_string(m) + "@outside.test>\n\nbody " + std::to_string(m) + "\n";
    ASSERT_TRUE(deposit.Deposit(mail, Envelope(), &result, &error)) << error;
    DbGuard box;
    ASSERT_EQ(NOERROR, box.Open(result.mailBox));
    ORIGINATORID oid;
    ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(box.get(), result.noteId, &oid, nullptr, nullptr));
    UNID unid;
    // An ORIGINATORID begins with the two fields that make up the UNID, followed by the sequence
    // number and time. Copying the first sizeof(UNID) bytes therefore leaves out the part that
    // changes with updates.
    std::memcpy(&unid, &oid, sizeof unid);
    mailUnids.insert(std::string(reinterpret_cast<const char*>(&unid), sizeof unid));
  }
  MailRouter router(DataDirectorySetup::MailBoxNames(2));
  std::vector<RoutingEvent> events;
  // The result counts mails, not copies: 3 here, although 300 copies are stored.
  ASSERT_EQ(3, router.RoutePass(&events, &error)) << error;
  ASSERT_EQ(3u, events.size());
  for (const RoutingEvent& event : events) {
    EXPECT_EQ(RoutingEvent::kDelivered, event.kind) << event.reason;
    EXPECT_EQ(MailFiles(), event.mailFiles);
  }
  // Once every recipient has a copy, the mail is removed, so both boxes must be empty.
  EXPECT_EQ(0u, DocumentsIn(DataDirectorySetup::MailBoxNames(2)));
  for (const std::string& file : MailFiles()) {
    DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(file));
    std::vector<NOTEID> ids;
    ASSERT_EQ(NOERROR, ListDocuments(db.get(), &ids));
    std::set<std::string> unids, subjects;
    std::vector<NOTEID> mails;
    for (NOTEID id : ids) {
      NoteGuard copy;
      ASSERT_EQ(NOERROR, copy.Open(db.get(), id));
      if (copy.Text("$MessageID").empty()) continue;  // what the mail file was set up with
      mails.push_back(id);
      subjects.insert(copy.Text("Subject"));
      // The copy in a mail file must carry no routing state.
      EXPECT_TRUE(copy.Text("RoutingState").empty()) << file;
      TIMEDATE delivered;
      EXPECT_TRUE(NSFItemGetTime(copy.get(), "DeliveredDate", &delivered)) << file;
      ORIGINATORID oid;
      ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(db.get(), id, &oid, nullptr, nullptr));
      UNID unid;
      std::memcpy(&unid, &oid, sizeof unid);
      unids.insert(std::string(reinterpret_cast<const char*>(&unid), sizeof unid));
    }
    // The count comes from a vector, because the sets of UNIDs and subjects would hide a second
    // copy of the same mail.
    EXPECT_EQ(3u, mails.size()) << file;
    EXPECT_EQ(mailUnids, unids) << file;
    EXPECT_EQ((std::set<std::string>{"all 0", "all 1", "all 2"}), subjects) << file;
    std::vector<NOTEID> filed;
    ASSERT_EQ(NOERROR, ReadInboxEntries(db.get(), &filed)) << file;
    // Compared as sets, so the order in the folder does not matter. The notes the mail file was
    // set up with were left out of mails, so they must not show up in the inbox either.
    EXPECT_EQ(std::set<NOTEID>(mails.begin(), mails.end()), std::set<NOTEID>(filed.begin(), filed.end())) << file;
  }
  events.clear();
  EXPECT_EQ(0, router.RoutePass(&events, &error)) << error;
  EXPECT_TRUE(events.empty());
}

// Every item of a note in order: name, flags and value (type word first).
struct ScannedItem {
  std::string name;
  WORD flags;
  std::string value;
  bool operator==(const ScannedItem& other) const {
    return name == other.name && flags == other.flags && value == other.value;
  }
};

// Callback for NSFItemScan, which hands its last argument through as items, here the vector to
// fill. Name and value are copied by their lengths, since neither is passed as a terminated
// string. Returning NOERROR keeps the scan going; another status would end it.
STATUS ScanItem(WORD, WORD flags, char* name, WORD nameLength, void* value, DWORD valueLength, void* items) {
  static_cast<std::vector<ScannedItem>*>(items)->push_back(
      {std::string(name, nameLength), flags, std::string(static_cast<const char*>(value), valueLength)});
  return NOERROR;
}

// Reads the note as it is open in memory, including changes not yet stored. The scan's status is
// dropped, so a scan that fails returns the items collected up to then.
std::vector<ScannedItem> ItemsOf(NOTEHANDLE note) {
  std::vector<ScannedItem> items;
  NSFItemScan(note, ScanItem, &items);
  return items;
}

// A site of Alice and four users: user3's mail file is gone and user4's is
// over its size limit.
class FewUsers : public DataDirectoryTest {
 protected:
  // As in HundredUsers, the people must be known before SetUp runs.
  FewUsers() : DataDirectoryTest("domsim_nsf", 2) {
    for (int i = 1; i <= 4; ++i) {
      std::string n = std::to_string(i);
      morePeople_.push_back({"User", "Number" + n, "user" + n, "user" + n + "@example.test"});
    }
  }
  void SetUp() override {
    // The base call has to come first: it creates the two mail files that the next steps remove
    // and restrict. A fatal failure in SetUp keeps gtest from running the test body.
    DataDirectoryTest::SetUp();
    ASSERT_EQ(0, unlink((dir_ + "/mail/user3.nsf").c_str()));
    // The limit of 1 is below the size the new mail file already has, so a delivery to it is
    // refused with ERR_SA_QUOTA_EXCEEDED.
    DBQUOTAINFO quota = {DBQUOTA_KEEP, 1, 0, DBQUOTA_KEEP};
    ASSERT_EQ(NOERROR, NSFDbQuotaSetExt("mail/user4.nsf", &quota));
  }
};

// One batch of mails to one, two and many recipients (duplicates among
// them), and one that reaches two mail files but not a missing one, an
// unknown user or a full one. Each mail file gets each of its mails once,
// in the mails' order, every copy with the mail's items in the mail's order
// (its RoutingState gone, DeliveredDate last) and the mail's UNID; the
// events name the mail files in the recipients' order, and the dead mail's
// reasons and remaining recipients keep that order too.
TEST_F(FewUsers, ABatchGivesEachMailFileItsCopiesWithTheMailsItems) {
  struct Case {
    const char* messageId;
    std::vector<std::string> recipients;
    std::vector<std::string> mailFiles;  // the event's, in order
  };
  // Example: the third mail has five recipients but three mail files, since Alice is named in two
  // forms and user2 twice. The fourth reaches user2 and user1; user4 is full, nobody is unknown
  // and user3's file is missing.
  const std::vector<Case> cases = {
      {"<one@outside.test>", {"alice@example.test"}, {"mail/aable.nsf"}},
      {"<two@outside.test>", {"user1@example.test", "alice@example.test"}, {"mail/user1.nsf", "mail/aable.nsf"}},
      {"<many@outside.test>",
       {"alice@example.test", "user2@example.test", "Alice Able/SimOrg", "user1@example.test", "user2@example.test"},
       {"mail/aable.nsf", "mail/user2.nsf", "mail/user1.nsf"}},
      {"<some@outside.test>",
       {"user2@example.test", "user4@example.test", "nobody@example.test", "user3@example.test", "user1@example.test"},
       {"mail/user2.nsf", "mail/user1.nsf"}},
  };
  // With a single mail box the mails lie in one database in the order of the cases, which the
  // checks on order below rely on.
  SmtpDeposit deposit(std::vector<std::string>{"mail1.box"});
  std::map<std::string, std::vector<ScannedItem>> itemsOf;  // by Message-ID: the mail's before routing
  std::map<std::string, std::string> unidOf;
  std::string error;
  {
    DbGuard box;
    ASSERT_EQ(NOERROR, box.Open("mail1.box"));
    for (const Case& c : cases) {
      Envelope envelope;
      // Envelope recipients take the place of the To header. SimpleMail always addresses Alice,
      // yet the fourth mail is not expected in her mail file.
      envelope.recipients = c.recipients;
      DepositResult result;
      ASSERT_TRUE(deposit.Deposit(SimpleMail(c.messageId), envelope, &result, &error)) << error;
      NoteGuard mail;
      ASSERT_EQ(NOERROR, mail.Open(box.get(), result.noteId));
      ASSERT_EQ(NOERROR, mail.SetText("RoutingState", "READY"));  // neither held nor dead: routed, not copied
      ASSERT_EQ(NOERROR, NSFNoteUpdate(mail.get(), 0));
      // Taken after the item was set and the note stored, so the snapshot includes RoutingState;
      // it is removed again before the comparison with the copies.
      itemsOf[c.messageId] = ItemsOf(mail.get());
      ORIGINATORID oid;
      NSFNoteGetInfo(mail.get(), _NOTE_OID, &oid);
      unidOf[c.messageId] = std::string(reinterpret_cast<const char*>(&oid), sizeof(UNID));
    }
  }
  MailRouter router(std::vector<std::string>{"mail1.box"});
  std::vector<RoutingEvent> events;
  ASSERT_EQ(4, router.RoutePass(&events, &error)) << error;
  ASSERT_EQ(4u, events.size());
  // Built in the order of the cases. Alice's file gets one, two, many; user1's gets two, many,
  // some; user2's gets many, some; user4's gets no entry here.
  std::map<std::string, std::vector<std::string>> expectedIn;  // by mail file: its mails in order
  for (const Case& c : cases) {
    auto event =
        std::find_if(events.begin(), events.end(), [&](const RoutingEvent& e) { return e.messageId == c.messageId; });
    ASSERT_NE(events.end(), event) << c.messageId;
    EXPECT_EQ(c.mailFiles, event->mailFiles) << c.messageId;
    for (const std::string& file : c.mailFiles) expectedIn[file].push_back(c.messageId);
  }
  // The events follow the order of the mails in the box, so the dead mail, deposited last, is
  // reported last.
  EXPECT_EQ(RoutingEvent::kDead, events.back().kind);
  EXPECT_EQ("<some@outside.test>", events.back().messageId);

  // The dead mail: its reasons and the recipients it keeps, in order.
  MailLocation dead = MailTracker(dir_).Locate("<some@outside.test>");
  EXPECT_EQ("DEAD", dead.routingState);
  // The reasons are joined with "; " in the order of the recipients. The first starts the text, so
  // it must be found at 0, while the search strings for the later two include the separator before
  // them.
  size_t full = dead.failureReason.find(
      "Unable to deliver to user4@example.test (mail/user4.nsf): " + StatusText(ERR_SA_QUOTA_EXCEEDED) + "; ");
  size_t unknown = dead.failureReason.find("; User nobody@example.test not listed in Domino Directory; ");
  size_t missing = dead.failureReason.find("; Unable to deliver to user3@example.test (mail/user3.nsf): ");
  EXPECT_EQ(0u, full) << dead.failureReason;
  EXPECT_LT(full, unknown) << dead.failureReason;
  EXPECT_LT(unknown, missing) << dead.failureReason;
  // The order checks alone would miss this reason: find gives npos when it is absent, and npos is
  // greater than any position. An absent unknown reason does fail above, because npos is not less
  // than the next position.
  EXPECT_NE(std::string::npos, missing) << dead.failureReason;
  {
    DbGuard box;
    ASSERT_EQ(NOERROR, box.Open("mail1.box"));
    std::vector<NOTEID> left = DocumentsOf("mail1.box");
    ASSERT_EQ(1u, left.size());
    NoteGuard mail;
    ASSERT_EQ(NOERROR, mail.Open(box.get(), left[0]));
    // The original five without user2 and user1, who got their copies. A recipient left in by
    // mistake would look undelivered.
    EXPECT_EQ((std::vector<std::string>{"user4@example.test", "nobody@example.test", "user3@example.test"}),
              mail.TextList("Recipients"));
  }

  // user4's file is in the list to show that the refused delivery left nothing behind. user3's is
  // not, as it must not exist.
  for (const char* file : {"mail/aable.nsf", "mail/user1.nsf", "mail/user2.nsf", "mail/user4.nsf"}) {
    DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(file));
    std::vector<NOTEID> ids;
    ASSERT_EQ(NOERROR, ListDocuments(db.get(), &ids));
    std::vector<std::string> got;
    std::vector<NOTEID> copies;
    for (NOTEID id : ids) {
      NoteGuard copy;
      ASSERT_EQ(NOERROR, copy.Open(db.get(), id));
      std::string messageId = copy.Text("$MessageID");
      if (messageId.empty()) continue;  // what the mail file was set up with
      got.push_back(messageId);
      copies.push_back(id);
      ORIGINATORID oid;
      NSFNoteGetInfo(copy.get(), _NOTE_OID, &oid);
      EXPECT_EQ(unidOf[messageId], std::string(reinterpret_cast<const char*>(&oid), sizeof(UNID))) << file;
      std::vector<ScannedItem> items = ItemsOf(copy.get());
      ASSERT_FALSE(items.empty());
      // The router adds this item to the copy, so it has no counterpart in the snapshot and is
      // taken off before the comparison.
      EXPECT_EQ("DeliveredDate", items.back().name) << file;
      items.pop_back();
      // A copy, since the same snapshot is needed again for the mail's other mail files. A
      // Message-ID that was never deposited would give an empty list and fail the comparison.
      std::vector<ScannedItem> expected = itemsOf[messageId];
      expected.erase(std::remove_if(expected.begin(), expected.end(),
                                    [](const ScannedItem& item) { return item.name == "RoutingState"; }),
                     expected.end());
      // Compares name, flags and value bytes position by position, so an item that is moved, added
      // or altered in a copy fails.
      EXPECT_TRUE(expected == items) << file << " " << messageId;
    }
    // For user4's file the lookup creates an empty list, so any mail found there is an error.
    EXPECT_EQ(expectedIn[file], got) << file;
    std::vector<NOTEID> filed;
    ASSERT_EQ(NOERROR, ReadInboxEntries(db.get(), &filed)) << file;
    EXPECT_EQ(std::set<NOTEID>(copies.begin(), copies.end()), std::set<NOTEID>(filed.begin(), filed.end())) << file;
  }
  // Delivery to a missing mail file must fail without creating the file.
  EXPECT_FALSE(DbGuard().Open("mail/user3.nsf") == NOERROR);
}

// The router keeps each mail file's inbox folder between passes: one
// removed, or removed and made anew, is looked up again, and a mail file
// left without one still takes its mail (in its views only).
TEST_F(SetUpDirectory, TheInboxIsFoundAgainWhenItWasRemovedOrMadeAnew) {
  enum class Change { kNone, kMadeAnew, kRemoved };
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"inbox kept", Change::kNone},
      {"inbox removed and made anew", Change::kMadeAnew},
      {"inbox removed", Change::kRemoved},
  };
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(2));
  // One router serves all the cases. A new one for each would have no folder remembered from the
  // earlier passes, and the changes would test nothing.
  MailRouter router(DataDirectorySetup::MailBoxNames(2));
  std::string error;
  // Runs on across the cases to keep the Message-IDs distinct: the first case sends inbox0 and
  // inbox1, the second inbox2 and inbox3, the third inbox4 and inbox5.
  int sent = 0;
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    {
      DbGuard mailFile;
      ASSERT_EQ(NOERROR, mailFile.Open("mail/aable.nsf"));
      NOTEID inbox = 0;
      if (each.change != Change::kNone) {
        // In the third case this finds the folder that the second one made, so the order of the
        // cases matters.
        ASSERT_EQ(NOERROR, NIFFindDesignNote(mailFile.get(), "($Inbox)", NOTE_CLASS_VIEW, &inbox));
        ASSERT_EQ(NOERROR, NSFNoteHardDelete(mailFile.get(), inbox, 0));
      }
      if (each.change == Change::kMadeAnew) {
        NoteGuard folder;
        ASSERT_EQ(NOERROR, folder.Create(mailFile.get()));
        // A folder is stored as a note of the view class; the flag F set below marks it as a
        // folder rather than a view.
        ASSERT_EQ(NOERROR, folder.SetClass(NOTE_CLASS_VIEW));
        // The bar separates the name from its alias. The lookup by "($Inbox)" needs the part in
        // front of it.
        ASSERT_EQ(NOERROR, folder.SetText(DESIGN_TITLE_ITEM, "($Inbox)|Inbox"));
        ASSERT_EQ(NOERROR, folder.SetText(DESIGN_FLAGS_ITEM, "F"));
        ASSERT_EQ(NOERROR, NSFNoteUpdate(folder.get(), 0));
      }
    }
    std::set<std::string> messageIds;
    for (int m = 0; m < 2; ++m, ++sent) {
      std::string id = "<inbox" + std::to_string(sent) + "@outside.test>";
      DepositResult result;
      ASSERT_TRUE(deposit.Deposit(
          "From: pat@outside.test\nTo: alice@example.test\nMessage-ID: " + id + "\nSubject: inbox\n\nbody\n",
          Envelope(), &result, &error))
          << error;
      messageIds.insert(id);
    }
    std::vector<RoutingEvent> events;
    ASSERT_EQ(2, router.RoutePass(&events, &error)) << error;
    for (const RoutingEvent& event : events) EXPECT_EQ(RoutingEvent::kDelivered, event.kind) << event.reason;
    DbGuard mailFile;
    ASSERT_EQ(NOERROR, mailFile.Open("mail/aable.nsf"));
    std::vector<NOTEID> ids;
    ASSERT_EQ(NOERROR, ListDocuments(mailFile.get(), &ids));
    std::set<NOTEID> copies;
    for (NOTEID id : ids) {
      NoteGuard copy;
      ASSERT_EQ(NOERROR, copy.Open(mailFile.get(), id));
      // The mail file still holds the copies from earlier cases, so the count is limited to the
      // Message-IDs sent in this one.
      if (messageIds.count(copy.Text("$MessageID"))) copies.insert(id);
    }
    EXPECT_EQ(2u, copies.size());
    std::vector<NOTEID> filed;
    // The status is kept instead of asserted at once, because failure is the expected result when
    // the inbox was removed.
    STATUS read = ReadInboxEntries(mailFile.get(), &filed);
    if (each.change == Change::kRemoved) {
      EXPECT_NE(NOERROR, read);  // no inbox: the copies are in the views only
      continue;
    }
    ASSERT_EQ(NOERROR, read);
    std::set<NOTEID> inInbox(filed.begin(), filed.end());
    // Membership is enough here: when the inbox was kept, it may hold other mails too.
    for (NOTEID copy : copies) EXPECT_TRUE(inInbox.count(copy)) << copy;
  }
}

TEST_F(SetUpDirectory, AMailWithThousandsOfUnknownRecipientsIsDeadAndTheOthersStillRoute) {
  SmtpDeposit deposit(std::vector<std::string>{"mail1.box"});
  Envelope crowd;
  // These recipients replace Alice from the To line, so not one recipient of this mail can be
  // delivered.
  for (int i = 0; i < 1200; ++i) crowd.recipients.push_back("unknown" + std::to_string(i) + "@nowhere.test");
  DepositResult result;
  std::string error;
  ASSERT_TRUE(deposit.Deposit(SimpleMail("<crowd@outside.test>"), crowd, &result, &error)) << error;
  ASSERT_TRUE(deposit.Deposit(SimpleMail("<after@outside.test>"), Envelope(), &result, &error)) << error;

  MailRouter router(DataDirectorySetup::MailBoxNames(2));
  std::vector<RoutingEvent> events;
  ASSERT_EQ(2, router.RoutePass(&events, &error)) << error;
  ASSERT_EQ(2u, events.size());
  MailTracker tracker(dir_);
  MailLocation crowdMail = tracker.Locate("<crowd@outside.test>");
  EXPECT_EQ("DEAD", crowdMail.routingState);
  // The stored reason is bounded. It names recipients from the first one on and sums up the rest
  // in a closing remark, so both ends are checked.
  EXPECT_LE(crowdMail.failureReason.size(), MailRouter::kMaxReasonBytes);
  EXPECT_NE(std::string::npos, crowdMail.failureReason.find("unknown0@nowhere.test not listed"));
  EXPECT_NE(std::string::npos, crowdMail.failureReason.find("more recipients not delivered"));
  EXPECT_EQ(std::vector<std::string>{"mail/aable.nsf"}, tracker.Locate("<after@outside.test>").mailFiles);
  // The dead mail keeps every recipient it could not reach.
  DbGuard box;
  ASSERT_EQ(NOERROR, box.Open("mail1.box"));
  std::vector<NOTEID> left = DocumentsOf("mail1.box");
  ASSERT_EQ(1u, left.size());
  NoteGuard dead;
  ASSERT_EQ(NOERROR, dead.Open(box.get(), left[0]));
  // The shortening applies to the reason text only; the Recipients list must still have all 1200
  // entries.
  EXPECT_EQ(1200u, dead.TextList("Recipients").size());
  EXPECT_TRUE(tracker.RouterIsIdle());
}

// A router looks only at the mails changed since its last whole pass: a
// held mail must still leave once released, and a mail whose pass ran
// into trouble must be taken up again though nothing changed it since.
TEST_F(SetUpDirectory, LaterPassesFindReleasedMailAndMailLeftByTrouble) {
  SmtpDeposit deposit(std::vector<std::string>{"mail1.box"});
  NOTEID heldId = 0;
  ASSERT_NO_FATAL_FAILURE(DepositHeldMail(&deposit, "<held@outside.test>", "RoutingState", "HOLD", &heldId));
  DepositResult result;
  std::string error;
  DbGuard box;
  ASSERT_EQ(NOERROR, box.Open("mail1.box"));
  MailRouter router(DataDirectorySetup::MailBoxNames(2));
  std::vector<RoutingEvent> events;
  // Two passes over the held mail, so that the release comes after a complete pass in which the
  // mail was seen and skipped.
  EXPECT_EQ(0, router.RoutePass(&events, &error)) << error;
  EXPECT_EQ(0, router.RoutePass(&events, &error)) << error;
  {
    NoteGuard released;
    ASSERT_EQ(NOERROR, released.Open(box.get(), heldId));
    // 12 is the length of the item name. Storing the note afterwards is what makes the mail count
    // as changed, so that the next pass looks at it again.
    NSFItemDelete(released.get(), "RoutingState", 12);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(released.get(), 0));
  }
  EXPECT_EQ(1, router.RoutePass(&events, &error)) << error;
  EXPECT_TRUE(DocumentsOf("mail1.box").empty());

  // Delivered, but the mail cannot be taken out of the mail box once.
  ASSERT_TRUE(deposit.Deposit(SimpleMail("<stuck@outside.test>"), Envelope(), &result, &error)) << error;
  // Makes the removal from the mail box fail with ERR_SA_IO, after the copy has reached the mail
  // file.
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteHardDelete", 0, 1, ERR_SA_IO));
  // The count of this pass is not checked, as the state of the databases afterwards is what
  // matters.
  router.RoutePass(&events, &error);
  // The injected failure is cleared before the next pass, which has to be able to remove the mail.
  NotesSAClearFailures();
  MailTracker tracker(dir_);
  EXPECT_EQ(std::vector<std::string>{"mail/aable.nsf"}, tracker.Locate("<stuck@outside.test>").mailFiles);
  EXPECT_EQ(1u, DocumentsOf("mail1.box").size());
  // The mail was not touched since the failed pass. It is found only if the router remembers that
  // the pass was incomplete.
  router.RoutePass(&events, &error);
  EXPECT_TRUE(DocumentsOf("mail1.box").empty());
  EXPECT_EQ(std::vector<std::string>{"mail/aable.nsf"}, tracker.Locate("<stuck@outside.test>").mailFiles);
  EXPECT_EQ(std::vector<std::string>{"mail/aable.nsf"}, tracker.Locate("<held@outside.test>").mailFiles);
}

// A pass that finds only held mail has nothing to look up: it reads no
// directory (with names.nsf gone it ends without trouble), and the pass that
// finds the mail released reads it before the first copy.
TEST_F(SetUpDirectory, APassOverHeldMailOnlyReadsNoDirectory) {
  SmtpDeposit deposit(std::vector<std::string>{"mail1.box"});
  NOTEID heldId = 0;
  ASSERT_NO_FATAL_FAILURE(DepositHeldMail(&deposit, "<held@outside.test>", "Mailbox_AppLock", "scan", &heldId));
  std::string error;
  DbGuard box;
  ASSERT_EQ(NOERROR, box.Open("mail1.box"));
  const std::string names = dir_ + "/names.nsf", away = dir_ + "/names.away";
  // The directory is moved away before the router is constructed, so neither the constructor nor
  // the pass can read it unnoticed.
  ASSERT_EQ(0, rename(names.c_str(), away.c_str()));
  MailRouter router(DataDirectorySetup::MailBoxNames(2));
  std::vector<RoutingEvent> events;
  EXPECT_EQ(0, router.RoutePass(&events, &error));
  // A count of 0 could also come from a pass that gave up, so the error text has to be empty as
  // well.
  EXPECT_EQ("", error);
  ASSERT_EQ(0, rename(away.c_str(), names.c_str()));
  {
    NoteGuard released;
    ASSERT_EQ(NOERROR, released.Open(box.get(), heldId));
    // 15 is the length of the item name. names.nsf is back in place by now, since this mail has a
    // recipient to look up.
    NSFItemDelete(released.get(), "Mailbox_AppLock", 15);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(released.get(), 0));
  }
  EXPECT_EQ(1, router.RoutePass(&events, &error)) << error;
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(std::vector<std::string>{"mail/aable.nsf"}, events[0].mailFiles);
  EXPECT_TRUE(DocumentsOf("mail1.box").empty());
}

TEST_F(SetUpDirectory, LongTextListsKeepEveryEntry) {
  DbGuard box;
  ASSERT_EQ(NOERROR, box.Open("mail1.box"));
  NoteGuard note;
  ASSERT_EQ(NOERROR, note.Create(box.get()));
  std::vector<std::string> names;
  // The entries add up to about 209,000 bytes, far more than a 16-bit length can count, so a list
  // cut at that size would lose entries.
  for (int i = 0; i < 10000; ++i) names.push_back("user" + std::to_string(i) + "@example.test");
  // An empty entry at the end must survive too; it is the one that brings the count to 10001.
  names.push_back("");
  ASSERT_EQ(NOERROR, note.SetTextList("Recipients", names));
  // The note is never stored: the list is written to and read from the note in memory.
  EXPECT_EQ(names, note.TextList("Recipients"));
  EXPECT_EQ(10001, NSFItemGetTextListEntries(note.get(), "Recipients"));
  char entry[64];
  // Entries are numbered from 0, so 9999 is the last user and the empty entry sits at 10000.
  NSFItemGetTextListEntry(note.get(), "Recipients", 9999, entry, sizeof entry);
  EXPECT_STREQ("user9999@example.test", entry);
  ASSERT_EQ(NOERROR, note.SetText("Single", "one"));
  // An item holding a single text reads as a list of one, and an item that is absent reads as an
  // empty list.
  EXPECT_EQ(std::vector<std::string>{"one"}, note.TextList("Single"));
  EXPECT_TRUE(note.TextList("Missing").empty());
}

TEST_F(SetUpDirectory, AFieldNoItemCanHoldRefusesTheMailAndStoresNothing) {
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(2));
  // 70000 is above 65535, the most a 16-bit length can express.
  std::string huge(70000, 'x');
  // Each row makes a different item too long while the rest of the mail stays valid. The Body row
  // does it with spaces after the boundary, so the excess lies in the MIME structure and not in
  // the text.
  const struct {
    const char* field;
    std::string mail;
  } cases[] = {
      {"Subject", "From: pat@outside.test\nTo: alice@example.test\nSubject: " + huge + "\n\nbody\n"},
      {"From", "From: " + huge + "@outside.test\nTo: alice@example.test\nSubject: s\n\nbody\n"},
      {"$MessageID", "From: pat@outside.test\nTo: alice@example.test\nMessage-ID: <" + huge + ">\n\nbody\n"},
      {"Body",
       "From: pat@outside.test\nTo: alice@example.test\nContent-Type: multipart/mixed; boundary=b\n\n"
       "--b" +
           std::string(70000, ' ') + "\nContent-Type: text/plain\n\nhi\n--b--\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    DepositResult result;
    std::string error;
    EXPECT_FALSE(deposit.Deposit(c.mail, Envelope(), &result, &error));
    EXPECT_FALSE(error.empty());
    // Checked after each case and over both boxes, so a mail stored in part would show whichever
    // box it went to.
    EXPECT_EQ(0u, DocumentsIn(DataDirectorySetup::MailBoxNames(2)));
  }
  // A subject that fits arrives whole, also past the 16-bit translation size.
  std::string longSubject(30000, 's');
  DepositResult result;
  std::string error;
  ASSERT_TRUE(deposit.Deposit("From: pat@outside.test\nTo: alice@example.test\nSubject: " + longSubject + "\n\nb\n",
                              Envelope(), &result, &error))
      << error;
  DbGuard box;
  ASSERT_EQ(NOERROR, box.Open(result.mailBox));
  NoteGuard note;
  ASSERT_EQ(NOERROR, note.Open(box.get(), result.noteId));
  EXPECT_EQ(longSubject, note.Text("Subject"));
}

TEST_F(SetUpDirectory, ABatchStoresItsMailsAtTheCommitAndARefusedOneNowhere) {
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(2));
  deposit.BeginBatch();
  DepositResult result;
  std::string error;
  ASSERT_TRUE(deposit.Deposit(SimpleMail("<b1@outside.test>"), Envelope(), &result, &error)) << error;
  // The Message-ID is too long for its item. The refusal falls between two good mails to show that
  // it neither ends the batch nor takes the earlier mail with it.
  EXPECT_FALSE(
      deposit.Deposit(SimpleMail("<b2" + std::string(70000, 'z') + "@outside.test>"), Envelope(), &result, &error));
  ASSERT_TRUE(deposit.Deposit(SimpleMail("<b3@outside.test>"), Envelope(), &result, &error)) << error;
  std::set<std::string> failed;
  ASSERT_TRUE(deposit.CommitBatch(&failed, &error)) << error;
  // b1 and b3, counted over both boxes because the test does not depend on which one a mail goes
  // to.
  EXPECT_EQ(2u, DocumentsIn(DataDirectorySetup::MailBoxNames(2)));
}

TEST_F(SetUpDirectory, AMailTakenOutOfTheMailBoxBeforeItsReadBackIsStillAcknowledged) {
  // The router delivers a mail, or the scan blocks it, as soon as it is
  // committed; the deposit reads it back only afterwards. Refusing such a
  // mail would have the sender send it again.
  struct Taking {
    const char* name;
    // Gets the box that holds the mail and the mail's id. The routed variant ignores both and runs
    // a whole pass over the two boxes instead.
    std::function<void(DBHANDLE box, NOTEID id)> take;
  };
  const Taking takings[] = {
      {"deleted", [](DBHANDLE box, NOTEID id) { ASSERT_EQ(NOERROR, NSFNoteDelete(box, id, 0)); }},
      {"hard deleted", [](DBHANDLE box, NOTEID id) { ASSERT_EQ(NOERROR, NSFNoteHardDelete(box, id, 0)); }},
      {"routed", [](DBHANDLE, NOTEID) {
         MailRouter router(DataDirectorySetup::MailBoxNames(2));
         std::vector<RoutingEvent> events;
         std::string error;
         // Exactly 1 requires that earlier rounds left nothing to route, which the pass at the end
         // of each round sees to.
         ASSERT_EQ(1, router.RoutePass(&events, &error)) << error;
       }},
  };
  int n = 0;
  for (const Taking& taking : takings) {
    SCOPED_TRACE(taking.name);
    // Each round has its own deposit and commits two batches: the mail of the first is taken away
    // before any read back, the mail of the second stays.
    SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(2));
    deposit.BeginBatch();
    DepositResult taken, kept;
    std::string error;
    ASSERT_TRUE(deposit.Deposit(SimpleMail("<taken" + std::to_string(n) + "@outside.test>"), Envelope(), &taken,
                                &error))
        << error;
    std::set<std::string> failed;
    ASSERT_TRUE(deposit.CommitBatch(&failed, &error)) << error;
    {
      DbGuard box;
      ASSERT_EQ(NOERROR, box.Open(taken.mailBox));
      taking.take(box.get(), taken.noteId);
    }
    deposit.BeginBatch();
    // The number goes up here and not at the first deposit, so both mails of a round carry the
    // same one: taken0 and kept0, then taken1 and kept1.
    ASSERT_TRUE(deposit.Deposit(SimpleMail("<kept" + std::to_string(n++) + "@outside.test>"), Envelope(), &kept,
                                &error))
        << error;
    ASSERT_TRUE(deposit.CommitBatch(&failed, &error)) << error;
    std::set<NOTEID> unreadable;
    std::string readError;
    // Both read backs add to the same set, so one check afterwards covers the mail that was taken
    // and the one that was kept.
    deposit.ReadBack(taken.mailBox, {&taken}, &unreadable, &readError);
    deposit.ReadBack(kept.mailBox, {&kept}, &unreadable, &readError);
    EXPECT_TRUE(unreadable.empty()) << readError;
    EXPECT_EQ("", readError);
    // The mail left in the mail box is still there.
    DbGuard box;
    ASSERT_EQ(NOERROR, box.Open(kept.mailBox));
    NoteGuard note;
    EXPECT_EQ(NOERROR, note.Open(box.get(), kept.noteId));
    // The last round needs no clean-up, as no later one counts the mails in the boxes.
    if (std::string(taking.name) == "routed") continue;
    MailRouter router(DataDirectorySetup::MailBoxNames(2));
    std::vector<RoutingEvent> events;
    // Routes the kept mail away so that the next round starts with empty boxes.
    ASSERT_EQ(1, router.RoutePass(&events, &error)) << error;
  }
}

TEST_F(SetUpDirectory, EveryReadBackOfOneSenderFindsItsMailsAndTheirStubs) {
  // A steady sender commits and reads back one mail at a time; each read
  // back lists only what changed since the one before. Mails kept, deleted,
  // hard deleted and routed in turn, over both mail boxes: each one still
  // reads back or shows its stub.
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(2));
  // A single deposit goes through the whole sequence, so what it remembers from one read back is
  // used in the next. Kept mails stand between the others to mix notes that exist with notes that
  // are gone.
  const char* const kTakings[] = {"kept", "deleted", "hard deleted", "kept", "routed", "kept", "deleted", "kept"};
  int n = 0;
  for (const char* taking : kTakings) {
    SCOPED_TRACE(std::string(taking) + " " + std::to_string(n));
    deposit.BeginBatch();
    DepositResult result;
    std::string error;
    ASSERT_TRUE(deposit.Deposit(SimpleMail("<steady" + std::to_string(n++) + "@outside.test>"), Envelope(), &result,
                                &error))
        << error;
    std::set<std::string> failed;
    ASSERT_TRUE(deposit.CommitBatch(&failed, &error)) << error;
    if (std::string(taking) == "routed") {
      MailRouter router(DataDirectorySetup::MailBoxNames(2));
      std::vector<RoutingEvent> events;
      // At least 1, not exactly 1: the kept mails of earlier rounds are still in the boxes and
      // leave in the same pass. Here that is steady0 and steady3 along with steady4.
      ASSERT_LE(1, router.RoutePass(&events, &error)) << error;
    } else if (std::string(taking) != "kept") {
      DbGuard box;
      ASSERT_EQ(NOERROR, box.Open(result.mailBox));
      ASSERT_EQ(NOERROR, std::string(taking) == "deleted" ? NSFNoteDelete(box.get(), result.noteId, 0)
                                                          : NSFNoteHardDelete(box.get(), result.noteId, 0));
    }
    // The read back comes a clock tick after the commit, as it does
    // under load: a listing that started at the read back would miss it.
    TIMEDATE committed, now;
    // Read after the commit has returned, so once the clock shows a different value the commit
    // lies at least one tick back.
    OSCurrentTIMEDATE(&committed);
    do {
      std::this_thread::yield();
      OSCurrentTIMEDATE(&now);
    } while (TimeDateCompare(&now, &committed) == 0);
    // New in each round, so a failure is reported under the trace of the mail that caused it.
    std::set<NOTEID> unreadable;
    std::string readError;
    deposit.ReadBack(result.mailBox, {&result}, &unreadable, &readError);
    EXPECT_TRUE(unreadable.empty()) << readError;
  }
}

TEST_F(SetUpDirectory, ACopyAlreadyInTheMailFileCountsAsDelivered) {
  // A router that ended between storing the copy and removing the mail
  // from the mail box leaves both behind.
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(2));
  DepositResult result;
  std::string error;
  ASSERT_TRUE(deposit.Deposit(SimpleMail("<twice@outside.test>"), Envelope(), &result, &error)) << error;
  {
    DbGuard box, target;
    ASSERT_EQ(NOERROR, box.Open(result.mailBox));
    ASSERT_EQ(NOERROR, target.Open("mail/aable.nsf"));
    // Stores the copy directly, without a router, and leaves the mail in its box: the state a
    // router leaves when it ends halfway.
    ASSERT_EQ(NOERROR, NSFDbCopyNote(box.get(), nullptr, nullptr, result.noteId, target.get(), nullptr, nullptr,
                                     nullptr, nullptr));
  }
  // Counted after the copy was made, so an equal count later means that the router added no second
  // one. The notes from setup are included in both counts.
  size_t before = DocumentsOf("mail/aable.nsf").size();
  MailRouter router(DataDirectorySetup::MailBoxNames(2));
  std::vector<RoutingEvent> events;
  ASSERT_EQ(1, router.RoutePass(&events, &error)) << error;
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(RoutingEvent::kDelivered, events[0].kind) << events[0].reason;
  // Tells this outcome apart from an ordinary delivery, which is kDelivered as well.
  EXPECT_TRUE(events[0].recovered);
  EXPECT_EQ(before, DocumentsOf("mail/aable.nsf").size());
  EXPECT_EQ(0u, DocumentsIn(DataDirectorySetup::MailBoxNames(2)));
}

TEST_F(SetUpDirectory, ListingShowsTheMainItemsOfEachNote) {
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(2));
  Envelope crowd;
  // 300 recipients, enough for the listing to give the number of entries, as checked by "[300
  // entries]" below.
  for (int i = 0; i < 300; ++i) crowd.recipients.push_back("r" + std::to_string(i) + "@example.test");
  DepositResult result;
  std::string error;
  ASSERT_TRUE(deposit.Deposit(SimpleMail("<listed@outside.test>"), crowd, &result, &error)) << error;
  std::string listing;
  ASSERT_TRUE(MailLister::List(result.mailBox, &listing, &error)) << error;
  EXPECT_NE(std::string::npos, listing.find("$MessageID: <listed@outside.test>")) << listing;
  EXPECT_NE(std::string::npos, listing.find("Subject: hello")) << listing;
  EXPECT_NE(std::string::npos, listing.find("[300 entries]")) << listing;
  // The closing line counts the documents and names the database, with the singular for one.
  EXPECT_NE(std::string::npos, listing.find("1 document in " + result.mailBox)) << listing;
  // A database that does not exist must be reported as a failure, not listed as an empty one.
  EXPECT_FALSE(MailLister::List("nothing.nsf", &listing, &error));
}

}  // namespace
}  // namespace domsim
