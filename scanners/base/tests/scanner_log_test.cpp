// scanner_log_test.cpp - the detection log: action letters, what an item
// keeps by log kind, the per-mail section, and the detection-log documents
// written for a deposited mail.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <set>
#include <string>

#include "KvScanText.h"
#include "KvScannerLog.h"
#include "probe_scanner.h"
#include "scanner_fixture.h"

namespace {

TEST(ScannerLogLetters, ActionLettersFollowTheCatalogueNumber) {
  struct Case {
    unsigned id;
    char action;
  } cases[] = {{70020, 'P'}, {70027, 'P'}, {70021, 'D'}, {70062, 'D'}, {70022, 'C'}, {70023, 'B'},
               {70063, 'B'}, {70024, 'Q'}, {70025, 'R'}, {70026, 'N'}, {0, 'N'}};
  for (const Case& c : cases) EXPECT_EQ(c.action, KvScannerLog::_generate_Action(c.id)) << c.id;

  struct Pair {
    char kind;
    unsigned id;
    const char* letters;
  } pairs[] = {{'X', 70024, "NQ"}, {'D', 70022, "DC"}, {'B', 70023, "BB"}, {'W', 70020, "WP"},
               {'S', 70025, "SR"}, {'M', 70021, "MD"}, {'T', 70026, ""},   {'\0', 70024, "NQ"}};
  for (const Pair& p : pairs) {
    char out[3] = {'?', '?', '?'};
    KvScannerLog::_generate_I_Actual_Action(p.kind, p.id, out);
    EXPECT_STREQ(p.letters, out) << p.kind << " " << p.id;
  }
}

TEST(ScannerLogItems, ItemsKeepWhatTheirLogKindAsksFor) {
  const std::string longText(600, 'n');
  struct Case {
    int32_t kind;
    uint32_t cf, dlp;
    size_t extra;
  } cases[] = {{KvScannerLog::kOrdinaryLog, 0, 0, 0},
               {KvScannerLog::kContentFilterLog, 1, 0, 0},
               {KvScannerLog::kDLPLog, 0, 1, 511}};
  for (const Case& c : cases) {
    KvScannerLog log;
    log.SetLogKind(c.kind);
    log.AddLog(longText.c_str(), nullptr, 70024, 'X', longText.c_str(), 'A');
    ASSERT_EQ(1u, log.GetItems().size());
    const KvScannerLog::ScannerLogItem* item = log.GetItems().front();
    EXPECT_EQ(254u, strlen(item->name));
    EXPECT_STREQ("", item->detail);
    EXPECT_STREQ("NQ", item->actionLetters);
    EXPECT_EQ('A', item->subFilterLetter);
    EXPECT_EQ(c.cf, item->isCFLog);
    EXPECT_EQ(c.dlp, item->isDLPLog);
    EXPECT_EQ(c.extra, strlen(item->extraText));
  }
}

TEST(ScannerLogSection, NewSectionDropsTheMailsStateButKeepsTheEvent) {
  KvScannerLog log;
  log.SetEvents("Virus Scan");
  log.SetEvents(nullptr);
  log.SetQID("NT1234567890123456789012345678901234567890");
  EXPECT_EQ(39u, strlen(log.GetQID()));
  log.AddLog("a.exe", "EICAR", 70024, 'B', nullptr, 'V');
  KvActionHandle handle;
  log.SetLogSection(&handle, nullptr, nullptr);
  EXPECT_STREQ("", log.GetQID());
  EXPECT_TRUE(log.GetItems().empty());
  EXPECT_STREQ("Virus Scan", log.GetEvents());
  // Nothing logged: nothing written, the handle untouched.
  handle.SetTaskType(KvActionHandle::kManualScan);
  EXPECT_EQ(0, log.WriteToDB(KvActionHandle::kRealTimeMail));
  EXPECT_EQ(KvActionHandle::kManualScan, handle.GetTaskType());
}

class ScannerLogTest : public ScannerTest {};

// The scan time a log and a notification carry: each text is what a fresh
// formatting of that second gives in the time zone in force, whatever the
// thread formatted before (the same second again, the next one, the same
// second after the zone changed).
TEST(ScannerLogScanTime, TheScanTimeFollowsTheSecondAndTheTimeZone) {
  const char* before = getenv("TZ");
  const std::string saved = before ? before : "";
  const time_t second = 1700000000;
  struct Step {
    const char* zone;
    time_t when;
  } steps[] = {{"UTC0", second},     {"UTC0", second},     {"UTC0", second + 1}, {"JST-9", second + 1},
               {"JST-9", second + 1}, {"UTC0", second + 1}, {"EST5", second + 1}, {"UTC0", second}};
  std::set<std::string> seen;
  for (const Step& step : steps) {
    setenv("TZ", step.zone, 1);
    tzset();
    const std::string fresh = KvScanText::NativeToLmbcs(KvScanText::LocalTime(step.when));
    EXPECT_EQ(fresh, KvScanText::LocalTimeLmbcs(step.when)) << step.zone << " " << step.when;
    seen.insert(fresh);
  }
  EXPECT_EQ(4u, seen.size());  // the steps' seconds and zones read differently
  if (before) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The translations go through calls of at most 64 KB of output each, into
// one buffer reused from call to call: every character comes back, whether
// the text took one call or several, and nothing a call did not write.
TEST(ScannerText, TranslationsKeepEveryCharacterAndAddNothing) {
  const std::string accented = "\xC3\xA9" "\xC3\xBC" "\xC3\x9F" "\xC3\xB6";  // two bytes each in UTF-8
  std::string mixed;  // several calls' worth, with characters across the pieces' ends
  for (int i = 0; i < 30000; ++i) mixed += i % 3 == 0 ? accented : "b";
  const std::string cases[] = {"", "a", mixed, "Gr" + accented + "e aus K" + accented + "ln", "x", "plain ascii header"};
  for (const std::string& text : cases) {
    const std::string lmbcs = KvScanText::Utf8ToLmbcs(text);
    EXPECT_TRUE(text == KvScanText::LmbcsToUtf8(lmbcs)) << text.size() << " bytes";
    EXPECT_TRUE(text == KvScanText::LmbcsToUtf8(lmbcs.data(), lmbcs.size())) << text.size() << " bytes";
  }
  EXPECT_EQ("plain ascii header", KvScanText::Utf8ToLmbcs("plain ascii header"));
  EXPECT_GT(KvScanText::Utf8ToLmbcs(mixed).size(), size_t{0xFFFF / 3});  // more than one piece
}

TEST_F(ScannerLogTest, EachDetectionBecomesOneDocumentWithTheMailWideValues) {
  NOTEID id = DepositMime(
      "From: alice@example.com\r\nTo: bob@example.com\r\nCc: carol@example.com\r\nSubject: three hits\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello\r\n");
  auto held = OpenHeld(id);
  ProbeScanner scanner("Virus Scan");
  scanner.BeginMail(held->get(), &held->handle);
  KvActionHandle::QuarantineLogInfoItem item;
  memset(&item, 0, sizeof(item));
  ASSERT_EQ(0, scanner._toQuarantineDeliverMsg(held->get(), item));  // sets the quarantine id
  KvScannerLog& log = scanner.GetScannerLog();
  const std::string qid = log.GetQID();
  ASSERT_EQ("NT", qid.substr(0, 2));
  log.AddLog("a.exe", "EICAR_TEST_FILE", 70024, 'B', nullptr, 'V');
  log.AddLog("b.zip", "NK_TEST_CLEANABLE.A", 70022, 'B', nullptr, 'V');
  log.AddLog("c.doc", "Delayed hit", 70026, 'B', nullptr, 'V');
  EXPECT_EQ(0, log.WriteToDB(KvActionHandle::kRealTimeMail));

  std::vector<NOTEID> documents = Documents(kVirusLogDb);
  ASSERT_EQ(3u, documents.size());
  std::set<std::string> unids;
  for (NOTEID document : documents) {
    EXPECT_EQ("Virus Scan", ItemText(kVirusLogDb, document, "Events"));
    EXPECT_EQ("alice@example.com", ItemText(kVirusLogDb, document, "I_UserName"));
    EXPECT_EQ("bob@example.com,carol@example.com", ItemText(kVirusLogDb, document, "I_Empfaenger"));
    EXPECT_EQ(qid, ItemText(kVirusLogDb, document, "I_OrgNoteID"));
    unids.insert(ItemText(kVirusLogDb, document, "I_UNID"));
  }
  EXPECT_EQ(1u, unids.size());
  EXPECT_EQ(32u, unids.begin()->size());
  struct Expected {
    const char* file;
    const char* detection;
    const char* action;
    const char* letters;
  } expected[] = {{"a.exe", "EICAR_TEST_FILE", "Quarantined", "BQ"},
                  {"b.zip", "NK_TEST_CLEANABLE.A", "Cleaned", "BC"},
                  {"c.doc", "Delayed hit", "Delayed", ""}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(expected[i].file, ItemText(kVirusLogDb, documents[i], "I_Infectfilename"));
    EXPECT_EQ(expected[i].detection, ItemText(kVirusLogDb, documents[i], "I_VirusName"));
    EXPECT_EQ(expected[i].action, ItemText(kVirusLogDb, documents[i], "I_Aktion"));
    EXPECT_EQ(expected[i].letters, ItemText(kVirusLogDb, documents[i], "I_Actual_Action"));
    EXPECT_EQ("V", ItemText(kVirusLogDb, documents[i], "I_Actual_SubFilter"));
  }
  // The items stay until the next mail.
  EXPECT_EQ(3u, log.GetItems().size());
}

TEST_F(ScannerLogTest, DatabaseTasksLogTheDatabaseAndTheDocument) {
  NOTEID id = DepositMime("From: alice@example.com\r\nTo: bob@example.com\r\nSubject: document\r\n\r\nhello\r\n");
  StoreDefaultView(kMailBoxDb);
  auto held = OpenHeld(id);
  held->handle.SetTaskType(KvActionHandle::kManualScan);
  ProbeScanner scanner("Virus Scan");
  scanner.BeginMail(held->get(), &held->handle);
  scanner.GetScannerLog().AddLog("a.exe", "EICAR_TEST_FILE", 70062, 'B', nullptr, 'V');
  EXPECT_EQ(0, scanner.GetScannerLog().WriteToDB(KvActionHandle::kManualScan));
  std::vector<NOTEID> documents = Documents(kVirusLogDb);
  ASSERT_EQ(1u, documents.size());
  EXPECT_EQ("mail.box", ItemText(kVirusLogDb, documents[0], "I_UserName"));
  EXPECT_EQ("mail.box", ItemText(kVirusLogDb, documents[0], "I_Empfaenger"));
  EXPECT_EQ("BD", ItemText(kVirusLogDb, documents[0], "I_Actual_Action"));
}

}  // namespace
