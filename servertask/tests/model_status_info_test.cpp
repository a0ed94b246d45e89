// Tests of the program-status document: creation, the start time, duplicate
// documents, foreign servers, updates with and without the policy link,
// reading back, and the version text helpers.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "KvStatusInfo.h"
#include "model_fixture.h"
#include "notes/nif.h"
#include "notes/stats.h"
#include "notes/timedate.h"

namespace {

// The server name that the status object is expected to find by itself; the documents stored for
// this server carry it in "OnServer".
const char kServer[] = "CN=Mail01/O=Acme";

// Gives each test an empty log database. The readers open a note anew on each call, so they see
// what the status object has stored and not what it holds in memory.
class StatusInfoTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // The directory has to exist before the database is created in it, and the base class must
    // have run first because it provides dir_.
    ASSERT_EQ(0, mkdir((dir_ + "/zrn").c_str(), 0755));
    ASSERT_EQ(NOERROR, NSFDbCreate("zrn/zrvlog.nsf", DBCLASS_NOTEFILE, FALSE));
    ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrvlog.nsf", &log_));
    OSCurrentTIMEDATE(&now_);
  }
  void TearDown() override {
    // A test time left set would reach into the next test, so it is cleared first. The log is
    // closed before the base class takes down what it set up.
    OSSetTestTime(nullptr);
    if (log_ != NULLHANDLE) NSFDbClose(log_);
    ModelTest::TearDown();
  }

  TIMEDATE Shifted(int hours) const {
    TIMEDATE time = now_;
    TimeDateAdjust(&time, 0, 0, hours, 0, 0, 0);
    return time;
  }
  // Stores a status document as another run or a replica would have left it.
  NOTEID StoreStatus(const char* server, const TIMEDATE* runningSince, const TIMEDATE* storedAt) {
    // The test time is what makes a document older or newer, because the update below stamps the
    // note with it. It is cleared again before returning, so the code under test runs on the real
    // time.
    if (storedAt) OSSetTestTime(storedAt);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(log_, &note));
    NSFItemSetText(note, "Form", "ProgramStatus", MAXWORD);
    NSFItemSetText(note, "OnServer", server, MAXWORD);
    if (runningSince) NSFItemSetTime(note, "RunningSince", runningSince);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    OSSetTestTime(nullptr);
    return id;
  }
  std::string Text(NOTEID id, const char* item) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(log_, id, 0, &note) != NOERROR) return "<no note>";
    char buffer[300] = {0};
    if (!NSFItemIsPresent(note, item, static_cast<WORD>(strlen(item))))
      strcpy(buffer, "<none>");
    else
      NSFItemGetText(note, item, buffer, sizeof(buffer));
    NSFNoteClose(note);
    return buffer;
  }
  bool Time(NOTEID id, const char* item, TIMEDATE* out) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(log_, id, 0, &note) != NOERROR) return false;
    bool ok = NSFItemGetTime(note, item, out);
    NSFNoteClose(note);
    return ok;
  }
  WORD ItemType(NOTEID id, const char* item) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(log_, id, 0, &note) != NOERROR) return 0xFFFF;
    WORD type = 0;
    // A missing item gives type 0 and a note that cannot be opened gives 0xFFFF, so a test for "no
    // item" cannot pass merely because the note is gone.
    if (NSFItemInfo(note, item, static_cast<WORD>(strlen(item)), nullptr, &type, nullptr, nullptr) != NOERROR) type = 0;
    NSFNoteClose(note);
    return type;
  }
  bool Exists(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(log_, id, 0, &note) != NOERROR) return false;
    NSFNoteClose(note);
    return true;
  }
  // zrn/zrconf.nsf with the view "AllPolicies" and one policy; its UNID text.
  std::string MakePolicy() {
    EXPECT_EQ(NOERROR, NSFDbCreate("zrn/zrconf.nsf", DBCLASS_NOTEFILE, FALSE));
    DBHANDLE conf = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFDbOpen("zrn/zrconf.nsf", &conf));
    NOTEHANDLE view = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(conf, &view));
    // The view class and the title item together let this note be found as a view by its name.
    WORD viewClass = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(view, _NOTE_CLASS, &viewClass);
    NSFItemSetText(view, DESIGN_TITLE_ITEM, "AllPolicies", MAXWORD);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(view, 0));
    NSFNoteClose(view);
    NOTEHANDLE policy = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(conf, &policy));
    NSFItemSetText(policy, "Form", "Policy", MAXWORD);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(policy, 0));
    ORIGINATORID oid;
    NSFNoteGetInfo(policy, _NOTE_OID, &oid);
    NSFNoteClose(policy);
    NSFDbClose(conf);
    // A UNID is the File and Note part of the originator id; the sequence fields are left out.
    UNID unid = {oid.File, oid.Note};
    char text[40];
    NSFUnidToText(&unid, text);
    return text;
  }
  static Status_StatusInfo Record() {
    Status_StatusInfo record;
    // Zeroing makes each text empty, and an empty version text means "not known". Tests then fill
    // in only what they need. The switches hold the characters '1' and '0', not numbers.
    memset(&record, 0, sizeof(record));
    strcpy(record.noksiVersion, "9.950.1");
    strcpy(record.patternVersion, "18.123.00");
    strcpy(record.contentEngineVersion, "3.1");
    strcpy(record.activePolicyName, "Default");
    record.mailScanEnabled = '1';
    record.dbScanEnabled = '0';
    record.urlReputationEnabled = '1';
    return record;
  }

  DBHANDLE log_ = NULLHANDLE;
  TIMEDATE now_;
};

