// kv_reg_key.cpp - the configuration tree's keys, subkey links, typed values
// and the shared item references; path lookup, typed reads and the text dump.
#include "KvRegKey.h"

#include <stdlib.h>
#include <string.h>

#include "KvCommonUtil.h"
#include "KvDateTimes.h"
#include "KvLMBCS.h"
#include "KvNumber.h"
#include "KvRichText.h"
#include "KvSecretItem.h"
#include "KvText.h"
#include "StringPool.h"
#include "notes/nls.h"

// Keeps a configuration tree in memory: keys own their subkeys and values, and a value reaches its
// note item through a counted KvItemRef. SetValue reads an item from an open note, GetValue finds
// it by name and delivers it in the kind asked for, and CreateKey and GetSubkey extend and walk
// the tree. Copying a tree duplicates keys and names but shares the items, so it needs no note.
// This one static lock guards the counts of all references; the methods here take no lock for the
// keys and values themselves.
kv_LOG_CRWLock KvItemRef::m_lock;

namespace {

// The length includes the terminator, so "abc" gives 4; the name comparisons and buffer sizes in
// the tree depend on that. The copy comes from malloc and must be released with free.
char* CopyText(const char* text, uint32_t* length) {
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy != nullptr) memcpy(copy, text, size);
  if (length != nullptr) *length = static_cast<uint32_t>(size);
  return copy;
}

bool EndsWith(const char* text, const char* suffix) {
  size_t t = strlen(text), s = strlen(suffix);
  return t >= s && strcmp(text + t - s, suffix) == 0;
}

}  // namespace

// ---- KvItemRef ----

KvItemRef::~KvItemRef() { delete m_item; }

void KvItemRef::IncReference() {
  kv_LOG_CWriterSentry guard(m_lock);
  ++m_count;
}

void KvItemRef::DecReference() {
  bool last;
  {
    kv_LOG_CWriterSentry guard(m_lock);
    // The outcome is kept in a local because m_count must not be read after the guard is gone:
    // another holder could by then have dropped the last reference and deleted this object.
    last = (--m_count == 0);
  }
  // Nobody else holds a reference once the count reached 0.
  if (last) delete this;
}

// Counts a whole batch under a single hold of the lock. An item listed twice gains two references,
// one for each value that shares it.
void KvItemRef::ShareAll(const std::vector<KvItemRef*>& items) {
  if (items.empty()) return;
  kv_LOG_CWriterSentry guard(m_lock);
  for (KvItemRef* item : items) ++item->m_count;
}

void KvItemRef::DropAll(const std::vector<KvItemRef*>& items) {
  if (items.empty()) return;
  // Items to delete are gathered first and deleted after the guard is released, so their
  // destructors do not run under the lock that all references share.
  std::vector<KvItemRef*> last;
  {
    kv_LOG_CWriterSentry guard(m_lock);
    // Each entry gives up one reference. An item listed twice is gathered at the decrement that
    // reaches 0, and so is deleted once.
    for (KvItemRef* item : items)
      if (--item->m_count == 0) last.push_back(item);
  }
  // Nobody else holds a reference to these once their count reached 0.
  for (KvItemRef* item : last) delete item;
}

int32_t KvItemRef::Count() const {
  kv_LOG_CReaderSentry guard(m_lock);
  return m_count;
}

// ---- KvRegValue ----

KvRegValue::KvRegValue(const char* valueName, uint32_t valueKind, NOTEHANDLE note, const char* itemName)
    : kind(valueKind) {
  KvItem* object = nullptr;
  // The 8 stays for lists, ranges, times and rich text, where GetValue copies out a TIMEDATE or an
  // object pointer and not the data itself.
  uint32_t length = 8;
  STATUS status = 1;
  switch (valueKind) {
    case KV_REG_TEXT: {
      KvText* text = new KvText();
      status = KvSecretItem::Holds(itemName) ? text->InitializeSecret(note, itemName) : text->Initialize(note, itemName, 0);
      // One more byte for the terminator: a text of five bytes records 6, and GetValue refuses a
      // smaller buffer.
      length = static_cast<uint32_t>(text->GetLength()) + 1;
      object = text;
      break;
    }
    case KV_REG_TEXTLIST: {
      object = new KvTextList();
      status = object->Initialize(note, itemName, 0);
      if (status != 0) KVLOG(0, "warinning , itemName is null: %s", itemName);
      break;
    }
    case KV_REG_NUMBER:
      object = new KvNumber();
      status = object->Initialize(note, itemName, 0);
      length = 4;
      break;
    case KV_REG_NUMBERRANGE:
      object = new KvNumberRange();
      status = object->Initialize(note, itemName, 0);
      break;
    case KV_REG_TIME:
      object = new KvDateTimes();
      status = object->Initialize(note, itemName, 0);
      break;
    case KV_REG_TIMERANGE:
      object = new KvDateTimeRange();
      status = object->Initialize(note, itemName, 0);
      break;
    case KV_REG_RICHTEXT:
      object = new KvRichText();
      status = object->Initialize(note, itemName, 0);
      break;
    default:
      return;
  }
  if (status != 0) {
    // No KvItemRef has taken the object over yet, so it must be deleted here. The value is left
    // without an item or a name.
    delete object;
    return;
  }
  dataLength = length;
  // From here the KvItemRef owns the object and deletes it in its own destructor.
  item = new KvItemRef(object);
  name = CopyText(valueName, &nameLength);
  complete = (name != nullptr) ? 1 : 0;
}

