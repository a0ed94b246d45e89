// Tests of the changes to the configuration database: stale default-rule
// flags, the DLP building blocks brought in from the template under the
// identifiers the database uses, the clean-up of the identifiers that
// became obsolete, the predefined expression links and the duplicated
// digital assets.
#include <stdio.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "ConfigurationUpgrade.h"
#include "KvCommonUtil.h"
#include "ObsoleteIdentifiers.h"
#include "PredefinedLinks.h"
#include "notes/idtable.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "nsf_test_fixture.h"

namespace {

using Lists = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Fixture for the functions that work on zrn/zrconf.nsf and its template. A test writes documents
// with Store, runs the function under test, usually on a handle it opens itself, closes the
// database and compares what Documents reads back, so the checks see stored notes and not open
// ones.
class ConfigurationUpgradeTest : public DataDirTest {
 protected:
  ConfigurationUpgradeTest() : DataDirTest("zrconf-upgrade") {}
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_EQ(0, mkdir((dir_ + "/zrn").c_str(), 0755));
    // The obsolete set and map are globals that outlive a test. Without clearing them, identifiers
    // left by an earlier test in the same process would change which entries are removed here and
    // break the exact comparison of the set.
    m_nsf_ObsoleteUNIDSet.clear();
    m_nsf_ObsoleteUNIDMap.clear();
  }

  // A UNID text of the test: the File part fixed, the Note part given.
  static std::string Unid(const char* notePart) { return std::string("00000000ABCDEF01") + notePart; }

