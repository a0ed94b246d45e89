// Tests of items: value layouts read at their offsets, typed getters and
// setters, text lists, several items of one name, refused types, and the
// bytes surviving a store and reopen.
#include <cstring>
#include <string>
#include <vector>

#include "notes/osmem.h"
#include "nsf_test_fixture.h"

namespace {

// Runs the item calls against a real note and compares raw value bytes as well as what the typed
// getters return. Each test gets a fresh note in the new database items.nsf. Tests add items
// through the note handle, then look at them through NSFItemInfo, the getters or a scan.
// ValueBytes copies a stored value out, and Reopen swaps the handle for one read back from the
// database, so the same checks can run before and after a store. Block ids and locked pointers
// belong to the open note and are fetched again after a reopen.
class ItemTest : public DataDirTest {
 protected:
  void SetUp() override {
    // The base runs first here and last in TearDown, and the note is closed before its database,
    // so each thing is released while what it rests on is still there.
    DataDirTest::SetUp();
    db_ = CreateOpen("items.nsf");
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note_));
  }
  void TearDown() override {
    NSFNoteClose(note_);
    NSFDbClose(db_);
    DataDirTest::TearDown();
  }
  // The stored bytes of the first item of a name, type word first.
  std::string ValueBytes(const char* name) {
    BLOCKID value;
    DWORD length = 0;
    WORD type = 0;
    // A missing item gives a marker text instead of stopping the test, so the caller's comparison
    // fails with both sides printed.
    if (NSFItemInfo(note_, name, static_cast<WORD>(std::strlen(name)), nullptr, &type, &value, &length) != NOERROR) {
      return "<missing>";
    }
    // The length counts the type word too, so a number gives 2 + 8 = 10 bytes. Copying by length
    // keeps zero bytes inside the value, and the copy allows the block to be unlocked at once.
    std::string bytes(OSLockBlock(char, value), length);
    OSUnlockBlock(value);
    WORD word;
    // The type reported by the call must equal the word at the start of the value. The word is
    // copied out because the string's bytes carry no promise of alignment.
    std::memcpy(&word, bytes.data(), 2);
    EXPECT_EQ(type, word);
    return bytes;
  }
  void Reopen() {
    // The order matters: the update gives the note its id, the id has to be read while the handle
    // is still open, and only then can the note be closed and opened again. Block ids taken
    // earlier must not be used afterwards.
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note_, 0));
    NOTEID id;
    NSFNoteGetInfo(note_, _NOTE_ID, &id);
    NSFNoteClose(note_);
    ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &note_));
  }
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

