// script_scan_fixture.h - mails with Notes code for the script filter
// tests: a Notes mail deposited through the simulated server, its rich-text
// items then replaced through the API (hotspots with LotusScript or compiled
// formulas, stored-form items), optionally signed; the filter, rule and
// policy keys of a script filter; one scan through KvScriptBombScanner.
#ifndef SCANNERS_SCRIPT_TESTS_SCRIPT_SCAN_FIXTURE_H
#define SCANNERS_SCRIPT_TESTS_SCRIPT_SCAN_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "../../../servertask/tests/nsfext_cd_builder.h"
#include "KvRichText.h"
#include "KvScriptBombScanner.h"
#include "notes/attach.h"
#include "notes/osenv.h"
#include "scanner_fixture.h"

// One item written into the mail before the scan.
struct MailItem {
  std::string name;
  WORD type;          // TYPE_COMPOSITE or TYPE_TEXT
  std::string value;  // CD records, or the text
};
inline MailItem RichText(const std::string& name, const std::string& records) {
  return {name, TYPE_COMPOSITE, records};
}
inline MailItem TextItem(const std::string& name, const std::string& text) { return {name, TYPE_TEXT, text}; }

// Hotspots as a Notes client stores them.
inline std::string ScriptHotspot(const std::string& lotusScript) {
  return cd::Hotspot(0, HOTSPOTREC_RUNFLAG_SCRIPT, lotusScript);
}
inline std::string FormulaHotspot(const std::string& formula) {
  return cd::Hotspot(HOTSPOTREC_TYPE_FORMULA, 0, cd::Compile(formula));
}

class ScriptScanTest : public ScannerTest {
 protected:
  // A Notes mail from an external sender to a local user with the given
  // items (an item of an existing name replaces it), signed by signer when
  // one is given; its note id in mail.box.
  NOTEID CodeMail(const std::vector<MailItem>& items, const std::string& signer = "",
                  const std::string& subject = "Quarterly figures") {
    NOTEID id = DepositNotes("From \"mallory@outside.example\"\nTo \"alice@simorg.example\"\nSubject \"" + subject +
                             "\"\nText \"Please read the note below.\"\n");
    if (id == 0) return 0;
    domsim::DbGuard db;
    domsim::NoteGuard note;
    EXPECT_EQ(NOERROR, db.Open(kMailBoxDb));
    EXPECT_EQ(NOERROR, note.Open(db.get(), id));
    for (const MailItem& item : items) {
      WORD length = static_cast<WORD>(item.name.size());
      while (NSFItemIsPresent(note.get(), item.name.c_str(), length))
        NSFItemDelete(note.get(), item.name.c_str(), length);
    }
    for (const MailItem& item : items) {
      EXPECT_EQ(NOERROR, NSFItemAppend(note.get(), 0, item.name.c_str(), static_cast<WORD>(item.name.size()), item.type,
                                       item.value.data(), static_cast<DWORD>(item.value.size())))
          << item.name;
    }
    if (!signer.empty()) {
      char server[256] = {0};
      OSGetEnvironmentString("ServerName", server, sizeof(server) - 1);
      OSSetEnvironmentVariable("ServerName", signer.c_str());
      EXPECT_EQ(NOERROR, NSFNoteSign(note.get()));
      OSSetEnvironmentVariable("ServerName", server);
    }
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    return id;
  }

  // The script filter's settings: enabled, the lists of the tests, rich
  // text and stored forms acted on; extra values are added (a name given
  // twice keeps its first value, so give overrides in `extra` only for
  // names not in the defaults, or use `base` false).
  KvRegKey* Filter(const std::vector<KeyValue>& extra, bool base = true) {
    std::vector<KeyValue> values = extra;
    if (base) {
      for (const KeyValue& value : std::vector<KeyValue>{
               Number("Enabled", 1), List("FormulaList", {"@DeleteDocument", "Environment"}),
               List("CommandList", {"FileSave", "[ToolsRunMacro]"}), List("ScriptList", {"Kill", "Shell"}),
               List("URLList", {"http://"}), Number("StoredFormActionEnabled", 1), Text("StoredFormAction", "A"),
               Number("RichTextActionEnabled", 1), Text("RichTextAction", "A"), Number("AdminNotifyEnabled", 1),
               Text("AdminMessage", "%KEYWORDS% in %FORM_PART% of %SUBJECT%")}) {
        bool given = false;
        for (const KeyValue& mine : extra) given = given || mine.name == value.name;
        if (!given) values.push_back(value);
      }
    }
    return Key("ScriptScan", values);
  }

  // Binds the keys a notification needs and scans the held mail.
  // One scan through the mail entry, or through a database scan's entry
  // when databaseEntry is set.
  STATUS Scan(KvScriptBombScanner* scanner, HeldMail* held, KvRegKey* filter, uint16_t* outcome,
              bool databaseEntry = false) {
    if (!rule_) {
      rule_ = Key("Rule", {Text("RuleName", "Script rule"), Number("RulePriority", 6)});
      AddValues(rule_, {Text("AdminSubject", "Notes code found"), Text("AdminBody", "%ADMIN_FILTER_INFORMATION%")},
                "Notify");
      policy_ = Key("Policy", {Text("Name", "Default"), List("AllMailRecipients", {"admin@simorg.example"})});
    }
    held->handle.SetEffectivePolicy(policy_);
    held->handle.SetRulePolicy(rule_);
    held->handle.SetFilterPolicy(filter);
    if (databaseEntry) return scanner->ScanDBItem(held->get(), filter, rule_, outcome, nullptr, &held->handle);
    return scanner->PostsiftItem(held->get(), filter, rule_, outcome, nullptr, &held->handle);
  }

  // The code entries of every item of that name of an open note.
  static std::vector<KvScript> Scripts(NOTEHANDLE note, const char* item) {
    KvRichTexts texts;
    std::vector<KvScript> all;
    KvNote wrapper;
    wrapper.Initialize(note);
    if (wrapper.GetItems(item, &texts) != NOERROR) return all;
    for (size_t i = 0; i < texts.GetCount(); ++i) {
      KvScripts scripts;
      if (texts[i].GetScript(&scripts) != NOERROR) continue;
      all.insert(all.end(), scripts.m_entries.begin(), scripts.m_entries.end());
    }
    return all;
  }
  // The texts of the code entries of an item of a stored document.
  std::vector<std::string> StoredCode(const char* db, NOTEID id, const char* item) {
    domsim::DbGuard guard;
    domsim::NoteGuard note;
    std::vector<std::string> texts;
    if (guard.Open(db) != NOERROR || note.Open(guard.get(), id) != NOERROR) return texts;
    for (const KvScript& script : Scripts(note.get(), item)) texts.push_back(script.text);
    return texts;
  }

  KvRegKey* rule_ = nullptr;
  KvRegKey* policy_ = nullptr;
};

#endif  // SCANNERS_SCRIPT_TESTS_SCRIPT_SCAN_FIXTURE_H
