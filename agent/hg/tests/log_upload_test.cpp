// The detection-log upload against a recording management server: which
// documents are sent, as which message, and how they are marked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "NotesDoc.h"
#include "ProductLibrary.h"
#include "plugin_on_host.h"
#include "ZrkqGlobals.h"
#include "ZrkqInfo.h"
#include "ZrkqThreads.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "qn/ManagementPeer.h"
#include "qn/QnAgentHost.h"

namespace {

// Goes into I_ServerName of added documents and into ProductInfo.serverName, and the upload picks
// documents by that match. The walk test spells the same name out inside its formulas, so a change
// here has to be made there too.
const char kServer[] = "CN=Test01/O=TestOrg";

// One item to store on a test document. Two-element braces such as {"I_Policy", "Cards"} leave
// isNumber false and so give a text item; a numeric item has to come from N(), which sets the
// flag.
struct Field {
  const char* name;
  std::string text;   // a text item unless number is set
  double number = 0;
  bool isNumber = false;
};

Field N(const char* name, double value) { return Field{name, "", value, true}; }

// The temporary data directory and the Notes runtime live for the whole suite, while the log
// database, the recording server and the agent host are new for each test. Tests follow one
// pattern: Add() stores documents, SendScanLog() runs a pass, then Sent() shows what reached the
// server and Mark() what was written back.
class LogUploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zrnhg-upload-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::ofstream(dir_ + "/notes.ini") << "[Notes]\n";
    // Must be set before the runtime starts, so that relative database paths such as
    // zrn/zrvlog.nsf land in the temporary directory.
    setenv("NOTES_DATA_DIR", dir_.c_str(), 1);
    ASSERT_EQ(NOERROR, NotesInitExtended(0, nullptr));
  }
  static void TearDownTestSuite() {
    NotesTerm();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void SetUp() override {
    // The status is ignored because the first test has no database to delete. Starting from an
    // empty database keeps documents of an earlier test out of the next pass.
    NSFDbDelete("zrn/zrvlog.nsf");
    ASSERT_EQ(NOERROR, NSFDbCreate("zrn/zrvlog.nsf", DBCLASS_NOTEFILE, TRUE));
    ASSERT_TRUE(peer_.Start());
    // The port is known only once the peer has started, hence the order of these two lines.
    AttachPluginToHost(&host_, peer_.port());
    strcpy(ProductInfo.serverName, kServer);
    ProductInfo.productId = 155;
    // The environment variable outlives a test, so the value "1" set by the DLP test is cleared
    // here; otherwise later tests would run with the grouped layout.
    OSSetEnvironmentVariable("ZRNDLPHGLogVersion1.1", "");
  }
  void TearDown() override { peer_.Stop(); }

  // Stores one "Events" document and returns its note id. Form and I_ServerName are always
  // written; passing another server name makes a document that the upload has to leave alone.
  NOTEID Add(const std::vector<Field>& fields, const char* server = kServer) {
    DBHANDLE db;
    EXPECT_EQ(NOERROR, NSFDbOpen("zrn/zrvlog.nsf", &db));
    NOTEHANDLE note;
    NSFNoteCreate(db, &note);
    NSFItemSetText(note, "Form", "Events", MAXWORD);
    NSFItemSetText(note, "I_ServerName", server, MAXWORD);
    for (const Field& f : fields) {
      if (f.isNumber) {
        // NSFItemSetNumber takes the address of a double, which is why Field keeps its number as
        // one.
        NSFItemSetNumber(note, f.name, &f.number);
      } else {
        NSFItemSetText(note, f.name, f.text.c_str(), MAXWORD);
      }
    }
    NSFNoteUpdate(note, 0);
    // Read after NSFNoteUpdate, since a new note gets its id when it is first stored.
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    NSFDbClose(db);
    return id;
  }
  // Reads Has_SendtoHG from the stored document: 1 after a successful upload, 2 where a test
  // stored that value itself. The result is -1 both when the item is absent and when the note
  // cannot be opened.
  long Mark(NOTEID id) {
    DBHANDLE db;
    NSFDbOpen("zrn/zrvlog.nsf", &db);
    NOTEHANDLE note;
    long mark = -1;
    if (NSFNoteOpen(db, id, 0, &note) == NOERROR) {
      mark = NSFItemGetLong(note, "Has_SendtoHG", -1);
      NSFNoteClose(note);
    }
    NSFDbClose(db);
    return mark;
  }
  // Keeps only records of kind "message", in the order the peer lists them, so that other traffic
  // with the server does not disturb the counts and indexes the tests rely on.
  std::vector<qn::PeerRecord> Sent() {
    std::vector<qn::PeerRecord> sent;
    for (const qn::PeerRecord& r : peer_.Records())
      if (r.kind == "message") sent.push_back(r);
    return sent;
  }

  static std::string dir_;
  qn::ManagementPeer peer_;
  qn::AgentHost host_{"5.0.0.1053 test host", 0};
};

