// The script filter on real Notes mails held in mail.box: code in rich text
// removed or reported, stored forms cleaned or deleted, the warnings, the
// notification, the quarantine copy and the detection-log document each
// case leaves, and the documents that are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script_scan_fixture.h"

namespace {

// Deposits Notes mails in the simulated mail.box, runs them through KvScriptBombScanner and checks
// what the scan leaves in the open note, the log and quarantine databases and the pending
// notifications. A typical test builds the note with CodeMail, opens it with OpenHeld and passes
// it with a Filter key to Scan, whose outcome is 1 for a changed note and 0 for an unchanged one.
// Scans within a test share the databases, so log counts are often taken before a scan and
// compared afterwards.
const char* const kKill = "Sub Click(Source As Button)\n  Kill \"c:\\*.*\"\nEnd Sub";

// The helpers read the databases anew on each call, so a value taken before a scan stays a fixed
// baseline for the one taken after it.
class ScriptScannerTest : public ScriptScanTest {
 protected:
  // The only detection-log document's item, "<none>" without one.
  std::string LogItem(const char* item) {
    // Tests that log several times, such as the stored-form cases, rely on the newest document
    // being listed last, because only the last one is read.
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    return logs.empty() ? "<none>" : ItemText(kVirusLogDb, logs.back(), item);
  }
  size_t LogCount() { return Documents(kVirusLogDb).size(); }
  size_t QuarantineCount() { return Documents(kQuarantineDb).size(); }
};

// Three hotspots go in, two with listed code and one harmless, and the result is followed through
// the open note, the delivered mail, the log document, the quarantine copy and the notification.
TEST_F(ScriptScannerTest, HotspotsInRichTextAreNeutralisedAndTheMailDeliveredModified) {
  NOTEID id = CodeMail({RichText("Body", cd::Text("Click here") + FormulaHotspot("@Command([FileSave])") +
                                             ScriptHotspot(kKill) + FormulaHotspot("@Prompt([Ok]; \"a\"; \"b\")"))});
  size_t logsBefore = LogCount();
  auto held = OpenHeld(id);
  KvScriptBombScanner scanner;
  // Starts at a value the scan is not expected to give, so the check for 1 also proves that
  // outcome was written.
  uint16_t outcome = 9;
  ASSERT_EQ(0, Scan(&scanner, held.get(),
                    Filter({Number("HotspotPopupWarningEnabled", 1), Text("HotspotPopupWarningMessage", "Removed")}),
                    &outcome));
  EXPECT_EQ(1, outcome);

  // The open note lost both listed codes; the harmless hotspot stays.
  std::vector<KvScript> left = Scripts(held->mail.GetNotehandle(), "Body");
  // The count stays at three because a hotspot is rewritten in place, not dropped; the indexes
  // below therefore still follow the order in CodeMail.
  ASSERT_EQ(3u, left.size());
  for (const KvScript& script : left) {
    EXPECT_EQ(std::string::npos, script.text.find("FileSave"));
    EXPECT_EQ(std::string::npos, script.text.find("Kill"));
  }
  EXPECT_NE(std::string::npos, left[0].text.find("Removed"));  // the warning prompt took the code's place
  EXPECT_NE(std::string::npos, left[2].text.find("@Prompt"));

  // The task releases the changed mail; what is delivered is the clean one.
  ASSERT_EQ(0, held->handle.DeliverMail(held->get()));
  // Reads the note from the database again, so this checks what DeliverMail stored and not the
  // copy held in memory.
  std::vector<std::string> stored = StoredCode(kMailBoxDb, id, "Body");
  ASSERT_EQ(3u, stored.size());
  EXPECT_EQ(std::string::npos, stored[1].find("Kill"));

  // One detection-log document describing the cleaning, with the quarantine
  // copy that keeps the code as it came.
  ASSERT_EQ(logsBefore + 1, LogCount());
  EXPECT_EQ("Notes script filter", LogItem("Events"));
  EXPECT_EQ("Notes script: rich text code", LogItem("I_VirusName"));
  EXPECT_EQ("Cleaned", LogItem("I_Aktion"));
  EXPECT_EQ("Cleaned", LogItem("I_Action_RTF"));
  // Each matching entry appears in its upper-cased list form followed by a blank, in the order of
  // the hotspots: FileSave first, then Kill.
  EXPECT_EQ("FILESAVE KILL ", LogItem("I_RTF_Keyword"));
  // In these tests "PQ" goes with a quarantine copy that was made and "PD" with none.
  EXPECT_EQ("PQ", LogItem("I_Actual_Action"));
  EXPECT_EQ("Quarterly figures", LogItem("Subject"));
  EXPECT_NE(std::string::npos, LogItem("I_UserName").find("mallory@outside.example"));
  EXPECT_NE(std::string::npos,
            LogItem("I_Infectfilename").find("Keyword: FILESAVE Item: Body Cause: Formula @command ;"));
  std::vector<NOTEID> copies = Documents(kQuarantineDb);
  ASSERT_EQ(1u, copies.size());
  // The log refers to the copy by "NT" and its note id in lower-case hex without padding: an id of
  // 2298 would read "NT8fa".
  EXPECT_EQ(
      "NT" +
          [&] {
            char hex[16];
            snprintf(hex, sizeof(hex), "%x", copies[0]);
            return std::string(hex);
          }(),
      LogItem("I_OrgNoteID"));
  std::vector<std::string> original = StoredCode(kQuarantineDb, copies[0], "Body");
  ASSERT_EQ(3u, original.size());
  // The code must survive in the copy, which shows that the copy was taken from the note before
  // the hotspots were rewritten.
  EXPECT_NE(std::string::npos, original[1].find("Kill"));

  // The administrator's notification names each finding.
  const auto& admin = held->handle.GetNotifications().GetList(KvNotification::kPendingAdmin);
  ASSERT_EQ(1u, admin.size());
  EXPECT_EQ("Notes code found", admin[0].subject);
  ASSERT_FALSE(admin[0].lines.empty());
  // The text comes from the fixture's AdminMessage, "%KEYWORDS% in %FORM_PART% of %SUBJECT%",
  // filled in once for each finding.
  EXPECT_NE(std::string::npos, admin[0].lines[0].find("FILESAVE in Body of Quarterly figures"));
  EXPECT_NE(std::string::npos, admin[0].lines[0].find("KILL in Body of Quarterly figures"));
}

TEST_F(ScriptScannerTest, ReportOnlyLeavesTheCodeButWarnsAndLogs) {
  // The first mail is cleaned and the second only reported, so a finding, keyword or copy kept
  // from the first scan would show up in the checks on the second.
  NOTEID cleaned = CodeMail({RichText("Body", ScriptHotspot(kKill))});
  NOTEID reported = CodeMail({RichText("Body", FormulaHotspot("@URLOpen(\"http://evil.example/\")"))});
  KvScriptBombScanner scanner;  // one scanner for both: nothing carries over
  uint16_t outcome = 0;
  {
    auto held = OpenHeld(cleaned);
    ASSERT_EQ(0, Scan(&scanner, held.get(), Filter({}), &outcome));
    EXPECT_EQ(1, outcome);
  }
  // The single copy belongs to the cleaned mail and is the baseline for the last check of this
  // test.
  ASSERT_EQ(1u, QuarantineCount());
  // Taken after the first scan, so that the later logs + 1 counts the reported mail alone.
  size_t logs = LogCount();

  auto held = OpenHeld(reported);
  // The "R" given here wins over the fixture's "A", because Filter adds a default only when its
  // name is not among the extra values.
  ASSERT_EQ(0, Scan(&scanner, held.get(),
                    Filter({Text("RichTextAction", "R"), List("SubjectWarningMessage", {"[code inside]"}),
                            List("BodyWarningMessage", {"This mail holds Notes code."})}),
                    &outcome));
  EXPECT_EQ(1, outcome);  // the warnings changed the note
  std::vector<KvScript> code = Scripts(held->mail.GetNotehandle(), "Body");
  ASSERT_EQ(1u, code.size());
  // The URL is still in the hotspot, so the outcome of 1 above cannot come from a rewrite of the
  // code.
  EXPECT_NE(std::string::npos, code[0].text.find("evil.example"));
  char subject[256] = {0};
  NSFItemGetText(held->mail.GetNotehandle(), "Subject", subject, sizeof(subject));
  EXPECT_NE(std::string::npos, std::string(subject).find("[code inside]"));
  KvRichTexts bodies;
  ASSERT_EQ(NOERROR, held->mail.GetNoteBodies(&bodies));
  // One byte less than the buffer is offered below, so the final zero remains and the text can be
  // read as a C string.
  std::vector<char> text(8192, '\0');
  ASSERT_EQ(NOERROR, bodies.GetBodyContent2Buf(text.data(), static_cast<unsigned>(text.size() - 1)));
  EXPECT_NE(std::string::npos, std::string(text.data()).find("This mail holds Notes code."));

  ASSERT_EQ(logs + 1, LogCount());
  EXPECT_EQ("Left in place", LogItem("I_Action_RTF"));
  EXPECT_EQ("Left in place", LogItem("I_Aktion"));
  EXPECT_EQ("HTTP:// ", LogItem("I_RTF_Keyword"));
  EXPECT_EQ("PD", LogItem("I_Actual_Action"));
  EXPECT_EQ("", LogItem("I_OrgNoteID"));
  EXPECT_EQ(1u, QuarantineCount());  // nothing cleaned: no second copy
}

TEST_F(ScriptScannerTest, DocumentsWithoutExaminableFindingsPassUntouched) {
  // The body holds a listed statement as plain MIME text. It passes because it is not Notes code
  // in a rich-text item, not for want of the word.
  NOTEID mime = DepositMime(
      "From: a@outside.example\r\nTo: b@simorg.example\r\nSubject: hi\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain\r\n\r\nKill \"x\"\r\n");
  NOTEID clean =
      CodeMail({RichText("Body", ScriptHotspot("Print \"hello\"") + FormulaHotspot("@Prompt([Ok]; \"a\"; \"b\")"))});
  NOTEID withCode = CodeMail({RichText("Body", ScriptHotspot(kKill))});
  // Holds the same code as withCode and is scanned with the default ScriptList; what differs is
  // RichTextActionEnabled at 0.
  NOTEID scriptListOff = CodeMail({RichText("Body", ScriptHotspot(kKill))});
  struct Case {
    const char* name;
    NOTEID id;
    std::vector<KeyValue> settings;
  } cases[] = {
      {"MIME mail", mime, {}},
      {"no listed code", clean, {}},
      {"filter off", withCode, {Number("Enabled", 0)}},
      {"rich-text action off", scriptListOff, {Number("RichTextActionEnabled", 0)}},
  };
  // Counted once for all cases: none of them may add a document, so the same number must hold
  // after each scan.
  size_t logs = LogCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = OpenHeld(c.id);
    KvScriptBombScanner scanner;
    // A scan that returned early without setting outcome would leave the 7 and fail the check for
    // 0.
    uint16_t outcome = 7;
    EXPECT_EQ(0, Scan(&scanner, held.get(), Filter(c.settings), &outcome));
    EXPECT_EQ(0, outcome);
    EXPECT_EQ(logs, LogCount());
    EXPECT_TRUE(held->handle.GetNotifications().GetList(KvNotification::kPendingAdmin).empty());
  }
  EXPECT_EQ(0u, QuarantineCount());
}

