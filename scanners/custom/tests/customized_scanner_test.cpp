// Customized-rule scanner: notes.ini loading, and rules run on mails
// deposited through the simulated server, with the documents they leave
// (mail box, quarantine, approval database, detection log, notifications).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KvCustomizedScanner.h"
#include "KvI18NMessage.h"
#include "debug_log_capture.h"
#include "notes/osenv.h"
#include "notes/sa_faults.h"
#include "scanner_fixture.h"

namespace {

// Fixture that drives the scanner end to end: the helpers write notes.ini variables, deposit a
// mail, load a fresh scanner and scan, and then read the databases in which the actions leave
// documents. Variables and documents build up within a test, so tests that scan in a loop either
// compare with counts taken beforehand or expect totals.
class CustomizedScannerTest : public ScannerTest {
 protected:
  void TearDown() override {
    // Failures are cleared first, so the base class's cleanup cannot run into one that a test
    // armed and left behind, for instance after a failed ASSERT.
    NotesSAClearFailures();
    ScannerTest::TearDown();
  }

  static void SetIni(const std::string& name, const std::string& value) {
    ASSERT_EQ(NOERROR, OSSetEnvironmentVariable(name.c_str(), value.c_str())) << name;
  }
  static void UnsetIni(const std::string& name) { OSSetEnvironmentVariable(name.c_str(), nullptr); }

  // Switches the scanner on with these rules (rule n is Customized_ZRKQ_RULE<n>).
  static void SetRules(const std::vector<std::string>& rules) {
    SetIni("Enable_ZRKQ_Customize_Action", "1");
    SetIni("Customized_ZRKQ_Rule_Number", std::to_string(rules.size()));
    // Rule numbers start at 1 in notes.ini, so rules[0] goes to Customized_ZRKQ_RULE1. Variables
    // beyond the new count keep their old texts, and loading does not reach them, as it stops at
    // the count.
    for (size_t i = 0; i < rules.size(); ++i) SetIni("Customized_ZRKQ_RULE" + std::to_string(i + 1), rules[i]);
  }
  // Templates: subject, body, recipients.
  static void SetTemplates(const std::vector<std::vector<std::string>>& templates) {
    SetIni("Customized_ZRKQ_Notification_Number", std::to_string(templates.size()));
    // Each inner list needs its three entries, as they are read by index without a check. The
    // ADMIN text is not set here; a test that wants one sets that variable itself.
    for (size_t i = 0; i < templates.size(); ++i) {
      std::string n = std::to_string(i + 1);
      SetIni("Customized_ZRKQ_Notification_Subject" + n, templates[i][0]);
      SetIni("Customized_ZRKQ_Notification_BODY" + n, templates[i][1]);
      SetIni("Customized_ZRKQ_Notification_TO" + n, templates[i][2]);
    }
  }

  // The tests depend on these headers: the rules match on the subject, the sender and the two
  // recipients, and NotificationSubjects tells mails from notifications by the subject "Invoice
  // 42". The running number gives each mail of a test its own Message-ID.
  NOTEID DepositInvoice() {
    return DepositMime(
        "From: alice@example.com\r\nTo: bob@example.com, carol@example.com\r\nSubject: Invoice 42\r\n"
        "Message-ID: <invoice-" +
        std::to_string(++mails_) +
        "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nplease pay\r\n");
  }

  // Loads the scanner from notes.ini and scans one held mail.
  struct Scan {
    int status = -1;
    uint16_t outcome = 0xFFFF;
  };
  // The new scanner of each call starts without the forward settings of an earlier load, which a
  // reused one would keep.
  Scan LoadAndScan(NOTEID id) {
    KvCustomizedScanner scanner;
    EXPECT_EQ(0, scanner.LoadSettings(nullptr, nullptr, nullptr));
    auto held = OpenHeld(id);
    Scan scan;
    scan.status = scanner.PostsiftItem(held->get(), nullptr, nullptr, &scan.outcome, nullptr, &held->handle);
    return scan;
  }

  // Documents of mail.box other than the deposited mails: the notifications.
  std::vector<std::string> NotificationSubjects() {
    std::vector<std::string> subjects;
    for (const std::string& subject : ItemTexts(kMailBoxDb, "Subject")) {
      // A notification whose filled subject came out as exactly "Invoice 42" would be dropped as
      // well, so templates need other words around %SUBJECT%.
      if (subject != "Invoice 42") subjects.push_back(subject);
    }
    return subjects;
  }

