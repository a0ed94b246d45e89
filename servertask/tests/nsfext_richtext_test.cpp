// Rich-text items: plain text, document links, finding code and cleaning it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KvRichText.h"
#include "model_fixture.h"
#include "notes/compound.h"
#include "notes/osmem.h"
#include "nsfext_cd_builder.h"

namespace {

// Drives KvRichText and KvRichTexts over composite items that each test builds from raw records
// and appends to note_. A cleaning test binds one KvRichText with Initialize, fills a KvScripts
// list with GetScript, marks entries in that list and hands it to CleanScriptBomb on the same
// object. Records then walks the stored item again through the Notes API, so the outcome is
// checked on the bytes in the note and not on the class's own view of them. Other tests cover
// reading text across several items and writing document links.
class RichTextTest : public ModelTest {
 protected:
  // Returns a copy of the entries, so they outlive the local reader and list. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::vector<KvScript> Scripts(const char* item = "Body") {
    KvRichText text;
    EXPECT_EQ(NOERROR, text.Initialize(note_, item, 0));
    KvScripts scripts;
    EXPECT_EQ(NOERROR, text.GetScript(&scripts));
    return scripts.m_entries;
  }
  // The records of the (only) item as signature, length, raw bytes.
  struct Seen {
    WORD signature;
    // Starts at the record header, so the ODS readers can be run on it from offset 0.
    std::string bytes;
  };
  std::vector<Seen> Records(const char* item = "Body") {
    BLOCKID value;
    DWORD length = 0;
    EXPECT_EQ(NOERROR, NSFItemInfo(note_, item, static_cast<WORD>(strlen(item)), nullptr, nullptr, &value, &length));
    std::vector<Seen> seen;
    // Captures nothing, so that it converts to the plain callback pointer the API takes; the
    // vector travels through context instead. Returning anything but NOERROR would end the walk
    // early.
    auto collect = [](char* at, WORD signature, DWORD length, void* context) -> STATUS {
      static_cast<std::vector<Seen>*>(context)->push_back({signature, std::string(at, length)});
      return NOERROR;
    };
    EXPECT_EQ(NOERROR, EnumCompositeBuffer(value, length, collect, &seen));
    return seen;
  }
  static std::string Decompiled(const std::string& compiled) {
    DHANDLE handle = NULLHANDLE;
    WORD length = 0;
    if (NSFFormulaDecompile(compiled.data(), FALSE, &handle, &length) != NOERROR) return "<none>";
    std::string text(static_cast<const char*>(OSLockObject(handle)), length);
    OSUnlockObject(handle);
    OSMemFree(handle);
    return text;
  }
  static CDHOTSPOTBEGIN HotspotOf(const std::string& record) {
    CDHOTSPOTBEGIN h;
    // ODSReadMemory advances the pointer it is given, so it gets a local one; the const_cast only
    // satisfies its signature, as the record is read and not written.
    void* in = const_cast<char*>(record.data());
    ODSReadMemory(&in, _CDHOTSPOTBEGIN, &h, 1);
    return h;
  }
};

// The last argument decides about an item that is not rich text: with 0 a text item is refused,
// with 1 it is accepted. A missing item under 0 has its own error, distinct from the wrong type.
TEST_F(RichTextTest, InitializeChecksTheItemType) {
  Append("Body", TYPE_COMPOSITE, cd::Paragraph());
  Append("Plain", TYPE_TEXT, "x");
  KvRichText text;
  EXPECT_EQ(NOERROR, text.Initialize(note_, "Body", 0));
  EXPECT_EQ(KV_ERR_RICHTEXT_INIT, text.Initialize(note_, "Plain", 0));
  EXPECT_EQ(NOERROR, text.Initialize(note_, "Plain", 1));
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, text.Initialize(note_, "Missing", 0));
}

