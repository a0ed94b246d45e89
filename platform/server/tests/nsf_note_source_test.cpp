// The note source format of data/zrn: the reader's syntax checks, the values
// the writer stores in Domino's layouts, and the product-database builder's
// handling of folders, copied files and broken sources.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "note_source.h"
#include "notes/compound.h"
#include "notes/nif.h"
#include "notes/osmem.h"
#include "notes/runtime.h"
#include "notes/timedate.h"
#include "notes_handles.h"
#include "product_database_setup.h"

namespace domsim {
namespace {

// Checks note sources at three stages: text read into a NoteSource, form fields derived across a
// set of notes, and whole source folders built into databases that are read back through the Notes
// C API. The reader tests work on plain text and do not start the runtime. NoteSourceWriterTest
// starts one on a temporary data directory, writes sources with WriteSource, turns them into
// databases under data/zrn with Build, and then inspects the stored items or the error text.
TEST(NoteSourceReader, ReadsEveryKindDirectiveAndContinuation) {
  const char* text =
      "# a comment\n"
      "@class view default\n"
      "@unid 0123456789abcdef0123456789ABCDEF\n"
      "Form      text       \"Policy\"   # trailing comment\n"
      "DocID     text       \"@unid\"\n"
      "Server    textlist   \"a\", \"b\" \"c, d\"\n"
      "          \"e\"\n"
      "Empty     textlist\n"
      "NUMBER    number     -12.5\n"
      "Groups    numberlist 1 2 4..6\n"
      "When      time       \"2026-03-02 13:05\"\n"
      "Window    timelist   \"08:00\" \"08:00..18:00\"\n"
      "Body      richtext   \"one \\\"quoted\\\" word\" \"line\\nbreak\"\n";
  NoteSource note;
  std::string error;
  ASSERT_TRUE(NoteSourceReader::ReadText(text, "test.note", &note, &error)) << error;
  // 0x8008 is the view class 0x0008 together with the default flag 0x8000, which the word
  // "default" after the class adds.
  EXPECT_EQ(0x8008u, note.noteClass);
  // The source mixes lower and upper case digits; the reader keeps the UNID in upper case, so
  // later comparisons can be exact.
  EXPECT_EQ("0123456789ABCDEF0123456789ABCDEF", note.unid);
  // Items are found without regard to case: the source writes Form, the lookup asks for form.
  EXPECT_EQ("Policy", note.Text("form"));
  EXPECT_EQ(note.unid, note.Text("DocID"));
  ASSERT_NE(nullptr, note.Find("SERVER"));
  // Commas and blanks both separate values, while a comma inside quotes stays part of its value.
  // The indented line adds "e" to the same item.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c, d", "e"}), note.Find("Server")->texts);
  EXPECT_TRUE(note.Find("Empty")->texts.empty());
  EXPECT_EQ(std::vector<double>{-12.5}, note.Find("NUMBER")->numbers);
  // Single numbers and ranges are kept apart: 1 and 2 go to numbers, and 4..6 becomes one pair in
  // numberPairs.
  EXPECT_EQ((std::vector<double>{1, 2}), note.Find("Groups")->numbers);
  ASSERT_EQ(1u, note.Find("Groups")->numberPairs.size());
  EXPECT_EQ(6, note.Find("Groups")->numberPairs[0].second);
  // The reader leaves times as text. They are converted only when the note is stored, so a wrong
  // time is reported by the build and not here.
  EXPECT_EQ(std::vector<std::string>{"08:00"}, note.Find("Window")->texts);
  ASSERT_EQ(1u, note.Find("Window")->timePairs.size());
  EXPECT_EQ("18:00", note.Find("Window")->timePairs[0].second);
  // The \n escape becomes a zero byte in the text. The explicit length 10 (4 + 1 + 5) is needed
  // because a string made from the bare literal would end after "line".
  EXPECT_EQ(std::string("line\0break", 10), note.Find("Body")->texts[1]);
  EXPECT_EQ("one \"quoted\" word", note.Find("Body")->texts[0]);
}

TEST(NoteSourceReader, RefusesMalformedLinesNamingFileAndLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"Form text \"a\"\nName kind \"x\"\n", "bad.note:2: unknown item type kind"},
      {"Form text \"unclosed\n", "bad.note:1: a quoted text is not closed"},
      {"Form text \"a\\q\"\n", "bad.note:1: unknown escape \\q"},
      {"Limit number \"12\"\n", "bad.note:1: expected a number"},
      {"Limit number 12abc\n", "bad.note:1: not a number: 12abc"},
      {"Range numberlist 1..x\n", "bad.note:1: not a number range"},
      {"Form text \"a\" \"b\"\n", "bad.note:1: item Form takes one value"},
      {"Form text Policy\n", "bad.note:1: expected a quoted text"},
      {"Form text\n", "bad.note:1: item Form has no value"},
      {"Limit number\n", "bad.note:1: item Limit has no value"},
      {"Form text \"a\"\nFORM text \"b\"\n", "bad.note:2: item FORM is given twice"},
      {"Form\n", "bad.note:1: item Form has no type"},
      {"  \"orphan\"\n", "bad.note:1: a continuation line without an item"},
      {"@unid 1234\n", "bad.note:1: @unid takes 32 hexadecimal digits"},
      {"@parent 0123456789ABCDEF0123456789ABCDEG\n", "bad.note:1: @parent takes 32 hexadecimal digits"},
      {"@class letter\n", "bad.note:1: unknown note class letter"},
      {"@class form private\n", "bad.note:1: unknown class option private"},
      {"@title x\n", "bad.note:1: unknown directive @title"},
      {"Form text \"a\"\n@class form\n  \"b\"\n", "bad.note:3: a continuation line without an item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    NoteSource note;
    std::string error;
    EXPECT_FALSE(NoteSourceReader::ReadText(c.text, "bad.note", &note, &error));
    // Position 0 ties the message to the start of the error, so the file and line must come first;
    // further text may follow.
    EXPECT_EQ(0u, error.find(c.message)) << error;
  }
  // A file that cannot be read has no line to name, so the message carries only the path.
  NoteSource note;
  std::string error;
  EXPECT_FALSE(NoteSourceReader::ReadFile("/nonexistent/x.note", &note, &error));
  EXPECT_NE(std::string::npos, error.find("Cannot read /nonexistent/x.note")) << error;
}

TEST(NoteSourceReader, FormFieldsComeFromTheFormsDocumentsUnlessGiven) {
  std::vector<NoteSource> notes(4);
  std::string error;
  ASSERT_TRUE(NoteSourceReader::ReadText("@class form\n$TITLE text \"Rule\"\n", "f1", &notes[0], &error));
  ASSERT_TRUE(NoteSourceReader::ReadText("@class form\n$TITLE text \"Given\"\n$Fields textlist \"X\"\n", "f2",
                                         &notes[1], &error));
  ASSERT_TRUE(NoteSourceReader::ReadText("Form text \"Rule\"\nName text \"a\"\n$Ref textlist\nLimit number 1\n", "d1",
                                         &notes[2], &error));
  ASSERT_TRUE(
      NoteSourceReader::ReadText("Form text \"rule\"\nname text \"b\"\nExtra text \"c\"\n", "d2", &notes[3], &error));
  // Both documents count for the form "Rule", as "rule" matches it without regard to case. Their
  // items are gathered in order of first appearance: Name and Limit from d1, then Extra from d2,
  // whose "name" is already there. Form and $Ref are left out.
  ProductDatabaseSetup::DeriveFormFields(&notes);
  ASSERT_NE(nullptr, notes[0].Find("$Fields"));
  EXPECT_EQ((std::vector<std::string>{"Name", "Limit", "Extra"}), notes[0].Find("$Fields")->texts);
  // A form that gives its own $Fields keeps it unchanged.
  EXPECT_EQ(std::vector<std::string>{"X"}, notes[1].Find("$Fields")->texts);
}

// A data directory with the runtime started, and a source folder to build from.
class NoteSourceWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/domsim_notesource_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    // mkdir makes one level at a time, so data must exist before data/zrn.
    ASSERT_EQ(0, mkdir((dir_ + "/data").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir_ + "/data/zrn").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir_ + "/source").c_str(), 0755));
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before the runtime reads it.
    std::ofstream(dir_ + "/data/notes.ini") << "[Notes]\nServerName=CN=Sim01/O=SimOrg\nDirectory=" << dir_ << "/data\n";
    // An argument that starts with "=" tells the runtime which notes.ini to use. argv takes
    // pointers to writable characters, so arg must live until the call returns.
    std::string arg = "=" + dir_ + "/data/notes.ini";
    char program[] = "notesource";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
  }
  void TearDown() override {
    // The runtime is ended before the data directory it works on is removed.
    NotesTerm();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Takes a path relative to the source folder and makes the folders on the way. The slash is
  // always found, because the prefix put before the path contains one.
  void WriteSource(const std::string& path, const std::string& text) {
    std::string full = dir_ + "/source/" + path;
    size_t slash = full.rfind('/');
    std::system(("mkdir -p '" + full.substr(0, slash) + "'").c_str());
    std::ofstream(full) << text;
  }
  // Builds the whole source folder into data/zrn, the place from which the tests open the
  // databases as zrn/<name>.
  bool Build(std::vector<std::string>* created, std::string* error) {
    return ProductDatabaseSetup::Build(dir_ + "/source", dir_ + "/data/zrn", created, error);
  }
  std::string dir_;
};