  // Stores a document of the form with text items and text lists, under
  // the UNID text unid when one is given; returns its UNID text.
  std::string Store(const char* path, const char* form, const Items& texts, const Lists& lists,
                    const std::string& unid = "") {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFDbOpen(path, &db));
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    NSFItemSetText(note, "Form", form, MAXWORD);
    for (const auto& text : texts) NSFItemSetText(note, text.first.c_str(), text.second[0].c_str(), MAXWORD);
    for (const auto& list : lists) {
      for (const std::string& entry : list.second) {
        // TRUE allows duplicate entries, so a list is stored just as the test wrote it and any
        // collapsing seen later is the work of the code under test. A list without entries never
        // gets here and leaves no item on the note.
        NSFItemAppendTextList(note, list.first.c_str(), entry.c_str(), static_cast<WORD>(entry.size()), TRUE);
      }
    }
    if (!unid.empty()) {
      ORIGINATORID oid;
      // The whole originator ID is read first, because only its File and Note parts are replaced
      // below; the sequence fields must go back as the note had them.
      NSFNoteGetInfo(note, _NOTE_OID, &oid);
      unsigned parts[4];
      // The 32 hex digits are four groups of eight, the high half of each part first.
      // Unid("0000000000000001") gives 00000000, ABCDEF01, 00000000 and 00000001, so
      // File.Innards[0] becomes 0xABCDEF01 and Note.Innards[0] becomes 1.
      sscanf(unid.c_str(), "%8X%8X%8X%8X", &parts[0], &parts[1], &parts[2], &parts[3]);
      oid.File.Innards[1] = parts[0];
      oid.File.Innards[0] = parts[1];
      oid.Note.Innards[1] = parts[2];
      oid.Note.Innards[0] = parts[3];
      // This has to come before NSFNoteUpdate, so that the note is saved under the chosen UNID and
      // not under the one it was created with.
      NSFNoteSetInfo(note, _NOTE_OID, &oid);
    }
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    // Read from the note after the save, so the caller gets the real UNID also when it passed none
    // and the note kept its own.
    std::string stored = UnidTextOf(note);
    NSFNoteClose(note);
    NSFDbClose(db);
    return stored;
  }

  struct Doc {
    std::string unid, form, name, version, defaultRule;
    std::vector<std::string> referDocs, useDocs, matchRule;
  };
  // Returns the entries in stored order, so comparisons also check the order. An absent item
  // counts zero entries and gives an empty vector.
  static std::vector<std::string> List(NOTEHANDLE note, const char* item) {
    std::vector<std::string> entries;
    WORD count = NSFItemGetTextListEntries(note, item);
    for (WORD i = 0; i < count; ++i) {
      char entry[256] = {0};
      WORD n = NSFItemGetTextListEntry(note, item, i, entry, sizeof entry);
      entries.emplace_back(entry, n);
    }
    return entries;
  }
  std::vector<Doc> Documents(const char* path) {
    std::vector<Doc> docs;
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(path, &db) != NOERROR) return docs;
    // A zero start time takes in the document notes whatever their modification time, which turns
    // the query for modified notes into a listing of them all.
    TIMEDATE zero = {{0, 0}}, until;
    DHANDLE table = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, zero, &until, &table));
    DWORD id = 0;
    for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
      NOTEHANDLE note = NULLHANDLE;
      // The table may also carry the IDs of deleted notes. Those do not open and are passed over,
      // so a deleted document is simply absent from the result.
      if (NSFNoteOpen(db, id, 0, &note) != NOERROR) continue;
      Doc doc;
      doc.unid = UnidTextOf(note);
      char text[256];
      for (auto field : {std::make_pair("Form", &doc.form), std::make_pair("name", &doc.name),
                         std::make_pair("Version", &doc.version), std::make_pair("DefaultRule", &doc.defaultRule)}) {
        // The buffer is shared by the four fields; emptying it first keeps the text of the
        // previous field from showing up for an item the note does not have.
        text[0] = 0;
        NSFItemGetText(note, field.first, text, sizeof text);
        *field.second = text;
      }
      // The text read above is "" for an absent item as well as for an empty one, so presence is
      // asked for separately. 11 is the length of the item name.
      if (!NSFItemIsPresent(note, "DefaultRule", 11)) doc.defaultRule = "<none>";
      doc.referDocs = List(note, "ReferDocs");
      doc.useDocs = List(note, "UseDocs");
      doc.matchRule = List(note, "matchRule");
      docs.push_back(doc);
      NSFNoteClose(note);
    }
    IDDestroyTable(table);
    NSFDbClose(db);
    return docs;
  }
  // Returns a pointer into docs, which must therefore stay alive and unchanged while it is used,
  // or nullptr when nothing matches. A second match fails the test but does not stop it; this is
  // how a document copied in beside the old one is noticed.
  const Doc* Find(const std::vector<Doc>& docs, const std::string& form, const std::string& name) {
    const Doc* found = nullptr;
    for (const Doc& doc : docs) {
      if (doc.form == form && doc.name == name) {
        EXPECT_EQ(nullptr, found) << "two documents " << form << ":" << name;
        found = &doc;
      }
    }
    return found;
  }
};

