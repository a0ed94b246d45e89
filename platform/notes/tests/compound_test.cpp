// Rich text: record walk, plain-text conversion and compound-text building.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "notes/compound.h"
#include "notes/osmem.h"
#include "nsf_test_fixture.h"

namespace {

// Checks rich text from both ends: hand-made record bytes go through EnumCompositeBuffer, and text
// or links built through a compound-text context are read back with ConvertItemToText or the same
// walk. Block wraps raw records as an item value, and Record logs what the walk reports into the
// Walk passed as context. The building tests follow one order: create a context, add content,
// close it, and only then read the result, because the close is what delivers it. A note context
// delivers into the named item; a standalone one delivers a file or a memory buffer.
struct Seen {
  WORD signature;
  DWORD length;
  size_t offset;
};

struct Walk {
  const char* base = nullptr;
  std::vector<Seen> records;
  size_t stopAfter = 0;  // answer an error after this many records (0 = never)
};

// The offset is measured from walk->base, so a test that compares offsets must set base to the
// first record before walking. The record is logged before the stop check, so a walk stopped at 2
// has logged both records.
STATUS Record(char* at, WORD signature, DWORD length, void* context) {
  Walk* walk = static_cast<Walk*>(context);
  walk->records.push_back({signature, length, static_cast<size_t>(at - walk->base)});
  return walk->stopAfter && walk->records.size() == walk->stopAfter ? 77 : NOERROR;
}

// A value block (type word first) holding the given record bytes.
BLOCKID Block(const std::string& records, DWORD* length) {
  // The explicit length 2 keeps the zero byte, which a plain C string constructor would drop. The
  // record literals in the tests pass their lengths for the same reason.
  std::string value("\x01\x00", 2);
  value += records;
  DHANDLE handle = NULLHANDLE;
  EXPECT_EQ(NOERROR, OSMemAlloc(0, static_cast<DWORD>(value.size()), &handle));
  memcpy(OSLockObject(handle), value.data(), value.size());
  OSUnlockObject(handle);
  *length = static_cast<DWORD>(value.size());
  // The caller owns the memory and must free the pool handle. The returned length includes the two
  // type bytes, as the walk expects.
  return BLOCKID{handle, 0};
}

class CompoundTest : public DataDirTest {};

// The high byte of the first word picks the header form: 0xFF means a word length follows, 0x00 a
// double-word length, and anything else is itself the length. An odd length is padded to the next
// even offset, but the reported length stays odd.
TEST_F(CompoundTest, WalkReadsAllThreeHeaderFormsAndPadsOddRecords) {
  std::string records;
  records += std::string("\xDD\x03\x00\x00", 4);                  // byte record 221, length 3, one pad byte
  records += std::string("\xA9\xFF\x05\x00\x00\x00", 6);          // 0xFFA9, length 5, one pad byte
  records += std::string("\x10\x00\x08\x00\x00\x00\x00\x00", 8);  // long header, length 8
  records += std::string("\x85\xFF\x00\x00", 4);                  // length 0 advances by its header
  records += std::string("\xDE\x02", 2);                          // byte record 222
  DWORD length = 0;
  BLOCKID block = Block(records, &length);
  Walk walk;
  // The block stays locked across both walks so that base remains comparable with the addresses
  // the callback gets. Adding 2 skips the type word, which makes the first record offset 0.
  walk.base = static_cast<const char*>(OSLockObject(block.pool)) + 2;
  ASSERT_EQ(NOERROR, EnumCompositeBuffer(block, length, Record, &walk));
  // The offsets add up from the padded sizes: 3 becomes 4, 5 becomes 6 and gives 10, 8 gives 18,
  // and the zero-length record moves on by its 4 header bytes to 22.
  std::vector<Seen> expected = {{221, 3, 0}, {0xFFA9, 5, 4}, {0x0010, 8, 10}, {0xFF85, 0, 18}, {222, 2, 22}};
  ASSERT_EQ(expected.size(), walk.records.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].signature, walk.records[i].signature) << i;
    EXPECT_EQ(expected[i].length, walk.records[i].length) << i;
    EXPECT_EQ(expected[i].offset, walk.records[i].offset) << i;
  }
  walk.records.clear();
  walk.stopAfter = 2;
  // The callback's own status must come back unchanged and end the walk at once, so three of the
  // five records are not visited.
  EXPECT_EQ(77, EnumCompositeBuffer(block, length, Record, &walk));
  EXPECT_EQ(2u, walk.records.size());
  OSUnlockObject(block.pool);
  OSMemFree(block.pool);
}