std::string LogUploadTest::dir_;

// Compares the item type as well as the id, because an id alone does not show that a group begins
// there. Nesting is ignored: a start at any depth counts.
bool HasGroup(const qn::PeerRecord& record, uint32_t id) {
  for (const qn::Item& item : record.items)
    if (item.id == id && item.type == QN_ITEM_GROUP_START) return true;
  return false;
}

TEST_F(LogUploadTest, FilterLettersChooseTheMessageAndItsFields) {
  // A kind of -1 stands for messages of type 1703, which carry their code in item 1011 and are not
  // checked for a kind. For example, "AQ" expects type 1703, subtype 7, severity 9 and code 4 in
  // 1011, while "BD" expects type 1705, subtype 5, severity 14, kind 7 in 2101 and code 3 in 2091.
  const struct {
    const char* action;
    int type, subtype, kind, severity, code;
  } cases[] = {
      {"AQ", 1703, 7, -1, 9, 4},  {"BD", 1705, 5, 7, 14, 3}, {"HR", 1705, 5, 10, 14, 14},
      {"NB", 1705, 5, 1, 14, 3},  {"W", 1705, 5, 0, 14, 0},  {"ZC", 1703, 7, -1, 9, 2},
  };
  std::vector<NOTEID> ids;
  // I_Aktion is the same in all documents, so differences between the messages come from
  // I_Actual_Action alone. The ids are kept in case order for the mark check below.
  for (const auto& c : cases) ids.push_back(Add({{"I_Actual_Action", c.action}, {"I_Aktion", "CC"}}));
  ZrkqLogSender::SendScanLog();
  std::vector<qn::PeerRecord> sent = Sent();
  // Has to be an ASSERT: the loop runs over sent and uses its index on cases and ids, so a surplus
  // message would read past their ends.
  ASSERT_EQ(sizeof cases / sizeof cases[0], sent.size());
  // Pairs the i-th message with the i-th case, which holds only while the upload sends documents
  // in the order they were added.
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(cases[i].action);
    const qn::PeerRecord& r = sent[i];
    EXPECT_EQ(cases[i].type, r.Number(11));
    EXPECT_EQ(1, r.sendClass);
    EXPECT_EQ(cases[i].subtype, r.subtype);
    EXPECT_EQ(cases[i].severity, r.Number(2059));
    if (cases[i].kind >= 0) {
      EXPECT_EQ(cases[i].kind, r.Number(2101));
      EXPECT_EQ(cases[i].code, r.Number(2091));
    } else {
      EXPECT_EQ(cases[i].code, r.Number(1011));
    }
    EXPECT_EQ(1, Mark(ids[i]));
  }
}

