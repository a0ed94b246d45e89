// Tests of the typed item views: text, text list, number, number range,
// time, time range, the same-named collection and the bounds of raw access.
#include <string.h>

#include <string>
#include <vector>

#include "KvDateTimes.h"
#include "KvItem.h"
#include "KvNumber.h"
#include "KvText.h"
#include "model_fixture.h"
#include "notes/ods.h"
#include "notes/timedate.h"

namespace {

using ItemTest = ModelTest;

// The stored texts are built with explicit lengths because a plain literal would end at its first
// zero byte. In the first case the 8 bytes of "one\0two\0" read back as 7 characters: the inner
// zero becomes a carriage return and the last one is dropped.
TEST_F(ItemTest, TextLineBreaksBecomeCarriageReturnsAndTrailingBreakIsDropped) {
  struct Case {
    std::string stored;
    std::string expected;
  } cases[] = {
      {std::string("one\0two\0", 8), "one\rtwo"},
      {std::string("a\0b\0c", 5), "a\rb\rc"},
      {"plain", "plain"},
      {std::string("a\0", 2), "a\r"},  // two bytes: not taken as a trailing break
  };
  for (const Case& c : cases) {
    // The length is passed in full, since MAXWORD would make the call measure the text up to its
    // first zero. Setting the item replaces the one of the case before, so each round reads a
    // single "Subject".
    ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", c.stored.data(), static_cast<WORD>(c.stored.size())));
    KvText text;
    ASSERT_EQ(NOERROR, text.Initialize(note_, "Subject", 0));
    std::string value;
    text.GetValue(&value);
    EXPECT_EQ(c.expected, value);
  }
}

TEST_F(ItemTest, TextKeepsMultibyteCharactersWhole) {
  // A 3-byte LMBCS character whose payload bytes are never zero, then a break.
  std::string stored = std::string("\x14\x81\x82", 3) + std::string("\0x", 2);
  // Five bytes are stored: three for the character, one break and the "x". Only the fourth may
  // change on reading; a conversion that lost step inside the character would show up in the
  // comparison.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", stored.data(), static_cast<WORD>(stored.size())));
  KvText text;
  ASSERT_EQ(NOERROR, text.Initialize(note_, "Subject", 0));
  std::string value;
  text.GetValue(&value);
  EXPECT_EQ(std::string("\x14\x81\x82\rx"), value);
}

// A text list read through KvText comes back as one string with a comma between entries. Commas
// are not stored, so they add to the length of the result.
TEST_F(ItemTest, TextOfTextListJoinsEntriesAndFailsBeyondLimit) {
  Append("SendTo", TYPE_TEXT_LIST, TextList({"a", "bb", "ccc"}));
  KvText joined;
  ASSERT_EQ(NOERROR, joined.Initialize(note_, "SendTo", 0));
  std::string value;
  joined.GetValue(&value);
  EXPECT_EQ("a,bb,ccc", value);

  // 5 entries of 6000 bytes: 5 * 6002 = 30010 fits; 6 entries (36012) do not.
  std::vector<std::string> big(5, std::string(6000, 'x'));
  Append("Fits", TYPE_TEXT_LIST, TextList(big));
  KvText fits;
  ASSERT_EQ(NOERROR, fits.Initialize(note_, "Fits", 0));
  // The length counts the joined text and not the stored bytes: 30000 characters plus 4 commas,
  // 30004, without the two-byte length that each entry has in the item.
  EXPECT_EQ(5 * 6000 + 4, fits.GetLength());
  big.push_back(std::string(6000, 'y'));
  Append("TooLong", TYPE_TEXT_LIST, TextList(big));
  KvText tooLong;
  EXPECT_EQ(KV_ERR_TEXT_INIT, tooLong.Initialize(note_, "TooLong", 0));
  // At this point value still holds "a,bb,ccc" from the first part, so the empty result proves
  // that GetValue overwrites its target even after a failed Initialize.
  tooLong.GetValue(&value);
  EXPECT_EQ("", value);
}

// Texts and list entries of every length read whole up to the model's
// limits, short or long, with line breaks where they fall.
TEST_F(ItemTest, TextsAndEntriesOfEveryLengthReadWhole) {
  // The letters repeat every 23 characters. A block of 512 bytes leaves a remainder of 6 in that
  // cycle, so a block that is lost, doubled or moved gives wrong letters and not only a wrong
  // length.
  auto pattern = [](size_t length) {
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 23);
    return text;
  };
  // The lengths lie close around 512 and around 34815, the longest text returned. With 34816 bytes
  // the last one is cut, and 40000 bytes also give 34815. In the row of 4000 the break is the last
  // byte and is dropped, hence 3999. In the row of 513 the offset 600 lies outside the text, so
  // that text has no break.
  struct Case {
    size_t length;
    size_t breakAt;  // a line break at this offset, or none (npos)
    size_t expected;
  } cases[] = {{1, std::string::npos, 1},         {300, 150, 300},
               {508, std::string::npos, 508},     {509, 400, 509},
               {510, std::string::npos, 510},
               {511, std::string::npos, 511},     {512, std::string::npos, 512},
               {513, 600, 513},                   {700, 600, 700},
               {4000, 3999, 3999},                {34814, std::string::npos, 34814},
               {34815, std::string::npos, 34815}, {34816, std::string::npos, 34815},
               {40000, 20000, 34815}};
  for (const Case& c : cases) {
    std::string stored = pattern(c.length);
    // npos is the largest size_t, so this one comparison covers both "no break" and an offset past
    // the end.
    if (c.breakAt < c.length) stored[c.breakAt] = '\0';
    ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", stored.data(), static_cast<WORD>(stored.size())));
    std::string expected = stored.substr(0, c.expected);
    // The expected text is already cut here. A break at the cut itself, such as offset 3999 with
    // 3999 expected characters, must not be written, because it is the dropped trailing one.
    if (c.breakAt < c.expected) expected[c.breakAt] = '\r';
    KvText text;
    ASSERT_EQ(NOERROR, text.Initialize(note_, "Subject", 0)) << c.length;
    std::string value;
    text.GetValue(&value);
    EXPECT_EQ(expected.size(), value.size()) << c.length;
    // Size and content are checked apart, and the content as a plain truth value, so a failure
    // reports the case length without printing two texts of up to 34815 characters.
    EXPECT_TRUE(expected == value) << c.length;
  }