TEST_F(StatusInfoTest, CreatesTheDocumentWithIdentityAndStartTime) {
  KvStatusInfo status;
  status.InitStatsInVlog();
  NOTEID id = status.GetNoteID();
  ASSERT_NE(0u, id);
  EXPECT_STREQ(kServer, status.GetServerName());
  EXPECT_EQ(kServer, Text(id, "OnServer"));
  EXPECT_EQ("ProgramStatus", Text(id, "Form"));
  EXPECT_EQ("A", Text(id, "os"));
  EXPECT_EQ("A", Text(id, "appbit"));
  EXPECT_EQ("5.6.1", Text(id, "ZRNVer"));
  EXPECT_EQ("4751", Text(id, "buildnumber"));
  TIMEDATE since;
  ASSERT_TRUE(Time(id, "RunningSince", &since));
  // The start time is taken a little after now_, which dates from SetUp, so a difference of up to
  // 5 seconds is accepted.
  EXPECT_LE(std::abs(TimeDateDifference(&since, &now_)), 5);

  // A second object finds the same document instead of creating one.
  KvStatusInfo again;
  again.InitStatsInVlog();
  EXPECT_EQ(id, again.GetNoteID());
}

// The server started ten hours ago. A start time five hours back lies between that and now and is
// kept; one of twenty hours back is older than the server's start and one three hours ahead is in
// the future, so both are replaced by the current time.
TEST_F(StatusInfoTest, StartTimeIsKeptOnlyWhileItIsPlausible) {
  TIMEDATE serverStart = Shifted(-10);
  ASSERT_EQ(NOERROR, StatUpdate("Server", "Time.Start", 0, VT_TIMEDATE, &serverStart));
  struct {
    int sinceHours;
    bool kept;
  } cases[] = {{-5, true}, {-20, false}, {+3, false}};
  for (const auto& c : cases) {
    TIMEDATE since = Shifted(c.sinceHours);
    NOTEID id = StoreStatus(kServer, &since, nullptr);
    KvStatusInfo status;
    status.InitStatsInVlog();
    EXPECT_EQ(id, status.GetNoteID());
    TIMEDATE after;
    ASSERT_TRUE(Time(id, "RunningSince", &after));
    if (c.kept)
      EXPECT_EQ(0, TimeDateCompare(&since, &after)) << c.sinceHours;
    else
      EXPECT_LE(std::abs(TimeDateDifference(&after, &now_)), 5) << c.sinceHours;
    // The document is removed so that the next case finds only its own and not a duplicate from
    // this round.
    NSFNoteDelete(log_, id, 0);
  }
}

