// Tests of NSFSearch: formula selection, note classes, since-time, the
// summary ITEM_TABLE bytes, stopping, and the folder search giving "$Path".
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"
#include "notes/timedate.h"
#include "nsf_test_fixture.h"

namespace {

// Runs NSFSearch on small databases and compares the notes, flags and summary bytes it reports
// with expected ones. Collect is the callback for most searches: it adds one entry per match to
// the three vectors of this struct, so the same index in each belongs to the same note. The tests
// go from selection by formula, class and time to the exact layout of a summary, its size limit,
// damaged data, and searches over a folder, where each match is a database file.
struct Seen {
  std::vector<NOTEID> ids;
  std::vector<std::string> summaries;  // raw ITEM_TABLE bytes
  std::vector<BYTE> flags;
};

// Copies all it needs while the callback runs, so nothing recorded points into the search's own
// memory. The summary's first field gives its whole length in bytes; a null summary is recorded as
// "".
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
  // The caller frees the result with OSMemFree. The formula can be used with any database and
  // after the one it was first used on is closed.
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
  // The class is set before the first update, so the note is stored as a help note and the class
  // masks below have something besides documents to tell apart.
  WORD helpClass = NOTE_CLASS_HELP;
  NSFNoteSetInfo(help, _NOTE_CLASS, &helpClass);
  NSFItemSetText(help, "$Language", "en", MAXWORD);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(help, 0));
  NOTEID helpId;
  NSFNoteGetInfo(help, _NOTE_ID, &helpId);
  NSFNoteClose(help);
  // This note would match the formula and the class; it is deleted so that its absence from all
  // results can be checked.
  NOTEID gone = StoreDoc(db, "Policy");
  ASSERT_EQ(NOERROR, NSFNoteDelete(db, gone, 0));
  FORMULAHANDLE policyFormula = Compile("Form=\"Policy\"");
  // The expected ids are in the order the notes were stored, and the comparison depends on that
  // order. A null formula selects each note of the wanted classes.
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
  // This change comes after the search that filled "until", so it is the only one the next search
  // should report.
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, local, 0, &note));
  NSFItemSetText(note, "Note", "changed", MAXWORD);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  Seen later;
  // The policy note matches but hasn't changed, so it is left out. The changed note doesn't match,
  // yet it is reported without the flag, so that a caller can drop a note that has stopped
  // matching.
  ASSERT_EQ(NOERROR, NSFSearch(db, policyFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, &until, Collect, &later, &until));
  ASSERT_EQ((std::vector<NOTEID>{local}), later.ids);
  EXPECT_EQ(0, later.flags[0] & SE_FMATCH);
  // A non-zero callback answer stops the search and is its result.
  int calls = 0;
  // Three notes would be given, but the count must stop at one.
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
  // Flags of 0 keep this item out of the summary; the text setters around it mark theirs as
  // summary items.
  NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT, "not in summary", 14);
  NSFItemCreateTextList(note, "To", "a", 1);  // summary
  NSFItemAppendTextList(note, "To", "bc", 2, TRUE);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  Seen seen;
  ASSERT_EQ(NOERROR,
            NSFSearch(db, NULLHANDLE, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr, Collect, &seen, nullptr));
  ASSERT_EQ(1u, seen.summaries.size());
  // Builds a 16-bit number with its low byte first, as the table stores it.
  auto w = [](int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  // A value starts with its type word. "Memo" takes 2 + 4 = 6 bytes; the list takes 11: type,
  // count and two lengths at 2 bytes each, then "abc" with no separators.
  std::string formValue = w(TYPE_TEXT) + "Memo";
  std::string toValue = w(TYPE_TEXT_LIST) + w(2) + w(1) + w(2) + "abc";
  // Two header words come first, then a pair of lengths for each item, and only then the names and
  // values in turn. The total here is 4 + 8 + 4 + 2 + 6 + 11 = 35 bytes.
  std::string expected = w(4 + 8 + 4 + 2 + formValue.size() + toValue.size()) + w(2) + w(4) + w(formValue.size()) +
                         w(2) + w(toValue.size()) + "Form" + formValue + "To" + toValue;
  EXPECT_EQ(expected, seen.summaries[0]);
  // Without SEARCH_SUMMARY there is no summary.
  Seen bare;
  ASSERT_EQ(NOERROR, NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &bare, nullptr));
  EXPECT_EQ("", bare.summaries[0]);
  NSFDbClose(db);
}

