// kv_text.cpp - reading text and text-list items.
//
// A text item may hold Notes line breaks (zero bytes). KvText walks the text
// character by character over the LMBCS table, so that no byte inside a
// multibyte character is taken for a line break, and turns each break into
// CR; a break at the very end is dropped.
#include "KvText.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "KvSecretItem.h"
#include "notes/nls.h"

namespace {

// The largest text the model reads from one item, and its entry buffer.
constexpr WORD kTextLimit = 34816;
constexpr WORD kEntryBuffer = 34815;
// The room a text is read into first (form names, subjects, addresses).
constexpr WORD kShortText = 512;

bool IsTextType(WORD type) { return type == TYPE_TEXT || type == TYPE_RFC822_TEXT; }

// A read buffer left unfilled: only the bytes a read reports are used, and
// zeroing 34 KB at every item read was a good part of its cost.
std::unique_ptr<char[]> ReadBuffer(size_t size) { return std::unique_ptr<char[]>(new char[size]); }

// Reads the entries of a text list, each into room on the stack first and
// into the full entry buffer only when the entry may have been cut there,
// so every entry reads as it would into the full buffer.
// A list whose whole value is longer than that room reads into the full
// buffer straight away.
class ListEntryReader {
 public:
  ListEntryReader(NOTEHANDLE note, const char* name, DWORD valueLength)
      : m_note(note), m_name(name), m_shortFirst(valueLength < kShortText - 1) {}
  WORD Read(WORD index, const char** text) {
    if (m_shortFirst) {
      WORD length = NSFItemGetTextListEntry(m_note, m_name, index, m_shortRoom, kShortText);
      *text = m_shortRoom;
      if (length < kShortText - 1) return length;
    }
    if (!m_longRoom) m_longRoom = ReadBuffer(kEntryBuffer + 1);
    *text = m_longRoom.get();
    return NSFItemGetTextListEntry(m_note, m_name, index, m_longRoom.get(), kEntryBuffer);
  }

 private:
  NOTEHANDLE m_note;
  const char* m_name;
  bool m_shortFirst;
  char m_shortRoom[kShortText];
  std::unique_ptr<char[]> m_longRoom;
};

}  // namespace

KvText::~KvText() { free(m_text); }

STATUS KvText::Initialize(NOTEHANDLE note, const char* name, int bindOnly) {
  if (KvItem::Initialize(note, name, bindOnly) != NOERROR) return KV_ERR_TEXT_INIT;
  std::string result;
  if (IsTextType(m_dataType)) {
    // Most texts are short: one whose stored value is short is read into
    // room on the stack first, and again into the full buffer only when the
    // text may have been cut there (a read gives at most the room less one
    // byte); a longer one is read into the full buffer once.
    char shortRoom[kShortText];
    std::unique_ptr<char[]> longRoom;
    char* buffer = shortRoom;
    WORD length = kShortText - 1;
    if (m_valueLength < kShortText - 1) length = NSFItemGetText(note, name, shortRoom, kShortText);
    if (length >= kShortText - 1) {
      longRoom = ReadBuffer(kTextLimit + 1);
      buffer = longRoom.get();
      length = NSFItemGetText(note, name, buffer, kTextLimit);
    }
    if (length >= kTextLimit) length = kTextLimit - 1;
    buffer[length] = 0;
    bool trailingBreak = length > 2 && buffer[length - 1] == 0;
    NLS_PINFO lmbcs = OSGetLMBCSCLS();
    const BYTE* cursor = reinterpret_cast<const BYTE*>(buffer);
    const BYTE* end = cursor + length;
    while (cursor < end) {
      const BYTE* start = cursor;
      WORD charBytes = 0;
      if (NLS_get(&cursor, static_cast<WORD>(end - cursor), &charBytes, lmbcs) != NLS_SUCCESS || cursor <= start) break;
      if (charBytes == 1 && *start == 0) buffer[start - reinterpret_cast<const BYTE*>(buffer)] = '\r';
    }
    if (trailingBreak) --length;
    result.assign(buffer, length);
  } else if (m_dataType == TYPE_TEXT_LIST) {
    WORD count = NSFItemGetTextListEntries(note, name);
    ListEntryReader entries(note, name, m_valueLength);
    DWORD sum = 0;
    for (WORD i = 0; i < count; ++i) {
      const char* entry = nullptr;
      WORD length = entries.Read(i, &entry);
      sum += length + 2u;
      if (sum > kTextLimit) return KV_ERR_TEXT_INIT;
      if (i > 0) result += ',';
      result.append(entry, length);
    }
  } else {
    return KV_ERR_TEXT_INIT;
  }
  char* copy = static_cast<char*>(malloc(result.size() + 1));
  if (!copy) return KV_ERR_TEXT_INIT;
  memcpy(copy, result.data(), result.size());
  copy[result.size()] = 0;
  free(m_text);
  m_text = copy;
  m_length = static_cast<WORD>(result.size());
  return NOERROR;
}

STATUS KvText::InitializeSecret(NOTEHANDLE note, const char* name) {
  if (KvItem::Initialize(note, name, 0) != NOERROR) return KV_ERR_TEXT_INIT;
  std::string clear;
  if (!KvSecretItem::Read(note, name, &clear)) return Initialize(note, name, 0);
  // A clear value was replaced by its sealed form: the item is bound anew.
  if (KvItem::Initialize(note, name, 0) != NOERROR) return KV_ERR_TEXT_INIT;
  if (clear.size() >= kTextLimit) return KV_ERR_TEXT_INIT;
  char* copy = static_cast<char*>(malloc(clear.size() + 1));
  if (!copy) return KV_ERR_TEXT_INIT;
  memcpy(copy, clear.data(), clear.size());
  copy[clear.size()] = 0;
  free(m_text);
  m_text = copy;
  m_length = static_cast<WORD>(clear.size());
  return NOERROR;
}

STATUS KvText::GetValue(std::string* out) const {
  if (!out) return NOERROR;
  if (m_text)
    out->assign(m_text, m_length);
  else
    out->clear();
  return NOERROR;
}

STATUS KvTextList::Initialize(NOTEHANDLE note, const char* name, int bindOnly) {
  if (KvItem::Initialize(note, name, bindOnly) != NOERROR) return KV_ERR_TEXTLIST_INIT;
  if (m_dataType != TYPE_TEXT_LIST && !IsTextType(m_dataType)) return KV_ERR_TEXTLIST_INIT;
  if (m_valueLength == 0) return NOERROR;
  m_entries.clear();
  m_count = NSFItemGetTextListEntries(note, name);
  ListEntryReader entries(note, name, m_valueLength);
  for (WORD i = 0; i < m_count; ++i) {
    const char* entry = nullptr;
    WORD length = entries.Read(i, &entry);
    if (length > 0) m_entries.emplace_back(entry, length);
  }
  return NOERROR;
}

STATUS KvTextList::ResetValue(const std::vector<std::string>& values) {
  m_entries = values;
  m_count = static_cast<WORD>(m_entries.size());
  return NOERROR;
}

void KvTextList::ClearDir() {
  if (m_count == 0) return;
  m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                 [](const std::string& entry) { return entry.find('.') == std::string::npos; }),
                  m_entries.end());
  m_count = static_cast<WORD>(m_entries.size());
}

void KvTextList::UniqueStringArray() {
  if (m_count < 2) return;
  std::sort(m_entries.begin(), m_entries.end());
  m_entries.erase(std::unique(m_entries.begin(), m_entries.end()), m_entries.end());
  m_count = static_cast<WORD>(m_entries.size());
}