// The flag survives only where the form and the Note half of the UNID belong together. The form
// matches in either case, as the "policy" row shows, and the File half plays no part, since it
// differs from row to row.
TEST_F(ConfigurationUpgradeTest, OnlyTheShippedDefaultsKeepTheirDefaultFlag) {
  ASSERT_EQ(NOERROR, NSFDbCreate("zrn/zrconf.nsf", DBCLASS_NOTEFILE, FALSE));
  const struct {
    const char* form;
    const char* unidNote;  // "" for a UNID of the stand-in's own
    bool kept;
  } cases[] = {
      {"Policy", "C1256E390066396D", true},
      {"policy", "C1256E390066396D", true},
      {"Policy", "", false},
      {"Policy", "482575820024ABCC", false},  // another form's default
      {"MailConfiguration", "482575820024ABCC", true},
      {"LocalSettings", "48256E16002368DD", true},
      {"HGAgentSettings", "4825751A002F965C", true},
      {"ZELKsetting", "48257A2300200EA2", true},
      {"Memo", "", false},
  };
  std::vector<std::string> unids;
  for (const auto& c : cases) {
    // Thirteen zeros, the row index and "00" make the 16 digits of the File part, so row 1 gets
    // 0000000000000100. That keeps the two rows with the same Note part distinct. The index must
    // stay a single digit, so the table can hold at most ten rows.
    unids.push_back(Store("zrn/zrconf.nsf", c.form, {{"DefaultRule", {"1"}}, {"name", {c.form}}}, {},
                          *c.unidNote ? std::string("0000000000000") + std::to_string(unids.size()) + "00" + c.unidNote
                                      : ""));
  }
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrconf.nsf", &db));
  EXPECT_EQ(NOERROR, CheckDefaultPolicies(db));
  NSFDbClose(db);
  std::vector<Doc> docs = Documents("zrn/zrconf.nsf");
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(std::string(cases[i].form) + " " + unids[i]);
    bool seen = false;
    for (const Doc& doc : docs) {
      // Rows are matched by UNID because form and name repeat: "Policy" stands in three of them.
      if (doc.unid != unids[i]) continue;
      seen = true;
      EXPECT_EQ(cases[i].kept ? "1" : "<none>", doc.defaultRule);
    }
    EXPECT_TRUE(seen);
  }
}

