// exported_field.cpp - building and freeing header-field lists (see
// exported_field.h).
#include "lumbrin/dispatch/exported_field.h"

#include <cstdlib>
#include <cstring>

// Builds and frees a linked list of blocks, each holding up to ten name/value fields with a chain
// of parameter pairs per field. AddHeaderField has ParseNameValue split its tab-separated input,
// then copies the pieces into the first free slot. A null name marks the end of the used slots, so
// blocks must start zeroed and fill in order. The list owns its strings, and FreeExportedField
// releases everything from the head.
const char* const CExportedField::m_szNameValueSep = "\t";

namespace {

// Names are lower-cased so later lookups can compare exactly; a value keeps its case unless the
// name is charset.
void finishPair(cString name, cString value, LbNameValuePairs& out) {
  name.lower();
  if (strcmp(name.c_str(), "charset") == 0) {
    value.lower();
    if (strcmp(value.c_str(), "unicode-1-1-utf-7") == 0) value = "utf-7";
  }
  out.emplace_back(name, value);
}

}  // namespace

LbSAttachExportField* CExportedField::AllocExportedField() {
  return static_cast<LbSAttachExportField*>(calloc(1, sizeof(LbSAttachExportField)));
}

void CExportedField::ParseNameValue(const char* text, LbNameValuePairs& out, bool firstOnly) {
  if (!text) return;
  const char* tab = strchr(text, '\t');
  if (!tab) return;
  // Only the first tab splits here, so "subject\ta\tb" gives the value "a\tb".
  if (firstOnly) {
    finishPair(cString(text, (int)(tab - text)), cString(tab + 1), out);
    return;
  }
  const char* start = text;
  bool haveName = false;
  cString name;
  // Pieces alternate between name and value: "a\tb\tc" yields (a, b) and drops c, while "a\t"
  // yields a with an empty value.
  for (;;) {
    const char* cut = strchr(start, '\t');
    cString piece = cut ? cString(start, (int)(cut - start)) : cString(start);
    if (!haveName) {
      if (!cut) break;  // a trailing name without value is dropped
      name = piece;
      haveName = true;
    } else {
      finishPair(name, piece, out);
      haveName = false;
    }
    if (!cut) break;
    start = cut + 1;
  }
}

bool CExportedField::AddHeaderField(LbSAttachExportField* list, const char* field, const char* parameters) {
  if (!list) return false;
  LbNameValuePairs head, params;
  ParseNameValue(field, head, true);
  ParseNameValue(parameters, params, false);
  // A field without a tab adds nothing and still counts as success.
  if (head.empty()) return true;
  LbSAttachExportField* block = list;
  while (block->pszNames[9] && block->pNext) block = block->pNext;
  if (block->pszNames[9]) {
    block->pNext = AllocExportedField();
    if (!block->pNext) return false;
    block = block->pNext;
  }
  int slot = 0;
  while (block->pszNames[slot]) ++slot;
  char* name = strdup(head[0].first.c_str());
  char* value = strdup(head[0].second.c_str());
  if (!name || !value) {
    free(name);
    free(value);
    return false;
  }
  // Stored before the parameters are copied, so if one of those fails, FreeExportedField still
  // reaches what was added.
  block->pszNames[slot] = name;
  block->pszValues[slot] = value;
  tagLbSPairLink** link = &block->pPairs[slot];
  int pairSlot = 0;
  for (const auto& p : params) {
    // The first parameter creates the first node; the eleventh finds pairSlot at 10 and opens a
    // second.
    if (!*link || pairSlot == 10) {
      if (*link) link = &(*link)->pNext;
      *link = static_cast<tagLbSPairLink*>(calloc(1, sizeof(tagLbSPairLink)));
      if (!*link) return false;
      pairSlot = 0;
    }
    char* key = strdup(p.first.c_str());
    char* val = strdup(p.second.c_str());
    if (!key || !val) {
      free(key);
      free(val);
      return false;
    }
    (*link)->pszKeys[pairSlot] = key;
    (*link)->pszValues[pairSlot] = val;
    ++pairSlot;
  }
  return true;
}

void CExportedField::FreeExportedField(LbSAttachExportField* list) {
  while (list) {
    for (int i = 0; i < 10 && list->pszNames[i]; ++i) {
      free(const_cast<char*>(list->pszNames[i]));
      free(const_cast<char*>(list->pszValues[i]));
      tagLbSPairLink* pairs = list->pPairs[i];
      while (pairs) {
        // Unused entries are null, which free ignores, so no pair count is needed.
        for (int k = 0; k < 10; ++k) {
          free(const_cast<char*>(pairs->pszKeys[k]));
          free(const_cast<char*>(pairs->pszValues[k]));
        }
        tagLbSPairLink* next = pairs->pNext;
        free(pairs);
        pairs = next;
      }
    }
    LbSAttachExportField* next = list->pNext;
    free(list);
    list = next;
  }
}