TEST_F(RichTextTest, SearchWalkCollectsEveryKindOfCode) {
  std::string simpleAction = std::string(2, '\0') + cd::ActionFormula("") + cd::ActionFormula(cd::Compile("@True"));
  std::string body = cd::AutoLaunch(AUTOLAUNCH_WHEN_EDIT) + cd::AutoLaunch(0x8) +
                     cd::Hotspot(0, HOTSPOTREC_RUNFLAG_SCRIPT, "Sub Click\nEnd Sub") +
                     cd::Hotspot(HOTSPOTREC_TYPE_FORMULA, 0, cd::Compile("Subject = \"x\"")) +
                     cd::Hotspot(0, HOTSPOTREC_RUNFLAG_ACTION, simpleAction, SIG_CD_V4HOTSPOTBEGIN) +
                     cd::Hotspot(0, HOTSPOTREC_RUNFLAG_SCRIPT, "") + cd::Text("plain");
  Append("Body", TYPE_COMPOSITE, body);
  std::vector<KvScript> scripts = Scripts();
  // Seven records give five entries in record order: two auto-launch records, the script, the
  // formula and the one action formula that has code. The empty script hotspot and the plain text
  // add none.
  ASSERT_EQ(5u, scripts.size());
  EXPECT_EQ(1, scripts[0].autoLaunch);
  EXPECT_EQ(0, scripts[1].autoLaunch);
  EXPECT_EQ(KV_SCRIPT_LOTUSSCRIPT, scripts[2].kind);
  EXPECT_EQ("Sub Click\nEnd Sub", scripts[2].text);
  EXPECT_EQ(KV_SCRIPT_FORMULA, scripts[3].kind);
  EXPECT_EQ(Decompiled(cd::Compile("Subject = \"x\"")), scripts[3].text);
  EXPECT_EQ(KV_SCRIPT_FORMULA, scripts[4].kind);  // the empty formula action adds nothing
  for (const KvScript& s : scripts) EXPECT_EQ(KV_SCRIPT_STATE_FOUND, s.state);
}

TEST_F(RichTextTest, CleaningRewritesOnlyMarkedCode) {
  std::string script = cd::Hotspot(0, HOTSPOTREC_RUNFLAG_SCRIPT, "Kill \"*.*\"");
  std::string keptScript = cd::Hotspot(0, HOTSPOTREC_RUNFLAG_SCRIPT, "Print 1");
  std::string formula = cd::Hotspot(HOTSPOTREC_TYPE_FORMULA, 0, cd::Compile("@True"));
  std::string removedFormula = cd::Hotspot(0, HOTSPOTREC_RUNFLAG_FORMULA, cd::Compile("@False"));
  Append("Body", TYPE_COMPOSITE, script + keptScript + formula + removedFormula + cd::Text("tail"));
  KvRichText text;
  ASSERT_EQ(NOERROR, text.Initialize(note_, "Body", 0));
  KvScripts scripts;
  ASSERT_EQ(NOERROR, text.GetScript(&scripts));
  // Each of the four hotspots gives one entry and the text gives none, so here entry i belongs to
  // record i.
  ASSERT_EQ(4u, scripts.GetCount());
  scripts[0].state = KV_SCRIPT_STATE_CLEAN;
  // With both marks set, the code is replaced by a formula that shows the warning. Entry 3 below
  // sets remove alone, leaves its state as GetScript set it, and is still emptied.
  scripts[0].warn = scripts[0].remove = 1;
  scripts[0].warningTitle = "Warning";
  scripts[0].warningMessage = "Script removed";
  scripts[3].remove = 1;  // no warning: the hotspot keeps no code
  ASSERT_EQ(NOERROR, text.CleanScriptBomb(&scripts));

  std::vector<Seen> records = Records();
  // Still five records: a cleaned hotspot stays in its place and only its contents change.
  ASSERT_EQ(5u, records.size());
  CDHOTSPOTBEGIN rewritten = HotspotOf(records[0].bytes);
  // The hotspot held LotusScript before; its flag has to change along with the code, which is now
  // a compiled formula.
  EXPECT_EQ(HOTSPOTREC_RUNFLAG_FORMULA, rewritten.Flags);
  // The code follows the fixed part of the record, and DataLength counts the code alone, without
  // any padding.
  std::string code = records[0].bytes.substr(ODSLength(_CDHOTSPOTBEGIN), rewritten.DataLength);
  EXPECT_EQ(Decompiled(cd::Compile("@@176@@([[13]];\"Warning\";\"Script removed\");")), Decompiled(code));
  // Cut to the length the walk reports, so a pad byte that the builder may add after the record
  // does not count as a difference.
  EXPECT_EQ(keptScript.substr(0, records[1].bytes.size()), records[1].bytes);  // unmarked: byte for byte
  EXPECT_EQ(formula.substr(0, records[2].bytes.size()), records[2].bytes);
  CDHOTSPOTBEGIN emptied = HotspotOf(records[3].bytes);
  EXPECT_EQ(0, emptied.DataLength);
  EXPECT_EQ(ODSLength(_CDHOTSPOTBEGIN), emptied.Header.Length);
  // The trailing text is still found where it belongs, which shows that the lengths of the
  // rewritten records lead the walk on correctly.
  EXPECT_EQ(0xFF85, records[4].signature);
}