// A database scan's filter reads its settings once per key and load; every
// document still follows the settings of the key it is scanned with, and a
// mail scan in between leaves nothing of its key behind.
TEST_F(ScriptScannerTest, ADatabaseScanFollowsTheKeyOfEachDocumentWhileKeepingItsSettings) {
  KvRegKey* off = Filter({Number("Enabled", 0)});
  KvRegKey* on = Filter({});
  struct Step {
    const char* name;
    KvRegKey* filter;
    bool databaseEntry;
    bool forgetFirst;
    uint16_t outcome;  // 1: the code was removed
  } steps[] = {
      {"first document, filter off", off, true, false, 0},
      {"same key again", off, true, false, 0},
      {"another key", on, true, false, 1},
      {"back to the first key", off, true, false, 0},
      {"a mail through the same filter", on, false, false, 1},
      {"a document after the mail", off, true, false, 0},
      {"after a reload of the filter", on, true, true, 1},
  };
  // Shared by all steps on purpose. A new scanner for each step would hold no settings from an
  // earlier key, and the test would prove nothing about keeping them.
  KvScriptBombScanner scanner;
  // The order of the steps matters, as each one is checked against what the step before it may
  // have left: off, off, on, off, then a mail with on, and off again.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Every step gets its own mail with the same code, since a step that cleans takes Kill out of
    // the note it scanned.
    auto held = OpenHeld(CodeMail({RichText("Body", ScriptHotspot(kKill))}));
    // Set for the last step only, where the scanner must read its key again after dropping what it
    // holds.
    if (step.forgetFirst) scanner.ForgetSettings();
    uint16_t outcome = 7;
    ASSERT_EQ(0, Scan(&scanner, held.get(), step.filter, &outcome, step.databaseEntry));
    EXPECT_EQ(step.outcome, outcome);
  }
}

