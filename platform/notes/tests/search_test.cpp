// Tests of NSFSearch: formula selection, note classes, since-time, the
// summary ITEM_TABLE bytes, stopping, and the folder search giving "$Path".
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "notes/nsfsearch.h"
#include "notes/osmem.h"
#include "notes/timedate.h"
#include "nsf_test_fixture.h"

namespace {

struct Seen {
  std::vector<NOTEID> ids;
  std::vector<std::string> summaries;  // raw ITEM_TABLE bytes
  std::vector<BYTE> flags;
};

STATUS Collect(void* parameter, SEARCH_MATCH* match, ITEM_TABLE* summary) {
  auto* seen = static_cast<Seen*>(parameter);
  SEARCH_MATCH copy;
  std::memcpy(&copy, match, sizeof copy);
  seen->ids.push_back(copy.ID.NoteID);
  seen->flags.push_back(copy.SERetFlags);
  seen->summaries.push_back(summary ? std::string(reinterpret_cast<char*>(summary), summary->Length) : "");
  return NOERROR;
}

class SearchTest : public DataDirTest {
 protected:
  FORMULAHANDLE Compile(const char* text) {
    FORMULAHANDLE formula = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)), &formula, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr));
    return formula;
  }
};

TEST_F(SearchTest, FormulaClassesAndSinceSelectNotes) {
  DBHANDLE db = CreateOpen("zrn/zrconf.nsf");
  NOTEID policy = StoreDoc(db, "Policy");
  NOTEID local = StoreDoc(db, "LocalSettings");
  NOTEHANDLE help;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &help));
  WORD helpClass = NOTE_CLASS_HELP;
  NSFNoteSetInfo(help, _NOTE_CLASS, &helpClass);
  NSFItemSetText(help, "$Language", "en", MAXWORD);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(help, 0));
  NOTEID helpId;
  NSFNoteGetInfo(help, _NOTE_ID, &helpId);
  NSFNoteClose(help);
  NOTEID gone = StoreDoc(db, "Policy");
  ASSERT_EQ(NOERROR, NSFNoteDelete(db, gone, 0));
  FORMULAHANDLE policyFormula = Compile("Form=\"Policy\"");
  const struct {
    FORMULAHANDLE formula;
    WORD classes;
    std::vector<NOTEID> expected;
  } cases[] = {
      {NULLHANDLE, NOTE_CLASS_DOCUMENT, {policy, local}},
      {policyFormula, NOTE_CLASS_DOCUMENT, {policy}},
      {NULLHANDLE, NOTE_CLASS_HELP, {helpId}},
      {NULLHANDLE, NOTE_CLASS_ALLNONDATA, {helpId}},
      {NULLHANDLE, NOTE_CLASS_ALL, {policy, local, helpId}},
  };
  for (const auto& c : cases) {
    Seen seen;
    TIMEDATE until;
    ASSERT_EQ(NOERROR, NSFSearch(db, c.formula, nullptr, 0, c.classes, nullptr, Collect, &seen, &until));
    EXPECT_EQ(c.expected, seen.ids) << c.classes;
  }
  // Since: only the later change, and a non-match is reported without SE_FMATCH.
  Seen first;
  TIMEDATE zero = {{0, 0}}, until;
  ASSERT_EQ(NOERROR, NSFSearch(db, policyFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, &zero, Collect, &first, &until));
  EXPECT_EQ((std::vector<NOTEID>{policy}), first.ids);  // "since the beginning" is a full search
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, local, 0, &note));
  NSFItemSetText(note, "Note", "changed", MAXWORD);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  Seen later;
  ASSERT_EQ(NOERROR, NSFSearch(db, policyFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, &until, Collect, &later, &until));
  ASSERT_EQ((std::vector<NOTEID>{local}), later.ids);
  EXPECT_EQ(0, later.flags[0] & SE_FMATCH);
  // A non-zero callback answer stops the search and is its result.
  int calls = 0;
  EXPECT_EQ(1234, NSFSearch(
                      db, NULLHANDLE, nullptr, 0, NOTE_CLASS_ALL, nullptr,
                      [](void* p, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS {
                        ++*static_cast<int*>(p);
                        return 1234;
                      },
                      &calls, nullptr));
  EXPECT_EQ(1, calls);
  EXPECT_EQ(ERR_SA_INVALID_HANDLE,
            NSFSearch(db, 0xFFFFFF, nullptr, 0, NOTE_CLASS_ALL, nullptr, Collect, &first, nullptr));
  OSMemFree(policyFormula);
  NSFDbClose(db);
}