TEST_F(RichTextTest, QuoteInWarningFallsBackToTitleTwice) {
  Append("Body", TYPE_COMPOSITE, cd::Hotspot(0, HOTSPOTREC_RUNFLAG_SCRIPT, "x"));
  KvRichText text;
  ASSERT_EQ(NOERROR, text.Initialize(note_, "Body", 0));
  KvScripts scripts;
  ASSERT_EQ(NOERROR, text.GetScript(&scripts));
  scripts[0].state = KV_SCRIPT_STATE_CLEAN;
  scripts[0].warn = scripts[0].remove = 1;
  scripts[0].warningTitle = "Alert";
  // The message goes between double quotes in the warning formula, where its own quotes would end
  // the string early. The title therefore stands in for it and appears twice.
  scripts[0].warningMessage = "say \"hi\"";
  ASSERT_EQ(NOERROR, text.CleanScriptBomb(&scripts));
  std::vector<Seen> records = Records();
  ASSERT_EQ(1u, records.size());
  CDHOTSPOTBEGIN h = HotspotOf(records[0].bytes);
  std::string code = records[0].bytes.substr(ODSLength(_CDHOTSPOTBEGIN), h.DataLength);
  EXPECT_EQ(Decompiled(cd::Compile("@@176@@([[13]];\"Alert\";\"Alert\");")), Decompiled(code));
  EXPECT_NE(std::string::npos, Decompiled(code).find("Alert")) << Decompiled(code);
}

TEST_F(RichTextTest, EntriesStayAlignedAfterSimpleActions) {
  std::string action = std::string(2, '\0') + cd::ActionFormula(cd::Compile("@True"));
  Append("Body", TYPE_COMPOSITE,
         cd::Hotspot(0, HOTSPOTREC_RUNFLAG_ACTION, action) + cd::Hotspot(0, HOTSPOTREC_RUNFLAG_SCRIPT, "Bad"));
  KvRichText text;
  ASSERT_EQ(NOERROR, text.Initialize(note_, "Body", 0));
  KvScripts scripts;
  ASSERT_EQ(NOERROR, text.GetScript(&scripts));
  ASSERT_EQ(2u, scripts.GetCount());
  // Marks are matched to code by position. The formula in the action hotspot takes entry 0, so
  // cleaning has to count it even though it is unmarked; otherwise this mark would hit the wrong
  // hotspot.
  scripts[1].remove = 1;  // the LotusScript, second in the list
  ASSERT_EQ(NOERROR, text.CleanScriptBomb(&scripts));
  std::vector<Seen> records = Records();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(HOTSPOTREC_RUNFLAG_ACTION, HotspotOf(records[0].bytes).Flags);  // kept
  EXPECT_EQ(HOTSPOTREC_RUNFLAG_FORMULA, HotspotOf(records[1].bytes).Flags);
  EXPECT_EQ(0, HotspotOf(records[1].bytes).DataLength);
}

TEST_F(RichTextTest, FormulaIsReadOnlyAsFarAsItsRecord) {
  // The hotspot holds the first 12 bytes of a 50-byte compiled formula; the
  // text record after it would complete it if the scan read on.
  std::string formula = cd::Compile("\"" + std::string(40, 'x') + "\"");
  // The case rests on this size: 12 of 50 bytes leave 38 missing, and the 60 bytes of text in the
  // next record are more than enough to fill the gap.
  ASSERT_EQ(50u, formula.size());
  Append("Body", TYPE_COMPOSITE,
         cd::Hotspot(HOTSPOTREC_TYPE_FORMULA, 0, formula.substr(0, 12)) + cd::Text(std::string(60, 'y')));
  EXPECT_TRUE(Scripts().empty());
  // A whole formula in an action record whose formula length cuts it short.
  std::string action = cd::ActionFormula(formula);
  WORD shortLength = 12;
  // The formula length is the last WORD of the record's fixed part, hence the offset. It now says
  // 12 while all 50 bytes are present, so the declared length must be obeyed too.
  std::memcpy(&action[ODSLength(_CDACTIONFORMULA) - sizeof(WORD)], &shortLength, sizeof shortLength);
  Append("Actions", TYPE_COMPOSITE, cd::Hotspot(0, HOTSPOTREC_RUNFLAG_ACTION, std::string(2, '\0') + action));
  EXPECT_TRUE(Scripts("Actions").empty());
}