  // An item of the newest detection-log document.
  std::string NewestLog(const char* item) {
    std::vector<NOTEID> ids = Documents(kVirusLogDb);
    // Takes the last id as the newest document. The "<no log>" text keeps back() off an empty
    // vector and makes a missing log readable in the failed comparison.
    return ids.empty() ? "<no log>" : ItemText(kVirusLogDb, ids.back(), item);
  }
  // The detection-log document of a terminating action: the scanner's
  // event, the rule's name and detection texts, the action's text.
  void ExpectLogOf(int actionId) {
    // An empty catalogue text would let the action comparison below succeed against an empty item,
    // so it is ruled out first.
    EXPECT_STRNE("", KvI18NMessage::GetMessage(actionId));
    EXPECT_EQ(KvI18NMessage::GetMessage(70039), NewestLog("Events"));
    EXPECT_EQ(KvI18NMessage::GetMessage(70045), NewestLog("I_VirusName"));
    EXPECT_EQ(KvI18NMessage::GetMessage(70028), NewestLog("I_Infectfilename"));
    EXPECT_EQ(KvI18NMessage::GetMessage(actionId), NewestLog("I_Aktion"));
  }

  int mails_ = 0;
};

// ---- loading ----

TEST_F(CustomizedScannerTest, SwitchAndRuleCountsDecideWhatLoads) {
  struct Case {
    const char* enable;
    const char* count;
    bool enabled;
    size_t rules;  // of the three rule variables set below
  };
  SetIni("Customized_ZRKQ_RULE1", "exist(A) action(B)");
  SetIni("Customized_ZRKQ_RULE2", "exist(B) action(Q)");
  SetIni("Customized_ZRKQ_RULE3", "exist(C) action(F)");
  const Case cases[] = {
      {"1", "3", true, 3},       {"1", "2", true, 2},           {"2", "3", false, 0},
      {"0", "3", false, 0},      {"", "3", false, 0},           {"1", "0", true, 0},
      {"1", "-4", true, 0},      {"1", "99999999999", true, 3},  // read up to the limit; the missing ones are skipped
      {"1abc", "3abc", true, 3},                                 // numbers as strtol reads them
  };
  // LoadNotesIniSettings wants exactly 1, so "2" loads nothing. ReadCount turns -4 into 0 and cuts
  // 99999999999 to kMaxNotesIniCount; the numbers from 4 on read as empty texts, which do not
  // parse, so 3 rules remain.
  for (const Case& c : cases) {
    SetIni("Enable_ZRKQ_Customize_Action", c.enable);
    SetIni("Customized_ZRKQ_Rule_Number", c.count);
    KvCustomizedScanner scanner;
    scanner.LoadSettings(nullptr, nullptr, nullptr);
    EXPECT_EQ(c.rules, scanner.GetRules().size()) << c.enable << " / " << c.count;
    EXPECT_EQ(c.enabled, scanner.IsEnabled()) << c.enable << " / " << c.count;
  }
  // A count past the limit reads the rules up to the limit only.
  SetIni("Customized_ZRKQ_RULE" + std::to_string(KvCustomizedScanner::kMaxNotesIniCount), "exist(D) action(B)");
  SetIni("Customized_ZRKQ_RULE" + std::to_string(KvCustomizedScanner::kMaxNotesIniCount + 1), "exist(E) action(B)");
  SetIni("Enable_ZRKQ_Customize_Action", "1");
  SetIni("Customized_ZRKQ_Rule_Number", "5000");
  KvCustomizedScanner scanner;
  scanner.LoadSettings(nullptr, nullptr, nullptr);
  // Rules 1 to 3 and the one at the limit make 4. Had rule E, one past the limit, been read, there
  // would be 5. The count of 5000 has to stay above kMaxNotesIniCount for this to test the cut.
  ASSERT_EQ(4u, scanner.GetRules().size());
  EXPECT_EQ("exist(D) action(B)", scanner.GetRules()[3]->GetText());
}

TEST_F(CustomizedScannerTest, IncompleteOrMissingRulesAreLoggedAndLeftOut) {
  std::string temp = dir_ + "/zrntemp-custom";
  ASSERT_EQ(0, mkdir(temp.c_str(), 0700));
  DebugLogCapture log(temp, "customtest");
  SetRules({"exist(A) action(B)", "", "action(Q)", "content(C) = \"x\" action(N1)"});
  // SetRules stored an empty text for rule 2; this takes the variable away altogether.
  // ReadNumbered yields an empty string for it, hence the "<<>>" in the log.
  UnsetIni("Customized_ZRKQ_RULE2");
  KvCustomizedScanner scanner;
  scanner.LoadSettings(nullptr, nullptr, nullptr);
  ASSERT_EQ(2u, scanner.GetRules().size());
  EXPECT_EQ("exist(A) action(B)", scanner.GetRules()[0]->GetText());
  EXPECT_EQ("content(C) = \"x\" action(N1)", scanner.GetRules()[1]->GetText());
  std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("syntax error at <<>>")) << text;
  EXPECT_NE(std::string::npos, text.find("syntax error at <<action(Q)>>")) << text;
  EXPECT_NE(std::string::npos, text.find("unknown keyword <<action>>")) << text;
}