// Builds a string from byte values, zeros included, which a plain C string would end at. The list
// holds ints so that values above 127 could be written without a narrowing error.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST_F(ItemTest, ValueLayoutsAtTheirOffsetsSurviveStoreAndReopen) {
  // MAXWORD stands for the whole zero-terminated text, as the later calls give the length
  // themselves.
  ASSERT_EQ(NOERROR, NSFItemCreateTextList(note_, "SendTo", "ab", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(note_, "SendTo", "xyz", 3, FALSE));
  // The entry repeats one already there and duplicates are not allowed, yet the status is still
  // NOERROR. The next call allows them, so the list ends as ab, xyz, ab.
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(note_, "SendTo", "ab", 2, FALSE));  // refused quietly
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(note_, "SendTo", "ab", 2, TRUE));
  // The length of 11 is 5 + 1 + 5 and carries the zero byte in the middle; MAXWORD would have
  // stopped at line1.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Body", "line1\0line2", 11));
  NUMBER number = 2.5;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note_, "Size", &number));
  // A number range: 2 list entries, no ranges; a time range: 1 entry, 1 pair.
  std::string numberRange = Bytes({2, 0, 0, 0});
  double numbers[2] = {1.0, -3.25};
  numberRange.append(reinterpret_cast<const char*>(numbers), 16);
  ASSERT_EQ(NOERROR, NSFItemAppend(note_, ITEM_SUMMARY, "Nums", 4, TYPE_NUMBER_RANGE, numberRange.data(),
                                   static_cast<DWORD>(numberRange.size())));
  // The first time is the list entry and the other two form the pair, matching the counts 1 and 1
  // written below.
  TIMEDATE times[3] = {{{100, 2460000}}, {{200, 2460001}}, {{300, 2460002}}};
  std::string timeRange = Bytes({1, 0, 1, 0});
  timeRange.append(reinterpret_cast<const char*>(times), sizeof times);
  ASSERT_EQ(NOERROR, NSFItemAppend(note_, 0, "Times", 5, TYPE_TIME_RANGE, timeRange.data(),
                                   static_cast<DWORD>(timeRange.size())));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "in memory" : "after store and reopen");
    // LIST: type 1281, count 3, lengths 2 3 2, the bytes without terminators.
    EXPECT_EQ(Bytes({0x01, 0x05, 3, 0, 2, 0, 3, 0, 2, 0}) + "abxyzab", ValueBytes("SendTo"));
    EXPECT_EQ(Bytes({0x00, 0x05}) + std::string("line1\0line2", 11), ValueBytes("Body"));
    EXPECT_EQ(Bytes({0x01, 0x03}) + numberRange, ValueBytes("Nums"));
    EXPECT_EQ(Bytes({0x01, 0x04}) + timeRange, ValueBytes("Times"));
    std::string size = ValueBytes("Size");
    // Two bytes of type word and eight of the double. This must hold before the copy from offset 2
    // reads eight bytes.
    ASSERT_EQ(10u, size.size());
    double stored;
    std::memcpy(&stored, size.data() + 2, 8);
    EXPECT_EQ(2.5, stored);
    EXPECT_EQ(3, NSFItemGetTextListEntries(note_, "SendTo"));
    char entry[8];
    EXPECT_EQ(3, NSFItemGetTextListEntry(note_, "SendTo", 1, entry, sizeof entry));
    EXPECT_STREQ("xyz", entry);
    // Entries count from 0, so with three entries index 3 is the first past the end and gives
    // length 0.
    EXPECT_EQ(0, NSFItemGetTextListEntry(note_, "SendTo", 3, entry, sizeof entry));
    NUMBER got = 0;
    // A number range answers the single-number getter with its first entry, 1.0 of {1.0, -3.25}.
    // The time getter below does the same with the first time of the range.
    EXPECT_TRUE(NSFItemGetNumber(note_, "nums", &got));  // names without case
    EXPECT_EQ(1.0, got);
    TIMEDATE time;
    EXPECT_TRUE(NSFItemGetTime(note_, "Times", &time));
    EXPECT_EQ(0, std::memcmp(&time, &times[0], sizeof time));
    WORD flags = 0;
    BLOCKID item;
    // The flags are reached through the item's block id. Times was appended with flags 0, so the
    // summary bit must be absent in both passes.
    ASSERT_EQ(NOERROR, NSFItemInfo(note_, "Times", 5, &item, nullptr, nullptr, nullptr));
    ASSERT_EQ(NOERROR, NSFItemQuery(note_, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, flags & ITEM_SUMMARY);
    // Only the first pass reopens, so the second one runs the same checks on the note as read from
    // the database.
    if (pass == 0) Reopen();
  }
}