TEST_F(RichTextTest, TextLengthsAndBodyContent) {
  Append("Body", TYPE_COMPOSITE, cd::Paragraph() + cd::Text("0123456789"));
  Append("Body", TYPE_COMPOSITE, cd::Paragraph() + cd::Text("abcdefghij") + cd::Paragraph() + cd::Text("ABCDEFGHI"));
  KvRichTexts texts;
  ASSERT_EQ(NOERROR, texts.Initialize(note_, "Body", 0));
  ASSERT_EQ(2u, texts.GetCount());
  unsigned sum = 0;
  ASSERT_EQ(NOERROR, texts.GetTotalTextLen(sum));
  // 10 + 10 + 9 characters, plus one for the carriage return between the two paragraphs of the
  // second item. The border between the items adds nothing here, unlike in GetShownText.
  EXPECT_EQ(30u, sum);
  std::string buffer(40, '#');
  ASSERT_EQ(NOERROR, texts.GetBodyContent2Buf(&buffer[0], 30));
  // The filler shows where writing stopped: 30 characters fill the size exactly, and the 31st is
  // untouched, so no terminating null is written.
  EXPECT_EQ("0123456789abcdefghij\rABCDEFGHI#", buffer.substr(0, 31));
  std::string small(40, '#');
  ASSERT_EQ(NOERROR, texts.GetBodyContent2Buf(&small[0], 25));
  // 25 characters are the first 20, the carriage return and four of the last nine.
  EXPECT_EQ("0123456789abcdefghij\rABCD#", small.substr(0, 26));  // never past the size
  KvRichTexts none;
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, none.Initialize(note_, "Missing", 0));
}