// What the formula sees of a note's items: the first item of a name, names
// in any case, the packed size of all items as @DocLength; and a summary
// past 64 KB, which leaves out the items that would not fit.
TEST_F(SearchTest, FormulaSeesTheFirstItemOfANameAndTheWholeSize) {
  DBHANDLE db = CreateOpen("items.nsf");
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  NSFItemAppend(note, ITEM_SUMMARY, "Form", 4, TYPE_TEXT, "Memo", 4);
  // A second item of the same name: the formula must see "Memo" only, while the summary keeps
  // both.
  NSFItemAppend(note, ITEM_SUMMARY, "Form", 4, TYPE_TEXT, "Other", 5);
  // Either value fits a 64 KB table alone, but not both. Each is stored with a two-byte type,
  // which makes 2 x 40,002 = 80,004 bytes.
  const std::string big(40000, 'b');
  NSFItemAppend(note, ITEM_SUMMARY, "First", 5, TYPE_TEXT, big.data(), static_cast<DWORD>(big.size()));
  NSFItemAppend(note, ITEM_SUMMARY, "Second", 6, TYPE_TEXT, big.data(), static_cast<DWORD>(big.size()));
  NSFItemAppend(note, ITEM_SUMMARY, "Small", 5, TYPE_TEXT, "s", 1);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NOTEID id;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  // The two large values alone take 80,004 bytes; the rest, under 1,000.
  const struct {
    std::string formula;
    bool selected;
  } cases[] = {
      {"Form=\"Memo\"", true},    {"Form=\"Other\"", false},   {"form=\"Memo\"", true},
      {"@DocLength>80004", true}, {"@DocLength>81004", false}, {"Missing=\"\"", true},
  };
  // An item that doesn't exist compares equal to "", so the last formula selects the note. The two
  // @DocLength cases fix the size between the large values and the small rest.
  for (const auto& c : cases) {
    FORMULAHANDLE formula = Compile(c.formula.c_str());
    Seen seen;
    ASSERT_EQ(NOERROR,
              NSFSearch(db, formula, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr, Collect, &seen, nullptr));
    OSMemFree(formula);
    EXPECT_EQ(c.selected ? std::vector<NOTEID>{id} : std::vector<NOTEID>{}, seen.ids) << c.formula;
    // A note that wasn't selected has no summary to look into.
    if (!c.selected || seen.flags.empty()) continue;
    // "Second" would take the table past 64 KB: left out, "Small" after it kept.
    EXPECT_TRUE(seen.flags[0] & SE_FTRUNCATED) << c.formula;
    WORD count;
    // The count is the second word of the table. Five items were stored and one is left out, so
    // four remain.
    std::memcpy(&count, seen.summaries[0].data() + 2, 2);
    EXPECT_EQ(4, count);
    EXPECT_EQ(std::string::npos, seen.summaries[0].find("Second"));
    EXPECT_NE(std::string::npos, seen.summaries[0].find("Small"));
  }
  NSFDbClose(db);
}

// A note whose stored item list is damaged fails the search that reads
// it, whether or not the formula would have selected it; a list set to
// NULL is a note without items.
TEST_F(SearchTest, DamagedItemListFailsTheSearch) {
  DBHANDLE db = CreateOpen("damaged.nsf");
  NOTEID kept = StoreDoc(db, "Policy");
  NOTEID cut = StoreDoc(db, "Other");
  NOTEID emptied = StoreDoc(db, "Other");
  // The database is closed while SQLite changes the file directly, and opened again afterwards so
  // that the search reads the changed rows.
  NSFDbClose(db);
  sqlite3* raw = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((dir_ + "/damaged.nsf").c_str(), &raw));
  // Cutting three bytes off the end leaves a list whose last item is shorter than it claims.
  const std::string cutSql =
      "UPDATE notes SET items = substr(items, 1, length(items) - 3) WHERE note_id = " + std::to_string(cut);
  const std::string nullSql = "UPDATE notes SET items = NULL WHERE note_id = " + std::to_string(emptied);
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw, nullSql.c_str(), nullptr, nullptr, nullptr));
  sqlite3_close(raw);
  ASSERT_EQ(NOERROR, NSFDbOpen("damaged.nsf", &db));
  // The second half matches a note with no Form at all, which is what the emptied note becomes;
  // the note to be cut has the form "Other" and matches neither half.
  FORMULAHANDLE formula = Compile("Form=\"Policy\" | Form=\"\"");
  Seen seen;
  ASSERT_EQ(NOERROR,
            NSFSearch(db, formula, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr, Collect, &seen, nullptr));
  EXPECT_EQ((std::vector<NOTEID>{kept, emptied}), seen.ids);
  EXPECT_EQ("", seen.summaries[1].substr(4));  // an empty table: its length and count only
  NSFDbClose(db);
  ASSERT_EQ(SQLITE_OK, sqlite3_open((dir_ + "/damaged.nsf").c_str(), &raw));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw, cutSql.c_str(), nullptr, nullptr, nullptr));
  sqlite3_close(raw);
  ASSERT_EQ(NOERROR, NSFDbOpen("damaged.nsf", &db));
  Seen none;
  // The damaged note fails the search although the formula would pass over it, and the intact note
  // stored before it isn't given either.
  EXPECT_EQ(ERR_SA_DATABASE_CORRUPT,
            NSFSearch(db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &none, nullptr));
  EXPECT_TRUE(none.ids.empty());  // every note is read before the first is given
  OSMemFree(formula);
  NSFDbClose(db);
}

TEST_F(SearchTest, FolderSearchGivesEachDatabaseWithPath) {
  for (const char* path : {"mail.box", "zrn/zrconf.nsf", "zrn/sub/deep.ntf", "mail/user.nsf"}) {
    ASSERT_EQ(NOERROR, NSFDbCreate(path, DBCLASS_NOTEFILE, FALSE)) << path;
  }
  // A file that is no database, placed in a searched folder, must not show up in the results.
  std::ofstream(dir_ + "/zrn/readme.txt") << "not a database";
  // Without FILE_RECURSE only the folder's own files count, so "." gives just "mail.box". Paths
  // are relative to the data directory, also when "zrn" is the folder opened.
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
      // The words lie at bytes 2, 4 and 6, and the name starts at 8. With the five letters of
      // "$Path" the type is at 13 and the text at 15; the value length includes the type's two
      // bytes, hence the - 2.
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
    // Sorting keeps the test from depending on the order in which folders are read.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(c.expected, paths) << c.folder << " " << c.mask;
    NSFDbClose(folder);
  }
}

}  // namespace