// The template's building blocks: a new name is copied in under the
// template's UNID; a predefined one of the database is replaced by the
// template's version under the database's UNID with the union of the
// reference lists, also when the UNIDs are the same; the administrator's
// own is left alone. The template's UNIDs that were so replaced are then
// removed from reference lists and rewritten in match rules.
TEST_F(ConfigurationUpgradeTest, BuildingBlocksComeInUnderTheDatabasesIdentifiers) {
  ASSERT_EQ(NOERROR, NSFDbCreate("zrn/zrconf.nsf", DBCLASS_NOTEFILE, FALSE));
  ASSERT_EQ(NOERROR, NSFDbCreate("zrn/zrconf.ntf", DBCLASS_NOTEFILE, FALSE));
  // U and V are the two UNIDs of the same block "Cards", in the database and in the template; S is
  // the one both sides share for "Same".
  const std::string U = Unid("0000000000000001"), V = Unid("00000000000000F1"), S = Unid("0000000000000005");
  const std::string rule1 = Unid("0000000000000A01"), rule2 = Unid("0000000000000A02");
  // The database.
  Store("zrn/zrconf.nsf", "dictionary", {{"name", {"Cards"}}, {"pre-defined", {"TRUE"}}, {"Version", {"old"}}},
        {{"ReferDocs", {rule1}}}, U);
  Store("zrn/zrconf.nsf", "dictionary", {{"name", {"Same"}}, {"pre-defined", {"true"}}, {"Version", {"old"}}},
        {{"UseDocs", {rule1}}}, S);
  // With pre-defined "false" the database's block counts as the administrator's, even though the
  // template has a predefined block of the same form and name.
  Store("zrn/zrconf.nsf", "entity", {{"name", {"Own"}}, {"pre-defined", {"false"}}, {"Version", {"mine"}}}, {});
  // V + "x" begins with an obsolete UNID without being one, so it shows that list entries are
  // compared whole and not by prefix.
  Store("zrn/zrconf.nsf", "template", {{"name", {"Old rule"}}}, {{"UseDocs", {U, V, V + "x"}}}, rule1);
  // The template.
  Store("zrn/zrconf.ntf", "dictionary", {{"name", {"Cards"}}, {"pre-defined", {"true"}}, {"Version", {"new"}}},
        {{"ReferDocs", {rule2}}}, V);
  // The template's copy has no reference list, so the rule1 expected later can only come from the
  // database's own document.
  Store("zrn/zrconf.ntf", "dictionary", {{"name", {"Same"}}, {"pre-defined", {"true"}}, {"Version", {"new"}}}, {}, S);
  std::string added = Store("zrn/zrconf.ntf", "dictionary", {{"name", {"Added"}}, {"Version", {"new"}}}, {});
  Store("zrn/zrconf.ntf", "entity", {{"name", {"Own"}}, {"pre-defined", {"true"}}, {"Version", {"new"}}}, {});
  // The first match rule names V twice and the second already names U, to show how far a rewrite
  // goes within one entry and how the entries are ordered afterwards.
  Store("zrn/zrconf.ntf", "template", {{"name", {"New rule"}}},
        {{"UseDocs", {V, added}}, {"matchRule", {"dictionary:" + V + " & dictionary:" + V, "dictionary:" + U}}});

  DBHANDLE db = NULLHANDLE, templateDb = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrconf.nsf", &db));
  ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrconf.ntf", &templateDb));
  // This call fills the obsolete set and map that the two clean-up calls below work from, so it
  // has to run first. Only "Cards" adds to them: "Same" has equal UNIDs, "Added" is new and "Own"
  // is not replaced.
  EXPECT_EQ(0, UpgradeDLPDocumentFromNTFtoNSF(templateDb, db));
  EXPECT_EQ(std::set<std::string>{V}, m_nsf_ObsoleteUNIDSet);
  EXPECT_EQ(U, m_nsf_ObsoleteUNIDMap[V]);
  EXPECT_EQ(NOERROR, RemoveObsoleteUNID(db));
  EXPECT_EQ(NOERROR, ReplaceObsoleteUNID(db));
  // A null template handle is refused with -1.
  EXPECT_EQ(-1, UpgradeDLPDocumentFromNTFtoNSF(NULLHANDLE, db));
  NSFDbClose(templateDb);
  NSFDbClose(db);

  std::vector<Doc> docs = Documents("zrn/zrconf.nsf");
  const Doc* cards = Find(docs, "dictionary", "Cards");
  ASSERT_NE(nullptr, cards);
  EXPECT_EQ(U, cards->unid);
  EXPECT_EQ("new", cards->version);
  // The union puts the template's entries first and the database's after them.
  EXPECT_EQ((std::vector<std::string>{rule2, rule1}), cards->referDocs);
  const Doc* same = Find(docs, "dictionary", "Same");
  ASSERT_NE(nullptr, same);
  EXPECT_EQ(S, same->unid);
  EXPECT_EQ("new", same->version);
  EXPECT_EQ(std::vector<std::string>{rule1}, same->useDocs);
  const Doc* copiedIn = Find(docs, "dictionary", "Added");
  ASSERT_NE(nullptr, copiedIn);
  EXPECT_EQ(added, copiedIn->unid);
  const Doc* own = Find(docs, "entity", "Own");
  ASSERT_NE(nullptr, own);
  EXPECT_EQ("mine", own->version);
  for (const Doc& doc : docs) EXPECT_NE(V, doc.unid) << "nothing left under the template's replaced UNID";
  // Clean-up: obsolete entries dropped (the rest as an ordered set), match
  // rules rewritten at the first occurrence, equal entries collapsed.
  const Doc* oldRule = Find(docs, "template", "Old rule");
  ASSERT_NE(nullptr, oldRule);
  // V is dropped, not turned into U; the list holds U only because it was there from the start.
  EXPECT_EQ((std::vector<std::string>{U, V + "x"}), oldRule->useDocs);
  const Doc* newRule = Find(docs, "template", "New rule");
  ASSERT_NE(nullptr, newRule);
  // The rule came in from the template with V and the new block's UNID. V is removed from it
  // although the same V is rewritten to U in its match rules.
  EXPECT_EQ((std::vector<std::string>{added}), newRule->useDocs);
  // "dictionary:V & dictionary:V" becomes "dictionary:U & dictionary:V", since one pass replaces
  // just the first V. The entry "dictionary:U" was stored second but comes out first, because the
  // rewritten list is an ordered set.
  EXPECT_EQ((std::vector<std::string>{"dictionary:" + U, "dictionary:" + U + " & dictionary:" + V}),
            newRule->matchRule);
}