// Copies a single value and takes its reference at once. The constructor it delegates to gets no
// list and does not count the reference itself.
KvRegValue::KvRegValue(const KvRegValue* source) : KvRegValue(source, nullptr) {
  if (item != nullptr) item->IncReference();
}

// Shares the source's item without raising its count. The caller must pass the collected items to
// ShareAll while the source still holds its references, or the item could be deleted under the
// copy.
KvRegValue::KvRegValue(const KvRegValue* source, std::vector<KvItemRef*>* shared) {
  if (source == nullptr || source->name == nullptr || source->item == nullptr) return;
  name = CopyText(source->name, &nameLength);
  kind = source->kind;
  dataLength = source->dataLength;
  complete = source->complete;
  item = source->item;
  if (shared != nullptr) shared->push_back(item);
}

KvRegValue::~KvRegValue() {
  // The item is null here when _takeItems has already moved the reference out, and then there is
  // nothing left to drop.
  if (item != nullptr) item->DecReference();
  free(name);
}

// ---- KvRegSubkey ----

KvRegSubkey::KvRegSubkey(const char* subkeyName, KvRegKey* subkey) : key(subkey) {
  name = CopyText(subkeyName, &nameLength);
}

// The copied subtree counts its own references in the KvRegKey constructor; the overload with a
// list leaves that to whoever owns the list.
KvRegSubkey::KvRegSubkey(const KvRegSubkey* source) {
  name = CopyText(source->name, &nameLength);
  key = new KvRegKey(source->key);
}

KvRegSubkey::KvRegSubkey(const KvRegSubkey* source, std::vector<KvItemRef*>* shared) {
  name = CopyText(source->name, &nameLength);
  key = new KvRegKey(source->key, shared);
}

// A link owns its key, so deleting the link deletes the whole subtree below it.
KvRegSubkey::~KvRegSubkey() {
  delete key;
  free(name);
}

// ---- KvRegKey ----

KvRegKey::KvRegKey() : m_path(const_cast<char*>(POLICYKEY_SEPARATOR)), m_pathLength(2), m_parent(nullptr) {}

KvRegKey::KvRegKey(const char* path, KvRegKey* parent) : m_parent(parent) { m_path = CopyText(path, &m_pathLength); }

KvRegKey::KvRegKey(const KvRegKey* source) : m_parent(nullptr) {
  // The source holds its references until the copy takes its own, at once.
  std::vector<KvItemRef*> shared;
  _copyFrom(source, &shared);
  // By now the full tree is copied, so the lock is taken once for all its items instead of once
  // per value.
  KvItemRef::ShareAll(shared);
}

KvRegKey::KvRegKey(const KvRegKey* source, std::vector<KvItemRef*>* shared) : m_parent(nullptr) {
  _copyFrom(source, shared);
}

void KvRegKey::_copyFrom(const KvRegKey* source, std::vector<KvItemRef*>* shared) {
  // The root's path is a constant, not an allocation. It is recognised by its address and passed
  // on as it is, so that the destructor knows not to free it.
  if (source->m_path == POLICYKEY_SEPARATOR) {
    m_path = const_cast<char*>(POLICYKEY_SEPARATOR);
    m_pathLength = 2;
  } else {
    m_path = CopyText(source->m_path, &m_pathLength);
  }
  m_longestSubkeyName = source->m_longestSubkeyName;
  m_longestValueName = source->m_longestValueName;
  m_largestValueData = source->m_largestValueData;
  m_strDLPTemplateNames = source->m_strDLPTemplateNames;
  m_values.reserve(source->m_values.size());
  for (const KvRegValue* value : source->m_values) m_values.push_back(new KvRegValue(value, shared));
  m_subkeys.reserve(source->m_subkeys.size());
  // Each subkey copies its own subtree through _copyFrom and adds to the same list, so one
  // ShareAll at the top covers every level.
  for (const KvRegSubkey* subkey : source->m_subkeys) m_subkeys.push_back(new KvRegSubkey(subkey, shared));
}