TEST_F(ItemTest, GettersHandleMissingItemsTruncationAndTypes) {
  NSFItemSetText(note_, "Subject", "Hello world", MAXWORD);
  NUMBER n = 42.9;
  NSFItemSetNumber(note_, "Count", &n);
  // Six bytes leave room for five characters and the terminator, so Hello world is cut to Hello
  // and the returned length is that of the cut text.
  char buffer[6] = "xxxxx";
  EXPECT_EQ(5, NSFItemGetText(note_, "Subject", buffer, sizeof buffer));
  EXPECT_STREQ("Hello", buffer);
  // A missing item returns 0 and also empties the buffer, which still held Hello from the call
  // before.
  EXPECT_EQ(0, NSFItemGetText(note_, "Missing", buffer, sizeof buffer));
  EXPECT_STREQ("", buffer);
  // The fraction is dropped, not rounded: 42.9 gives 42. The last argument comes back when the
  // item is missing or is not a number.
  EXPECT_EQ(42, NSFItemGetLong(note_, "Count", -1));
  EXPECT_EQ(-1, NSFItemGetLong(note_, "Subject", -1));  // text is not a number
  EXPECT_EQ(-7, NSFItemGetLong(note_, "Missing", -7));
  TIMEDATE td;
  EXPECT_FALSE(NSFItemGetTime(note_, "Count", &td));
  // Every output pointer may be null, which turns the call into a plain check that the item
  // exists.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, NSFItemInfo(note_, "Missing", 7, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(NSFItemIsPresent(note_, "SUBJECT", 7));
  NSFItemCreateTextList(note_, "L", "a", 1);
  NSFItemAppendTextList(note_, "L", "b", 1, TRUE);
  char joined[16];
  EXPECT_EQ(3, NSFItemConvertToText(note_, "L", joined, sizeof joined, ';'));
  EXPECT_STREQ("a;b", joined);
  // Count holds a number, and appending a text entry to it is refused instead of converting the
  // item.
  EXPECT_EQ(ERR_SA_BAD_VALUE_LAYOUT, NSFItemAppendTextList(note_, "Count", "x", 1, TRUE));
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, NSFItemDelete(note_, "Missing", 7));
  EXPECT_EQ(NOERROR, NSFItemDelete(note_, "subject", 7));
  EXPECT_FALSE(NSFItemIsPresent(note_, "Subject", 7));
}

// A name asked for is its given length of bytes (all of it for MAXWORD or
// 0), compared without regard to case, however long: names longer than a
// short string holds, two that differ by one last letter, a name cut out of
// a longer buffer; on the open note and on a summary open that keeps its
// items packed.
TEST_F(ItemTest, ANameIsItsGivenBytesWhateverItsLength) {
  // This name has 41 letters and the next one 44, the same 41 followed by Too. The lengths 40, 41,
  // 43 and 44 in the table are chosen around these two.
  const char kLong[] = "ThisItemNameIsLongerThanAShortStringHolds";
  const char kLonger[] = "ThisItemNameIsLongerThanAShortStringHoldsToo";
  ASSERT_EQ(NOERROR, NSFItemAppend(note_, ITEM_SUMMARY, kLong, MAXWORD, TYPE_TEXT, "long", 4));
  ASSERT_EQ(NOERROR, NSFItemAppend(note_, ITEM_SUMMARY, kLonger, MAXWORD, TYPE_TEXT, "longer", 6));
  ASSERT_EQ(NOERROR, NSFItemAppend(note_, ITEM_SUMMARY, "$ZRNNotification", MAXWORD, TYPE_TEXT, "16", 2));
  ASSERT_EQ(NOERROR, NSFItemAppend(note_, ITEM_SUMMARY, "Form", MAXWORD, TYPE_TEXT, "Memo", 4));
  const struct {
    const char* name;
    WORD length;
    const char* value;  // nullptr: no such item
  } looks[] = {
      {kLong, MAXWORD, "long"},
      {"thisitemnameislongerthanashortstringholds", 0, "long"},
      {kLonger, 41, "long"},  // cut to the shorter name
      {kLonger, 0, "longer"},
      {"THISITEMNAMEISLONGERTHANASHORTSTRINGHOLDSTOO", 44, "longer"},
      {kLong, 40, nullptr},  // one letter short of either
      {kLonger, 43, nullptr},
      {"$zrnnotification", 16, "16"},
      {"$ZRNNotifications", 16, "16"},
      {"$ZRNNotificatio", MAXWORD, nullptr},
      {"FormXYZ", 4, "Memo"},
      {"FormXYZ", MAXWORD, nullptr},
  };
  // EXPECT is used because the lambda returns a value, and a failing ASSERT can only leave a
  // function that returns void. The id is read after the update, which assigns it.
  const NOTEID id = [&] {
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note_, 0));
    NOTEID stored = 0;
    NSFNoteGetInfo(note_, _NOTE_ID, &stored);
    return stored;
  }();
  NOTEHANDLE summary = NULLHANDLE;
  // A second handle on the stored note, while note_ stays open. The four items were appended with
  // ITEM_SUMMARY, so a summary open can be asked for each of them.
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, OPEN_SUMMARY, &summary));
  for (const auto& look : looks) {
    SCOPED_TRACE(std::string(look.name) + " of length " + std::to_string(look.length));
    const BOOL there = look.value != nullptr ? TRUE : FALSE;
    // Only the presence check is made on the summary handle in this loop, because reading a value
    // would unpack its items and the packed lookup would no longer be what is tested.
    EXPECT_EQ(there, NSFItemIsPresent(summary, look.name, look.length)) << "summary open, packed";
    EXPECT_EQ(there, NSFItemIsPresent(note_, look.name, look.length));
    BLOCKID item, value;
    DWORD length = 0;
    const STATUS info = NSFItemInfo(note_, look.name, look.length, &item, nullptr, &value, &length);
    EXPECT_EQ(there ? NOERROR : ERR_ITEM_NOT_FOUND, info);
    if (info == NOERROR) {
      EXPECT_EQ(std::string(look.value), std::string(OSLockBlock(char, value) + 2, length - 2));
      OSUnlockBlock(value);
      // Searching on from the item found must give nothing, which shows that the short name does
      // not also match the longer one that begins with it.
      EXPECT_EQ(ERR_ITEM_NOT_FOUND, NSFItemInfoNext(note_, item, look.name, look.length, nullptr, nullptr, nullptr,
                                                    nullptr));
    }
    // NSFItemGetText takes no name length and reads the name to its terminator. Rows with a cut
    // length would ask it for another name: kLonger with 41 means the shorter name, but here it
    // would find the longer.
    if (look.length == MAXWORD || look.length == 0) {
      char text[16] = "x";
      EXPECT_EQ(there ? std::strlen(look.value) : 0u, NSFItemGetText(note_, look.name, text, sizeof text));
      EXPECT_STREQ(there ? look.value : "", text);
    }
  }
  // After a first read the summary open answers from its unpacked items.
  char form[8];
  EXPECT_EQ(4, NSFItemGetText(summary, "form", form, sizeof form));
  for (const auto& look : looks) {
    SCOPED_TRACE(std::string(look.name) + " of length " + std::to_string(look.length) + ", unpacked");
    EXPECT_EQ(look.value != nullptr ? TRUE : FALSE, NSFItemIsPresent(summary, look.name, look.length));
  }
  NSFNoteClose(summary);
}