// The two documents differ only in the time they were stored. The later one is used, and the other
// is deleted on initialisation, not merely ignored.
TEST_F(StatusInfoTest, NewestOfTwoIsUsedAndTheOlderDeleted) {
  TIMEDATE early = Shifted(-2), late = Shifted(-1);
  NOTEID older = StoreStatus(kServer, nullptr, &early);
  NOTEID newer = StoreStatus(kServer, nullptr, &late);
  KvStatusInfo status;
  status.InitStatsInVlog();
  EXPECT_EQ(newer, status.GetNoteID());
  EXPECT_FALSE(Exists(older));
  EXPECT_TRUE(Exists(newer));
}

TEST_F(StatusInfoTest, WithoutManageFlagNothingIsDeletedOrRewritten) {
  TIMEDATE early = Shifted(-2), late = Shifted(-1);
  NOTEID older = StoreStatus(kServer, nullptr, &early);
  NOTEID newer = StoreStatus(kServer, nullptr, &late);
  KvStatusInfo reader;
  // The flag must be cleared before the initialisation, which is the step that deletes duplicates
  // and writes items.
  reader.SetManageFlag(false);
  reader.InitStatsInVlog();
  EXPECT_EQ(newer, reader.GetNoteID());
  EXPECT_TRUE(Exists(older));
  // StoreStatus writes neither of these items, so their absence proves that the document was only
  // read.
  EXPECT_EQ("<none>", Text(newer, "buildnumber"));
  EXPECT_EQ("<none>", Text(newer, "RunningSince"));
}

// One foreign name continues the own name, the other is its beginning. A comparison of prefixes in
// either direction would take one of them; the whole name has to match, and a new document is
// created instead.
TEST_F(StatusInfoTest, AnotherServersDocumentIsNotTaken) {
  NOTEID foreign = StoreStatus("CN=Mail01/O=AcmeEast", nullptr, nullptr);
  NOTEID prefixed = StoreStatus("CN=Mail01", nullptr, nullptr);
  KvStatusInfo status;
  status.InitStatsInVlog();
  EXPECT_NE(0u, status.GetNoteID());
  EXPECT_NE(foreign, status.GetNoteID());
  EXPECT_NE(prefixed, status.GetNoteID());
  EXPECT_TRUE(Exists(foreign));
  EXPECT_EQ("<none>", Text(foreign, "buildnumber"));
}

TEST_F(StatusInfoTest, UpdateWritesVersionsSwitchesAndLink) {
  std::string policy = MakePolicy();
  KvStatusInfo status;
  Status_StatusInfo record = Record();
  strcpy(record.activePolicyUNID, policy.c_str());
  status.UpdateStatusInVlog(&record);  // initialises on first use
  NOTEID id = status.GetNoteID();
  ASSERT_NE(0u, id);
  EXPECT_EQ("9.950.1", Text(id, "noksi_version"));
  EXPECT_EQ("18.123.00", Text(id, "pattern_version_dot"));
  EXPECT_EQ("3.1", Text(id, "lmbr_version"));
  EXPECT_EQ("<none>", Text(id, "apt_version"));  // empty texts are not written
  EXPECT_EQ("1", Text(id, "mailscan_enabled"));
  EXPECT_EQ("0", Text(id, "repscan_enabled"));
  EXPECT_EQ("1", Text(id, "zqvscanenabled"));
  EXPECT_EQ(policy, Text(id, "ActivePolicyUNID"));
  EXPECT_EQ("Default", Text(id, "ActivePolicyName"));
  // The link is stored as a composite item, the rich text type, and it exists only because
  // MakePolicy created a policy with this UNID.
  EXPECT_EQ(TYPE_COMPOSITE, ItemType(id, "ActivePolicyLink"));
  TIMEDATE statusTime;
  EXPECT_TRUE(Time(id, "StatusTime", &statusTime));

  // The anti-spam pair goes together, keyed on the internal version.
  strcpy(record.spamVersionInternal, "1700");
  strcpy(record.spamVersion, "17.0");
  status.UpdateStatusInVlog(&record);
  EXPECT_EQ("1700", Text(id, "spam_version_internal"));
  EXPECT_EQ("17.0", Text(id, "spam_version"));
  // With the internal version empty neither item is written, although the other text has changed
  // to "18.0". The document keeps the earlier pair, so the two values always belong together.
  record.spamVersionInternal[0] = 0;
  strcpy(record.spamVersion, "18.0");
  status.UpdateStatusInVlog(&record);
  EXPECT_EQ("1700", Text(id, "spam_version_internal"));
  EXPECT_EQ("17.0", Text(id, "spam_version"));
}