TEST_F(LogUploadTest, OnlyUnsentDocumentsOfThisServerAreSent) {
  // Three documents differ in one respect each: another server's name, a mark of 2 already
  // present, and neither of these. Only the last may be sent, and the marks of the other two must
  // stay as they were.
  NOTEID other = Add({{"I_Actual_Action", "AD"}}, "CN=Other/O=TestOrg");
  NOTEID byOthers = Add({{"I_Actual_Action", "AD"}, N("Has_SendtoHG", 2)});
  NOTEID mine = Add({{"I_Actual_Action", "AD"}, {"I_VirusName", "One"}});
  ZrkqLogSender::SendScanLog();
  // The second pass finds the document already marked 1, so the count of messages must stay at
  // one.
  ZrkqLogSender::SendScanLog();
  std::vector<qn::PeerRecord> sent = Sent();
  ASSERT_EQ(1u, sent.size()) << "sent once, never again";
  EXPECT_EQ("One", sent[0].Text(1133));
  EXPECT_EQ(-1, Mark(other));
  EXPECT_EQ(2, Mark(byOthers));
  EXPECT_EQ(1, Mark(mine));
}

TEST_F(LogUploadTest, AFailedSendLeavesTheDocumentForTheNextPass) {
  NOTEID id = Add({{"I_Actual_Action", "AD"}});
  // Only the next message is refused. The first pass must then leave no mark, since a marked
  // document would be skipped for good; the second pass selects it again and marks it 1.
  peer_.FailNextMessages(1);
  ZrkqLogSender::SendScanLog();
  EXPECT_EQ(-1, Mark(id));
  ZrkqLogSender::SendScanLog();
  EXPECT_EQ(1, Mark(id));
}

TEST_F(LogUploadTest, VirusLogCountsNamesAndWebReputationScoresRisk) {
  Add({{"I_Actual_Action", "AQ"}, {"I_VirusName", "One"}, {"Scanner", "2"}});
  Add({{"I_Actual_Action", "HB"}, N("I_Score", 71), N("I_KQCA", 1), N("I_Category_0", 13)});
  // A list of two names is joined with a carriage return.
  DBHANDLE db;
  // Built by hand because Add() writes single text values, while this document needs I_VirusName
  // as a list with two entries.
  NSFDbOpen("zrn/zrvlog.nsf", &db);
  NOTEHANDLE note;
  NSFNoteCreate(db, &note);
  NSFItemSetText(note, "Form", "Events", MAXWORD);
  NSFItemSetText(note, "I_ServerName", kServer, MAXWORD);
  NSFItemSetText(note, "I_Actual_Action", "AQ", MAXWORD);
  NSFItemCreateTextList(note, "I_VirusName", "One", MAXWORD);
  NSFItemAppendTextList(note, "I_VirusName", "Two", MAXWORD, TRUE);
  NSFNoteUpdate(note, 0);
  NSFNoteClose(note);
  NSFDbClose(db);
  ZrkqLogSender::SendScanLog();
  std::vector<qn::PeerRecord> sent = Sent();
  ASSERT_EQ(3u, sent.size());
  // Item 2119 is 0 for the document with one detection name and 1 for the one with two, which is
  // checked on sent[2] below.
  EXPECT_EQ(0, sent[0].Number(2119));
  EXPECT_EQ(15, sent[0].Number(2118));
  EXPECT_EQ(1, sent[0].Number(2068));
  EXPECT_EQ(1, sent[1].Number(2225));
  EXPECT_EQ(1, sent[1].Number(2377));
  EXPECT_EQ(1, sent[1].Number(2378));
  EXPECT_EQ(1, sent[1].Number(2379));
  EXPECT_EQ(16, sent[1].Number(2386));
  EXPECT_EQ(1, sent[2].Number(2119)) << "two detection names";
}