TEST_F(CompoundTest, WalkRefusesRecordsRunningPastTheEnd) {
  // The cases are a length of 64 with only 4 bytes present, a header cut off after its signature,
  // and a length of 2, which is shorter than the 4-byte header holding it. Only a length of
  // exactly 0 is accepted below the header size.
  const std::string broken[] = {std::string("\x85\xFF\x40\x00", 4), std::string("\x85\xFF", 2),
                                std::string("\x85\xFF\x02\x00", 4)};
  for (const std::string& records : broken) {
    DWORD length = 0;
    BLOCKID block = Block(records, &length);
    Walk walk;
    EXPECT_EQ(ERR_SA_CD_CORRUPT, EnumCompositeBuffer(block, length, Record, &walk));
    OSMemFree(block.pool);
  }
}

// Reads the item named Body only. The converted text arrives in a new memory handle, which is
// freed here once the characters are copied by their count.
std::string TextOf(NOTEHANDLE note, const char* delimiter, WORD charsPerLine = 0, BOOL stripTabs = TRUE) {
  BLOCKID value;
  DWORD length = 0;
  WORD type = 0;
  EXPECT_EQ(NOERROR, NSFItemInfo(note, "Body", 4, nullptr, &type, &value, &length));
  EXPECT_EQ(TYPE_COMPOSITE, type);
  DHANDLE text = NULLHANDLE;
  DWORD textLength = 0;
  EXPECT_EQ(NOERROR, ConvertItemToText(value, length, delimiter, charsPerLine, &text, &textLength, stripTabs));
  std::string result(static_cast<const char*>(OSLockObject(text)), textLength);
  OSUnlockObject(text);
  OSMemFree(text);
  return result;
}

TEST_F(CompoundTest, NoteContextBuildsParagraphsAndText) {
  DBHANDLE db = CreateOpen("rt.nsf");
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  HCOMPOUNDTEXT ct = NULLHANDLE;
  ASSERT_EQ(NOERROR, CompoundTextCreate(note, "Body", &ct));
  COMPOUNDSTYLE style;
  CompoundTextInitStyle(&style);
  DWORD styleId = 0;
  ASSERT_EQ(NOERROR, CompoundTextDefineStyle(ct, "", &style, &styleId));
  ASSERT_EQ(NOERROR, CompoundTextAddParagraphExt(ct, styleId, DEFAULT_FONT_ID, "first\tline", 10, nullptr));
  ASSERT_EQ(NOERROR,
            CompoundTextAddTextExt(ct, styleId, DEFAULT_FONT_ID, "two\r\nthree", 10, "\r\n", COMP_PARA_LINE, nullptr));
  ASSERT_EQ(NOERROR, CompoundTextClose(ct, nullptr, nullptr, nullptr, 0));
  // The first piece of the added text continues the open paragraph, so "two" follows "line"
  // directly. Only the delimiter inside the added text starts a new paragraph, and the tab is
  // dropped rather than turned into a space.
  EXPECT_EQ("firstlinetwo\nthree", TextOf(note, "\n"));
  EXPECT_EQ("first\tlinetwo\r\nthree", TextOf(note, "\r\n", 0, FALSE));
  // With 5 characters per line "firstlinetwo" splits into "first", "linet" and "wo". The count
  // starts again after a paragraph break, and "three", exactly 5 long, gets no extra break.
  EXPECT_EQ("first\nlinet\nwo\nthree", TextOf(note, "\n", 5));
  // Without the paragraph flag a delimiter becomes a line break inside the
  // paragraph (a zero byte in the text), which converts to the delimiter too.
  ASSERT_EQ(NOERROR, CompoundTextCreate(note, "Lines", &ct));
  ASSERT_EQ(NOERROR, CompoundTextAddTextExt(ct, styleId, DEFAULT_FONT_ID, "a\r\nb", 4, "\r\n", 0, nullptr));
  ASSERT_EQ(NOERROR, CompoundTextClose(ct, nullptr, nullptr, nullptr, 0));
  BLOCKID value;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "Lines", 5, nullptr, nullptr, &value, &length));
  DHANDLE text = NULLHANDLE;
  DWORD textLength = 0;
  ASSERT_EQ(NOERROR, ConvertItemToText(value, length, "|", 0, &text, &textLength, TRUE));
  EXPECT_EQ("a|b", std::string(static_cast<const char*>(OSLockObject(text)), textLength));
  OSUnlockObject(text);
  OSMemFree(text);
  EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));  // the built values are stored as they are
  NSFNoteClose(note);
  NSFDbClose(db);
}