TEST_F(CustomizedScannerTest, TemplatesResolveControlCharactersAndTheAdminText) {
  SetRules({"exist(A) action(N1)"});
  SetTemplates({{"Alert\\r\\n%SUBJECT%", "line1\\r\\nline2\\nline3\\x\\\\", "admin@example.com"},
                {"plain", "Info: %ADMIN_FILTER_INFORMATION% end", ""},
                {"tail", "cut %ADMIN_FILTER_INFORMATION", ""},
                {"case", "%admin_filter_information% stays", ""}});
  for (int n = 2; n <= 4; ++n) SetIni("Customized_ZRKQ_Notification_ADMIN" + std::to_string(n), "rule hit");
  KvCustomizedScanner scanner;
  scanner.LoadSettings(nullptr, nullptr, nullptr);
  const auto& templates = scanner.GetTemplates();
  ASSERT_EQ(4u, templates.size());
  // The C++ source "\\r\\n" is the four characters \r\n in notes.ini. ReplaceControlChar turns \r
  // into a carriage return and drops \n, so one character is left of the four.
  EXPECT_EQ("Alert\r%SUBJECT%", templates[0].subject);
  // A lone \n vanishes as well, which joins line2 and line3. Other backslash pairs, here \x and
  // \\, are copied unchanged.
  EXPECT_EQ("line1\rline2line3\\x\\\\", templates[0].body);
  EXPECT_EQ("admin@example.com", templates[0].recipients);
  EXPECT_EQ("Info: rule hit end", templates[1].body);
  // ReplaceAdminToken skips the percent sign, the 24 characters of the name and one character
  // more. With nothing after the name that would pass the end, so the position is held at the
  // body's size.
  EXPECT_EQ("cut rule hit", templates[2].body);
  EXPECT_EQ("%admin_filter_information% stays", templates[3].body);
}

TEST_F(CustomizedScannerTest, ReasonsArePutInParentheses) {
  struct Case {
    const char* written;
    const char* loaded;
  };
  // Parenthesize adds the closing sign only to texts longer than one character, and then the
  // opening one where it is missing. So "x" gives "(x", ")" gives "()", and "(" and the empty text
  // stay as they are.
  const Case cases[] = {{"x", "(x"},     {"ok", "(ok)"}, {"(ok)", "(ok)"}, {"(ok", "(ok)"},
                        {"ok)", "(ok)"}, {"", ""},       {")", "()"},      {"(", "("}};
  SetRules({"exist(A) action(F)"});
  for (const Case& c : cases) {
    SetIni("Customized_ZRKQ_Approved_Reason", c.written);
    SetIni("Customized_ZRKQ_Rejected_Reason", c.written);
    KvCustomizedScanner scanner;
    scanner.LoadSettings(nullptr, nullptr, nullptr);
    EXPECT_EQ(c.loaded, scanner.GetApprovedReason()) << c.written;
    EXPECT_EQ(c.loaded, scanner.GetRejectedReason()) << c.written;
  }
}