TEST_F(ConfigurationUpgradeTest, ReferenceListsChangeOnlyWhenTheyHoldAnObsoleteIdentifier) {
  ASSERT_EQ(NOERROR, NSFDbCreate("zrn/zrconf.nsf", DBCLASS_NOTEFILE, FALSE));
  const std::string X = Unid("00000000000000F1"), Y = Unid("00000000000000F2");
  // Filled by hand instead of through a template, so that this test covers the two clean-up
  // functions alone.
  m_nsf_ObsoleteUNIDSet = {X, Y};
  m_nsf_ObsoleteUNIDMap = {{X, "NEWX"}, {Y, "NEWY"}};
  // The "entity" row keeps the order B, A, which shows that a list without an obsolete entry is
  // not rewritten; in "region" dropping X also sorts the rest to A, B. In "template", X|Y and
  // NEWX|Y both end as NEWX|NEWY and collapse into one entry. "Memo" is not a form the clean-up
  // touches, so its X stays.
  const struct {
    const char* form;
    Lists lists;
    std::vector<std::string> referDocs, useDocs, matchRule;
  } cases[] = {
      {"entity", {{"ReferDocs", {"B", "A"}}, {"UseDocs", {"C"}}}, {"B", "A"}, {"C"}, {}},
      {"region", {{"ReferDocs", {"B", X, "A"}}, {"UseDocs", {Y}}}, {"A", "B"}, {}, {}},
      {"industry", {}, {}, {}, {}},
      {"template", {{"matchRule", {X + "|" + Y, "NEWX|" + Y, "z"}}}, {}, {}, {"NEWX|NEWY", "z"}},
      {"Memo", {{"ReferDocs", {X}}}, {X}, {}, {}},
  };
  // The form doubles as the name, which lets Find pick out each row's document by one string.
  for (const auto& c : cases) Store("zrn/zrconf.nsf", c.form, {{"name", {c.form}}}, c.lists);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrconf.nsf", &db));
  EXPECT_EQ(NOERROR, RemoveObsoleteUNID(db));
  EXPECT_EQ(NOERROR, ReplaceObsoleteUNID(db));
  NSFDbClose(db);
  std::vector<Doc> docs = Documents("zrn/zrconf.nsf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const Doc* doc = Find(docs, c.form, c.form);
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(c.referDocs, doc->referDocs);
    EXPECT_EQ(c.useDocs, doc->useDocs);
    EXPECT_EQ(c.matchRule, doc->matchRule);
  }
}

}  // namespace