// Each case signs the same code with another name, and the names are compared whole in canonical
// form. "Admin/Acme" therefore equals the listed "CN=Admin/O=Acme", while "CN=Admin/O=Acm" does
// not, although it is a prefix of it.
TEST_F(ScriptScannerTest, AllowedSignersExemptOnlyTheSignerTheyName) {
  struct Case {
    const char* signer;
    bool exempt;
  } cases[] = {
      {"CN=Admin/O=Acme", true},    {"cn=admin/o=ACME", true},  // case does not matter
      {"Admin/Acme", true},                                     // abbreviated form of the same name
      {"CN=Admin/O=Acm", false},                                // a prefix of a listed name
      {"CN=Adm/O=Acme", false},                                 // part of a listed name
      {"CN=Admin/O=Acme2", false},                              // a longer name
      {"CN=Mallory/O=Evil", false},                             // not listed at all
  };
  KvRegKey* filter = Filter({List("AllowedSigners", {"CN=Admin/O=Acme", "CN=Ops/OU=Mail/O=Acme"})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signer);
    NOTEID id = CodeMail({RichText("Body", ScriptHotspot(kKill))}, c.signer);
    auto held = OpenHeld(id);
    std::string signer;
    ASSERT_EQ(NOERROR, held->mail.GetSigner(&signer));
    // Without a signer no exemption could apply, and the cases that expect none would pass without
    // having tested the comparison.
    ASSERT_FALSE(signer.empty());
    size_t logs = LogCount();
    KvScriptBombScanner scanner;
    uint16_t outcome = 0;
    ASSERT_EQ(0, Scan(&scanner, held.get(), filter, &outcome));
    // An exempt signer leaves the note unchanged and, as the next check shows, adds no log
    // document; any other signer gets the usual cleaning and one entry.
    EXPECT_EQ(c.exempt ? 0 : 1, outcome);
    EXPECT_EQ(logs + (c.exempt ? 0 : 1), LogCount());
  }
}