  // Three entries step across 512 bytes, one is much longer, and the final "x" can only be found
  // if the lengths of all entries before it were followed correctly.
  const std::vector<std::string> entries = {pattern(510), pattern(511), pattern(512), pattern(3000), "x"};
  Append("Names", TYPE_TEXT_LIST, TextList(entries));
  KvTextList list;
  ASSERT_EQ(NOERROR, list.Initialize(note_, "Names", 0));
  ASSERT_EQ(static_cast<int>(entries.size()), list.GetCount());
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(entries[i] == list[static_cast<int>(i)]) << i;
  KvText joined;
  ASSERT_EQ(NOERROR, joined.Initialize(note_, "Names", 0));
  std::string value;
  joined.GetValue(&value);
  EXPECT_TRUE(entries[0] + "," + entries[1] + "," + entries[2] + "," + entries[3] + ",x" == value);

  // The same check for a list whose entries are all short, 451 bytes of text together. The entries
  // differ in length, so a wrong start offset gives a wrong string.
  const std::vector<std::string> shortEntries = {pattern(200), pattern(250), "y"};
  Append("Short", TYPE_TEXT_LIST, TextList(shortEntries));
  KvTextList shortList;
  ASSERT_EQ(NOERROR, shortList.Initialize(note_, "Short", 0));
  ASSERT_EQ(3, shortList.GetCount());
  for (size_t i = 0; i < shortEntries.size(); ++i)
    EXPECT_TRUE(shortEntries[i] == shortList[static_cast<int>(i)]) << i;
}

// KvText reports a missing item and an item of another type with the same code, so a caller cannot
// tell the two apart from the result.
TEST_F(ItemTest, TextRefusesMissingAndOtherTypes) {
  NUMBER number = 5;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note_, "Count", &number));
  KvText missing, wrongType;
  EXPECT_EQ(KV_ERR_TEXT_INIT, missing.Initialize(note_, "Nothing", 0));
  EXPECT_EQ(KV_ERR_TEXT_INIT, wrongType.Initialize(note_, "Count", 0));
}

