// nsfnote_open.cpp - the in-memory copy of a note: its items, each value in
// a memory block of its own so that OSLockBlock on a value BLOCKID gives the
// type word, and the conversion to and from the stored form.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "notes/osmem.h"
#include "nsfdb_internal.h"
#include "os_internal.h"

namespace notes_sa {

OpenNoteTable& OpenNotes() {
  static OpenNoteTable table;
  return table;
}

std::shared_ptr<OpenNote> OpenNoteTable::Get(DHANDLE handle) const {
  std::shared_ptr<OpenNote> note = HandleTable<OpenNote>::Get(handle);
  if (!note || !note->HasPackedItems()) return note;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  // A note whose items cannot be read is not handed out without them.
  return note->UnpackKeptItems() == NOERROR ? note : nullptr;
}

bool SameItemName(const std::string& a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

OpenNote::~OpenNote() {
  for (NoteItem& item : items) OSMemFree(item.value);
}

STATUS OpenNote::AddItem(WORD flags, const std::string& name, const void* value, DWORD length) {
  return AddItem(flags, name, value, length, nullptr, 0);
}

STATUS OpenNote::AddItem(WORD flags, std::string name, const void* head, DWORD headLength, const void* tail,
                         DWORD tailLength) {
  if (tailLength > 0xFFFFFFFFu - headLength) return ERR_SA_BAD_ARGUMENT;
  const DWORD length = headLength + tailLength;
  NoteItem item;
  STATUS status = MemAllocFilled(0, head, headLength, tail, tailLength, &item.value);
  if (status != NOERROR) return status;
  item.item_id = NextHandleNumber();
  if (!items.empty() && item.item_id <= items.back().item_id) idsAscending_ = false;
  item.flags = flags;
  item.name = std::move(name);
  item.value_length = length;
  items.push_back(std::move(item));
  return NOERROR;
}

void OpenNote::RemoveItemAt(size_t index) {
  OSMemFree(items[index].value);
  items.erase(items.begin() + static_cast<long>(index));
}

int OpenNote::RemoveItems(const std::string& name) {
  int removed = 0;
  for (size_t i = items.size(); i-- > 0;) {
    if (SameItemName(items[i].name, name)) {
      RemoveItemAt(i);
      ++removed;
    }
  }
  return removed;
}

int OpenNote::FindItem(std::string_view name, size_t start) const {
  for (size_t i = start; i < items.size(); ++i) {
    if (SameItemName(items[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

int OpenNote::FindItemById(DHANDLE itemId) const {
  // Items are appended with ever larger ids and removed in place, so the
  // list is in id order and a lookup halves it: a walk over the items of a
  // note with thousands of parts stays linear. Only after the handle
  // counter wrapped is the order gone; the list is then searched whole.
  if (idsAscending_) {
    auto at = std::lower_bound(items.begin(), items.end(), itemId,
                               [](const NoteItem& item, DHANDLE id) { return item.item_id < id; });
    return at != items.end() && at->item_id == itemId ? static_cast<int>(at - items.begin()) : -1;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].item_id == itemId) return static_cast<int>(i);
  }
  return -1;
}

std::string OpenNote::ValueOf(const NoteItem& item) const {
  // The caller may have rewritten the value in place, even shrunk its block.
  std::string value;
  CopyBlockBytes(item.value, item.value_length, &value);
  return value;
}

std::vector<StoredItem> OpenNote::Snapshot() const {
  std::vector<StoredItem> stored;
  stored.reserve(items.size());
  for (const NoteItem& item : items) {
    StoredItem copy;
    copy.flags = item.flags;
    copy.name = item.name;
    copy.value = ValueOf(item);
    stored.push_back(std::move(copy));
  }
  return stored;
}

bool OpenNote::PackInto(size_t maxBytes, std::string* packed, std::vector<PackedValue>* values) const {
  // The recorded lengths bound the list (a block rewritten in place may be
  // shorter, never longer, as ValueOf reads it).
  size_t bound = 0;
  for (const NoteItem& item : items) bound += 8 + item.name.size() + item.value_length;
  if (bound > maxBytes) return false;
  packed->clear();
  packed->reserve(bound);
  values->clear();
  values->reserve(items.size());
  for (const NoteItem& item : items) {
    const WORD nameLength = static_cast<WORD>(item.name.size());
    const size_t head = packed->size();
    packed->append(reinterpret_cast<const char*>(&item.flags), 2);
    packed->append(reinterpret_cast<const char*>(&nameLength), 2);
    packed->append(4, '\0');  // the value's length, known once it is copied
    packed->append(item.name);
    const size_t offset = packed->size();
    const DWORD length = static_cast<DWORD>(AppendBlockBytes(item.value, item.value_length, packed));
    std::memcpy(&(*packed)[head + 4], &length, 4);
    values->push_back(PackedValue{offset, length});
  }
  return true;
}

size_t OpenNote::PackedSize() const {
  size_t total = 0;
  for (const NoteItem& item : items) {
    // As ValueOf: a value rewritten in place counts no further than its block.
    DWORD length = item.value_length;
    DWORD size = item.value == NULLHANDLE ? 0 : OSMemGetSize(item.value);
    total += 8 + item.name.size() + (length > size ? size : length);
  }
  return total;
}

STATUS OpenNote::CopyItemsOf(const OpenNote& source) {
  KeepRoomForAddedItems(items.size() + source.items.size());
  for (const NoteItem& from : source.items) {
    NoteItem item;
    STATUS status = MemAllocCopyOf(from.value, from.value_length, &item.value, &item.value_length);
    // A value without a block reads as empty, and is copied so.
    if (status == ERR_SA_INVALID_HANDLE) status = MemAllocFilled(0, nullptr, 0, nullptr, 0, &item.value);
    if (status != NOERROR) return status;
    item.item_id = NextHandleNumber();
    if (!items.empty() && item.item_id <= items.back().item_id) idsAscending_ = false;
    item.flags = from.flags;
    item.name = from.name;
    items.push_back(std::move(item));
  }
  return NOERROR;
}

namespace {

// Appends each item of a packed list to a note, as an open reads them.
class AppendItems : public StoredItemSink {
 public:
  explicit AppendItems(OpenNote* note) : note_(note) {}
  STATUS TakeItem(WORD flags, const char* name, WORD nameLength, const void* value, DWORD valueLength) override {
    return note_->AddItem(flags, std::string(name, nameLength), value, valueLength, nullptr, 0);
  }
  void ExpectItems(size_t count) override { note_->KeepRoomForAddedItems(note_->items.size() + count); }

 private:
  OpenNote* note_;
};

}  // namespace

void OpenNote::KeepPackedItems(std::string&& packed) {
  packedItems_ = std::move(packed);
  itemsPacked_.store(true, std::memory_order_release);
}

STATUS OpenNote::UnpackKeptItems() {
  if (!itemsPacked_.load(std::memory_order_acquire)) return NOERROR;
  AppendItems sink(this);
  STATUS status = UnpackItemsInto(packedItems_.data(), packedItems_.size(), &sink);
  if (status != NOERROR) {
    while (!items.empty()) RemoveItemAt(items.size() - 1);
    LogDbError("cannot read the items of note %X: status %u", id, status);
    return status;
  }
  KeepRoomForAddedItems(items.size());
  std::string().swap(packedItems_);
  itemsPacked_.store(false, std::memory_order_release);
  return NOERROR;
}

namespace {

// Looks for one name along a packed list, every head checked as an unpack
// checks it.
class ItemNameSeen : public StoredItemSink {
 public:
  explicit ItemNameSeen(std::string_view name) : name_(name) {}
  STATUS TakeItem(WORD, const char* name, WORD nameLength, const void*, DWORD) override {
    if (!seen_ && nameLength == name_.size() && strncasecmp(name, name_.data(), nameLength) == 0) seen_ = true;
    return NOERROR;
  }
  bool seen() const { return seen_; }

 private:
  std::string_view name_;
  bool seen_ = false;
};

}  // namespace

int OpenNote::KeptItemPresent(std::string_view name) const {
  if (!itemsPacked_.load(std::memory_order_acquire)) return -1;
  ItemNameSeen sink(name);
  if (UnpackItemsInto(packedItems_.data(), packedItems_.size(), &sink) != NOERROR) return -1;
  return sink.seen() ? 1 : 0;
}

void OpenNote::TakeHeaderOf(const StoredNote& note) {
  id = note.id;
  oid = note.oid;
  note_class = note.note_class;
  modified = note.modified;
  parent = note.parent;
}

}  // namespace notes_sa