TEST_F(CustomizedScannerTest, ReloadReplacesRulesAndKeepsForwardSettingsThatWentMissing) {
  SetRules({"exist(A) action(B)", "exist(B) action(Q)"});
  SetTemplates({{"s", "b", "r"}});
  SetIni("Customized_ZRKQ_Forward_Address", "approvers@example.com");
  SetIni("Customized_ZRKQ_Approved_Reason", "approved");
  KvCustomizedScanner scanner;
  scanner.LoadSettings(nullptr, nullptr, nullptr);
  // Loading twice with the same scanner shows that rules and templates are replaced, not added: 2
  // and 1 rather than 4 and 2.
  scanner.LoadSettings(nullptr, nullptr, nullptr);
  EXPECT_EQ(2u, scanner.GetRules().size());
  EXPECT_EQ(1u, scanner.GetTemplates().size());
  EXPECT_EQ("(approved)", scanner.GetApprovedReason());
  UnsetIni("Customized_ZRKQ_Forward_Address");
  UnsetIni("Customized_ZRKQ_Approved_Reason");
  SetIni("Customized_ZRKQ_Rule_Number", "1");
  scanner.LoadSettings(nullptr, nullptr, nullptr);
  EXPECT_EQ(1u, scanner.GetRules().size());
  EXPECT_EQ("approvers@example.com", scanner.GetForwardAddress());
  // The kept reason already has its parentheses and goes through Parenthesize again on this load,
  // which must not add a second pair.
  EXPECT_EQ("(approved)", scanner.GetApprovedReason());
  // The old rules and templates are cleared before the switch is looked at, so turning it off
  // empties both.
  SetIni("Enable_ZRKQ_Customize_Action", "0");
  scanner.LoadSettings(nullptr, nullptr, nullptr);
  EXPECT_TRUE(scanner.GetRules().empty());
  EXPECT_TRUE(scanner.GetTemplates().empty());
}

// ---- scanning ----

TEST_F(CustomizedScannerTest, MissingMailOrHandleDoesNothing) {
  SetRules({"exist(Subject) action(B)"});
  NOTEID id = DepositInvoice();
  KvCustomizedScanner scanner;
  scanner.LoadSettings(nullptr, nullptr, nullptr);
  auto held = OpenHeld(id);
  // The odd start value shows that the refused call still sets the outcome to 0.
  uint16_t outcome = 9;
  EXPECT_EQ(KvCustomizedScanner::kErrInvalidParameter,
            scanner.PostsiftItem(nullptr, nullptr, nullptr, &outcome, nullptr, &held->handle));
  EXPECT_EQ(0, outcome);
  EXPECT_EQ(KvCustomizedScanner::kErrInvalidParameter,
            scanner.PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, nullptr));
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
}

// Where the mail is after the scan.
enum Place { kHeld, kDeleted, kQuarantined, kForApproval };

struct MailCase {
  const char* rule;
  uint16_t outcome;
  Place place;
};

TEST_F(CustomizedScannerTest, EachOperatorDecidesEachAction) {
  SetIni("Customized_ZRKQ_Forward_Address", "approvers@example.com");
  SetIni("Customized_ZRKQ_Approved_Reason", "released by the approvers");
  SetIni("Customized_ZRKQ_Rejected_Reason", "(refused)");
  // The operators come in pairs, one rule that holds and one that does not. Equality fails on a
  // difference in case alone, "invoice 42", while like still matches "*INVOICE*". Of the letters
  // FQB the block is the one carried out. Forwarding reports kOutcomeBlocked, as the mail leaves
  // mail.box for the approval database.
  const MailCase cases[] = {
      {"exist(Subject) action(B)", KvScanner::kOutcomeBlocked, kDeleted},
      {"exist(NoSuchItem) action(B)", KvScanner::kOutcomePassed, kHeld},
      {"content(Subject) = \"Invoice 42\" action(Q)", KvScanner::kOutcomeQuarantined, kQuarantined},
      {"content(Subject) = \"invoice 42\" action(Q)", KvScanner::kOutcomePassed, kHeld},
      {"content(Subject) like \"*INVOICE*\" action(F)", KvScanner::kOutcomeBlocked, kForApproval},
      {"content(Subject) like \"*receipt*\" action(F)", KvScanner::kOutcomePassed, kHeld},
      {"itemcontent(SendTo) = \"carol@example.com\" action(b)", KvScanner::kOutcomeBlocked, kDeleted},
      {"itemcontent(SendTo) = \"dave@example.com\" action(b)", KvScanner::kOutcomePassed, kHeld},
      {"itemcontent(SendTo) like \"BOB@*\" action(q)", KvScanner::kOutcomeQuarantined, kQuarantined},
      {"itemcontent(SendTo) like \"*@example.org\" action(q)", KvScanner::kOutcomePassed, kHeld},
      {"exist(Subject) content(From) like \"*alice*\" action(FQB)", KvScanner::kOutcomeBlocked, kDeleted},
      {"exist(Subject) exist(NoSuchItem) action(B)", KvScanner::kOutcomePassed, kHeld},
  };
  for (const MailCase& c : cases) {
    SCOPED_TRACE(c.rule);
    SetRules({c.rule});
    // The databases keep the documents of earlier cases, so the counts are taken before the mail
    // is deposited and the checks look at the increase.
    size_t quarantined = Documents(kQuarantineDb).size();
    size_t forApproval = Documents(kApprovalDb).size();
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = DepositInvoice();
    Scan scan = LoadAndScan(id);
    EXPECT_EQ(0, scan.status);
    EXPECT_EQ(c.outcome, scan.outcome);
    EXPECT_EQ(c.place == kHeld, HasDocument(kMailBoxDb, id));
    EXPECT_EQ(quarantined + (c.place == kQuarantined ? 1 : 0), Documents(kQuarantineDb).size());
    EXPECT_EQ(forApproval + (c.place == kForApproval ? 1 : 0), Documents(kApprovalDb).size());
    EXPECT_EQ(logged + (c.place == kHeld ? 0 : 1), Documents(kVirusLogDb).size());
    if (c.place == kDeleted) ExpectLogOf(70023);
    if (c.place == kQuarantined) {
      ExpectLogOf(70024);
      EXPECT_EQ(0u, NewestLog("I_OrgNoteID").find("NT"));  // the quarantine id
      EXPECT_EQ("CT", ItemText(kQuarantineDb, Documents(kQuarantineDb).back(), "I_Blocktype"));
    }
    if (c.place == kForApproval) {
      ExpectLogOf(70025);
      NOTEID parked = Documents(kApprovalDb).back();
      EXPECT_EQ("approvers@example.com", ItemText(kApprovalDb, parked, "$ZRNredirectUser"));
      EXPECT_EQ("(released by the approvers)", ItemText(kApprovalDb, parked, "$ZRNapprovedstr"));
      EXPECT_EQ("(refused)", ItemText(kApprovalDb, parked, "$ZRNrejectedstr"));
    }
  }
}