TEST_F(LogUploadTest, DlpLogsAreFlatUnlessVersionOnePointOneIsSet) {
  Add({{"I_Actual_Action", "DQ"}, {"I_Policy", "Cards"}, N("I_Jahr", 2026), N("I_Monat", 12), N("I_Tag", 18),
       {"I_Zeit", "23:30:00"}});
  // This pass has to run before the variable is set, so that the first document goes out in the
  // flat layout. It is marked by then, so the second pass sends only the "DR" document and the
  // total is two.
  ZrkqLogSender::SendScanLog();
  OSSetEnvironmentVariable("ZRNDLPHGLogVersion1.1", "1");
  Add({{"I_Actual_Action", "DR"}, {"I_Policy", "Cards"}});
  ZrkqLogSender::SendScanLog();
  std::vector<qn::PeerRecord> sent = Sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(1750, sent[0].subtype);
  EXPECT_EQ(0, sent[0].Number(2055));
  EXPECT_EQ(5, sent[0].Number(1062));
  EXPECT_FALSE(HasGroup(sent[0], 3039));
  EXPECT_EQ(1, sent[1].Number(2055));
  EXPECT_EQ(2, sent[1].Number(1062));
  EXPECT_TRUE(HasGroup(sent[1], 3039)) << "the grouped layout";
}

TEST_F(LogUploadTest, TheIntervalIsBoundedAndDefaults) {
  // An empty value and 0 give the default of 1800 seconds, and 60 is taken as it is. Both 5000 and
  // the negative -5 end at the upper bound of 3600.
  const struct {
    const char* value;
    unsigned seconds;
  } cases[] = {{"", 1800}, {"0", 1800}, {"60", 60}, {"5000", 3600}, {"-5", 3600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    OSSetEnvironmentVariable("ZRNHGLogInterval", c.value);
    EXPECT_EQ(c.seconds, ZrkqLogSender::Interval());
  }
}

// The walk over the documents a formula selects: the callback runs once
// per selected document in ascending note id order; a formula that selects
// nothing runs no callback and is no error; a formula that does not compile
// and a callback that fails are errors, and a failing callback ends the walk.
// An upload pass that selects nothing sends and marks nothing.
TEST_F(LogUploadTest, AWalkRunsItsCallbackForTheSelectedDocumentsOnly) {
  // Both documents of this server already carry a mark, 1 and 2, and the third belongs to another
  // server. The walks below still see them because their formulas do not test the mark, but the
  // upload pass at the end has nothing to select.
  NOTEID first = Add({{"I_Actual_Action", "AD"}, N("Has_SendtoHG", 1)});
  NOTEID second = Add({{"I_Actual_Action", "AD"}, N("Has_SendtoHG", 2)});
  NOTEID other = Add({{"I_Actual_Action", "AD"}}, "CN=Other/O=TestOrg");
  struct Walk {
    std::vector<NOTEID> seen;
    STATUS failWith = NOERROR;
  };
  // The lambda captures nothing, so that it converts to a plain callback pointer. Its state
  // arrives through context->caller, which is the first argument given to processDocEx.
  DocumentProc record = [](ProcessDocContext* context, NOTEID id) -> STATUS {
    Walk* walk = static_cast<Walk*>(context->caller);
    walk->seen.push_back(id);
    return walk->failWith;
  };
  // The row with status 1234 matches all three documents, yet expects only the first in seen,
  // because the failing callback stops the walk there. The last formula ends in a dangling "&", so
  // it fails to compile before any callback runs.
  const struct {
    const char* formula;
    STATUS failWith;
    bool error;
    std::vector<NOTEID> seen;
  } cases[] = {
      {"Form=\"Nothing\"", NOERROR, false, {}},
      {"Form=\"Events\" & I_ServerName=\"CN=Nobody/O=TestOrg\"", NOERROR, false, {}},
      {"Form=\"Events\" & I_ServerName=\"CN=Test01/O=TestOrg\"", NOERROR, false, {first, second}},
      {"Form=\"Events\"", 1234, true, {first}},
      {"Form=\"Events\" &", NOERROR, true, {}},
  };
  DBHANDLE db;
  ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrvlog.nsf", &db));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    Walk walk;
    walk.failWith = c.failWith;
    STATUS status = processDocEx(&walk, record, db, c.formula, nullptr, nullptr);
    EXPECT_EQ(c.error, status != NOERROR) << status;
    // A failing callback must get its exact status through to the caller; for the formula that
    // does not compile, any status other than NOERROR will do.
    if (c.failWith != NOERROR) {
      EXPECT_EQ(c.failWith, status) << "the callback's own status";
    }
    EXPECT_EQ(c.seen, walk.seen);
  }
  NSFDbClose(db);
  ZrkqLogSender::SendScanLog();
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(1, Mark(first));
  EXPECT_EQ(2, Mark(second));
  EXPECT_EQ(-1, Mark(other));
}