TEST_F(ItemTest, UnknownTypesAndBadLayoutsAreRefused) {
  // The refused layouts each promise more than they hold: a number of 4 bytes instead of 8, two
  // list entries with one length word, an entry of 5 bytes with 2 present, one number in 4 bytes,
  // and one time pair, 16 bytes, in 8.
  const struct {
    WORD type;
    std::string value;
    STATUS expected;
  } cases[] = {
      {0x7777, "abc", ERR_SA_UNKNOWN_ITEM_TYPE},
      {0x0017, "", ERR_SA_UNKNOWN_ITEM_TYPE},
      {TYPE_NUMBER, "1234", ERR_SA_BAD_VALUE_LAYOUT},
      {TYPE_TEXT_LIST, Bytes({2, 0, 1, 0}), ERR_SA_BAD_VALUE_LAYOUT},
      {TYPE_TEXT_LIST, Bytes({1, 0, 5, 0}) + "ab", ERR_SA_BAD_VALUE_LAYOUT},
      {TYPE_NUMBER_RANGE, Bytes({1, 0, 0, 0}) + "1234", ERR_SA_BAD_VALUE_LAYOUT},
      {TYPE_TIME_RANGE, Bytes({0, 0, 1, 0}) + "12345678", ERR_SA_BAD_VALUE_LAYOUT},
      {TYPE_TEXT_LIST, Bytes({1, 0, 2, 0}) + "ab", NOERROR},
      {TYPE_COMPOSITE, Bytes({1, 2, 3}), NOERROR},
      {TYPE_MIME_PART, "", NOERROR},
      {TYPE_RFC822_TEXT, "x", NOERROR},
  };
  for (const auto& c : cases) {
    // Every row uses the name V, and the refused ones add nothing, so the first V found below is
    // the accepted text list.
    EXPECT_EQ(c.expected, NSFItemAppend(note_, 0, "V", 1, c.type, c.value.data(), static_cast<DWORD>(c.value.size())))
        << c.type;
  }
  // A value rewritten in place into a bad layout stops the update, no partial store.
  BLOCKID value;
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "V", 1, nullptr, nullptr, &value, nullptr));
  WORD bogus = 0x7777;
  // The type word is the first two bytes of the value, so writing there changes the type without
  // passing the checks made on append.
  std::memcpy(OSLockBlock(char, value), &bogus, 2);
  OSUnlockBlock(value);
  EXPECT_EQ(ERR_SA_UNKNOWN_ITEM_TYPE, NSFNoteCheck(note_));
  EXPECT_EQ(ERR_SA_UNKNOWN_ITEM_TYPE, NSFNoteUpdate(note_, 0));
  // Starting from 1 shows that the 0 was written by the call: the note has never been stored and
  // still has no id.
  NOTEID id = 1;
  NSFNoteGetInfo(note_, _NOTE_ID, &id);
  EXPECT_EQ(0u, id);
}