TEST_F(CustomizedScannerTest, BlockRunsBeforeItsNotificationsAndEndsTheRules) {
  // The B stands last in the text, yet the rule runs its terminating action first, so the
  // notifications can name the final action.
  SetRules({"content(Subject) like \"Invoice*\" action(N1,N2B)", "exist(Subject) action(Q)"});
  SetTemplates({{"first %RULENUMBER% %FINAL_ACTION% %SUBJECT%", "body", "admin@example.com"},
                {"second %RULENAME%|%SERVER%|%PRODUCTVERSION%", "body", "admin@example.com"}});
  NOTEID id = DepositInvoice();
  Scan scan = LoadAndScan(id);
  EXPECT_EQ(KvScanner::kOutcomeBlocked, scan.outcome);
  EXPECT_FALSE(HasDocument(kMailBoxDb, id));
  EXPECT_TRUE(Documents(kQuarantineDb).empty());  // the second rule was not taken
  EXPECT_EQ(1u, Documents(kVirusLogDb).size());
  ExpectLogOf(70023);
  std::vector<std::string> subjects = NotificationSubjects();
  // Sorting frees the check from the order in which the notifications were stored.
  std::sort(subjects.begin(), subjects.end());
  ASSERT_EQ(2u, subjects.size());
  EXPECT_EQ(std::string("first 1 ") + KvI18NMessage::GetMessage(70023) + " Invoice 42", subjects[0]);
  // The 8 counts "second " with its blank, 7 characters, and the "|" after the rule name. The
  // server name that follows is not fixed by the test, so it is not compared.
  EXPECT_EQ(std::string("second ") + KvI18NMessage::GetMessage(70045) + "|",
            subjects[1].substr(0, 8 + strlen(KvI18NMessage::GetMessage(70045))));
  EXPECT_NE(std::string::npos, subjects[1].find("|5.6.1.4751"));
  EXPECT_EQ(std::string::npos, subjects[1].find("%SERVER%"));
  for (const std::string& to : ItemTexts(kMailBoxDb, "SendTo")) EXPECT_EQ("admin@example.com", to);
}