TEST_F(ScriptScannerTest, StoredFormIsCleanedOrDeletedAsTheFilterSays) {
  // Gives the form two reasons for a finding, the launch record and the listed Shell statement;
  // the log checks at the end of the loop look for both.
  std::string formBody = cd::AutoLaunch(AUTOLAUNCH_WHEN_READ) + ScriptHotspot("Shell \"format c:\"");
  // Builds a new mail on each call, because the delete and clean cases change the note they are
  // given.
  auto storedForm = [&](bool signedForm) {
    std::vector<MailItem> items = {RichText("$Body", formBody), TextItem("$TITLE", "Invoice"),
                                   TextItem("$AUTOLAUNCH", "1"), TextItem("$ACTIONS", "x"),
                                   RichText("Body", cd::Text("See the form."))};
    // These two items make the difference between the second and third case: cleaning removes them
    // when present, and otherwise only the code in "$Body" changes.
    if (signedForm) {
      items.push_back(TextItem("$$Script_O", "code"));
      items.push_back(TextItem("$SIG$Form", "sig"));
    }
    return CodeMail(items);
  };
  struct Case {
    const char* action;
    bool signedForm;  // with "$SIG$Form" and "$$Script_O"
    std::vector<const char*> gone;
    std::vector<const char*> kept;
    const char* actionText;
  } cases[] = {
      {"D",
       true,
       {"$AUTOLAUNCH", "$TITLE", "$Body", "$ACTIONS", "$$Script_O"},
       {"$SIG$Form", "Body"},
       "Stored form deleted"},
      {"A", true, {"$SIG$Form", "$$Script_O"}, {"$TITLE", "$Body", "$AUTOLAUNCH", "Body"}, "Cleaned"},
      // Nothing to delete, but the form's code was rewritten out of it.
      {"A", false, {}, {"$TITLE", "$Body", "$AUTOLAUNCH", "Body"}, "Cleaned"},
      {"P", true, {}, {"$SIG$Form", "$$Script_O", "$TITLE", "$Body", "$AUTOLAUNCH"}, "Left in place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.signedForm ? " signed form" : " form"));
    auto held = OpenHeld(storedForm(c.signedForm));
    size_t logs = LogCount();
    KvScriptBombScanner scanner;
    uint16_t outcome = 0;
    ASSERT_EQ(0, Scan(&scanner, held.get(), Filter({Text("StoredFormAction", c.action)}), &outcome));
    NOTEHANDLE note = held->mail.GetNotehandle();
    // The lists name items whose presence is decided by the action. For "D" the form's items go
    // while "$SIG$Form" and the ordinary "Body" stay; for "A" it is the signature and "$$Script_O"
    // that go.
    for (const char* name : c.gone) EXPECT_FALSE(NSFItemIsPresent(note, name, strlen(name))) << name;
    for (const char* name : c.kept) EXPECT_TRUE(NSFItemIsPresent(note, name, strlen(name))) << name;
    if (std::string(c.action) == "A") {
      // Cleaning keeps the form but takes the listed code out of it.
      std::vector<KvScript> code = Scripts(note, "$Body");
      for (const KvScript& script : code) EXPECT_EQ(std::string::npos, script.text.find("Shell"));
    }
    // "P" leaves the note as it was, yet the next check still expects a log document: a finding is
    // recorded even when nothing is changed.
    EXPECT_EQ(std::string(c.action) == "P" ? 0 : 1, outcome);
    ASSERT_EQ(logs + 1, LogCount());
    EXPECT_EQ("Notes script: stored form", LogItem("I_VirusName"));
    EXPECT_EQ(c.actionText, LogItem("I_Action_StoredForm"));
    EXPECT_EQ("SHELL ", LogItem("I_storedform_Keyword"));
    EXPECT_NE(std::string::npos, LogItem("I_Infectfilename").find("Automatic launch"));
  }
}

// No item here contains a listed entry, so the launch record in "$Body" is the only thing that can
// make the scan act.
TEST_F(ScriptScannerTest, AnAutomaticLaunchWithoutItsItemStillLetsTheFormGo) {
  // The launch is known from the form's rich text only: there is no
  // "$AUTOLAUNCH" item to delete, and the rest of the form goes all the same.
  NOTEID id = CodeMail({RichText("$Body", cd::AutoLaunch(AUTOLAUNCH_WHEN_EDIT) + cd::Text("form")),
                        TextItem("$TITLE", "Invoice"), TextItem("$$Script_O", "code")});
  auto held = OpenHeld(id);
  KvScriptBombScanner scanner;
  uint16_t outcome = 0;
  ASSERT_EQ(0, Scan(&scanner, held.get(), Filter({Text("StoredFormAction", "D")}), &outcome));
  EXPECT_EQ(1, outcome);
  NOTEHANDLE note = held->mail.GetNotehandle();
  // All three form items must be gone, which shows that the deletion did not stop at the item that
  // was not there.
  for (const char* name : {"$Body", "$TITLE", "$$Script_O"}) EXPECT_FALSE(NSFItemIsPresent(note, name, strlen(name)));
  EXPECT_EQ("Stored form deleted", LogItem("I_Action_StoredForm"));
}

// Puts one listed entry into each of three rich-text items, two of which share the name "Body", so
// a scan that stopped at the first item or the first finding would lack a keyword.
TEST_F(ScriptScannerTest, EveryRichTextItemIsExaminedWhateverItsName) {
  // BodyX comes first; Body is split over two items, as long bodies are.
  NOTEID id =
      CodeMail({RichText("BodyX", FormulaHotspot("@DeleteDocument")), RichText("Body", ScriptHotspot("Shell \"calc\"")),
                RichText("Body", cd::Text("more") + ScriptHotspot("Kill \"x\""))});
  auto held = OpenHeld(id);
  KvScriptBombScanner scanner;
  uint16_t outcome = 0;
  ASSERT_EQ(0, Scan(&scanner, held.get(), Filter({}), &outcome));
  EXPECT_EQ(1, outcome);
  std::vector<std::string> names = scanner.GetItemNames();
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "Body"));
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "BodyX"));
  // Searched entry by entry, so the test does not depend on the order in which the items are
  // examined.
  std::string keywords = LogItem("I_RTF_Keyword");
  EXPECT_NE(std::string::npos, keywords.find("@DELETEDOCUMENT "));
  EXPECT_NE(std::string::npos, keywords.find("SHELL "));
  EXPECT_NE(std::string::npos, keywords.find("KILL "));
  EXPECT_EQ("Cleaned", LogItem("I_Action_RTF"));
  // Scripts gathers the code of every item with the given name, so both parts of "Body" are
  // covered by one pass.
  for (const char* item : {"Body", "BodyX"}) {
    for (const KvScript& script : Scripts(held->mail.GetNotehandle(), item)) {
      EXPECT_EQ(std::string::npos, script.text.find("@DeleteDocument")) << item;
      EXPECT_EQ(std::string::npos, script.text.find("Shell")) << item;
      EXPECT_EQ(std::string::npos, script.text.find("Kill")) << item;
    }
  }
}