TEST_F(ItemTest, TextListEntriesAreReadInPlaceAndDamagedListsGiveNothing) {
  // A long list as one value; every entry is found where it is.
  std::string value;
  // The value is the count word, 3000 length words, then the texts, so the texts begin at 2 + 2 *
  // 3000 = 6002. Entry 10 follows ten texts of 6 bytes and begins at 6062. Finding an entry means
  // adding up the lengths before it.
  WORD count = 3000;
  value.append(reinterpret_cast<const char*>(&count), 2);
  std::string texts;
  for (WORD i = 0; i < count; ++i) {
    std::string entry = "entry" + std::to_string(i);
    WORD length = static_cast<WORD>(entry.size());
    value.append(reinterpret_cast<const char*>(&length), 2);
    texts += entry;
  }
  value += texts;
  ASSERT_EQ(NOERROR, NSFItemAppend(note_, ITEM_SUMMARY, "Long", 4, TYPE_TEXT_LIST, value.data(),
                                   static_cast<DWORD>(value.size())));
  EXPECT_EQ(count, NSFItemGetTextListEntries(note_, "Long"));
  char entry[32];
  for (WORD i = 0; i < count; ++i) {
    // The word entry has 5 letters and the digits of the index follow, so entry 12 has length 7.
    ASSERT_EQ(std::to_string(i).size() + 5, NSFItemGetTextListEntry(note_, "Long", i, entry, sizeof entry));
    ASSERT_EQ("entry" + std::to_string(i), std::string(entry));
  }
  // The index equal to the count is past the end; the call gives 0 and clears the text left by the
  // last entry.
  EXPECT_EQ(0, NSFItemGetTextListEntry(note_, "Long", count, entry, sizeof entry));
  EXPECT_STREQ("", entry);
  // A plain text item is read as a list of one entry: index 0 is the whole text, and index 1 is
  // past the end.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "One", "single", MAXWORD));
  EXPECT_EQ(1, NSFItemGetTextListEntries(note_, "One"));
  EXPECT_EQ(6, NSFItemGetTextListEntry(note_, "One", 0, entry, sizeof entry));
  EXPECT_EQ(0, NSFItemGetTextListEntry(note_, "One", 1, entry, sizeof entry));
  // A list whose lengths claim more than the value holds, rewritten in place.
  BLOCKID block;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "Long", 4, nullptr, nullptr, &block, &length));
  WORD tooLong = 0xFFFF;
  // Offset 4 skips the type word and the count, so this overwrites the length of the first entry.
  std::memcpy(OSLockBlock(char, block) + 4, &tooLong, 2);
  OSUnlockBlock(block);
  EXPECT_EQ(0, NSFItemGetTextListEntries(note_, "Long"));
  // Entry 1 kept its own length, yet it is refused too: one bad length makes the whole list
  // unreadable, not just the entry it belongs to.
  EXPECT_EQ(0, NSFItemGetTextListEntry(note_, "Long", 1, entry, sizeof entry));
}