// Moves the references held by this key and the keys below it into one list. Setting value->item
// to null hands over the duty to drop them; otherwise ~KvRegValue would drop each a second time.
void KvRegKey::_takeItems(std::vector<KvItemRef*>* items) {
  for (KvRegValue* value : m_values) {
    if (value->item == nullptr) continue;
    items->push_back(value->item);
    value->item = nullptr;
  }
  for (KvRegSubkey* subkey : m_subkeys)
    if (subkey->key != nullptr) subkey->key->_takeItems(items);
}

KvRegKey::~KvRegKey() {
  // The keys below find their values already emptied: one hold for all.
  std::vector<KvItemRef*> items;
  _takeItems(&items);
  KvItemRef::DropAll(items);
  for (KvRegValue* value : m_values) delete value;
  for (KvRegSubkey* subkey : m_subkeys) delete subkey;
  if (m_path != POLICYKEY_SEPARATOR) free(m_path);
}

// Adds one direct child, which this key then owns. An empty name, an existing one and one with a
// slash get the same error code, and outKey is not written.
uint16_t KvRegKey::CreateKey(const char* name, KvRegKey** outKey) {
  if (name == nullptr || *name == '\0') return KV_REG_ERR_NO_SUBKEY;
  KvRegKey* existing = nullptr;
  if (GetSubkey(name, &existing) == 0) return KV_REG_ERR_NO_SUBKEY;
  if (strchr(name, '/') != nullptr) return KV_REG_ERR_NO_SUBKEY;  // a name never holds the separator
  size_t nameLength = strlen(name);
  std::string childPath(m_path);
  // A path ends with the separator: "Mail" under the root "/" becomes "/Mail/", and "Out" below
  // that becomes "/Mail/Out/".
  childPath.append(name, nameLength).append(POLICYKEY_SEPARATOR);
  KvRegKey* child = new KvRegKey(childPath.c_str(), this);
  // The extra 1 counts the terminator, so the maximum is a buffer size that fits each name in
  // EnumSubkey.
  if (static_cast<uint32_t>(nameLength + 1) > m_longestSubkeyName) {
    m_longestSubkeyName = static_cast<uint32_t>(nameLength + 1);
  }
  m_subkeys.push_back(new KvRegSubkey(name, child));
  if (outKey != nullptr) *outKey = child;
  return 0;
}

// Walks a path relative to this key, one segment per round: "Mail/Out" finds "Mail" here, then
// looks for "Out" among its subkeys. A leading slash is refused, and outKey is written on success
// only.
uint16_t KvRegKey::GetSubkey(const char* path, KvRegKey** outKey) const {
  if (path == nullptr || *path == '\0' || *path == '/') return KV_REG_ERR_NO_SUBKEY;
  const KvRegKey* current = this;
  const char* segment = path;
  for (;;) {
    const char* separator = MY_strchr(segment, '/');  // LMBCS-aware
    size_t length = separator ? static_cast<size_t>(separator - segment) : strlen(segment);
    const KvRegKey* found = nullptr;
    for (const KvRegSubkey* subkey : current->m_subkeys) {
      // The segment has no terminator, so lengths are compared first: "Mail" in "Mail/Out" has
      // length 4 and matches a stored length of 5. This rules out "Mailbox" and keeps memcmp
      // within the stored name.
      if (subkey->nameLength == length + 1 && memcmp(subkey->name, segment, length) == 0) {
        found = subkey->key;
        break;
      }
    }
    if (found == nullptr) return KV_REG_ERR_NO_SUBKEY;
    if (separator == nullptr) {
      if (outKey != nullptr) *outKey = const_cast<KvRegKey*>(found);
      return 0;
    }
    segment = separator + 1;
    if (*segment == '\0') return KV_REG_ERR_NO_SUBKEY;  // the path ended with "/"
    current = found;
  }
}

uint16_t KvRegKey::EnumSubkey(uint32_t index, char* buffer, uint32_t bufferSize, uint32_t* outLength) const {
  if (index >= m_subkeys.size()) return KV_REG_ERR_NO_SUBKEY;
  const KvRegSubkey* subkey = m_subkeys[index];
  // Written before the buffer is tested, so a caller can pass no buffer, learn the size and call
  // again.
  if (outLength != nullptr) *outLength = subkey->nameLength;
  if (buffer == nullptr || bufferSize < subkey->nameLength) return KV_REG_ERR_SUBKEY_BUFFER;
  memcpy(buffer, subkey->name, subkey->nameLength);
  return 0;
}