namespace {

// An expression gets its filter's identifier in RefContent only when its text equals a key of the
// table exactly, blanks and case included. DocID is corrected in every row, whether or not the
// expression is in the table.
TEST_F(ConfigurationUpgradeTest, PredefinedExpressionsAreLinkedToTheirFiltersOnce) {
  std::map<std::string, std::string> table = PredefinedExpressionTable();
  EXPECT_EQ(80u, table.size());
  std::set<std::string> filters;
  for (const auto& row : table) filters.insert(row.second);
  EXPECT_EQ(6u, filters.size());

  ASSERT_EQ(NOERROR, NSFDbCreate("zrn/zrconf.nsf", DBCLASS_NOTEFILE, FALSE));
  const struct {
    const char* expression;
    bool ownDocId;  // DocID already holds the document's UNID text
    std::vector<std::string> refContent;
  } cases[] = {
      {"this is not a joke", false, {"9CA8289B72BE6CE848256E1600236921"}},
      {"JOIN THE CREW .AND.  virus", true, {"CCCD9A452EEE6AF248256E1600236933"}},
      {"JOIN THE CREW .AND. virus", false, {}},  // one blank where the key has two
      {"This is not a joke", false, {}},         // case differs
      {"my own expression", true, {}},
  };
  std::vector<std::string> unids;
  for (const auto& c : cases) {
    // Counting from 10 keeps the suffix at two digits, so the Note part always has its 16: 14
    // fixed digits and 10 to 14.
    std::string unid = Store("zrn/zrconf.nsf", "Expression", {{"Expression", {c.expression}}, {"name", {c.expression}}},
                             {}, Unid(("00000000000001" + std::to_string(10 + unids.size())).c_str()));
    unids.push_back(unid);
  }
  // DocIDs: right for the cases that say so, a stale one for the others.
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrconf.nsf", &db));
  for (size_t i = 0; i < unids.size(); ++i) {
    UNIVERSALNOTEID unid;
    convertStringToUNID(unids[i].c_str(), &unid);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpenByUNID(db, &unid, 0, &note));
    NSFItemSetText(note, "DocID", cases[i].ownDocId ? unids[i].c_str() : "STALE", MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  // The function takes no handle, so the test closes its own first. The second run must find the
  // links in place: RefContent is expected to hold one entry afterwards, not two.
  for (int run = 0; run < 2; ++run) EXPECT_EQ(NOERROR, UpdateExpresionDocID());

  ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrconf.nsf", &db));
  for (size_t i = 0; i < unids.size(); ++i) {
    SCOPED_TRACE(cases[i].expression);
    UNIVERSALNOTEID unid;
    convertStringToUNID(unids[i].c_str(), &unid);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpenByUNID(db, &unid, 0, &note));
    char docId[64] = {0};
    NSFItemGetText(note, "DocID", docId, sizeof docId);
    EXPECT_EQ(unids[i], docId);
    EXPECT_EQ(cases[i].refContent, List(note, "RefContent"));
    NSFNoteClose(note);
  }
  NSFDbClose(db);
}

// A document goes only if its form is dictionary or entity, its UNID is in the known set, its
// ReferDocs is empty and it is not predefined. Each surviving row breaks one of these conditions.
TEST_F(ConfigurationUpgradeTest, KnownDuplicatedAssetsAreDeletedWhenNothingRefersToThem) {
  ASSERT_EQ(NOERROR, NSFDbCreate("zrn/zrconf.nsf", DBCLASS_NOTEFILE, FALSE));
  const struct {
    const char* form;
    const char* unid;
    Items texts;
    bool deleted;
  } cases[] = {
      {"dictionary", "7E067581F322D0F588257DDB00338E85", {}, true},
      {"entity", "0B040F8520AA780F88257DDB00338EB2", {{"pre-defined", {"false"}}}, true},
      {"dictionary", "026196EE7CA8DA4788257DDB00338EAE", {{"ReferDocs", {"SOMERULE"}}}, false},
      {"entity", "04F4B1069028343288257DDB00338E95", {{"pre-defined", {"TRUE"}}}, false},
      {"Memo", "07F523336A88406088257DDB00338E96", {}, false},
      {"dictionary", "07F523336A88406088257DDB00338E97", {}, false},  // not one of the set
  };
  for (const auto& c : cases) {
    // The row's items are copied so that the name can be added; the name is the UNID itself.
    // ReferDocs is stored here as a single text, not as a text list, and still counts as a
    // reference.
    Items texts = c.texts;
    texts.push_back({"name", {c.unid}});
    Store("zrn/zrconf.nsf", c.form, texts, {}, c.unid);
  }
  EXPECT_EQ(NOERROR, RemoveDuplicatedUserDefinedDigitalAssert());
  // Pins the size of the table, so that an entry lost or added by accident is noticed even though
  // only a few UNIDs are tried here.
  EXPECT_EQ(46u, duplicatedUserDefinedDigtalAssertSet.size());
  std::vector<Doc> docs = Documents("zrn/zrconf.nsf");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + c.unid);
    bool present = false;
    for (const Doc& doc : docs) present = present || doc.unid == c.unid;
    EXPECT_EQ(!c.deleted, present);
  }
}

}  // namespace