TEST_F(ItemTest, SeveralItemsOfOneNameScanAndAppendByBlock) {
  for (const char* part : {"one", "two", "three"}) {
    ASSERT_EQ(NOERROR, NSFItemAppend(note_, 0, "Body", 4, TYPE_TEXT, part, static_cast<DWORD>(std::strlen(part))));
  }
  DHANDLE block;
  ASSERT_EQ(NOERROR, OSMemAlloc(0, 6, &block));
  // The literal is split because a hex escape takes as many hex digits as follow, and the f of
  // four would be read into it. The bytes are the text type word, low byte first, and four
  // letters; the terminator is not copied.
  std::memcpy(OSLockObject(block),
              "\x00\x05"
              "four",
              6);
  OSUnlockObject(block);
  BLOCKID appended;
  // The length of 6 includes the type word, as the block already begins with it. NSFItemAppend
  // above takes the type as an argument and counts the text bytes alone.
  ASSERT_EQ(NOERROR, NSFItemAppendByBLOCKID(note_, 0, "Body", 4, BLOCKID{block, 0}, 6, &appended));
  OSMemFree(block);  // the note holds its own copy
  std::vector<std::string> seen;
  BLOCKID item, value;
  DWORD length;
  STATUS status = NSFItemInfo(note_, "Body", 4, &item, nullptr, &value, &length);
  while (status == NOERROR) {
    seen.emplace_back(OSLockBlock(char, value) + 2, length - 2);
    OSUnlockBlock(value);
    // The item just found is the place to go on from, and the same variable receives the next one.
    // The value is unlocked before its block id is overwritten, or the lock could not be released.
    status = NSFItemInfoNext(note_, item, "Body", 4, &item, nullptr, &value, &length);
  }
  // Running out of items of the name is reported as not found, so this also shows the loop did not
  // end on some other error.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, status);
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "four"}), seen);
  // Deleting by block id takes away one item, where the name alone would fit four. The id was
  // returned by the append, so the one to go is four.
  ASSERT_EQ(NOERROR, NSFItemDeleteByBLOCKID(note_, appended));
  std::vector<std::string> scanned;
  ASSERT_EQ(NOERROR, NSFItemScan(
                         note_,
                         [](WORD, WORD, char* name, WORD nameLength, void* v, DWORD len, void* p) -> STATUS {
                           static_cast<std::vector<std::string>*>(p)->push_back(
                               std::string(name, nameLength) + ":" + std::string(static_cast<char*>(v) + 2, len - 2));
                           return NOERROR;
                         },
                         &scanned));
  EXPECT_EQ((std::vector<std::string>{"Body:one", "Body:two", "Body:three"}), scanned);
  // A status other than NOERROR from the callback becomes the result of the scan.
  EXPECT_EQ(9, NSFItemScan(
                   note_, [](WORD, WORD, char*, WORD, void*, DWORD, void*) -> STATUS { return 9; }, nullptr));
}

// What a scan's callback is given of each item: its flags, its name and its
// value bytes (type word first), each followed by a zero byte; copies taken
// when the scan starts, so that neither
// the callback's changes to the note nor its writes into its copy reach
// what it is given or what the note holds.
struct ScannedItem {
  WORD flags;
  std::string name;
  std::string value;
  bool nameEnds;
  bool valueEnds;
};

// Copies one item into the vector that list must point to. It reads the byte just past the name
// and past the value, which is allowed only because the scan puts a zero byte after each.
STATUS CollectScanned(WORD, WORD flags, char* name, WORD nameLength, void* value, DWORD valueLength, void* list) {
  const char* bytes = static_cast<const char*>(value);
  static_cast<std::vector<ScannedItem>*>(list)->push_back(
      ScannedItem{flags, std::string(name, nameLength), std::string(bytes, valueLength), name[nameLength] == '\0',
                  bytes[valueLength] == '\0'});
  return NOERROR;
}

