// Trie of the 3- and 4-byte keywords of a group, searched in one pass. A
// root slot per first byte holds the sibling list of second bytes; a node
// holds the keywords ending there. Matching keeps up to four live states
// (short keywords have at most four bytes), each a sibling list waiting for
// the next byte; every byte of the text starts a new state when its root
// slot is not empty.
#include <cstdlib>
#include <cstring>

#include "qxe/qxeKeyword.h"
#include "qxe/qxeLog.h"

struct QxeTrieNode {
  uint8_t byte;
  uint32_t* idx;
  uint32_t idxCount;
  uint32_t idxCapacity;
  QxeTrieNode* sibling;
  QxeTrieNode* child;
  uint64_t listBytes[4];  // in a list's first node: the bytes its list holds
};

namespace {

inline uint8_t fold(uint8_t c, int caseSensitive) {
  return (!caseSensitive && c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
}

void freeNodes(QxeTrieNode* node) {
  while (node) {
    QxeTrieNode* sibling = node->sibling;
    freeNodes(node->child);
    free(node->idx);
    free(node);
    node = sibling;
  }
}

QxeTrieNode* findOrAppend(QxeTrieNode** list, uint8_t byte) {
  QxeTrieNode** slot = list;
  for (; *slot; slot = &(*slot)->sibling)
    if ((*slot)->byte == byte) return *slot;
  QxeTrieNode* node = static_cast<QxeTrieNode*>(calloc(1, sizeof(QxeTrieNode)));
  if (node == nullptr) {
    QXE_LOG_ERROR("null", "malloc memory for trienode fail");
    return nullptr;
  }
  node->byte = byte;
  *slot = node;
  (*list)->listBytes[byte / 64] |= uint64_t{1} << (byte % 64);
  return node;
}

int addIndex(QxeTrieNode* node, uint32_t idx) {
  if (node->idx == nullptr) {
    node->idx = static_cast<uint32_t*>(malloc(16 * sizeof(uint32_t)));
    if (node->idx == nullptr) {
      QXE_LOG_ERROR("null", "malloc memory for kwIdx fail");
      QXE_LOG_ERROR("null", "create_idxarr fail");
      return -4;
    }
    node->idxCapacity = 16;
  } else if (node->idxCount == node->idxCapacity) {
    uint32_t* grown = static_cast<uint32_t*>(realloc(node->idx, (node->idxCapacity + 32) * sizeof(uint32_t)));
    if (grown == nullptr) {
      QXE_LOG_ERROR("null", "no mem for new_idx");
      return 0;  // the index is not added
    }
    node->idx = grown;
    node->idxCapacity += 32;
  }
  node->idx[node->idxCount++] = idx;
  return 0;
}

}  // namespace

void freeTrie(KeywordMatchPara* para) {
  if (para == nullptr || para->trie == nullptr) return;
  for (uint32_t r = 0; r < para->trieSize; ++r) freeNodes(para->trie[r]);
  free(para->trie);
  para->trie = nullptr;
  para->trieSize = 0;
}

int constructTrie(const KeywordRecord* keywords, KeywordMatchPara* para, int caseSensitive) {
  para->trie = static_cast<QxeTrieNode**>(calloc(256, sizeof(QxeTrieNode*)));
  if (para->trie == nullptr) {
    QXE_LOG_ERROR("null", "malloc memory for trienode fail");
    return -4;
  }
  para->trieSize = 256;
  for (uint32_t k = 0; k < para->shortCount; ++k) {
    const uint32_t idx = para->shortIdx[k];
    const KeywordRecord& keyword = keywords[idx];
    if (keyword.len < 3 || keyword.len > 4) continue;
    QxeTrieNode** list = &para->trie[fold(keyword.text[0], caseSensitive)];
    QxeTrieNode* node = nullptr;
    for (uint32_t b = 1; b < keyword.len; ++b) {
      node = findOrAppend(list, fold(keyword.text[b], caseSensitive));
      if (node == nullptr) {
        freeTrie(para);
        return -4;
      }
      list = &node->child;
    }
    if (addIndex(node, idx) != 0) {
      freeTrie(para);
      return -4;
    }
  }
  return 0;
}

int DLPTrieMatcher(const uint8_t* text, uint32_t size, const KeywordRecord* keywords, const KeywordMatchPara* para,
                   int caseSensitive, QxeOccurrences* out) {
  if (para->trie == nullptr || text == nullptr) return 0;
  const QxeTrieNode* states[4] = {nullptr, nullptr, nullptr, nullptr};
  for (uint32_t pos = 0; pos < size; ++pos) {
    const uint8_t c = fold(text[pos], caseSensitive);
    for (int slot = 0; slot < 4; ++slot) {
      if (states[slot] == nullptr) continue;
      const QxeTrieNode* node = states[slot];
      // Most steps leave the trie: the list head's byte set says so unwalked.
      if ((node->listBytes[c / 64] >> (c % 64) & 1) == 0) node = nullptr;
      while (node && node->byte != c) node = node->sibling;
      if (node == nullptr) {
        states[slot] = nullptr;
        continue;
      }
      for (uint32_t i = 0; i < node->idxCount; ++i) {
        const KeywordRecord& keyword = keywords[node->idx[i]];
        if (out->add(keyword.id, pos + 1 - keyword.len) != 0) QXE_LOG_ERROR("null", "resizeKeywordRecord fail");
      }
      states[slot] = node->child;
    }
    if (para->trie[c] != nullptr) {
      for (int slot = 3; slot >= 0; --slot) {
        if (states[slot] == nullptr) {
          states[slot] = para->trie[c];
          break;
        }
      }
    }
  }
  return 0;
}