TEST_F(StatusInfoTest, TheStampOfTheConfigurationTakenGoesWithTheStatusTime) {
  KvStatusInfo status;
  Status_StatusInfo record = Record();
  status.UpdateStatusInVlog(&record);
  NOTEID id = status.GetNoteID();
  ASSERT_NE(0u, id);
  NOTEHANDLE note = NULLHANDLE;
  // The start value -1 is never stored, so the 0 expected below must have been read from the item.
  NUMBER stamp = -1;
  ASSERT_EQ(NOERROR, NSFNoteOpen(log_, id, 0, &note));
  EXPECT_TRUE(NSFItemGetNumber(note, KvStatusInfo::kConfigStampItem, &stamp));
  NSFNoteClose(note);
  EXPECT_EQ(0, stamp);  // nothing taken yet
  // The stamp is the optional second argument; the first update left it out and stored 0.
  status.UpdateStatusInVlog(&record, 1766140000);
  ASSERT_EQ(NOERROR, NSFNoteOpen(log_, id, 0, &note));
  EXPECT_TRUE(NSFItemGetNumber(note, KvStatusInfo::kConfigStampItem, &stamp));
  NSFNoteClose(note);
  EXPECT_EQ(1766140000, stamp);
}

TEST_F(StatusInfoTest, UnknownOrMalformedPolicyLeavesNoLink) {
  MakePolicy();
  // In order: a well-formed UNID without a policy, text that is no UNID, an empty text, and 34
  // digits where a UNID has 32.
  const char* unids[] = {"0123456789ABCDEF0123456789ABCDEF", "not a unid", "", "0123456789abcdef0123456789abcdef00"};
  for (const char* unid : unids) {
    KvStatusInfo status;
    Status_StatusInfo record = Record();
    strcpy(record.activePolicyUNID, unid);
    status.UpdateStatusInVlog(&record);
    ASSERT_NE(0u, status.GetNoteID());
    EXPECT_EQ(0, ItemType(status.GetNoteID(), "ActivePolicyLink")) << unid;
    // The text is stored as given even when no link can be made. The rounds share one document, so
    // the empty case must overwrite the text of the round before, whereas empty version texts are
    // skipped.
    EXPECT_EQ(unid, Text(status.GetNoteID(), "ActivePolicyUNID"));
  }
  // A configuration database that cannot be opened is reported with 1 as the result.
  EXPECT_EQ(1, KvStatusInfo::CreateLink2ActivePolicy("zrn/missing.nsf", "AllPolicies", "L", note_,
                                                     "0123456789ABCDEF0123456789ABCDEF"));
}

