// names_lookup.cpp - NAMELookup2 and the NAMELocate* walk over names.nsf
// (semantics and buffer use in names.h).
//
// A view is read once and kept with an index from each key form (lower-case
// entry, lower-case canonical entry) to its documents; the copy is read
// again when the database's latest modified time or id changes, so writes
// of this or another process show on the next look-up.
//
// Buffer layout (the stand-in's own; callers only walk it with the calls):
//   header  {DWORD total length, WORD name blocks, WORD items per match}
//   name    {WORD matches, WORD spare, DWORD block length}, then its matches
//   match   {DWORD match length, WORD items, WORD spare}, then per item
//           {WORD data type, WORD value size}, the value (type word first),
//           padded to an even length
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "notes/dname.h"
#include "notes/formula.h"
#include "notes/names.h"
#include "notes/nif.h"
#include "notes/nsfitem.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"
#include "names_internal.h"
#include "nsfdb_internal.h"
#include "nsfitem_internal.h"

using namespace notes_sa;

namespace {

// Answers name look-ups by packing the matching documents' items into one relocatable buffer that
// callers then step through. NAMELookup2 splits the packed argument lists, obtains a View for each
// name space, and appends one block per name with AppendMatch. The View comes indexed from the
// process-wide ViewCache or, with the index switched off, freshly read by LoadView and compared
// document by document; both routes must give the same matches in the same order. The NAMELocate*
// calls keep no state: the position is the block pointer passed back in, and the lengths written
// while packing lead to the next block.
constexpr size_t kHeader = 8;
constexpr size_t kNameHeader = 8;
constexpr size_t kMatchHeader = 8;

// Steps over count zero-terminated strings laid end to end: for "Ann\0Bob\0" and 2, the second
// starts 4 bytes after the first. An empty string still counts as an entry, which NAME_LOOKUP_ALL
// relies on. The list must really hold count terminators; a null list gives an empty result.
std::vector<std::string> Packed(const char* list, WORD count) {
  std::vector<std::string> texts;
  const char* at = list;
  for (WORD i = 0; i < count && at; ++i) {
    texts.emplace_back(at);
    at += texts.back().size() + 1;
  }
  return texts;
}

// Folds only A to Z, so the result does not depend on the locale. Index keys and looked-up names
// both pass through here, which makes plain key equality a caseless comparison.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

// Removes one outer pair only, so "($Users)" becomes "$Users"; text with just one of the two
// parentheses is returned unchanged.
std::string StripParens(const std::string& text) {
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') return text.substr(1, text.size() - 2);
  return text;
}

// When the name cannot be canonicalized, its lower-case form stands in, so such a name can still
// match an entry spelled the same way.
std::string CanonicalLower(const std::string& name) {
  char out[1024];
  WORD length = 0;
  if (DNCanonicalize(0, nullptr, name.c_str(), out, sizeof out, &length) != NOERROR) return Lower(name);
  return Lower(std::string(out, length));
}

// Splits the title at each bar and compares the aliases with case and outer parentheses ignored on
// both sides: "People|($Users)" answers to "$users". The last alias has no bar after it, and that
// ends the loop.
bool TitleMatches(const std::string& title, const std::string& wanted) {
  std::string want = Lower(StripParens(wanted));
  size_t start = 0;
  while (true) {
    size_t bar = title.find('|', start);
    std::string alias = title.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (Lower(StripParens(alias)) == want) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

// The index maps hold positions in documents, so that vector must not be reordered or shortened
// once BuildIndex has run. LoadView alone leaves both maps empty, and Matching would then find
// nothing.
struct View {
  std::vector<std::string> keyItems;
  std::vector<StoredNote> documents;  // what its selection takes, in id order
  // Key form -> indexes of the documents holding it, ascending.
  std::unordered_map<std::string, std::vector<size_t>> byLower;
  std::unordered_map<std::string, std::vector<size_t>> byCanonical;

  void BuildIndex();
  // Indexes of the documents matching name, ascending (as DocumentMatches).
  std::vector<size_t> Matching(const std::string& name) const;
};

// Search callback: parameter is the id vector that LoadView passes to NSFSearch. Returning NOERROR
// lets the search go on.
STATUS CollectMatch(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (match->SERetFlags & SE_FMATCH) static_cast<std::vector<NOTEID>*>(parameter)->push_back(match->ID.NoteID);
  return NOERROR;
}

// Returns the first item of that name. The pointer leads into note and is valid only while the
// note's item list stays unchanged.
const StoredItem* ItemOf(const StoredNote& note, const std::string& name) {
  for (const StoredItem& item : note.items) {
    if (SameItemName(item.name, name)) return &item;
  }
  return nullptr;
}

// Finds the design note by title, then reads its key item names, runs its selection formula and
// copies the selected documents with their items. On an error the view may be partly filled, so
// callers must discard it.
STATUS LoadView(DBHANDLE hDb, NoteStore& store, const std::string& name, View* view) {
  std::vector<StoredNote> designs;
  STATUS status = store.ListNotes(NOTE_CLASS_VIEW, 0, false, true, &designs);
  if (status != NOERROR) return status;
  // Points into designs, which therefore has to outlive the reads of the key items and the formula
  // below.
  const StoredNote* design = nullptr;
  for (const StoredNote& note : designs) {
    const StoredItem* title = ItemOf(note, DESIGN_TITLE_ITEM);
    std::vector<std::string> entries;
    // Only the first text entry is compared; aliases are expected within it, separated by bars.
    // The first matching design note in list order wins.
    if (title && TextEntriesOf(title->value, &entries) && !entries.empty() && TitleMatches(entries[0], name)) {
      design = &note;
      break;
    }
  }
  if (!design) return ERR_SA_NO_SUCH_VIEW;
  std::vector<std::string> entries;
  const StoredItem* keys = ItemOf(*design, "$ViewKeyItems");
  if (keys && TextEntriesOf(keys->value, &entries) && !entries.empty()) {
    size_t start = 0;
    const std::string& list = entries[0];
    // The inclusive bound lets a trailing comma end cleanly: for "A," the second pass starts at 2,
    // the list's size, finds an empty key, skips it and stops. Blanks around commas stay part of
    // the key.
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      std::string key = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!key.empty()) view->keyItems.push_back(key);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::vector<NOTEID> selected;
  const StoredItem* formula = ItemOf(*design, "$Formula");
  entries.clear();
  if (formula && TextEntriesOf(formula->value, &entries) && !entries.empty()) {
    FORMULAHANDLE compiled = NULLHANDLE;
    WORD compiledLength = 0;
    STATUS compileError = 0;
    status = NSFFormulaCompile(nullptr, 0, entries[0].c_str(), static_cast<WORD>(entries[0].size()), &compiled,
                               &compiledLength, &compileError, nullptr, nullptr, nullptr, nullptr);
    if (status != NOERROR) return status;
    status = NSFSearch(hDb, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectMatch, &selected, nullptr);
    // Released before the status is looked at, so a failed search does not leak the compiled
    // formula.
    OSMemFree(compiled);
    if (status != NOERROR) return status;
  }
  std::vector<StoredNote> documents;
  // The search delivers ids only, so the documents are listed separately to get their items.
  status = store.ListNotes(NOTE_CLASS_DOCUMENT, 0, false, true, &documents);
  if (status != NOERROR) return status;
  std::sort(selected.begin(), selected.end());  // looked up once per document
  for (StoredNote& document : documents) {
    // A design without a $Formula item takes each listed document. If the item is there but yields
    // no text, selected stays empty and so does the view.
    bool taken = formula == nullptr || std::binary_search(selected.begin(), selected.end(), document.id);
    if (taken) view->documents.push_back(std::move(document));
  }
  return NOERROR;
}

// The unindexed comparison: one entry of one key item is enough, by lower-case or by canonical
// form. BuildIndex must skip and fold entries exactly as this does, or the two routes of
// NAMELookup2 would give different answers.
bool DocumentMatches(const View& view, const StoredNote& document, const std::string& name) {
  std::string lower = Lower(name);
  std::string canonical = CanonicalLower(name);
  for (const std::string& key : view.keyItems) {
    const StoredItem* item = ItemOf(document, key);
    std::vector<std::string> entries;
    if (!item || !TextEntriesOf(item->value, &entries)) continue;
    for (const std::string& entry : entries) {
      if (entry.empty()) continue;
      if (Lower(entry) == lower || CanonicalLower(entry) == canonical) return true;
    }
  }
  return false;
}

// Looking at the last element is enough to avoid duplicates because documents arrive in ascending
// order. If document 3 holds "ann" in one key item and "Ann" in another, the second call sees 3 at
// the back and adds nothing.
void AddTo(std::unordered_map<std::string, std::vector<size_t>>* index, std::string key, size_t document) {
  std::vector<size_t>& documents = (*index)[std::move(key)];
  if (documents.empty() || documents.back() != document) documents.push_back(document);
}

void View::BuildIndex() {
  // Documents must stay the outer loop. With the key items outside, positions would arrive out of
  // order, which breaks both the duplicate test in AddTo and the merge in Matching.
  for (size_t d = 0; d < documents.size(); ++d) {
    for (const std::string& key : keyItems) {
      const StoredItem* item = ItemOf(documents[d], key);
      std::vector<std::string> entries;
      if (!item || !TextEntriesOf(item->value, &entries)) continue;
      for (const std::string& entry : entries) {
        if (entry.empty()) continue;
        AddTo(&byLower, Lower(entry), d);
        AddTo(&byCanonical, CanonicalLower(entry), d);
      }
    }
  }
}

std::vector<size_t> View::Matching(const std::string& name) const {
  // A lasting empty vector lets a and b below be references whether or not the key was found,
  // without copying a list.
  static const std::vector<size_t> kNone;
  auto lower = byLower.find(Lower(name));
  auto canonical = byCanonical.find(CanonicalLower(name));
  const std::vector<size_t>& a = lower == byLower.end() ? kNone : lower->second;
  const std::vector<size_t>& b = canonical == byCanonical.end() ? kNone : canonical->second;
  std::vector<size_t> merged;
  merged.reserve(a.size() + b.size());
  size_t i = 0, j = 0;
  // Merges two ascending lists and drops what they share: {1,4} and {1,3} give {1,3,4}, since both
  // cursors move past the common 1. A document found by both key forms is thus reported once.
  while (i < a.size() || j < b.size()) {
    // If b is used up, the loop condition guarantees that a still has an element; if a is used up,
    // the bounds test in front of a[i] sends the choice to b.
    size_t next = j == b.size() || (i < a.size() && a[i] <= b[j]) ? a[i] : b[j];
    if (i < a.size() && a[i] == next) ++i;
    if (j < b.size() && b[j] == next) ++j;
    merged.push_back(next);
  }
  return merged;
}

// Atomic because a test may switch it while look-ups run on other threads.
std::atomic<bool> g_indexed{true};

// The views read, by database file and view name, each with the database
// id and latest modified time it was read at.
class ViewCache {
 public:
  static ViewCache& Instance() {
    static ViewCache cache;
    return cache;
  }

  STATUS Get(DBHANDLE hDb, const Database& db, const std::string& name, std::shared_ptr<const View>* view) {
    NoteStore& store = *db.store;
    if (store.InTransaction()) return Load(hDb, store, name, view);  // may yet roll back: not kept
    int64_t stamp = 0;
    // The stamp is taken before the view is read. A write landing in between leaves newer contents
    // under an older stamp, which costs one more read next time; the other order could keep old
    // contents under a new stamp.
    STATUS status = store.LastModified(&stamp);
    if (status != NOERROR) return status;
    // The zero byte keeps path and view name apart, so "ab" with "c" and "a" with "bc" make
    // different keys. The name is used as passed, so two spellings of one view occupy two entries.
    std::string key = db.expanded + '\0' + name;
    std::lock_guard<std::mutex> guard(mutex_);  // one reader per change, the others wait for its copy
    auto found = entries_.find(key);
    // Both stamp and database id must agree: a different database put at the same path could carry
    // an equal time.
    if (found != entries_.end() && found->second.stamp == stamp &&
        std::memcmp(&found->second.dbid, &store.DbId(), sizeof(DBID)) == 0) {
      found->second.used = ++clock_;
      *view = found->second.view;
      return NOERROR;
    }
    status = Load(hDb, store, name, view);
    // A failed read leaves the map as it was; an outdated entry may remain, but its stamp keeps it
    // from being served while the database's stamp differs.
    if (status != NOERROR) return status;
    // Refreshing an existing key does not grow the map, so only a new key makes room first.
    if (found == entries_.end() && entries_.size() >= kMaxViews) Evict();
    Entry& entry = entries_[key];
    entry.dbid = store.DbId();
    entry.stamp = stamp;
    // Replacing the pointer does not disturb a look-up still using the previous view, because that
    // caller holds its own shared_ptr.
    entry.view = *view;
    entry.used = ++clock_;
    return NOERROR;
  }

 private:
  static constexpr size_t kMaxViews = 16;
  struct Entry {
    DBID dbid = {};
    int64_t stamp = 0;
    std::shared_ptr<const View> view;
    uint64_t used = 0;
  };

  // The index is complete before the view is handed out as const, so several threads can read it
  // without a lock. The caller's pointer is set only on success.
  static STATUS Load(DBHANDLE hDb, NoteStore& store, const std::string& name, std::shared_ptr<const View>* view) {
    auto loaded = std::make_shared<View>();
    STATUS status = LoadView(hDb, store, name, loaded.get());
    if (status != NOERROR) return status;
    loaded->BuildIndex();
    *view = std::move(loaded);
    return NOERROR;
  }

  // Drops the entry used longest ago, found by a scan of the small map. The caller must hold
  // mutex_ and the map must not be empty, since begin() is dereferenced.
  void Evict() {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    entries_.erase(oldest);
  }

  // Guards entries_ and clock_. Views already handed out are read outside it.
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  // Counts uses rather than time; a larger value in Entry::used means more recently used.
  uint64_t clock_ = 0;
};

// These helpers take an offset instead of a pointer because appending may move the string's
// storage. The bytes must already exist, and memcpy is used as the offset need not be aligned.
void PutWord(std::string* out, size_t at, WORD value) { std::memcpy(&(*out)[at], &value, 2); }
void PutDword(std::string* out, size_t at, DWORD value) { std::memcpy(&(*out)[at], &value, 4); }
WORD GetWord(const BYTE* at) {
  WORD v;
  std::memcpy(&v, at, 2);
  return v;
}
DWORD GetDword(const BYTE* at) {
  DWORD v;
  std::memcpy(&v, at, 4);
  return v;
}

// Writes the requested items in request order, giving a missing item a slot of size 0, so that the
// index passed to NAMELocateItem2 equals the position in the Items list.
void AppendMatch(std::string* out, const StoredNote& document, const std::vector<std::string>& items) {
  size_t start = out->size();
  out->resize(start + kMatchHeader);
  PutWord(out, start + 4, static_cast<WORD>(items.size()));
  for (const std::string& name : items) {
    const StoredItem* item = ItemOf(document, name);
    std::string value = item ? item->value : std::string();
    if (value.size() > 0xFFFF) value.clear();  // a look-up item is at most one segment
    size_t at = out->size();
    out->resize(at + 4);
    // A value shorter than two bytes has no type word to read, so type 0 is stored.
    PutWord(out, at, value.size() >= 2 ? TypeOfValue(value) : 0);
    PutWord(out, at + 2, static_cast<WORD>(value.size()));
    *out += value;
    // The blocks before this one have even lengths, so the parity of the whole buffer equals that
    // of the value: 5 value bytes take 4 + 5 + 1 = 10.
    if (out->size() & 1) out->push_back('\0');
  }
  // Filled in last, once the length is known; it covers the match header and the padding.
  PutDword(out, start, static_cast<DWORD>(out->size() - start));
}

// Walks the preceding items, as their sizes differ. The step repeats the padding rule of
// AppendMatch, so a 5-byte value is passed with 10 bytes; the two must change together.
const BYTE* ItemAt(const BYTE* match, WORD index) {
  WORD count = GetWord(match + 4);
  if (index >= count) return nullptr;
  const BYTE* at = match + kMatchHeader;
  for (WORD i = 0; i < index; ++i) {
    WORD size = GetWord(at + 2);
    at += 4 + size + (size & 1);
  }
  return at;
}

}  // namespace

namespace notes_sa {
void SetNameLookupIndexed(bool indexed) { g_indexed.store(indexed); }
}  // namespace notes_sa

// Blocks are ordered by view, then by name: with 2 views and 3 names, the block for view 1 and
// name 2, both counted from 0, is number 5. A name without matches still gets its block, while a
// view that cannot be found fails the whole call. The output handle stays NULLHANDLE on failure;
// on success the caller must free it.
STATUS NAMELookup2(const char* ServerName, DWORD Flags, WORD NumNameSpaces, const char* NameSpaces, WORD NumNames,
                   const char* Names, WORD NumItems, const char* Items, DHANDLE* rethBuffer) {
  if (!rethBuffer) return ERR_SA_BAD_ARGUMENT;
  *rethBuffer = NULLHANDLE;
  if (ServerName && *ServerName) return ERR_SA_NOT_SUPPORTED;  // only the local directory
  if ((NumNameSpaces && !NameSpaces) || (NumNames && !Names) || (NumItems && !Items)) return ERR_SA_BAD_ARGUMENT;
  std::vector<std::string> views = Packed(NameSpaces, NumNameSpaces);
  std::vector<std::string> names = Packed(Names, NumNames);
  std::vector<std::string> items = Packed(Items, NumItems);

  DBHANDLE hDb = NULLHANDLE;
  STATUS status = NSFDbOpen("names.nsf", &hDb);
  if (status != NOERROR) return status;
  std::shared_ptr<Database> db;
  // A failure here is not returned at once: the loop condition skips the work, so control still
  // reaches NSFDbClose.
  status = StoreOf(hDb, &db);
  std::string out(kHeader, '\0');
  // Read once, so a switch during the call cannot mix the two routes.
  const bool indexed = g_indexed.load();
  for (size_t v = 0; status == NOERROR && v < views.size(); ++v) {
    std::shared_ptr<const View> view;
    if (indexed) {
      status = ViewCache::Instance().Get(hDb, *db, views[v], &view);
    } else {
      auto walked = std::make_shared<View>();
      status = LoadView(hDb, *db->store, views[v], walked.get());
      view = std::move(walked);
    }
    for (size_t n = 0; status == NOERROR && n < names.size(); ++n) {
      size_t block = out.size();
      out.resize(block + kNameHeader);
      WORD matches = 0;
      // Without the flag an empty name is looked up like another name, and empty entries are left
      // out of the comparison.
      bool all = (Flags & NAME_LOOKUP_ALL) && names[n].empty();
      // Taking all documents needs no key, so that case walks the list even when an index exists.
      if (indexed && !all) {
        for (size_t d : view->Matching(names[n])) {
          // The count field is a WORD; stopping at 65535 keeps it from wrapping to 0.
          if (matches == 0xFFFF) break;
          AppendMatch(&out, view->documents[d], items);
          ++matches;
        }
      } else {
        for (const StoredNote& document : view->documents) {
          if (matches == 0xFFFF) break;
          if (all || DocumentMatches(*view, document, names[n])) {
            AppendMatch(&out, document, items);
            ++matches;
          }
        }
      }
      // Block is an offset, so it still fits after appends that moved the buffer.
      PutWord(&out, block, matches);
      PutDword(&out, block + 4, static_cast<DWORD>(out.size() - block));
    }
  }
  NSFDbClose(hDb);
  if (status != NOERROR) return status;
  PutDword(&out, 0, static_cast<DWORD>(out.size()));
  PutWord(&out, 4, static_cast<WORD>(views.size() * names.size()));
  PutWord(&out, 6, static_cast<WORD>(items.size()));
  DHANDLE handle = NULLHANDLE;
  // Allocated only when the contents are complete, so the size is exact and the earlier error
  // returns have no handle to release.
  status = OSMemAlloc(0, static_cast<DWORD>(out.size()), &handle);
  if (status != NOERROR) return status;
  std::memcpy(OSLockObject(handle), out.data(), out.size());
  OSUnlockObject(handle);
  *rethBuffer = handle;
  return NOERROR;
}

// A null pName starts behind the header; otherwise the block's own length leads on. A null result
// marks the end, while a non-null result with a count of 0 is a name that matched nothing. The
// buffer must stay locked while these pointers are in use.
void* NAMELocateNextName2(void* pLookup, void* pName, WORD* retNumMatches) {
  if (retNumMatches) *retNumMatches = 0;
  if (!pLookup) return nullptr;
  const BYTE* lookup = static_cast<const BYTE*>(pLookup);
  const BYTE* end = lookup + GetDword(lookup);
  const BYTE* next =
      pName ? static_cast<const BYTE*>(pName) + GetDword(static_cast<const BYTE*>(pName) + 4) : lookup + kHeader;
  if (next >= end) return nullptr;
  if (retNumMatches) *retNumMatches = GetWord(next);
  return const_cast<BYTE*>(next);
}

// The name block carries its own length, so the look-up pointer is not needed. An unmatched name
// has a block of 8 bytes, its header alone, and gives null on the first call.
void* NAMELocateNextMatch2(void*, void* pName, void* pMatch) {
  if (!pName) return nullptr;
  const BYTE* name = static_cast<const BYTE*>(pName);
  const BYTE* end = name + GetDword(name + 4);
  const BYTE* next =
      pMatch ? static_cast<const BYTE*>(pMatch) + GetDword(static_cast<const BYTE*>(pMatch)) : name + kNameHeader;
  return next < end ? const_cast<BYTE*>(next) : nullptr;
}

// A missing item and an empty one both give null. The returned pointer starts at the type word,
// and the size includes those two bytes.
void* NAMELocateItem2(void* pMatch, WORD Item, WORD* retDataType, WORD* retSize) {
  if (retDataType) *retDataType = 0;
  if (retSize) *retSize = 0;
  if (!pMatch) return nullptr;
  const BYTE* item = ItemAt(static_cast<const BYTE*>(pMatch), Item);
  if (!item || GetWord(item + 2) == 0) return nullptr;
  if (retDataType) *retDataType = GetWord(item);
  if (retSize) *retSize = GetWord(item + 2);
  return const_cast<BYTE*>(item + 4);
}

STATUS NAMEGetTextItem2(void* pMatch, WORD Item, WORD Member, char* Buffer, WORD BufLen) {
  if (!Buffer || BufLen == 0) return ERR_SA_BAD_ARGUMENT;
  Buffer[0] = '\0';
  WORD type = 0, size = 0;
  const char* value = static_cast<const char*>(NAMELocateItem2(pMatch, Item, &type, &size));
  // Shares its code with a Member past the last entry, so a caller can count Member up from 0
  // until this status comes back.
  if (!value) return ERR_END_OF_TEXT_LIST;
  std::vector<std::string> entries;
  if (!TextEntriesOf(std::string(value, size), &entries) || Member >= entries.size()) return ERR_END_OF_TEXT_LIST;
  // Longer text is cut to BufLen - 1 bytes and still reported as NOERROR: a buffer of 8 receives
  // at most 7 bytes and the terminator.
  size_t n = entries[Member].size() < static_cast<size_t>(BufLen - 1) ? entries[Member].size() : BufLen - 1u;
  std::memcpy(Buffer, entries[Member].data(), n);
  Buffer[n] = '\0';
  return NOERROR;
}

// The older calls forward unchanged, so a buffer from either look-up can be walked with either set
// of functions.
STATUS NAMELookup(const char* ServerName, WORD Flags, WORD NumNameSpaces, const char* NameSpaces, WORD NumNames,
                  const char* Names, WORD NumItems, const char* Items, DHANDLE* rethBuffer) {
  return NAMELookup2(ServerName, Flags, NumNameSpaces, NameSpaces, NumNames, Names, NumItems, Items, rethBuffer);
}
void* NAMELocateNextName(void* pLookup, void* pName, WORD* retNumMatches) {
  return NAMELocateNextName2(pLookup, pName, retNumMatches);
}
void* NAMELocateNextMatch(void* pLookup, void* pName, void* pMatch) {
  return NAMELocateNextMatch2(pLookup, pName, pMatch);
}
void* NAMELocateItem(void* pMatch, WORD Item, WORD* retDataType, WORD* retSize) {
  return NAMELocateItem2(pMatch, Item, retDataType, retSize);
}
STATUS NAMEGetTextItem(void* pMatch, WORD Item, WORD Member, char* Buffer, WORD BufLen) {
  return NAMEGetTextItem2(pMatch, Item, Member, Buffer, BufLen);
}