// The detection time of a DLP log goes to the management server in UTC: the
// zone's minutes (minutes to add to local time) carry it over the end of a
// day, a month and a year, either way, and a daylight-saving time is one
// hour further from UTC. The result does not depend on the zone rules of the
// machine the agent runs on: here one with daylight saving.
TEST_F(LogUploadTest, TheDetectionTimeIsTakenToUtcOverDayMonthAndYearEnds) {
  const char* savedZone = getenv("TZ");
  // Copied before setenv, which may invalidate the pointer that getenv returned. Afterwards
  // savedZone serves only to tell whether TZ was set at all.
  const std::string saved = savedZone != nullptr ? savedZone : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // For 2026-07-01 00:30 with zone -60 and daylight 1, an hour goes off for the zone and another
  // for daylight saving, giving 22:30 on June 30. Under the TZ rule above, 02:30 on 2026-03-29
  // does not exist and 02:30 on 2026-10-25 occurs twice, so a conversion through the machine's
  // local time could go wrong there. The row "9:5:7" checks that single digits are read and come
  // out padded.
  const struct {
    int year, month, day;
    const char* clock;
    int zone, daylight;
    const char* utc;
  } cases[] = {
      {2026, 12, 18, "23:30:00", 60, 0, "2026-12-19 00:30:00"},
      {2026, 1, 31, "23:30:15", 60, 0, "2026-02-01 00:30:15"},
      {2026, 2, 28, "23:00:00", 90, 0, "2026-03-01 00:30:00"},
      {2024, 2, 28, "23:00:00", 60, 0, "2024-02-29 00:00:00"},
      {2026, 12, 31, "23:59:59", 1, 0, "2027-01-01 00:00:59"},
      {2027, 1, 1, "00:15:00", -60, 0, "2026-12-31 23:15:00"},
      {2026, 7, 1, "00:30:00", -60, 1, "2026-06-30 22:30:00"},
      {2026, 3, 29, "02:30:00", 0, 0, "2026-03-29 02:30:00"},
      {2026, 10, 25, "02:30:00", -60, 1, "2026-10-25 00:30:00"},
      {2026, 6, 15, "9:5:7", 0, 0, "2026-06-15 09:05:07"},
  };
  DBHANDLE db;
  ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrvlog.nsf", &db));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
                 c.clock + " zone " + std::to_string(c.zone) + " daylight " + std::to_string(c.daylight));
    NOTEHANDLE note;
    // The note is never stored: the conversion reads the items from the open handle, so the
    // database stays empty.
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    const double year = c.year, month = c.month, day = c.day;
    NSFItemSetNumber(note, "I_Jahr", &year);
    NSFItemSetNumber(note, "I_Monat", &month);
    NSFItemSetNumber(note, "I_Tag", &day);
    NSFItemSetText(note, "I_Zeit", c.clock, MAXWORD);
    char text[32] = {0};
    EXPECT_EQ(0, GetGMTlTimeFromLog(note, c.zone, c.daylight, text, sizeof text));
    EXPECT_STREQ(c.utc, text);
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  // Puts the process back to its former zone, unsetting TZ if it was absent, since an empty TZ is
  // not the same as none. The tzset call below makes the change take effect.
  if (savedZone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