TEST_F(CustomizedScannerTest, NotificationOnlyRuleLetsTheNextRuleQuarantine) {
  // Rule 1 holds but has no terminating action, so RunRules goes on; rule 2 does not hold; rule 3
  // quarantines.
  SetRules({"exist(Subject) action(N1)", "exist(NoSuchItem) action(B)",
            "itemcontent(SendTo) = \"bob@example.com\" action(QN2)"});
  SetTemplates({{"seen by %RULENUMBER%", "body one", "admin@example.com"},
                {"quarantined by %RULENUMBER%", "body two", "admin@example.com"}});
  NOTEID id = DepositInvoice();
  Scan scan = LoadAndScan(id);
  EXPECT_EQ(KvScanner::kOutcomeQuarantined, scan.outcome);
  EXPECT_FALSE(HasDocument(kMailBoxDb, id));
  EXPECT_EQ(1u, Documents(kQuarantineDb).size());
  std::vector<std::string> subjects = NotificationSubjects();
  std::sort(subjects.begin(), subjects.end());
  // %RULENUMBER% is the place of the rule in the list, m_matchedRule + 1, not the number of rules
  // that held: index 2 gives 3.
  EXPECT_EQ((std::vector<std::string>{"quarantined by 3", "seen by 1"}), subjects);
}

TEST_F(CustomizedScannerTest, RuleNumberCountsLoadedRules) {
  SetRules({"exist(NoSuchItem) action(B)", "", "exist(Subject) action(N1)"});
  UnsetIni("Customized_ZRKQ_RULE2");
  SetTemplates({{"rule %RULENUMBER%", "", "admin@example.com"}});
  NOTEID id = DepositInvoice();
  Scan scan = LoadAndScan(id);
  EXPECT_EQ(KvScanner::kOutcomePassed, scan.outcome);
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
  // Rule 2 is missing and left out, so Customized_ZRKQ_RULE3 sits at index 1 and reports itself as
  // rule 2.
  EXPECT_EQ((std::vector<std::string>{"rule 2"}), NotificationSubjects());
}

TEST_F(CustomizedScannerTest, FailedActionLeavesTheMailHeldNotPassed) {
  struct Case {
    const char* rule;
    const char* failingCall;
  };
  // Each action is paired with an API call it cannot do without: the delete for blocking, the note
  // copy for quarantine and for forwarding.
  const Case cases[] = {{"exist(Subject) action(BN1)", "NSFNoteDelete"},
                        {"exist(Subject) action(QN1)", "NSFDbCopyNote"},
                        {"exist(Subject) action(FN1)", "NSFDbCopyNote"}};
  SetIni("Customized_ZRKQ_Forward_Address", "approvers@example.com");
  SetTemplates({{"final %FINAL_ACTION%", "body", "admin@example.com"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    SetRules({c.rule, "exist(Subject) action(B)"});
    NOTEID id = DepositInvoice();
    // The failure is armed after the deposit and cleared right after the scan, so that it does not
    // hit the deposit or the database reads of the checks.
    ASSERT_EQ(NOERROR, NotesSAFailCall(c.failingCall, 0, 1, ERR_SA_BAD_ARGUMENT));
    Scan scan = LoadAndScan(id);
    NotesSAClearFailures();
    EXPECT_EQ(0, scan.status);
    EXPECT_EQ(KvScanner::kOutcomeActionFailed, scan.outcome);
    EXPECT_TRUE(HasDocument(kMailBoxDb, id));  // still there; the second rule was not taken
    EXPECT_TRUE(Documents(kQuarantineDb).empty());
    EXPECT_TRUE(Documents(kApprovalDb).empty());
    ExpectLogOf(70027);  // the log does not claim the action
  }
  // Nor does the notification.
  EXPECT_EQ(std::vector<std::string>(3, std::string("final ") + KvI18NMessage::GetMessage(70027)),
            NotificationSubjects());
}

TEST_F(CustomizedScannerTest, MalformedAndRichTextMailsStillGetAVerdict) {
  // A like condition does not hold on an empty or missing text, even for "*", so a quarantined
  // mail also proves that its Subject was read.
  SetRules({"content(Subject) like \"*\" action(Q)"});
  struct Case {
    bool notes;
    std::string source;
  };
  const Case cases[] = {
      // truncated in the middle of a multipart body
      {false,
       "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: cut short\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhal"},
      // a header without a body
      {false, "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: no body\r\n"},
      // a rich-text mail
      {true, "From \"alice@example.com\"\nTo \"bob@example.com\"\nSubject \"rich text\"\nText \"hello\"\n"},
  };
  for (const Case& c : cases) {
    NOTEID id = c.notes ? DepositNotes(c.source) : DepositMime(c.source);
    ASSERT_NE(0u, id);
    Scan scan = LoadAndScan(id);
    EXPECT_EQ(KvScanner::kOutcomeQuarantined, scan.outcome) << c.source;
    EXPECT_FALSE(HasDocument(kMailBoxDb, id)) << c.source;
  }
  EXPECT_EQ(3u, Documents(kQuarantineDb).size());
}

}  // namespace