uint16_t KvRegKey::QuerySubkeyInfo(uint32_t* count, uint32_t* longestName) const {
  if (count != nullptr) *count = static_cast<uint32_t>(m_subkeys.size());
  if (longestName != nullptr) *longestName = m_longestSubkeyName;
  return 0;
}

uint16_t KvRegKey::QueryValueInfo(uint32_t* count, uint32_t* longestName, uint32_t* largestData) const {
  if (count != nullptr) *count = static_cast<uint32_t>(m_values.size());
  if (longestName != nullptr) *longestName = m_longestValueName;
  if (largestData != nullptr) *largestData = m_largestValueData;
  return 0;
}

// Looks the value up by its exact, case-sensitive name. Text can be read as text or as a number;
// the other kinds must be asked for as what they are.
uint16_t KvRegKey::GetValue(const char* name, void* buffer, uint32_t kind, uint32_t bufferSize,
                            uint32_t* outLength) const {
  if (name == nullptr) return KV_REG_ERR_NO_VALUE;
  const KvRegValue* value = nullptr;
  for (const KvRegValue* candidate : m_values) {
    if (strcmp(candidate->name, name) == 0) {
      value = candidate;
      break;
    }
  }
  if (value == nullptr) return KV_REG_ERR_NO_VALUE;
  // Tested before the null buffer, so a call with size 0 learns the length needed: a complete
  // value records at least 1.
  if (value->dataLength > bufferSize) {
    if (outLength != nullptr) *outLength = value->dataLength;
    return KV_REG_ERR_VALUE_BUFFER;
  }
  if (buffer == nullptr) return KV_REG_ERR_NO_VALUE;
  KvItem* object = value->item->GetValue();
  switch (value->kind) {
    case KV_REG_TEXT: {
      std::string text;
      static_cast<KvText*>(object)->GetValue(&text);
      if (kind == KV_REG_TEXT) {
        // The stored length decides; a shorter current text is zero-filled.
        memset(buffer, 0, value->dataLength);
        // At most dataLength - 1 bytes are copied, so the last zero from memset remains as the
        // terminator.
        memcpy(buffer, text.data(), text.size() < value->dataLength ? text.size() : value->dataLength - 1);
      } else if (kind == KV_REG_NUMBER) {
        int32_t number = 0;
        char first = text.empty() ? '\0' : text[0];
        // Flags and numbers can both be kept as text: "Yes" gives 1, "No" and an empty text give
        // 0, and "25" goes on to strtol and gives 25.
        if (first == 'Y' || first == 'y') {
          number = 1;
        } else if (first == 'N' || first == 'n' || first == '\0') {
          number = 0;
        } else {
          char native[16] = {0};
          // Nine bytes at most are converted, which keeps the result within int32_t: 999999999 is
          // below 2147483647.
          WORD take = static_cast<WORD>(text.size() < 9 ? text.size() : 9);
          OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, text.data(), take, native, sizeof(native) - 1);
          number = static_cast<int32_t>(strtol(native, nullptr, 10));
        }
        memcpy(buffer, &number, sizeof(number));
      } else {
        return KV_REG_ERR_TYPE;
      }
      break;
    }
    case KV_REG_NUMBER: {
      if (kind != KV_REG_NUMBER) return KV_REG_ERR_TYPE;
      int32_t number = static_cast<int32_t>(static_cast<KvNumber*>(object)->GetLongValue());
      memcpy(buffer, &number, sizeof(number));
      break;
    }
    case KV_REG_TIME: {
      if (kind != KV_REG_TIME) return KV_REG_ERR_TYPE;
      TIMEDATE time = static_cast<KvDateTimes*>(object)->GetValue();
      memcpy(buffer, &time, sizeof(time));
      break;
    }
    default:
      if (kind != value->kind) return KV_REG_ERR_TYPE;
      // Lists, ranges and rich text come back as a pointer to the shared object. The caller must
      // not delete it and may use it only while some value still holds the item.
      memcpy(buffer, &object, sizeof(object));
      break;
  }
  if (outLength != nullptr) *outLength = value->dataLength;
  return 0;
}