TEST_F(StatusInfoTest, ReadBackSmartServersAndRemoval) {
  KvStatusInfo status;
  Status_StatusInfo record = Record();
  strcpy(record.activePolicyUNID, "0123456789ABCDEF0123456789ABCDEF");
  status.UpdateStatusInVlog(&record);
  status.UpdateSmartServerInVlog("wrs.example.com");
  // An empty name is ignored and does not clear the server written just before.
  status.UpdateSmartServerInVlog("");
  NOTEID id = status.GetNoteID();
  EXPECT_EQ("wrs.example.com", Text(id, "zqvscanservices"));

  Status_StatusInfo read;
  memset(&read, 0, sizeof(read));
  status.GetStatusInVlog(&read);
  EXPECT_STREQ("9.950.1", read.noksiVersion);
  EXPECT_STREQ("18.123.00", read.patternVersion);
  EXPECT_STREQ("3.1", read.contentEngineVersion);
  EXPECT_STREQ("", read.aptVersion);
  // The product version takes the first two parts of "5.6.1" and puts the build number 4751 in the
  // third place.
  EXPECT_STREQ("5.6.4751", read.productVersion);
  EXPECT_STREQ("0123456789ABCDEF0123456789ABCDEF", read.activePolicyUNID);
  EXPECT_STREQ("Default", read.activePolicyName);

  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(log_, id, 0, &note));
  // With only one part in the version the second reads as 0 and the last becomes 1280, although
  // the build number in the document has not been touched.
  NSFItemSetText(note, "ZRNVer", "5", MAXWORD);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  status.GetStatusInVlog(&read);
  EXPECT_STREQ("5.0.1280", read.productVersion);

  // Removal clears the start time and the policy items but keeps the document and its version
  // texts.
  status.RemoveStatusInVlog();
  for (const char* item : {"RunningSince", "ActivePolicyUNID", "ActivePolicyName", "ActivePolicyLink"})
    EXPECT_EQ("<none>", Text(id, item)) << item;
  EXPECT_EQ("9.950.1", Text(id, "noksi_version"));
}

TEST_F(StatusInfoTest, MissingLogDatabaseChangesNothing) {
  NSFDbClose(log_);
  // The handle is cleared because TearDown would otherwise close it a second time. The database
  // must be closed before it can be deleted.
  log_ = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbDelete("zrn/zrvlog.nsf"));
  KvStatusInfo status;
  status.InitStatsInVlog();
  EXPECT_EQ(0u, status.GetNoteID());
  Status_StatusInfo record = Record();
  // Each call tries to initialise or use the document and must come back quietly, with the note id
  // still 0.
  status.UpdateStatusInVlog(&record);
  status.RemoveStatusInVlog();
  EXPECT_EQ(0u, status.GetNoteID());
}

// The last two digits form the final group, the three before them the middle one, and the rest
// comes first. Missing digits are filled with zeros: 100005 gives "1.000.05" and 0 gives
// "0.000.00".
TEST(StatusVersionTextTest, FormatAndStripDots) {
  struct {
    unsigned version;
    const char* text;
  } formats[] = {{1234567, "12.345.67"}, {0, "0.000.00"}, {100005, "1.000.05"}};
  for (const auto& c : formats) {
    char out[32];
    KvStatusInfo::FormatVersionToDotStr(c.version, out, sizeof(out));
    EXPECT_STREQ(c.text, out);
  }
  // Five bytes hold four characters and the terminator, so the text is cut to "12.3" and still
  // ends properly.
  char small[5];
  KvStatusInfo::FormatVersionToDotStr(1234567, small, sizeof(small));
  EXPECT_STREQ("12.3", small);

  struct {
    const char* text;
    const char* stripped;
    unsigned long number;
  } strips[] = {{"12.345.67", "1234567", 1234567}, {"...", "", 0}, {"7", "7", 7}};
  for (const auto& c : strips) {
    char buffer[32];
    // The dots are removed in place, so the text is first copied into a writable buffer. A text of
    // dots alone ends up empty and gives the number 0.
    strcpy(buffer, c.text);
    EXPECT_EQ(c.number, KvStatusInfo::RemoveDotFromVersion(buffer));
    EXPECT_STREQ(c.stripped, buffer);
  }
}

}  // namespace