// Empty entries are left out of both the count and the numbering: "b" is stored third but is read
// at index 1. An index into the list is therefore not a position in the stored item.
TEST_F(ItemTest, TextListSkipsEmptyEntries) {
  Append("Names", TYPE_TEXT_LIST, TextList({"a", "", "b", ""}));
  KvTextList list;
  ASSERT_EQ(NOERROR, list.Initialize(note_, "Names", 0));
  ASSERT_EQ(2, list.GetCount());
  EXPECT_EQ("a", list[0]);
  EXPECT_EQ("b", list[1]);

  // A plain text item is accepted too and gives a list of one entry. MAXWORD lets the call measure
  // the null-terminated text itself.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Single", "only", MAXWORD));
  KvTextList single;
  ASSERT_EQ(NOERROR, single.Initialize(note_, "Single", 0));
  ASSERT_EQ(1, single.GetCount());
  EXPECT_EQ("only", single[0]);

  NUMBER number = 1;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note_, "Count", &number));
  // As with KvText, a wrong type and a missing item share one error code.
  KvTextList wrongType, missing;
  EXPECT_EQ(KV_ERR_TEXTLIST_INIT, wrongType.Initialize(note_, "Count", 0));
  EXPECT_EQ(KV_ERR_TEXTLIST_INIT, missing.Initialize(note_, "Nothing", 0));
}

// ClearDir drops "mail" and "archive" but keeps "mail/a.nsf" and "names.nsf", and may leave the
// list empty. UniqueStringArray also sorts: "b", "a", "b" becomes "a", "b", so the stored order is
// lost. "B" comes before "a" because its byte value is lower.
TEST_F(ItemTest, TextListClearDirAndUnique) {
  struct Case {
    std::vector<std::string> input;
    bool clearDir;  // else UniqueStringArray
    std::vector<std::string> expected;
  } cases[] = {
      {{"mail", "mail/a.nsf", "names.nsf"}, true, {"mail/a.nsf", "names.nsf"}},
      {{"mail", "archive"}, true, {}},
      {{"b", "a", "b"}, false, {"a", "b"}},
      {{"b"}, false, {"b"}},
      {{"B", "a", "b", "a"}, false, {"B", "a", "b"}},  // byte order, case kept apart
  };
  for (const Case& c : cases) {
    KvTextList list;
    // ResetValue fills the list directly, so these cases need neither a note nor an item.
    list.ResetValue(c.input);
    if (c.clearDir)
      list.ClearDir();
    else
      list.UniqueStringArray();
    EXPECT_EQ(c.expected, list.GetEntries());
    EXPECT_EQ(c.expected.size(), list.GetCount());
  }
}

// GetLongValue drops the fraction: 42.75 gives 42, where rounding would give 43. Unlike the text
// views, KvNumber tells a wrong type from a missing item by separate codes.
TEST_F(ItemTest, NumberReadsValueAndReportsWrongType) {
  NUMBER number = 42.75;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note_, "Size", &number));
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Text", "x", MAXWORD));
  KvNumber size, text, missing;
  ASSERT_EQ(NOERROR, size.Initialize(note_, "Size", 0));
  EXPECT_DOUBLE_EQ(42.75, size.GetValue());
  EXPECT_EQ(42, size.GetLongValue());
  EXPECT_EQ(KV_ERR_WRONG_TYPE, text.Initialize(note_, "Text", 0));
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, missing.Initialize(note_, "Nothing", 0));
}

TEST_F(ItemTest, NumberRangeReadsListEntriesOnly) {
  std::string value;
  // The header announces three single numbers and one pair. The singles come first in the value
  // and the pair, two doubles, follows them, so the count must be 3 and not 4 or 5.
  Put<RANGE>(&value, RANGE{3, 1});
  for (double d : {1.5, 2.5, 3.5}) Put<double>(&value, d);
  Put<double>(&value, 100.0);  // a range pair: ignored
  Put<double>(&value, 200.0);
  Append("Numbers", TYPE_NUMBER_RANGE, value);
  KvNumberRange range;
  ASSERT_EQ(NOERROR, range.Initialize(note_, "Numbers", 0));
  ASSERT_EQ(3, range.GetCount());
  EXPECT_DOUBLE_EQ(1.5, *range[0]);
  EXPECT_DOUBLE_EQ(3.5, *range[2]);

  // A single number is not accepted as a range of one, unlike a single text in KvTextList or a
  // single time in KvDateTimeRange.
  NUMBER number = 1;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(note_, "Single", &number));
  KvNumberRange wrongType;
  EXPECT_EQ(KV_ERR_WRONG_TYPE, wrongType.Initialize(note_, "Single", 0));
  // With 1 as the last argument Initialize only binds and does not look for the item. It succeeds
  // for a name that does not exist, and the range stays empty.
  KvNumberRange bindOnly;
  EXPECT_EQ(NOERROR, bindOnly.Initialize(note_, "Nothing", 1));
  EXPECT_EQ(0, bindOnly.GetCount());
}

