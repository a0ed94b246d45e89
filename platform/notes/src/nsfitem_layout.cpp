// nsfitem_layout.cpp - building, reading and checking values in their
// stored layouts: the 2-byte type word, then TEXT bytes, the LIST layout
// of text lists, the RANGE layout of number and time ranges, or the
// fixed-size number and time.
#include <cstring>

#include "notes/nsfitem.h"
#include "nsfitem_internal.h"

namespace notes_sa {
namespace {

// The word is copied with memcpy because the offset need not be aligned. There is no bounds check:
// the caller must know that at + 2 bytes exist.
WORD ReadWord(std::string_view value, size_t at) {
  WORD word;
  std::memcpy(&word, value.data() + at, 2);
  return word;
}

void PutWord(std::string* out, WORD word) { out->append(reinterpret_cast<const char*>(&word), 2); }

// The header is three words: type, number of list entries, number of ranges. With sizes 8 and 16,
// two list entries and one range need 6 + 16 + 16 = 38 bytes. The size must match exactly, so
// trailing bytes are refused too.
STATUS CheckRange(std::string_view value, size_t listEntrySize, size_t rangeEntrySize) {
  if (value.size() < 6) return ERR_SA_BAD_VALUE_LAYOUT;
  size_t listCount = ReadWord(value, 2);
  size_t rangeCount = ReadWord(value, 4);
  size_t expected = 6 + listCount * listEntrySize + rangeCount * rangeEntrySize;
  return value.size() == expected ? NOERROR : ERR_SA_BAD_VALUE_LAYOUT;
}

}  // namespace

WORD TypeOfValue(const std::string& value) { return value.size() >= 2 ? ReadWord(value, 0) : TYPE_ERROR; }

STATUS CheckValueLayout(std::string_view value) {
  if (value.size() < 2) return ERR_SA_BAD_VALUE_LAYOUT;
  WORD type = ReadWord(value, 0);
  if (!NSFItemTypeIsKnown(type)) return ERR_SA_UNKNOWN_ITEM_TYPE;
  switch (type) {
    case TYPE_NUMBER:
    case TYPE_TIME:
      // The 2-byte type word and 8 bytes of data.
      return value.size() == 10 ? NOERROR : ERR_SA_BAD_VALUE_LAYOUT;
    case TYPE_NUMBER_RANGE:
      return CheckRange(value, 8, 16);
    case TYPE_TIME_RANGE:
      return CheckRange(value, 8, 16);
    case TYPE_TEXT_LIST: {
      if (value.size() < 4) return ERR_SA_BAD_VALUE_LAYOUT;
      size_t count = ReadWord(value, 2);
      size_t at = 4 + 2 * count;
      // The table of lengths must lie inside the value before the loop reads it.
      if (value.size() < at) return ERR_SA_BAD_VALUE_LAYOUT;
      size_t total = 0;
      for (size_t i = 0; i < count; ++i) total += ReadWord(value, 4 + 2 * i);
      // The entries "ab" and "c" need 4 + 2 * 2 + 3 = 11 bytes.
      return value.size() == at + total ? NOERROR : ERR_SA_BAD_VALUE_LAYOUT;
    }
    default:
      // Other known types pass with any length; only their type word has been checked.
      return NOERROR;
  }
}

// Neither a length nor a closing zero is stored: the text is whatever follows the type word, so
// "abc" makes 5 bytes.
std::string MakeTextValue(const std::string& text) {
  std::string value;
  PutWord(&value, TYPE_TEXT);
  return value + text;
}

// All lengths come first, then all texts without separators. The count and each length are stored
// as WORDs, so neither may exceed 65535.
std::string MakeTextListValue(const std::vector<std::string>& entries) {
  std::string value;
  PutWord(&value, TYPE_TEXT_LIST);
  PutWord(&value, static_cast<WORD>(entries.size()));
  for (const std::string& entry : entries) PutWord(&value, static_cast<WORD>(entry.size()));
  for (const std::string& entry : entries) value += entry;
  return value;
}

std::string MakeNumberValue(double number) {
  std::string value;
  PutWord(&value, TYPE_NUMBER);
  value.append(reinterpret_cast<const char*>(&number), 8);
  return value;
}

std::string MakeNumberRangeValue(const std::vector<double>& numbers) {
  std::string value;
  PutWord(&value, TYPE_NUMBER_RANGE);
  PutWord(&value, static_cast<WORD>(numbers.size()));
  // The second count is the number of ranges; this builder writes list entries only.
  PutWord(&value, 0);
  for (double number : numbers) value.append(reinterpret_cast<const char*>(&number), 8);
  return value;
}

std::string MakeTimeValue(const TIMEDATE& time) {
  std::string value;
  PutWord(&value, TYPE_TIME);
  value.append(reinterpret_cast<const char*>(&time), 8);
  return value;
}

bool TextEntriesOf(const std::string& value, std::vector<std::string>* entries) {
  entries->clear();
  WORD type = TypeOfValue(value);
  if (type == TYPE_TEXT) {
    entries->push_back(value.substr(2));
    return true;
  }
  // The layout check must come before the loop, which trusts the stored count and lengths.
  if (type != TYPE_TEXT_LIST || CheckValueLayout(value) != NOERROR) return false;
  size_t count = ReadWord(value, 2);
  size_t at = 4 + 2 * count;
  for (size_t i = 0; i < count; ++i) {
    size_t length = ReadWord(value, 4 + 2 * i);
    entries->push_back(value.substr(at, length));
    at += length;
  }
  return true;
}

bool TextEntryAt(const char* value, size_t size, size_t index, const char** text, size_t* length, size_t* count) {
  if (size < 2) return false;
  WORD type;
  std::memcpy(&type, value, 2);
  if (type == TYPE_TEXT) {
    if (count) *count = 1;
    // The count is set before the index is tested, so the caller learns it even when the entry
    // does not exist.
    if (index != 0) return false;
    *text = value + 2;
    *length = size - 2;
    return true;
  }
  if (type != TYPE_TEXT_LIST || size < 4) return false;
  WORD entries;
  std::memcpy(&entries, value + 2, 2);
  size_t at = 4 + 2 * static_cast<size_t>(entries);
  if (size < at) return false;
  // The whole layout is checked (word reads only), as TextEntriesOf does.
  size_t total = 0, before = 0, wanted = 0;
  // Adds up the lengths in front of the wanted entry. For "ab" and "c" with index 1, before is 2
  // and at is 8, so the text starts at byte 10 with length 1.
  for (size_t i = 0; i < entries; ++i) {
    WORD entryLength;
    std::memcpy(&entryLength, value + 4 + 2 * i, 2);
    if (i < index) before += entryLength;
    if (i == index) wanted = entryLength;
    total += entryLength;
  }
  if (size != at + total) return false;
  if (count) *count = entries;
  if (index >= entries) return false;
  *text = value + at + before;
  *length = wanted;
  return true;
}

bool NumbersOf(const std::string& value, std::vector<double>* numbers) {
  numbers->clear();
  WORD type = TypeOfValue(value);
  // Once this check has passed, the reads below need no bounds tests of their own.
  if (CheckValueLayout(value) != NOERROR) return false;
  double number;
  if (type == TYPE_NUMBER) {
    std::memcpy(&number, value.data() + 2, 8);
    numbers->push_back(number);
    return true;
  }
  if (type != TYPE_NUMBER_RANGE) return false;
  size_t count = ReadWord(value, 2);
  for (size_t i = 0; i < count; ++i) {
    // List entries start behind the 6-byte header, so the third one is at byte 22. Ranges stored
    // after them are not read.
    std::memcpy(&number, value.data() + 6 + 8 * i, 8);
    numbers->push_back(number);
  }
  return true;
}

// The same steps as in NumbersOf, since a TIMEDATE also takes 8 bytes. An empty list part gives
// true with no times, so callers must test for that before they take the first.
bool TimesOf(const std::string& value, std::vector<TIMEDATE>* times) {
  times->clear();
  WORD type = TypeOfValue(value);
  if (CheckValueLayout(value) != NOERROR) return false;
  TIMEDATE time;
  if (type == TYPE_TIME) {
    std::memcpy(&time, value.data() + 2, 8);
    times->push_back(time);
    return true;
  }
  if (type != TYPE_TIME_RANGE) return false;
  size_t count = ReadWord(value, 2);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(&time, value.data() + 6 + 8 * i, 8);
    times->push_back(time);
  }
  return true;
}

}  // namespace notes_sa
