// kv_token_manager.cpp - template filling with declared tokens.
//
// TokenReplace scans for pairs of '%'. The text between a pair is a token
// name only when it is declared; otherwise nothing is taken and scanning
// goes on at the second '%', which may open the next token (so "100% sure
// %SENDER%" still replaces SENDER). The result is built in a work text of
// 10240 bytes: a piece that would not fit is left out whole rather than cut,
// so a template can never overrun it.
#include "KvTokenManager.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "KvLMBCS.h"
#include "KvString.h"
#include "StringPool.h"
#include "notes/dname.h"

namespace {

constexpr size_t kWorkText = 10240;
constexpr WORD kConvertedValue = 1024;  // 1023 bytes and the zero
constexpr WORD kAbbreviatedName = 255;

// The work text: pieces are appended whole or not at all.
class WorkText {
 public:
  void Append(const char* piece, size_t length) {
    if (text_.size() + length <= kWorkText - 1) text_.append(piece, length);
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

char* CopyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

}  // namespace

KvTokenManager::KvTokenManager()
    : m_entries(nullptr), m_count(0), m_cls(OSGetLMBCSCLS()), m_abbreviate{}, m_abbreviateCount(3) {
  m_abbreviate[0] = lmbcsTKN_RECIPIENTS;
  m_abbreviate[1] = lmbcsTKN_SENDER;
  m_abbreviate[2] = lmbcsTKN_SERVER;
}

KvTokenManager::~KvTokenManager() {
  CleanValue();
  for (WORD i = 0; m_entries && i < m_count; ++i) free(m_entries[i].name);
  free(m_entries);
}

int KvTokenManager::Initialize(WORD count, NLS_PINFO cls) {
  CleanValue();
  for (WORD i = 0; m_entries && i < m_count; ++i) free(m_entries[i].name);
  free(m_entries);
  m_entries = nullptr;
  m_count = 0;
  m_cls = cls ? cls : OSGetLMBCSCLS();
  if (count == 0) return 0;
  m_entries = static_cast<TokenEntry*>(calloc(count, sizeof(TokenEntry)));
  if (!m_entries) return -1;
  m_count = count;
  return 0;
}

KvTokenManager::TokenEntry* KvTokenManager::Find(const char* name) const {
  if (!name || !m_entries) return nullptr;
  // A scan sets a few tokens of a table of dozens per document: the first
  // bytes, folded as strcasecmp folds them, rule out most names before it.
  const int first = tolower(static_cast<unsigned char>(name[0]));
  for (WORD i = 0; i < m_count && m_entries[i].name; ++i) {
    if (tolower(static_cast<unsigned char>(m_entries[i].name[0])) != first) continue;
    if (strcasecmp(m_entries[i].name, name) == 0) return &m_entries[i];
  }
  return nullptr;
}

void KvTokenManager::AddOneToken(const char* name) {
  if (!name || !m_entries) return;
  for (WORD i = 0; i < m_count; ++i) {
    if (!m_entries[i].name) {
      m_entries[i].name = CopyText(name, strlen(name));
      return;
    }
    if (strcasecmp(m_entries[i].name, name) == 0) return;
  }
}

void KvTokenManager::SetValue(TokenEntry* entry, char* value, int borrowed) {
  if (!entry->borrowed) free(entry->value);
  entry->value = value;
  entry->borrowed = borrowed;
}

int KvTokenManager::SetItem(const char* name, const char* value, int convert) {
  TokenEntry* entry = Find(name);
  if (!entry) return -1;
  if (!value) value = "";
  char* copy = nullptr;
  if (convert) {
    char converted[kConvertedValue] = {0};
    WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, value, static_cast<WORD>(strnlen(value, 0xFFFF)), converted,
                              kConvertedValue);
    copy = CopyText(converted, length);
  } else {
    copy = CopyText(value, strlen(value));
  }
  SetValue(entry, copy, 0);
  return 0;
}

int KvTokenManager::SetItemPointer(const char* name, char* value) {
  TokenEntry* entry = Find(name);
  if (!entry) return -1;
  SetValue(entry, value, 1);
  return 0;
}

const char* KvTokenManager::GetItemValue(const char* name) const {
  TokenEntry* entry = Find(name);
  return entry && entry->value ? entry->value : "";
}

void KvTokenManager::CleanValue() {
  for (WORD i = 0; m_entries && i < m_count; ++i) SetValue(&m_entries[i], nullptr, 0);
}

bool KvTokenManager::ChangeToAbbreviate(char* name, char* value, char*& out) {
  out = nullptr;
  if (!name) return false;
  bool isNameToken = false;
  for (int i = 0; i < m_abbreviateCount && !isNameToken; ++i) isNameToken = strcasecmp(m_abbreviate[i], name) == 0;
  if (!isNameToken) return false;
  if (!value) return true;
  KvStringToken pieces(value, ",");
  std::string list;
  for (int i = 0; i < pieces.getTokenCount(); ++i) {
    const char* piece = pieces.getToken(i);
    if (!piece || !*piece) continue;
    char abbreviated[kAbbreviatedName + 1] = {0};
    WORD length = 0;
    if (DNAbbreviate(0, nullptr, piece, abbreviated, kAbbreviatedName, &length) != NOERROR) continue;
    list.append(abbreviated, strnlen(abbreviated, kAbbreviatedName));
    list += ',';
  }
  if (list.empty()) return true;
  list.pop_back();
  out = CopyText(list.data(), list.size());
  return true;
}

int KvTokenManager::TokenReplace(char* tmpl, char* out, size_t size, int addCRLF) {
  if (!tmpl) return -1;
  WorkText work;
  const char* pending = tmpl;
  const char* scan = tmpl;
  for (;;) {
    const char* open = strchr(scan, '%');
    if (!open) break;
    const char* close = strchr(open + 1, '%');
    if (!close) break;
    std::string candidate(open + 1, close - open - 1);
    TokenEntry* entry = Find(candidate.c_str());
    if (entry) {
      work.Append(pending, open - pending);
      if (entry->value) {
        char* abbreviated = nullptr;
        if (ChangeToAbbreviate(entry->name, entry->value, abbreviated) && abbreviated)
          work.Append(abbreviated, strlen(abbreviated));
        else
          work.Append(entry->value, strlen(entry->value));
        free(abbreviated);
      }
      pending = close + 1;
      scan = close + 1;
    } else {
      scan = close;
    }
  }
  work.Append(pending, strlen(pending));
  if (addCRLF) work.Append("\r\n", 2);
  if (out && size > 0) {
    out[size - 1] = 0;
    nls_strncat(out, size, work.Text().data(), work.Text().size(), size, m_cls);
    out[size - 1] = 0;
  }
  return 0;
}

int KvTokenManager::TokenReplaceEx(const char* tmpl, char* out, size_t size, int addCRLF) {
  if (!tmpl) return -1;
  std::string copy(tmpl);
  return TokenReplace(&copy[0], out, size, addCRLF);
}