TEST_F(ItemTest, TimeAcceptsTimeItemsAndPostedDateOnly) {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  ASSERT_EQ(NOERROR, NSFItemSetTime(note_, "DeliveredDate", &now));
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Subject", "x", MAXWORD));
  KvDateTimes time, text;
  ASSERT_EQ(NOERROR, time.Initialize(note_, "DeliveredDate", 0));
  TIMEDATE read = time.GetValue();
  // TimeDateCompare returns 0 for equal times, so these checks ask for the very time that was
  // stored.
  EXPECT_EQ(0, TimeDateCompare(&now, &read));
  EXPECT_EQ(0, time.IsPairValue());
  std::string shown;
  EXPECT_EQ(NOERROR, time.GetText(&shown));
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(KV_ERR_TIME_INIT, text.Initialize(note_, "Subject", 0));

  // "PostedDate" is taken whatever its stored type, as long as a time reads.
  std::string value;
  // One single time and no pair. The same bytes are stored under two names below, so only the name
  // can explain why one is accepted and the other refused.
  Put<RANGE>(&value, RANGE{1, 0});
  Put<TIMEDATE>(&value, now);
  Append("PostedDate", TYPE_TIME_RANGE, value);
  Append("OtherRange", TYPE_TIME_RANGE, value);
  KvDateTimes posted, other;
  EXPECT_EQ(NOERROR, posted.Initialize(note_, "PostedDate", 0));
  TIMEDATE postedValue = posted.GetValue();
  EXPECT_EQ(0, TimeDateCompare(&now, &postedValue));
  EXPECT_EQ(KV_ERR_TIME_INIT, other.Initialize(note_, "OtherRange", 0));
}

TEST_F(ItemTest, TimeRangeListsSinglesBeforePairs) {
  TIMEDATE t1, t2, t3, t4;
  OSCurrentTIMEDATE(&t1);
  t2 = t1, t3 = t1, t4 = t1;
  // The third number is the hours, so t2, t3 and t4 lie one, two and three hours after t1, and no
  // two elements can be mistaken for each other.
  TimeDateAdjust(&t2, 0, 0, 1, 0, 0, 0);
  TimeDateAdjust(&t3, 0, 0, 2, 0, 0, 0);
  TimeDateAdjust(&t4, 0, 0, 3, 0, 0, 0);
  std::string value;
  // Two single times and then one pair make three elements: indexes 0 and 1 are the singles, index
  // 2 is the pair.
  Put<RANGE>(&value, RANGE{2, 1});
  Put<TIMEDATE>(&value, t1);
  Put<TIMEDATE>(&value, t2);
  Put<TIMEDATE_PAIR>(&value, TIMEDATE_PAIR{t3, t4});
  Append("Window", TYPE_TIME_RANGE, value);
  KvDateTimeRange range;
  ASSERT_EQ(NOERROR, range.Initialize(note_, "Window", 0));
  ASSERT_EQ(3, range.GetCount());
  EXPECT_EQ(0, range[0].IsPairValue());
  TIMEDATE second = range[1].GetValue();
  EXPECT_EQ(0, TimeDateCompare(&t2, &second));
  EXPECT_EQ(1, range[2].IsPairValue());
  TIMEDATE_PAIR pair = range[2].GetPairValue();
  EXPECT_EQ(0, TimeDateCompare(&t4, &pair.Upper));

  // A plain time item is read as a range with one element.
  ASSERT_EQ(NOERROR, NSFItemSetTime(note_, "One", &t1));
  KvDateTimeRange one, missing;
  ASSERT_EQ(NOERROR, one.Initialize(note_, "One", 0));
  EXPECT_EQ(1, one.GetCount());
  EXPECT_EQ(KV_ERR_TIMERANGE_INIT, missing.Initialize(note_, "Nothing", 0));
}