TEST_F(CompoundTest, StandaloneContextGivesBufferOrFileThatAssimilateReads) {
  DBHANDLE db = CreateOpen("rt.nsf");
  HCOMPOUNDTEXT ct = NULLHANDLE;
  // Without a note no item name is needed. The close call then chooses the output: a file name
  // buffer here, a memory handle further down.
  ASSERT_EQ(NOERROR, CompoundTextCreate(NULLHANDLE, nullptr, &ct));
  ASSERT_EQ(NOERROR, CompoundTextAddTextExt(ct, 1, DEFAULT_FONT_ID, "abc", 3, "\r\n", 0, nullptr));
  char file[256] = "";
  ASSERT_EQ(NOERROR, CompoundTextClose(ct, nullptr, nullptr, file, sizeof file));
  ASSERT_NE('\0', file[0]);

  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  ASSERT_EQ(NOERROR, CompoundTextCreate(NULLHANDLE, nullptr, &ct));
  // A path that opens but cannot be read is an error, not a throw.
  const std::string folder = dir_ + "/folder";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  // Neither failed read may spoil the context: the same handle is used afterwards, and the final
  // text must hold nothing but "abc" and "def".
  EXPECT_EQ(ERR_SA_IO, CompoundTextAssimilateFile(ct, folder.c_str(), 0));
  EXPECT_EQ(ERR_SA_FILE_NOT_FOUND, CompoundTextAssimilateFile(ct, (folder + "/none").c_str(), 0));
  ASSERT_EQ(NOERROR, CompoundTextAssimilateFile(ct, file, 0));
  ASSERT_EQ(NOERROR, CompoundTextAddParagraphExt(ct, 1, DEFAULT_FONT_ID, "def", 3, nullptr));
  DHANDLE buffer = NULLHANDLE;
  DWORD size = 0;
  ASSERT_EQ(NOERROR, CompoundTextClose(ct, &buffer, &size, nullptr, 0));
  ASSERT_EQ(NOERROR, NSFItemAppendByBLOCKID(note, 0, "Body", 4, BLOCKID{buffer, 0}, size, nullptr));
  // The buffer belongs to the caller. It is freed before the item is read, so the item has to hold
  // its own copy.
  OSMemFree(buffer);
  EXPECT_EQ("abc\ndef", TextOf(note, "\n"));
  unlink(file);

  // A second context assimilates the note's item and a discarded one is gone.
  ASSERT_EQ(NOERROR, CompoundTextCreate(NULLHANDLE, nullptr, &ct));
  ASSERT_EQ(NOERROR, CompoundTextAssimilateItem(ct, note, "Body", 0));
  ASSERT_EQ(NOERROR, CompoundTextDiscard(ct));
  // A discard ends the handle, so a second one must be refused rather than act on a dead context.
  EXPECT_EQ(ERR_SA_INVALID_HANDLE, CompoundTextDiscard(ct));
  // A context on a note needs an item name to write to, unlike the standalone one.
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, CompoundTextCreate(note, nullptr, &ct));
  NSFNoteClose(note);
  NSFDbClose(db);
}

struct LinkSeen {
  bool found = false;
  CDLINKEXPORT2 link;
};

STATUS FindLink(char* at, WORD signature, DWORD, void* context) {
  if (signature == SIG_CD_LINKEXPORT2) {
    LinkSeen* seen = static_cast<LinkSeen*>(context);
    void* in = at;
    // ODSReadMemory moves the pointer it is given and converts the stored layout to the in-memory
    // structure, hence the separate variable.
    ODSReadMemory(&in, _CDLINKEXPORT2, &seen->link, 1);
    seen->found = true;
  }
  return NOERROR;
}

TEST_F(CompoundTest, DocLinkCarriesReplicaViewAndNote) {
  DBHANDLE db = CreateOpen("rt.nsf");
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  HCOMPOUNDTEXT ct = NULLHANDLE;
  ASSERT_EQ(NOERROR, CompoundTextCreate(note, "Link", &ct));
  // Every number differs, so a swapped identifier or half shows up: 2 can only come from the
  // replica, 6 from the second half of the view's Note part, and 9 from the first half of the
  // target's.
  TIMEDATE replica = {{1, 2}};
  UNID view = {{{3, 4}}, {{5, 6}}};
  UNID target = {{{7, 8}}, {{9, 10}}};
  ASSERT_EQ(NOERROR, CompoundTextAddDocLink(ct, replica, view, target, "", 0));
  ASSERT_EQ(NOERROR, CompoundTextClose(ct, nullptr, nullptr, nullptr, 0));
  BLOCKID value;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "Link", 4, nullptr, nullptr, &value, &length));
  LinkSeen seen;
  ASSERT_EQ(NOERROR, EnumCompositeBuffer(value, length, FindLink, &seen));
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(2u, seen.link.NoteLink.File.Innards[1]);
  EXPECT_EQ(6u, seen.link.NoteLink.View.Note.Innards[1]);
  EXPECT_EQ(9u, seen.link.NoteLink.Note.Note.Innards[0]);
  NSFNoteClose(note);
  NSFDbClose(db);
}

}  // namespace