TEST_F(NoteSourceWriterTest, StoresEveryKindInItsLayoutWithFixedUnidsAndResponses) {
  WriteSource("test.nsf/000-view.note", "@class view default\n$TITLE text \"($All)\"\n");
  WriteSource("test.nsf/001-parent.note",
              "@unid 4825784E000F2A61C1256E390066396D\n"
              "Form text \"Policy\"\nDocID text \"@unid\"\nRefs textlist \"@unid\" \"x\"\nNUMBER number 65535\n"
              "Groups numberlist 1 9 4..6\nWhen time \"2026-03-02 13:05:00\"\n"
              "Window timelist \"07:30\" \"08:00..18:00\"\nBody richtext \"first\" \"second\"\n");
  WriteSource("test.nsf/002-child.note",
              "@parent 4825784E000F2A61C1256E390066396D\nForm text \"Policy\"\nName text \"response\"\n"
              "DocID text \"@unid\"\n");
  WriteSource("test.nsf/README.md", "not a note\n");
  WriteSource("Copied.dat", "<xml/>\n");
  WriteSource("README.md", "documentation\n");
  WriteSource("notadb/ignored.note", "Form text \"x\"\n");
  std::vector<std::string> created;
  std::string error;
  ASSERT_TRUE(Build(&created, &error)) << error;
  // The count of 3 covers the view, the parent and the child; README.md in the same folder is not
  // a note. The top-level README.md and the folder notadb do not appear in the list, and the
  // checks below look for them on disk as well.
  EXPECT_EQ((std::vector<std::string>{"zrn/Copied.dat", "zrn/test.nsf, 3 notes"}), created);
  EXPECT_EQ(0, access((dir_ + "/data/zrn/Copied.dat").c_str(), F_OK));
  EXPECT_NE(0, access((dir_ + "/data/zrn/README.md").c_str(), F_OK));
  EXPECT_NE(0, access((dir_ + "/data/zrn/notadb").c_str(), F_OK));

  DbGuard db;
  ASSERT_EQ(NOERROR, db.Open("zrn/test.nsf"));
  NOTEID view = 0;
  // SPECIAL_ID_NOTE with a note class asks for the default note of that class, so this succeeds
  // only if the default flag of the view was stored.
  EXPECT_EQ(NOERROR, NSFDbGetSpecialNoteID(db.get(), SPECIAL_ID_NOTE | NOTE_CLASS_VIEW, &view));
  UNID unid;
  ASSERT_TRUE(NSFUnidFromText("4825784E000F2A61C1256E390066396D", &unid));
  NOTEHANDLE handle = NULLHANDLE;
  // The note is opened by UNID only to learn its note ID, which NoteGuard needs to open it and
  // which the child's parent is compared with further down.
  ASSERT_EQ(NOERROR, NSFNoteOpenByUNID(db.get(), &unid, 0, &handle));
  NoteGuard parent;
  NOTEID parentId = 0;
  NSFNoteGetInfo(handle, _NOTE_ID, &parentId);
  NSFNoteClose(handle);
  ASSERT_EQ(NOERROR, parent.Open(db.get(), parentId));
  EXPECT_EQ("4825784E000F2A61C1256E390066396D", parent.Text("DocID"));
  // "@unid" is replaced by the note's own UNID inside a list too, and the other values stay as
  // they are.
  EXPECT_EQ((std::vector<std::string>{"4825784E000F2A61C1256E390066396D", "x"}), parent.TextList("Refs"));
  EXPECT_EQ(65535, NSFItemGetLong(parent.get(), "NUMBER", 0));

  WORD type = 0;
  BLOCKID value;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(parent.get(), "Groups", 6, nullptr, &type, &value, &length));
  EXPECT_EQ(TYPE_NUMBER_RANGE, type);
  // The item holds a type word (2 bytes), a RANGE header (4), two single numbers of 8 bytes and
  // one pair of 16, together 38 bytes.
  ASSERT_EQ(2u + 4 + 2 * 8 + 16, length);
  {
    const char* bytes = OSLockBlock(char, value);
    RANGE range;
    // The header starts behind the 2-byte type word. Copying it out avoids reading a structure or
    // a double through a pointer that may not be aligned.
    std::memcpy(&range, bytes + 2, sizeof range);
    EXPECT_EQ(2, range.ListEntries);
    EXPECT_EQ(1, range.RangeEntries);
    double numbers[4];
    // Offset 6 is the type word plus the header. The single values 1 and 9 come first, then the
    // two ends of the range 4..6.
    std::memcpy(numbers, bytes + 6, sizeof numbers);
    EXPECT_EQ(1, numbers[0]);
    EXPECT_EQ(9, numbers[1]);
    EXPECT_EQ(4, numbers[2]);
    EXPECT_EQ(6, numbers[3]);
    OSUnlockBlock(value);
  }
  TIMEDATE when;
  ASSERT_TRUE(NSFItemGetTime(parent.get(), "When", &when));
  // A time in a source carries no zone and is stored as GMT. The factor 1000000 turns the seconds
  // into the microseconds the function returns.
  EXPECT_EQ(1772456700LL * 1000000, notes_sa::UnixMicrosFromTimeDate(when));  // 2026-03-02 13:05:00 GMT
  ASSERT_EQ(NOERROR, NSFItemInfo(parent.get(), "Window", 6, nullptr, &type, &value, &length));
  EXPECT_EQ(TYPE_TIME_RANGE, type);
  // The same layout with TIMEDATE values of 8 bytes: 2 + 4, one single time and one pair of 16,
  // together 30 bytes.
  ASSERT_EQ(2u + 4 + 8 + 16, length);
  {
    const char* bytes = OSLockBlock(char, value);
    TIMEDATE times[3];
    std::memcpy(times, bytes + 6, sizeof times);
    TIMEDATE wildcard;
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    EXPECT_EQ(wildcard.Innards[1], times[0].Innards[1]);  // a time of day on no date
    // Ticks are hundredths of a second since midnight: 07:30 is 7 * 360000 + 30 * 6000 = 2700000.
    EXPECT_EQ(7u * 360000 + 30 * 6000, TimeExtractTicks(&times[0]));
    EXPECT_EQ(8u * 360000, TimeExtractTicks(&times[1]));
    EXPECT_EQ(18u * 360000, TimeExtractTicks(&times[2]));
    OSUnlockBlock(value);
  }
  ASSERT_EQ(NOERROR, NSFItemInfo(parent.get(), "Body", 4, nullptr, &type, &value, &length));
  EXPECT_EQ(TYPE_COMPOSITE, type);
  DHANDLE textBlock = NULLHANDLE;
  DWORD textLength = 0;
  ASSERT_EQ(NOERROR, ConvertItemToText(value, length, "\n", 80, &textBlock, &textLength, FALSE));
  // The text is copied with its length while the block is locked, since the pointer is not valid
  // once the block is unlocked and freed.
  std::string bodyText(static_cast<const char*>(OSLockObject(textBlock)), textLength);
  OSUnlockObject(textBlock);
  OSMemFree(textBlock);
  EXPECT_NE(std::string::npos, bodyText.find("first")) << bodyText;
  EXPECT_NE(std::string::npos, bodyText.find("second")) << bodyText;

  std::vector<NOTEID> documents;
  ASSERT_EQ(NOERROR, ListDocuments(db.get(), &documents));
  // The view is not among the documents, so two of the three notes remain, and the second one is
  // the response.
  ASSERT_EQ(2u, documents.size());
  NoteGuard child;
  ASSERT_EQ(NOERROR, child.Open(db.get(), documents[1]));
  NOTEID childParent = 0;
  NSFNoteGetInfo(child.get(), _NOTE_PARENT_NOTEID, &childParent);
  EXPECT_EQ(parentId, childParent);
  // "@unid" of a note without a fixed UNID is the UNID it was given.
  ORIGINATORID oid;
  NSFNoteGetInfo(child.get(), _NOTE_OID, &oid);
  // A UNID as text has 32 hexadecimal digits, and the last byte holds the terminating zero.
  char unidText[33];
  // The OID begins with the two parts that form the UNID, so its address can be used as that of a
  // UNID.
  NSFUnidToText(reinterpret_cast<UNID*>(&oid), unidText);
  EXPECT_EQ(unidText, child.Text("DocID"));
}