// Rich text split over items is read as the client shows it: an item that
// starts a paragraph (or belongs to another field) starts a new line, an
// item that goes on with the paragraph goes on with its words; items of the
// name that are not rich text (a text) are left to the text readers and
// never bound as rich text, wherever they stand.
TEST_F(RichTextTest, ItemsOfOneBodyReadAsTheClientShowsThem) {
  struct Item {
    const char* name;
    WORD type;
    std::string value;
  };
  const struct {
    const char* what;
    std::vector<Item> items;
    std::vector<const char*> names;  // read in this order
    // Items bound as rich text, which is fewer than the items appended when a plain text shares
    // the name.
    size_t count;
    std::string shown;
  } cases[] = {
      {"a new paragraph in the next item",
       {{"Body", TYPE_COMPOSITE, cd::Paragraph() + cd::Text("hello")},
        {"Body", TYPE_COMPOSITE, cd::Paragraph() + cd::Text("falcon plans")}},
       {"Body"}, 2, "hello\rfalcon plans"},
      {"the paragraph goes on in the next item",
       {{"Body", TYPE_COMPOSITE, cd::Paragraph() + cd::Text("fal")}, {"Body", TYPE_COMPOSITE, cd::Text("con")}},
       {"Body"}, 2, "falcon"},
      {"another field", {{"Body", TYPE_COMPOSITE, cd::Text("hello")}, {"Notes", TYPE_COMPOSITE, cd::Text("falcon")}},
       {"Body", "Notes"}, 2, "hello\rfalcon"},
      {"a text first", {{"Body", TYPE_TEXT, "plain"}, {"Body", TYPE_COMPOSITE, cd::Paragraph() + cd::Text("falcon")}},
       {"Body"}, 1, "falcon"},
      {"a text between",
       {{"Body", TYPE_COMPOSITE, cd::Paragraph() + cd::Text("hello")},
        {"Body", TYPE_TEXT, "plain"},
        {"Body", TYPE_COMPOSITE, cd::Paragraph() + cd::Text("falcon")}},
       {"Body"}, 2, "hello\rfalcon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left. The status is ignored because a name may have no item
    // yet.
    for (const char* name : {"Body", "Notes"}) NSFItemDelete(note_, name, static_cast<WORD>(strlen(name)));
    for (const Item& item : c.items) Append(item.name, item.type, item.value);
    KvRichTexts texts;
    ASSERT_EQ(NOERROR, texts.Initialize(note_, c.names[0], 0));
    // Initialize starts the list with the first name; the others are added behind it, so the order
    // of names is the order of reading.
    for (size_t i = 1; i < c.names.size(); ++i) ASSERT_EQ(NOERROR, texts.AppendItems(note_, c.names[i]));
    EXPECT_EQ(c.count, texts.GetCount());
    std::string shown;
    ASSERT_EQ(NOERROR, texts.GetShownText(&shown));
    EXPECT_EQ(c.shown, shown);
  }
  // A name that holds only text has no rich text to read.
  for (const char* name : {"Body", "Notes"}) NSFItemDelete(note_, name, static_cast<WORD>(strlen(name)));
  Append("Body", TYPE_TEXT, "plain");
  KvRichTexts none;
  // The name exists but has no rich text, so the error differs from the ERR_ITEM_NOT_FOUND given
  // for a missing name.
  EXPECT_EQ(KV_ERR_RICHTEXT_INIT, none.Initialize(note_, "Body", 0));
  EXPECT_EQ(0u, none.GetCount());
}

TEST_F(RichTextTest, DocumentLinkNeedsAViewAndCreatesTheItem) {
  NOTEID target = Store();
  KvRichText link;
  ASSERT_EQ(NOERROR, link.Initialize(note_, "Link", 1));                     // not there yet
  EXPECT_EQ(KV_ERR_DOCLINK, link.CreateDocumentLink(db_, target, nullptr));  // no default view
  // Neither binding with 1 nor the failed link has created the item, so a refused call leaves the
  // note without an empty field.
  EXPECT_FALSE(NSFItemIsPresent(note_, "Link", 4));
  ORIGINATORID view = {};
  // A recognisable value in an otherwise zero id. No such view exists in the database, so finding
  // it in the link shows that the caller's id is stored as given.
  view.File.Innards[0] = 0xABC;
  ASSERT_EQ(NOERROR, link.CreateDocumentLink(db_, target, &view));
  bool found = false;
  for (const Seen& record : Records("Link")) {
    if (record.signature != SIG_CD_LINKEXPORT2) continue;
    CDLINKEXPORT2 l;
    void* in = const_cast<char*>(record.bytes.data());
    ODSReadMemory(&in, _CDLINKEXPORT2, &l, 1);
    EXPECT_EQ(0xABCu, l.NoteLink.View.File.Innards[0]);
    found = true;
  }
  // Without this flag the test would pass when the item holds no link record at all.
  EXPECT_TRUE(found);
  EXPECT_EQ(KV_ERR_DOCLINK, link.CreateDocumentLink(db_, 0x7777, &view));  // no such note
}

TEST_F(RichTextTest, DocumentLinkThroughTheDefaultView) {
  NOTEHANDLE view;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &view));
  // The default bit beside the view class is what marks this as the database's default view, which
  // a link falls back on when no view is passed.
  WORD viewClass = NOTE_CLASS_VIEW | NOTE_CLASS_DEFAULT;
  NSFNoteSetInfo(view, _NOTE_CLASS, &viewClass);
  ASSERT_EQ(NOERROR, NSFItemSetText(view, "$TITLE", "All", MAXWORD));
  // The view has to be saved before the link is made, since the default view is looked up in the
  // database.
  ASSERT_EQ(NOERROR, NSFNoteUpdate(view, 0));
  ORIGINATORID viewOid;
  NSFNoteGetInfo(view, _NOTE_OID, &viewOid);
  NSFNoteClose(view);
  NOTEID target = Store();
  ORIGINATORID targetOid;
  // The link's target is note_ itself, so its id is read after Store has saved it.
  NSFNoteGetInfo(note_, _NOTE_OID, &targetOid);
  KvRichText link;
  ASSERT_EQ(NOERROR, link.Initialize(note_, "Link", 1));
  ASSERT_EQ(NOERROR, link.CreateDocumentLink(db_, target, nullptr));
  std::vector<Seen> records = Records("Link");
  ASSERT_FALSE(records.empty());
  // Zeroed so that the comparisons below read defined bytes even if no link record turns up.
  CDLINKEXPORT2 l = {};
  for (const Seen& record : records) {
    if (record.signature != SIG_CD_LINKEXPORT2) continue;
    void* in = const_cast<char*>(record.bytes.data());
    ODSReadMemory(&in, _CDLINKEXPORT2, &l, 1);
  }
  // An originator id also carries a sequence number and time, which a link does not store, so only
  // the file and note parts are compared.
  EXPECT_EQ(0, memcmp(&viewOid.File, &l.NoteLink.View.File, sizeof(DBID)));
  EXPECT_EQ(0, memcmp(&viewOid.Note, &l.NoteLink.View.Note, sizeof(TIMEDATE)));
  EXPECT_EQ(0, memcmp(&targetOid.Note, &l.NoteLink.Note.Note, sizeof(TIMEDATE)));
}

}  // namespace