TEST_F(ItemTest, ScanGivesEveryItemAsItWasWhenTheScanStarted) {
  struct Case {
    WORD flags;
    std::string name;
    WORD type;
    std::string bytes;  // after the type word
  };
  // The rows cover an odd length, an empty value, a long name, a large value of 4099 bytes, a name
  // used twice, and zero bytes inside and at the end of a text. Subject and Later come after the
  // first item, so the callback can change them before they are given.
  const std::vector<Case> cases = {
      {ITEM_SUMMARY, "A", TYPE_TEXT, "odd"},
      {0, "Empty", TYPE_TEXT, ""},
      {ITEM_SUMMARY, "Subject", TYPE_TEXT, "the subject"},
      {0, std::string(41, 'n'), TYPE_COMPOSITE, std::string(4099, '\x7f')},
      {0, "A", TYPE_TEXT, std::string("two\0zeros\0", 10)},
      {ITEM_SUMMARY, "Later", TYPE_TEXT, "gone in the scan"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(NOERROR, NSFItemAppend(note_, c.flags, c.name.data(), static_cast<WORD>(c.name.size()), c.type,
                                     c.bytes.data(), static_cast<DWORD>(c.bytes.size())));
  }
  auto expected = [&](const Case& c) {
    // The type word is copied as it lies in memory, giving the same layout that a stored value
    // starts with.
    std::string value(reinterpret_cast<const char*>(&c.type), 2);
    return value + c.bytes;
  };
  // The first callback deletes an item, rewrites another and writes over
  // its own copy of the value it was given.
  struct Changer {
    NOTEHANDLE note;
    std::vector<ScannedItem> seen;
    // Keeps the changes to the first callback; a second delete of Later would fail as not found.
    bool changed = false;
  } changer{note_, {}, false};
  ASSERT_EQ(NOERROR, NSFItemScan(
                         note_,
                         [](WORD spare, WORD flags, char* name, WORD nameLength, void* value, DWORD valueLength,
                            void* p) -> STATUS {
                           Changer* self = static_cast<Changer*>(p);
                           // The item is recorded before the memset below, otherwise the x bytes
                           // would be collected in place of the value.
                           CollectScanned(spare, flags, name, nameLength, value, valueLength, &self->seen);
                           if (!self->changed) {
                             self->changed = true;
                             std::memset(value, 'x', valueLength);
                             // Later has not been given to the callback yet. It must still arrive,
                             // and Subject with its old text, which is why six items are expected
                             // after the scan.
                             EXPECT_EQ(NOERROR, NSFItemDelete(self->note, "Later", 5));
                             EXPECT_EQ(NOERROR, NSFItemSetText(self->note, "Subject", "rewritten", MAXWORD));
                           }
                           return NOERROR;
                         },
                         &changer));
  // The sizes must agree before the loop uses one index for both lists.
  ASSERT_EQ(cases.size(), changer.seen.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const ScannedItem& seen = changer.seen[i];
    // Masked so that only the flags asked for are compared; the note may carry further bits on an
    // item.
    EXPECT_EQ(cases[i].flags, seen.flags & cases[i].flags);
    EXPECT_EQ(cases[i].name, seen.name);
    EXPECT_EQ(expected(cases[i]), seen.value);
    EXPECT_TRUE(seen.nameEnds);
    EXPECT_TRUE(seen.valueEnds);
  }
  // The note has the callback's changes, not its writes into its copy.
  std::vector<ScannedItem> after;
  ASSERT_EQ(NOERROR, NSFItemScan(note_, CollectScanned, &after));
  std::vector<std::string> names;
  for (const ScannedItem& item : after) names.push_back(item.name);
  // Later is gone, and Subject has moved from third place to the end, because setting the text
  // replaces the item with a new one. The first A still reads odd, untouched by the x bytes.
  EXPECT_EQ((std::vector<std::string>{"A", "Empty", std::string(41, 'n'), "A", "Subject"}), names);
  EXPECT_EQ(expected(cases[0]), after[0].value);
  char subject[32];
  EXPECT_EQ(9, NSFItemGetText(note_, "Subject", subject, sizeof subject));
  // A callback's status ends the scan with that status.
  int calls = 0;
  EXPECT_EQ(7, NSFItemScan(
                   note_,
                   [](WORD, WORD, char*, WORD, void*, DWORD, void* p) -> STATUS {
                     // The counter reaches 2 on the second of the five items left, and the 7
                     // returned there stops the scan, so the count stays at 2.
                     return ++*static_cast<int*>(p) == 2 ? 7 : NOERROR;
                   },
                   &calls));
  EXPECT_EQ(2, calls);
}

}  // namespace