TEST_F(NoteSourceWriterTest, BrokenSourcesStopTheBuildWithFileAndLine) {
  const struct {
    const char* file;
    const char* text;
    const char* message;
  } cases[] = {
      {"a.nsf/000-bad.note", "Form text \"x\"\nWhen time \"25:00\"\n", "a.nsf/000-bad.note:2: not a time"},
      {"b.nsf/000-bad.note", "Form text \"x\"\nWhen timelist \"08:00..later\"\n", "b.nsf/000-bad.note:2: not a time"},
      {"c.nsf/000-orphan.note", "@parent 0123456789ABCDEF0123456789ABCDEF\nForm text \"x\"\n",
       "c.nsf/000-orphan.note: @parent: cannot store the note"},
      {"d.nsf/000-twice.note", "@unid 0123456789ABCDEF0123456789ABCDEF\n", ""},
      {"d.nsf/001-twice.note", "@unid 0123456789ABCDEF0123456789ABCDEF\n", "d.nsf/001-twice.note: cannot store"},
      {"e.nsf/000-syntax.note", "Form text \"x\" \"y\"\n", "e.nsf/000-syntax.note:1: item Form takes one value"},
  };
  for (const auto& c : cases) {
    // A row without a message is no case of its own: it is the first half of the duplicate UNID
    // pair and is not built alone.
    if (!*c.message) {
      WriteSource(c.file, c.text);
      continue;
    }
    SCOPED_TRACE(c.file);
    // The star stands outside the quotes so that the shell expands it. Emptying the folder keeps
    // the sources of earlier rows from causing this row's error.
    std::system(("rm -rf '" + dir_ + "/source'/*").c_str());
    // The cleanup also removed the first note of the pair, so it is written again here. Index 3 is
    // the row of d.nsf/000-twice.note and has to follow if rows are added or removed above it.
    if (std::string(c.file).compare(0, 2, "d.") == 0) WriteSource(cases[3].file, cases[3].text);
    WriteSource(c.file, c.text);
    std::vector<std::string> created;
    std::string error;
    EXPECT_FALSE(Build(&created, &error));
    EXPECT_NE(std::string::npos, error.find(c.message)) << error;
  }
  std::vector<std::string> created;
  std::string error;
  EXPECT_FALSE(ProductDatabaseSetup::Build(dir_ + "/missing", dir_ + "/data/zrn", &created, &error));
  EXPECT_NE(std::string::npos, error.find("does not exist")) << error;
}

}  // namespace
}  // namespace domsim
