// The detection-log upload against a recording management server: which
// documents are sent, as which message, and how they are marked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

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

const char kServer[] = "CN=Test01/O=TestOrg";

struct Field {
  const char* name;
  std::string text;   // a text item unless number is set
  double number = 0;
  bool isNumber = false;
};

Field N(const char* name, double value) { return Field{name, "", value, true}; }

class LogUploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zrnhg-upload-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::ofstream(dir_ + "/notes.ini") << "[Notes]\n";
    setenv("NOTES_DATA_DIR", dir_.c_str(), 1);
    ASSERT_EQ(NOERROR, NotesInitExtended(0, nullptr));
  }
  static void TearDownTestSuite() {
    NotesTerm();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void SetUp() override {
    NSFDbDelete("zrn/zrvlog.nsf");
    ASSERT_EQ(NOERROR, NSFDbCreate("zrn/zrvlog.nsf", DBCLASS_NOTEFILE, TRUE));
    ASSERT_TRUE(peer_.Start());
    AttachPluginToHost(&host_, peer_.port());
    strcpy(ProductInfo.serverName, kServer);
    ProductInfo.productId = 155;
    OSSetEnvironmentVariable("ZRNDLPHGLogVersion1.1", "");
  }
  void TearDown() override { peer_.Stop(); }

  NOTEID Add(const std::vector<Field>& fields, const char* server = kServer) {
    DBHANDLE db;
    EXPECT_EQ(NOERROR, NSFDbOpen("zrn/zrvlog.nsf", &db));
    NOTEHANDLE note;
    NSFNoteCreate(db, &note);
    NSFItemSetText(note, "Form", "Events", MAXWORD);
    NSFItemSetText(note, "I_ServerName", server, MAXWORD);
    for (const Field& f : fields) {
      if (f.isNumber) {
        NSFItemSetNumber(note, f.name, &f.number);
      } else {
        NSFItemSetText(note, f.name, f.text.c_str(), MAXWORD);
      }
    }
    NSFNoteUpdate(note, 0);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    NSFDbClose(db);
    return id;
  }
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

bool HasGroup(const qn::PeerRecord& record, uint32_t id) {
  for (const qn::Item& item : record.items)
    if (item.id == id && item.type == QN_ITEM_GROUP_START) return true;
  return false;
}

TEST_F(LogUploadTest, FilterLettersChooseTheMessageAndItsFields) {
  const struct {
    const char* action;
    int type, subtype, kind, severity, code;
  } cases[] = {
      {"AQ", 1703, 7, -1, 9, 4},  {"BD", 1705, 5, 7, 14, 3}, {"HR", 1705, 5, 10, 14, 14},
      {"NB", 1705, 5, 1, 14, 3},  {"W", 1705, 5, 0, 14, 0},  {"ZC", 1703, 7, -1, 9, 2},
  };
  std::vector<NOTEID> ids;
  for (const auto& c : cases) ids.push_back(Add({{"I_Actual_Action", c.action}, {"I_Aktion", "CC"}}));
  ZrkqLogSender::SendScanLog();
  std::vector<qn::PeerRecord> sent = Sent();
  ASSERT_EQ(sizeof cases / sizeof cases[0], sent.size());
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
  NOTEID other = Add({{"I_Actual_Action", "AD"}}, "CN=Other/O=TestOrg");
  NOTEID byOthers = Add({{"I_Actual_Action", "AD"}, N("Has_SendtoHG", 2)});
  NOTEID mine = Add({{"I_Actual_Action", "AD"}, {"I_VirusName", "One"}});
  ZrkqLogSender::SendScanLog();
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

}  // namespace