// Mixes a hotspot whose code the rewrite keeps with one it replaces, so the note changes while one
// finding remains.
TEST_F(ScriptScannerTest, CodeTheRewriteKeepsIsNotReportedAsCleaned) {
  // Simple actions are kept by the rewrite: their listed formula stays.
  std::string action = std::string(2, '\0') + cd::ActionFormula(cd::Compile("@Command([FileSave])"));
  NOTEID id = CodeMail(
      {RichText("Body", cd::Hotspot(0, HOTSPOTREC_RUNFLAG_ACTION, action) + FormulaHotspot("@DeleteDocument"))});
  auto held = OpenHeld(id);
  KvScriptBombScanner scanner;
  uint16_t outcome = 0;
  ASSERT_EQ(0, Scan(&scanner, held.get(), Filter({}), &outcome));
  EXPECT_EQ(1, outcome);  // the formula hotspot was rewritten
  std::vector<KvScript> left = Scripts(held->mail.GetNotehandle(), "Body");
  // Guards left[0], which is the action hotspot because it was written first.
  ASSERT_FALSE(left.empty());
  EXPECT_NE(std::string::npos, left[0].text.find("FileSave"));
  // One finding still in place decides the text for the whole mail, even though the other was
  // removed and outcome is 1.
  EXPECT_EQ("Left in place", LogItem("I_Action_RTF"));
  EXPECT_EQ("FILESAVE @DELETEDOCUMENT ", LogItem("I_RTF_Keyword"));
}

