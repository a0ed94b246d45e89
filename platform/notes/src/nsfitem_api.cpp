// nsfitem_api.cpp - the NSFItem* calls on an open note: look-up, scan,
// typed getters and setters, text lists, appends and deletes.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "notes/nsfitem.h"
#include "notes/osmem.h"
#include "nsfdb_internal.h"
#include "nsfitem_internal.h"

namespace notes_sa {
namespace {

using NotePtr = std::shared_ptr<OpenNote>;

// A length of 0 or MAXWORD means a zero-terminated name, so NameOf("Form", 0) gives "Form" while
// NameOf("Form", 2) gives "Fo". TextOf below differs: there 0 means no text at all.
std::string NameOf(const char* name, WORD length) {
  if (!name) return std::string();
  return length == MAXWORD || length == 0 ? std::string(name) : std::string(name, length);
}

// The same name, read in place: a look-up copies nothing (a name longer
// than a short string's room was a heap copy per call).
std::string_view NameViewOf(const char* name, WORD length) {
  // The view borrows the caller's bytes and owns nothing, so it may serve a look-up during the
  // call but must not be stored in an item.
  if (!name) return std::string_view();
  return length == MAXWORD || length == 0 ? std::string_view(name) : std::string_view(name, length);
}

// Only MAXWORD asks for the zero-terminated length here; a length of 0 gives an empty text, and so
// does a null pointer. The setters can therefore store an empty value without a special case.
std::string TextOf(const char* text, WORD length) {
  if (!text) return std::string();
  return length == MAXWORD ? std::string(text) : std::string(text, length);
}

// Each result pointer may be null and is then skipped, which lets the callers ask for just the
// parts they need. The length returned counts the 2-byte type word in front of the data, so the
// text "abc" reports 5.
void FillInfo(const NoteItem& item, BLOCKID* retItem, WORD* retType, BLOCKID* retValue, DWORD* retLength) {
  if (retItem) *retItem = BLOCKID{item.item_id, 0};
  if (retValue) *retValue = BLOCKID{item.value, 0};
  if (retLength) *retLength = item.value_length;
  if (retType) {
    // A value that cannot be locked or is too short to hold a type word is reported as TYPE_ERROR,
    // so retType is set in any case.
    WORD type = TYPE_ERROR;
    const void* bytes = OSLockObject(item.value);
    if (bytes && item.value_length >= 2) std::memcpy(&type, bytes, 2);
    OSUnlockObject(item.value);
    *retType = type;
  }
}

// Copies text into a caller's buffer, zero-terminated; the length copied.
WORD CopyOut(const std::string& text, char* buffer, WORD size) {
  if (!buffer || size == 0) return 0;
  // One byte is kept for the zero: with a size of 5, "abcdef" is cut to "abcd" and 4 is returned.
  // The test for size 0 above must come first, or size - 1 would turn into a huge count.
  size_t length = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<WORD>(length);
}

// The value of the first item of a name; false when there is none.
bool FirstValue(const NotePtr& note, std::string_view name, std::string* value) {
  // The caller must already hold the note's mutex, since the index is good only while the item
  // list does not change.
  int index = note->FindItem(name);
  if (index < 0) return false;
  *value = note->ValueOf(note->items[static_cast<size_t>(index)]);
  return true;
}

// Replaces every item of the name with one summary item of that value.
STATUS Replace(NOTEHANDLE hNote, const std::string& name, const std::string& value) {
  if (name.empty()) return ERR_SA_BAD_ARGUMENT;
  NotePtr note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  // One lock covers the removal and the addition, so another thread that takes the note's mutex
  // does not see the name missing in between.
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  note->RemoveItems(name);
  return note->AddItem(ITEM_SUMMARY, name, value.data(), static_cast<DWORD>(value.size()));
}

// Whole numbers below 1e15 are written without exponent or decimals, so 42.0 becomes "42". The
// rest gets up to 15 significant digits: 0.1 stays "0.1" instead of showing its binary rounding,
// and 1e15 itself becomes "1e+15".
std::string NumberAsText(double number) {
  char text[64];
  if (std::floor(number) == number && std::fabs(number) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", number);
  } else {
    std::snprintf(text, sizeof text, "%.15g", number);
  }
  return text;
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

// CheckValueLayout asks this before it looks at the data, so a type that is not listed here is
// refused by both append calls. The value 0x0017 counts as unknown although it falls inside the
// accepted range.
BOOL NSFItemTypeIsKnown(WORD DataType) {
  switch (DataType) {
    case TYPE_TEXT:
    case TYPE_TEXT_LIST:
    case TYPE_RFC822_TEXT:
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME:
    case TYPE_TIME_RANGE:
    case TYPE_FORMULA:
    case TYPE_USERID:
    case TYPE_UNAVAILABLE:
    case TYPE_ERROR:
      return TRUE;
    default:
      // The composite, object and design types 1 .. 0x19 (rich text, "$FILE",
      // note links, signatures, actions, MIME parts ...).
      return DataType >= TYPE_COMPOSITE && DataType <= TYPE_MIME_PART && DataType != 0x0017;
  }
}

// Gives the first item of the name. Several items may share one name; the others are reached by
// passing the returned item BLOCKID to NSFItemInfoNext.
STATUS NSFItemInfo(NOTEHANDLE hNote, const char* Name, WORD NameLength, BLOCKID* retbhItem, WORD* retDataType,
                   BLOCKID* retbhValue, DWORD* retValueLength) {
  NotePtr note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  if (!Name) return ERR_SA_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  int index = note->FindItem(NameViewOf(Name, NameLength));
  if (index < 0) return ERR_ITEM_NOT_FOUND;
  FillInfo(note->items[static_cast<size_t>(index)], retbhItem, retDataType, retbhValue, retValueLength);
  return NOERROR;
}

// The search goes on from the position behind PrevItem, which is found by its id and need not
// carry the same name. PrevItem must still be in the note: a loop that deletes items has to fetch
// the next one before it deletes the current one.
STATUS NSFItemInfoNext(NOTEHANDLE hNote, BLOCKID PrevItem, const char* Name, WORD NameLength, BLOCKID* retbhItem,
                       WORD* retDataType, BLOCKID* retbhValue, DWORD* retValueLength) {
  NotePtr note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  if (!Name) return ERR_SA_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  int previous = note->FindItemById(PrevItem.pool);
  if (previous < 0) return ERR_ITEM_NOT_FOUND;
  int index = note->FindItem(NameViewOf(Name, NameLength), static_cast<size_t>(previous) + 1);
  if (index < 0) return ERR_ITEM_NOT_FOUND;
  FillInfo(note->items[static_cast<size_t>(index)], retbhItem, retDataType, retbhValue, retValueLength);
  return NOERROR;
}

STATUS NSFItemQuery(NOTEHANDLE hNote, BLOCKID bhItem, char* retItemName, WORD ItemNameBufferLength,
                    WORD* retItemNameLength, WORD* retItemFlags, WORD* retDataType, BLOCKID* retbhValue,
                    DWORD* retValueLength) {
  NotePtr note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  int index = note->FindItemById(bhItem.pool);
  if (index < 0) return ERR_ITEM_NOT_FOUND;
  const NoteItem& item = note->items[static_cast<size_t>(index)];
  if (retItemName && ItemNameBufferLength > 0) {
    // The name is not zero-terminated when it fills the buffer, as callers
    // take the returned length.
    size_t length = item.name.size() < ItemNameBufferLength ? item.name.size() : ItemNameBufferLength;
    std::memcpy(retItemName, item.name.data(), length);
    // With the name "Form", a buffer of 5 gets its zero at index 4, while a buffer of 4 is filled
    // by the name alone.
    if (length < ItemNameBufferLength) retItemName[length] = '\0';
  }
  if (retItemNameLength) *retItemNameLength = static_cast<WORD>(item.name.size());
  if (retItemFlags) *retItemFlags = item.flags;
  // The item's own BLOCKID is not filled in, because the caller passed it.
  FillInfo(item, nullptr, retDataType, retbhValue, retValueLength);
  return NOERROR;
}

STATUS NSFItemScan(NOTEHANDLE hNote, NSFITEMSCANPROC ActionRoutine, void* RoutineParameter) {
  NotePtr note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  if (!ActionRoutine) return ERR_SA_BAD_ARGUMENT;
  // The callback sees a snapshot, so it may change the note meanwhile.
  std::vector<StoredItem> items;
  {
    // The lock is held just for the copy. The callbacks run without it, so a slow one does not
    // block other threads, and an item that a callback deletes is still visited later from the
    // snapshot.
    std::lock_guard<std::recursive_mutex> guard(note->mutex);
    items = note->Snapshot();
  }
  for (StoredItem& item : items) {
    STATUS status = ActionRoutine(0, item.flags, &item.name[0], static_cast<WORD>(item.name.size()), &item.value[0],
                                  static_cast<DWORD>(item.value.size()), RoutineParameter);
    // Any status other than NOERROR from the callback ends the scan and becomes the result, so a
    // callback can use it to stop early.
    if (status != NOERROR) return status;
  }
  return NOERROR;
}

BOOL NSFItemIsPresent(NOTEHANDLE hNote, const char* Name, WORD NameLength) {
  if (Name) {
    // A note whose items are still packed (a summary open, a kept
    // after-event's note) answers from the list, without a value block
    // made for each of its items.
    NotePtr note = OpenNotes().GetHeader(hNote);
    if (!note) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(note->mutex);
    // The answer has three states: 1 is present, 0 is absent, and a negative number means the kept
    // list cannot tell. Only the last goes on to the full look-up at the end, which opens the
    // items through Get.
    int present = note->KeptItemPresent(NameViewOf(Name, NameLength));
    if (present >= 0) return present == 1 ? TRUE : FALSE;
  }
  // A null name also arrives here; NSFItemInfo refuses it, so the result is FALSE.
  return NSFItemInfo(hNote, Name, NameLength, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

// The buffer is emptied before anything can fail, so the caller finds a valid empty string on
// every early return. A result of 0 does not tell a missing item from an empty one. Of a text
// list, the first entry alone is returned.
WORD NSFItemGetText(NOTEHANDLE hNote, const char* Name, char* retBuffer, WORD BufferLength) {
  if (retBuffer && BufferLength) retBuffer[0] = '\0';
  NotePtr note = OpenNotes().Get(hNote);
  if (!note || !Name) return 0;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  std::string value;
  if (!FirstValue(note, Name, &value)) return 0;
  std::vector<std::string> entries;
  std::string rfc822;
  // RFC822 text has to be tried on its own, because TextEntriesOf accepts only TYPE_TEXT and
  // TYPE_TEXT_LIST and would reject it.
  if (Rfc822TextOf(value, &rfc822)) return CopyOut(rfc822, retBuffer, BufferLength);
  if (!TextEntriesOf(value, &entries) || entries.empty()) return 0;
  return CopyOut(entries[0], retBuffer, BufferLength);
}

// A plain text item counts as a list of one entry. A missing item, an empty list, a malformed list
// and an item of another type all give 0.
WORD NSFItemGetTextListEntries(NOTEHANDLE hNote, const char* Name) {
  NotePtr note = OpenNotes().Get(hNote);
  if (!note || !Name) return 0;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  int index = note->FindItem(Name);
  if (index < 0) return 0;
  // Read in place: callers walk long lists entry by entry.
  const NoteItem& item = note->items[static_cast<size_t>(index)];
  const char* bytes = static_cast<const char*>(OSLockObject(item.value));
  if (!bytes) return 0;
  // The smaller of the recorded length and the real block size is used, so reading stays inside
  // the block even if the two disagree.
  DWORD size = item.value_length < OSMemGetSize(item.value) ? item.value_length : OSMemGetSize(item.value);
  const char* text = nullptr;
  size_t length = 0, count = 0;
  bool ok = TextEntryAt(bytes, size, 0, &text, &length, &count) || count > 0;
  OSUnlockObject(item.value);
  return ok ? static_cast<WORD>(count) : 0;
}

// EntryPos counts from 0. A position past the end leaves the buffer empty and returns 0, the same
// result as for an entry that is empty.
WORD NSFItemGetTextListEntry(NOTEHANDLE hNote, const char* Name, WORD EntryPos, char* retBuffer, WORD BufferLength) {
  if (retBuffer && BufferLength) retBuffer[0] = '\0';
  NotePtr note = OpenNotes().Get(hNote);
  if (!note || !Name) return 0;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  int index = note->FindItem(Name);
  if (index < 0) return 0;
  const NoteItem& item = note->items[static_cast<size_t>(index)];
  const char* bytes = static_cast<const char*>(OSLockObject(item.value));
  if (!bytes) return 0;
  DWORD size = item.value_length < OSMemGetSize(item.value) ? item.value_length : OSMemGetSize(item.value);
  const char* text = nullptr;
  size_t length = 0;
  WORD copied = 0;
  // TextEntryAt returns a pointer into the locked block, so the entry must be copied out before
  // the unlock below. No other entry of the list is copied.
  if (TextEntryAt(bytes, size, EntryPos, &text, &length, nullptr))
    copied = CopyOut(std::string(text, length), retBuffer, BufferLength);
  OSUnlockObject(item.value);
  return copied;
}

WORD NSFItemConvertToText(NOTEHANDLE hNote, const char* Name, char* retBuffer, WORD BufferLength, char Separator) {
  if (retBuffer && BufferLength) retBuffer[0] = '\0';
  NotePtr note = OpenNotes().Get(hNote);
  if (!note || !Name) return 0;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  std::string value;
  if (!FirstValue(note, Name, &value)) return 0;
  std::vector<std::string> parts;
  std::vector<double> numbers;
  // Numbers are tried only when the value is not text. TextEntriesOf leaves parts empty on
  // failure, so the formatted numbers start a fresh list: 1 and 2.5 with the separator ';' become
  // "1;2.5". A value that is neither gives an empty result.
  if (!TextEntriesOf(value, &parts) && NumbersOf(value, &numbers)) {
    for (double number : numbers) parts.push_back(NumberAsText(number));
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) text += Separator;
    text += parts[i];
  }
  // The limit applies to the joined text, so a short buffer can cut the last entry in the middle.
  return CopyOut(text, retBuffer, BufferLength);
}

// Of a number range the first list number is returned. A range that holds only pairs has no list
// numbers and gives FALSE. With retNumber null the call is a plain test for a readable number.
BOOL NSFItemGetNumber(NOTEHANDLE hNote, const char* Name, NUMBER* retNumber) {
  NotePtr note = OpenNotes().Get(hNote);
  if (!note || !Name) return FALSE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  std::string value;
  std::vector<double> numbers;
  if (!FirstValue(note, Name, &value) || !NumbersOf(value, &numbers) || numbers.empty()) return FALSE;
  if (retNumber) *retNumber = numbers[0];
  return TRUE;
}

LONG NSFItemGetLong(NOTEHANDLE hNote, const char* Name, LONG DefaultNumber) {
  NUMBER number;
  if (!NSFItemGetNumber(hNote, Name, &number)) return DefaultNumber;
  // The limits are applied before the cast because converting a double outside the integer's range
  // is undefined in C++. 3e9 gives 2147483647; inside the range the fraction is dropped, so -2.7
  // gives -2.
  if (number >= 2147483647.0) return 2147483647;
  // The lowest value is written as a subtraction because the literal 2147483648 does not fit a
  // 32-bit int before the minus sign is applied.
  if (number <= -2147483648.0) return -2147483647 - 1;
  return static_cast<LONG>(number);
}

// Works as NSFItemGetNumber does: the first time of the list part is returned, and a range without
// list entries gives FALSE.
BOOL NSFItemGetTime(NOTEHANDLE hNote, const char* Name, TIMEDATE* retTime) {
  NotePtr note = OpenNotes().Get(hNote);
  if (!note || !Name) return FALSE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  std::string value;
  std::vector<TIMEDATE> times;
  if (!FirstValue(note, Name, &value) || !TimesOf(value, &times) || times.empty()) return FALSE;
  if (retTime) *retTime = times[0];
  return TRUE;
}

// A null Text stores an empty text item; it does not delete the item. The item is always marked as
// summary; NSFItemSetTextSummary lets the caller choose.
STATUS NSFItemSetText(NOTEHANDLE hNote, const char* Name, const char* Text, WORD TextLength) {
  if (!Name) return ERR_SA_BAD_ARGUMENT;
  return Replace(hNote, Name, MakeTextValue(TextOf(Text, TextLength)));
}

STATUS NSFItemSetTextSummary(NOTEHANDLE hNote, const char* Name, const char* Text, WORD TextLength, BOOL Summary) {
  if (!Name) return ERR_SA_BAD_ARGUMENT;
  NotePtr note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  // The new value is built before the old items are removed, as Text may point into the value of
  // one of them.
  std::string value = MakeTextValue(TextOf(Text, TextLength));
  note->RemoveItems(Name);
  return note->AddItem(Summary ? ITEM_SUMMARY : 0, Name, value.data(), static_cast<DWORD>(value.size()));
}

STATUS NSFItemSetNumber(NOTEHANDLE hNote, const char* Name, const NUMBER* Number) {
  // A null Number is refused, unlike a null Text in the text setters, because there is no empty
  // number to store.
  if (!Name || !Number) return ERR_SA_BAD_ARGUMENT;
  return Replace(hNote, Name, MakeNumberValue(*Number));
}

STATUS NSFItemSetTime(NOTEHANDLE hNote, const char* Name, const TIMEDATE* Time) {
  if (!Name || !Time) return ERR_SA_BAD_ARGUMENT;
  return Replace(hNote, Name, MakeTimeValue(*Time));
}

// Starts the list anew: existing items of the name are replaced, not extended. An empty Text still
// makes one entry, so the list then counts 1 and not 0.
STATUS NSFItemCreateTextList(NOTEHANDLE hNote, const char* Name, const char* Text, WORD TextLength) {
  if (!Name) return ERR_SA_BAD_ARGUMENT;
  return Replace(hNote, Name, MakeTextListValue({TextOf(Text, TextLength)}));
}

// Extends the first item of the name, or creates the list when there is none. A plain text item is
// turned into a list: the text "a" with "b" appended becomes the list "a", "b".
STATUS NSFItemAppendTextList(NOTEHANDLE hNote, const char* Name, const char* Text, WORD TextLength,
                             BOOL AllowDuplicates) {
  if (!Name) return ERR_SA_BAD_ARGUMENT;
  NotePtr note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  std::string entry = TextOf(Text, TextLength);
  std::vector<std::string> entries;
  std::string value;
  // Summary applies only to a newly made list; an existing item keeps the flags it has.
  WORD flags = ITEM_SUMMARY;
  int index = note->FindItem(Name);
  if (index >= 0) {
    value = note->ValueOf(note->items[static_cast<size_t>(index)]);
    flags = note->items[static_cast<size_t>(index)].flags;
    if (!TextEntriesOf(value, &entries)) {
      LogDbError("NSFItemAppendTextList: \"%s\" is not a text item", Name);
      return ERR_SA_BAD_VALUE_LAYOUT;
    }
  }
  // The comparison is by exact bytes, so "Ann" and "ann" are two entries. A duplicate counts as
  // success and leaves the item untouched, which also means that a plain text item stays plain
  // text.
  if (!AllowDuplicates) {
    for (const std::string& existing : entries) {
      if (existing == entry) return NOERROR;
    }
  }
  // The entry count is stored in a WORD, so 65535 entries are the limit; one more would wrap the
  // stored count to 0.
  if (entries.size() >= 0xFFFF) return ERR_SA_BUFFER_TOO_SMALL;
  entries.push_back(entry);
  std::string updated = MakeTextListValue(entries);
  // The list stays where it was among the note's items.
  if (index >= 0) {
    NoteItem& item = note->items[static_cast<size_t>(index)];
    // Resizing the block instead of replacing the item keeps its item_id, so BLOCKIDs held by
    // callers still find it. The recorded length changes only after the resize has succeeded.
    STATUS status = OSMemRealloc(item.value, static_cast<DWORD>(updated.size()));
    if (status != NOERROR) return status;
    std::memcpy(OSLockObject(item.value), updated.data(), updated.size());
    OSUnlockObject(item.value);
    item.value_length = static_cast<DWORD>(updated.size());
    item.flags = flags;
    return NOERROR;
  }
  return note->AddItem(flags, Name, updated.data(), static_cast<DWORD>(updated.size()));
}

// Adds a further item even when the name already exists. Value holds the data without its type
// word, which is put in front here, whereas NSFItemAppendByBLOCKID expects the type word inside
// the block.
STATUS NSFItemAppend(NOTEHANDLE hNote, WORD ItemFlags, const char* Name, WORD NameLength, WORD DataType,
                     const void* Value, DWORD ValueLength) {
  if (!Name || (!Value && ValueLength)) return ERR_SA_BAD_ARGUMENT;
  std::string value(reinterpret_cast<const char*>(&DataType), 2);
  if (ValueLength) value.append(static_cast<const char*>(Value), ValueLength);
  // The layout is checked before the note is touched, so a refused value changes nothing. A
  // TYPE_NUMBER with 8 data bytes makes 10 bytes and passes; 7 data bytes are refused.
  STATUS status = CheckValueLayout(value);
  if (status != NOERROR) {
    LogDbError("NSFItemAppend \"%s\": type %u refused (status %u)", NameOf(Name, NameLength).c_str(), DataType, status);
    return status;
  }
  NotePtr note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  return note->AddItem(ItemFlags, NameOf(Name, NameLength), value.data(), static_cast<DWORD>(value.size()));
}

// The bytes are copied out of the caller's block, and this call does not free that block.
STATUS NSFItemAppendByBLOCKID(NOTEHANDLE hNote, WORD ItemFlags, const char* Name, WORD NameLength, BLOCKID bhValue,
                              DWORD ValueLength, BLOCKID* retbhItem) {
  if (!Name) return ERR_SA_BAD_ARGUMENT;
  const char* bytes = static_cast<const char*>(OSLockObject(bhValue.pool));
  if (!bytes) return ERR_SA_INVALID_HANDLE;
  std::string value;
  if (static_cast<DWORD>(bhValue.block) + ValueLength <= OSMemGetSize(bhValue.pool)) {
    value.assign(bytes + bhValue.block, ValueLength);
  }
  OSUnlockObject(bhValue.pool);
  // The sizes differ when nothing was copied above. A ValueLength of 0 passes this test and is
  // then refused by CheckValueLayout, which needs at least the type word.
  if (value.size() != ValueLength) return ERR_SA_BAD_ARGUMENT;
  STATUS status = CheckValueLayout(value);
  if (status != NOERROR) {
    LogDbError("NSFItemAppendByBLOCKID \"%s\": value refused (status %u)", NameOf(Name, NameLength).c_str(), status);
    return status;
  }
  NotePtr note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  status = note->AddItem(ItemFlags, NameOf(Name, NameLength), value.data(), ValueLength);
  // The new item is the last one of the note, and the mutex is still held, so back() cannot be an
  // item added by another thread.
  if (status == NOERROR && retbhItem) *retbhItem = BLOCKID{note->items.back().item_id, 0};
  return status;
}

// Removes all items of the name at once and fails only when there was none. To remove a single one
// of several, use NSFItemDeleteByBLOCKID.
STATUS NSFItemDelete(NOTEHANDLE hNote, const char* Name, WORD NameLength) {
  NotePtr note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  if (!Name) return ERR_SA_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  return note->RemoveItems(NameOf(Name, NameLength)) > 0 ? NOERROR : ERR_ITEM_NOT_FOUND;
}

STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE hNote, BLOCKID bhItem) {
  NotePtr note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  // The item is looked up by id and not by position, because positions shift when an earlier item
  // is removed.
  int index = note->FindItemById(bhItem.pool);
  if (index < 0) return ERR_ITEM_NOT_FOUND;
  note->RemoveItemAt(static_cast<size_t>(index));
  return NOERROR;
}