TEST_F(ItemTest, CollectionsAndBinding) {
  // Append adds an item and does not replace one, so the note now has two items named "Body".
  Append("Body", TYPE_TEXT, "first");
  Append("Body", TYPE_TEXT, "second!");
  KvItems bodies, none;
  ASSERT_EQ(NOERROR, bodies.Initialize(note_, "Body", 0));
  ASSERT_EQ(2u, bodies.GetCount());
  // The value length includes the two-byte type word in front of the text: 2 + 7 for "second!".
  EXPECT_EQ(2u + 7u, bodies[1].GetValueLength());
  // For a collection a missing name is an empty result and no error. The single KvItem below
  // reports ERR_ITEM_NOT_FOUND for the same name.
  EXPECT_EQ(NOERROR, none.Initialize(note_, "Nothing", 0));
  EXPECT_EQ(0u, none.GetCount());

  KvItem bound;
  EXPECT_EQ(NOERROR, bound.Initialize(0x7FFFFFF0, "Anything", 1));  // touches no Domino call
  EXPECT_EQ(0x7FFFFFF0u, bound.GetNoteHandle());

  KvItem missing;
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, missing.Initialize(note_, "Nothing", 0));
  // Without the bind-only argument the note is really asked, and a handle that is not open gives
  // the wrapper's own code instead of the one for a missing item.
  KvItem badNote;
  EXPECT_EQ(KV_ERR_ITEM_INIT, badNote.Initialize(0x7FFFFFF0, "Body", 0));
}

// Offsets start at the text behind the type word, so reading 3 bytes at offset 1 of "abcd" gives
// "bcd".
TEST_F(ItemTest, RawAccessStaysInsideTheValueAndDestroyRemovesItem) {
  Append("Raw", TYPE_TEXT, "abcd");
  KvItem raw;
  ASSERT_EQ(NOERROR, raw.Initialize(note_, "Raw", 0));
  char bytes[4] = {0};
  EXPECT_EQ(NOERROR, raw.Read(1, 3, bytes));
  EXPECT_EQ(0, memcmp(bytes, "bcd", 3));
  EXPECT_EQ(NOERROR, raw.Write(0, 1, "X"));
  EXPECT_NE(NOERROR, raw.Read(2, 3, bytes));  // one byte past the end
  // Offset 4 equals the length of the value, so not even one byte fits there.
  EXPECT_NE(NOERROR, raw.Write(4, 1, "Y"));
  EXPECT_EQ(NOERROR, raw.Read(0, 1, bytes));
  EXPECT_EQ('X', bytes[0]);

  EXPECT_EQ(NOERROR, raw.Destroy());
  EXPECT_FALSE(NSFItemIsPresent(note_, "Raw", 3));
  // The item is already gone, so a second Destroy reports an error instead of passing silently.
  EXPECT_EQ(KV_ERR_ITEM_DESTROY, raw.Destroy());
}

TEST_F(ItemTest, OdsAccessConvertsInPlaceWithinTheValue) {
  TIMEDATE now, later;
  OSCurrentTIMEDATE(&now);
  later = now;
  TimeDateAdjust(&later, 0, 0, 5, 0, 0, 0);
  ASSERT_EQ(NOERROR, NSFItemSetTime(note_, "When", &now));
  KvItem when;
  ASSERT_EQ(NOERROR, when.Initialize(note_, "When", 0));
  TIMEDATE read;
  ASSERT_EQ(NOERROR, when.ReadODS(0, _TIMEDATE, &read));
  EXPECT_EQ(0, TimeDateCompare(&now, &read));
  ASSERT_EQ(NOERROR, when.WriteODS(0, _TIMEDATE, &later));
  TIMEDATE stored;
  // The time is read back through the note and not through the wrapper, which proves that WriteODS
  // changed the item itself.
  ASSERT_TRUE(NSFItemGetTime(note_, "When", &stored));
  EXPECT_EQ(0, TimeDateCompare(&later, &stored));
  // A TIMEDATE takes 8 bytes, all that the value holds, so a start at offset 1 would need a ninth.
  EXPECT_NE(NOERROR, when.ReadODS(1, _TIMEDATE, &read));  // would end past the value
  EXPECT_NE(NOERROR, when.ReadODS(0, 0xFFF0, &read));     // unknown structure
}

}  // namespace