TEST_F(ScriptScannerTest, DamagedRichTextIsAFindingNeverASilentPass) {
  // A hotspot record whose length runs past the end of the item.
  std::string record = ScriptHotspot(kKill);
  // Half of a valid hotspot record follows an intact text record, so reading starts normally and
  // fails only at the second record.
  std::string damaged = cd::Text("Hello") + record.substr(0, record.size() / 2);
  // The size of the text record is the offset at which the hotspot record starts, so this changes
  // the third byte of that record, where its length begins.
  damaged[cd::Text("Hello").size() + 2] = static_cast<char>(0x7F);  // record length far beyond the item
  NOTEID id = CodeMail({RichText("Body", damaged)});
  auto held = OpenHeld(id);
  KvScriptBombScanner scanner;
  uint16_t outcome = 0;
  size_t logs = LogCount();
  ASSERT_EQ(0,
            Scan(&scanner, held.get(), Filter({List("BodyWarningMessage", {"Unreadable Notes content."})}), &outcome));
  EXPECT_EQ(1, outcome);  // the warning was added
  ASSERT_EQ(logs + 1, LogCount());
  EXPECT_NE(std::string::npos, LogItem("I_Infectfilename").find("Rich text that cannot be read"));
  // Nothing could be rewritten in content that cannot be read, so the action is reported as for
  // code that was kept.
  EXPECT_EQ("Left in place", LogItem("I_Action_RTF"));
  EXPECT_EQ("PQ", LogItem("I_Actual_Action"));  // the document as it came is kept
  // Unlike the report-only case, a copy is made here although no code was removed.
  EXPECT_EQ(1u, QuarantineCount());
  EXPECT_EQ(1u, held->handle.GetNotifications().GetList(KvNotification::kPendingAdmin).size());
}