uint16_t KvRegKey::SetValue(const char* name, uint32_t kind, NOTEHANDLE note, const char* itemName) {
  if (name == nullptr || note == NULLHANDLE || itemName == nullptr) return KV_REG_ERR_NO_VALUE;
  KvRegValue* value = new KvRegValue(name, kind, note, itemName);
  // The new value is built before the old one is touched, so an item that cannot be read leaves
  // the existing value in place.
  if (!value->complete) {
    delete value;
    return KV_REG_ERR_READ_ITEM;
  }
  bool replaced = false;
  for (KvRegValue*& slot : m_values) {
    if (strcmp(slot->name, name) == 0) {
      // This drops the reference of this key alone; a copy of the tree that shares the old item
      // keeps it alive and goes on reading the old value.
      delete slot;
      slot = value;
      replaced = true;
      break;
    }
  }
  if (!replaced) m_values.push_back(value);
  // The maxima are raised but not lowered. After a long value is replaced by a short one they can
  // exceed what is stored, so treat them as upper bounds for buffers.
  if (value->nameLength > m_longestValueName) m_longestValueName = value->nameLength;
  if (value->dataLength > m_largestValueData) m_largestValueData = value->dataLength;
  return 0;
}

// Mode "w" replaces an existing file. If the file cannot be opened, the failure is logged and the
// caller is not told.
void KvRegKey::DumpRegKeyTree(const char* filePath) const {
  FILE* stream = fopen(filePath, "w");
  if (stream == nullptr) {
    KVLOG(3, "Fail to open file %s", filePath);
    return;
  }
  DumpLevel(0, stream);
  fclose(stream);
}

void KvRegKey::DumpNSpace(int count, FILE* stream) {
  for (int i = 0; i < count; ++i) fputs("  ", stream);
}

// Writes this key's values first and then its subkeys, each one level deeper, so the file follows
// the tree from the top down. A level indents by two spaces.
void KvRegKey::DumpLevel(int depth, FILE* stream) const {
  DumpNSpace(depth, stream);
  fprintf(stream, "%s value count=%zu\n", m_path, m_values.size());
  if (!m_strDLPTemplateNames.empty()) {
    DumpNSpace(depth, stream);
    fprintf(stream, "m_strDLPTemplateNames=%s\n", m_strDLPTemplateNames.c_str());
  }
  for (const KvRegValue* value : m_values) {
    DumpNSpace(depth, stream);
    fprintf(stream, "%s:", value->name);
    DumpNSpace(depth, stream);
    KvItem* object = value->item->GetValue();
    switch (value->kind) {
      case KV_REG_TEXT: {
        std::string text;
        static_cast<KvText*>(object)->GetValue(&text);
        // Secrets never reach a dump file.
        fprintf(stream, "(Text)=%s", EndsWith(value->name, "Password") ? "********" : text.c_str());
        break;
      }
      case KV_REG_TEXTLIST: {
        fputs("(TextList)=", stream);
        const KvTextList* list = static_cast<KvTextList*>(object);
        for (WORD i = 0; i < list->GetCount(); ++i) fprintf(stream, "%s | ", (*list)[i].c_str());
        break;
      }
      case KV_REG_NUMBER:
        fprintf(stream, "(Number)=%ld", static_cast<long>(static_cast<KvNumber*>(object)->GetLongValue()));
        break;
      case KV_REG_NUMBERRANGE: {
        fputs("(NumberRange)=", stream);
        const KvNumberRange* range = static_cast<KvNumberRange*>(object);
        for (WORD i = 0; i < range->GetCount(); ++i) {
          // The step through int64_t keeps the conversion of a negative number defined, since a
          // negative floating-point value must not be cast straight to unsigned. A stored -1 is
          // printed as 4294967295.
          fprintf(stream, "%u | ", static_cast<uint32_t>(static_cast<int64_t>(*(*range)[i])));
        }
        break;
      }
      case KV_REG_TIME: {
        std::string text;
        static_cast<KvDateTimes*>(object)->GetText(&text);
        fprintf(stream, "(Time)=%s", text.c_str());
        break;
      }
      // Time ranges and rich text write just their label; their content is not dumped.
      case KV_REG_TIMERANGE:
        fputs("(TimeRange)=", stream);
        break;
      case KV_REG_RICHTEXT:
        fputs("(RichText)=", stream);
        break;
      default:
        break;
    }
    fputc('\n', stream);
  }
  fputc('\n', stream);
  DumpNSpace(depth, stream);
  fprintf(stream, "%s subkey count=%zu\n", m_path, m_subkeys.size());
  for (const KvRegSubkey* subkey : m_subkeys) subkey->key->DumpLevel(depth + 1, stream);
  fputs("\n\n", stream);
}