TEST_F(SearchTest, SummaryIsAnItemTableOfSummaryItems) {
  DBHANDLE db = CreateOpen("s.nsf");
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  NSFItemSetText(note, "Form", "Memo", MAXWORD);  // summary
  NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT, "not in summary", 14);
  NSFItemCreateTextList(note, "To", "a", 1);  // summary
  NSFItemAppendTextList(note, "To", "bc", 2, TRUE);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  Seen seen;
  ASSERT_EQ(NOERROR,
            NSFSearch(db, NULLHANDLE, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr, Collect, &seen, nullptr));
  ASSERT_EQ(1u, seen.summaries.size());
  auto w = [](int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  std::string formValue = w(TYPE_TEXT) + "Memo";
  std::string toValue = w(TYPE_TEXT_LIST) + w(2) + w(1) + w(2) + "abc";
  std::string expected = w(4 + 8 + 4 + 2 + formValue.size() + toValue.size()) + w(2) + w(4) + w(formValue.size()) +
                         w(2) + w(toValue.size()) + "Form" + formValue + "To" + toValue;
  EXPECT_EQ(expected, seen.summaries[0]);
  // Without SEARCH_SUMMARY there is no summary.
  Seen bare;
  ASSERT_EQ(NOERROR, NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &bare, nullptr));
  EXPECT_EQ("", bare.summaries[0]);
  NSFDbClose(db);
}

TEST_F(SearchTest, FolderSearchGivesEachDatabaseWithPath) {
  for (const char* path : {"mail.box", "zrn/zrconf.nsf", "zrn/sub/deep.ntf", "mail/user.nsf"}) {
    ASSERT_EQ(NOERROR, NSFDbCreate(path, DBCLASS_NOTEFILE, FALSE)) << path;
  }
  std::ofstream(dir_ + "/zrn/readme.txt") << "not a database";
  const struct {
    const char* folder;
    WORD mask;
    std::vector<std::string> expected;
  } cases[] = {
      {".", FILE_DBANY | FILE_NOUPDIRS, {"mail.box"}},
      {".",
       FILE_DBANY | FILE_NOUPDIRS | FILE_RECURSE,
       {"mail.box", "mail/user.nsf", "zrn/sub/deep.ntf", "zrn/zrconf.nsf"}},
      {"zrn", FILE_DBANY | FILE_NOUPDIRS | FILE_RECURSE, {"zrn/sub/deep.ntf", "zrn/zrconf.nsf"}},
  };
  for (const auto& c : cases) {
    DBHANDLE folder;
    ASSERT_EQ(NOERROR, NSFDbOpen(c.folder, &folder));
    Seen seen;
    ASSERT_EQ(NOERROR, NSFSearch(folder, NULLHANDLE, nullptr, SEARCH_FILETYPE | SEARCH_SUMMARY, c.mask, nullptr,
                                 Collect, &seen, nullptr));
    std::vector<std::string> paths;
    for (const std::string& table : seen.summaries) {
      // One item "$Path": {name length, value length}, name, text value.
      WORD count, nameLength, valueLength, type;
      std::memcpy(&count, table.data() + 2, 2);
      std::memcpy(&nameLength, table.data() + 4, 2);
      std::memcpy(&valueLength, table.data() + 6, 2);
      ASSERT_EQ(1, count);
      EXPECT_EQ("$Path", table.substr(8, nameLength));
      std::memcpy(&type, table.data() + 8 + nameLength, 2);
      EXPECT_EQ(TYPE_TEXT, type);
      paths.push_back(table.substr(8 + nameLength + 2, valueLength - 2));
    }
    for (BYTE flags : seen.flags) EXPECT_TRUE(flags & SE_FMATCH);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(c.expected, paths) << c.folder << " " << c.mask;
    NSFDbClose(folder);
  }
}

}  // namespace