TEST_F(ScriptScannerTest, AFailedQuarantineCopyIsNotLoggedAsMade) {
  NOTEID id = CodeMail({RichText("Body", ScriptHotspot(kKill))});
  // Removed after the mail is deposited and before the scan, so that the copy has no database to
  // go to. The assertion makes sure the file was really there and is gone.
  ASSERT_EQ(0, std::remove((dir_ + "/" + kQuarantineDb).c_str()));
  auto held = OpenHeld(id);
  KvScriptBombScanner scanner;
  uint16_t outcome = 0;
  ASSERT_EQ(0, Scan(&scanner, held.get(), Filter({}), &outcome));
  EXPECT_EQ(1, outcome);  // the code is gone all the same
  // The log must follow what happened and not what was planned: the result is "PD" and the
  // reference to a copy stays empty, as when no copy is wanted.
  EXPECT_EQ("PD", LogItem("I_Actual_Action"));
  EXPECT_EQ("", LogItem("I_OrgNoteID"));
}

TEST_F(ScriptScannerTest, DatabaseDocumentIsLoggedWithItsDatabase) {
  // A document of a user's mail file, as a database scan meets it.
  NOTEID mailed = CodeMail({RichText("Body", ScriptHotspot(kKill))});
  std::string mailFile = MailFile("aable");
  NOTEID id = 0;
  {
    // Both databases are closed at the end of this block, before OpenHeld opens the copied note in
    // the mail file.
    domsim::DbGuard box, target;
    ASSERT_EQ(NOERROR, box.Open(kMailBoxDb));
    ASSERT_EQ(NOERROR, target.Open(mailFile.c_str()));
    ASSERT_EQ(NOERROR,
              NSFDbCopyNote(box.get(), nullptr, nullptr, mailed, target.get(), nullptr, nullptr, &id, nullptr));
  }
  // The id is the one NSFDbCopyNote gave the note in the mail file; the id in mail.box would not
  // identify it there.
  auto held = OpenHeld(id, mailFile.c_str());
  // Must be set before the scan. Scan still enters through PostsiftItem here, so the task type on
  // the handle is what marks the document as part of a database scan.
  held->handle.SetTaskType(KvActionHandle::kManualScan);
  KvScriptBombScanner scanner;
  uint16_t outcome = 0;
  ASSERT_EQ(0,
            Scan(&scanner, held.get(), Filter({Text("OwnerMessage", "%KEYWORDS% removed from %DATABASE%")}), &outcome));
  EXPECT_EQ(1, outcome);
  // For a document in a database this field holds the path of the mail file, where a mail has its
  // sender.
  EXPECT_EQ(mailFile, LogItem("I_UserName"));
  EXPECT_NE("<absent>", LogItem("LinkedUnidOrg"));
  EXPECT_EQ("PQ", LogItem("I_Actual_Action"));
}

TEST_F(ScriptScannerTest, AnUnopenedDocumentIsRefused) {
  KvScriptBombScanner scanner;
  KvMailMessage mail;
  KvActionHandle handle;
  uint16_t outcome = 5;
  // The message was never opened on a note. The refusal comes back as an error code, and outcome
  // is still reset from 5 to 0, so a caller does not read an old result.
  EXPECT_EQ(KV_SCRIPT_ERR_NO_NOTE, scanner.PostsiftItem(&mail, nullptr, nullptr, &outcome, nullptr, &handle));
  EXPECT_EQ(0, outcome);
}

}  // namespace
