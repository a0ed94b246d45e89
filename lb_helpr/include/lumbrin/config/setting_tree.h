// setting_tree.h - the typed, hierarchical in-memory form of filter settings.
//
// A root holds one top folder; folders hold sub-folders and typed items
// (number, string, UUID) in blocks of 10 slots chained through continuation
// blocks named ".". Slots are never emptied while the tree lives, so children
// keep insertion order and readers may stop a block at its first empty slot.
#ifndef LUMBRIN_CONFIG_SETTING_TREE_H
#define LUMBRIN_CONFIG_SETTING_TREE_H

#include <cstdint>

enum LbRegNodeKind : uint32_t {
  LB_NODE_ROOT = 1,
  LB_NODE_FOLDER = 2,
  LB_NODE_UINT = 3,
  LB_NODE_STRING = 4,
  LB_NODE_UUID = 5,
};

const int kLbFolderSlots = 10;
const int kLbMaxContinuationBlocks = 10000;
const int kLbMaxFolderChildren = kLbFolderSlots * (kLbMaxContinuationBlocks + 1);  // 100,010

struct tagLbSNode {
  uint32_t eKind;
};

struct tagLbSFolder {
  uint32_t eKind;             // 2
  char* szName;               // owned
  tagLbSNode* pChildren[10];  // null = empty
  tagLbSFolder* pParent;
  tagLbSFolder* pNext;  // continuation block
};

struct tagLbSRoot {
  uint32_t eKind;       // 1
  char szSignature[6];  // "lbreg" and its zero
  tagLbSFolder* pTopFolder;
};

struct tagLbSUintItem {
  uint32_t eKind;  // 3
  char* szName;
  uint32_t uiValue;
};

struct tagLbSStringItem {
  uint32_t eKind;  // 4
  char* szName;
  char* szValue;
};

struct tagLbSUuidItem {
  uint32_t eKind;  // 5
  uint8_t bytes[16];
};

union tagLbUReg {
  tagLbSUintItem uintItem;
  tagLbSStringItem stringItem;
  tagLbSUuidItem uuidItem;
};

tagLbSRoot* lbCreateARoot();
int lbDeleteARoot(tagLbSRoot* root);
tagLbSFolder* lbGetTheFolder(tagLbSRoot* root, const char* name);
tagLbSFolder* lbAddAFolder(tagLbSFolder* folder, const char* name);
bool lbAddAString(tagLbSFolder* folder, const char* name, const char* value);
bool lbAddAnUint(tagLbSFolder* folder, const char* name, const char* hexText);
bool lbAddAnUuid(tagLbSFolder* folder, const char* name, const char* text);
tagLbSFolder* lbFindChildFolder(tagLbSFolder* folder, const char* name);
tagLbSFolder* createFilterFolder(const char* name);
bool addFilterFolder2Root(tagLbSRoot* root, tagLbSFolder* folder);
int deleteFilterFolder(tagLbSFolder* folder);
bool lbIsValidRoot(const tagLbSRoot* root);

// Visits every child of a folder through its continuation blocks, in order,
// stopping each block at its first empty slot.
template <typename Visit>
void lbForEachChild(tagLbSFolder* folder, Visit visit) {
  int blocks = 0;
  for (tagLbSFolder* block = folder; block && blocks <= kLbMaxContinuationBlocks; block = block->pNext, ++blocks) {
    for (int i = 0; i < kLbFolderSlots; ++i) {
      if (!block->pChildren[i]) break;
      visit(block->pChildren[i]);
    }
  }
}

#endif
