// setting_tree.cpp - roots, folders in 10-slot blocks, typed items.
#include "lumbrin/config/setting_tree.h"

#include <cstdlib>
#include <cstring>

namespace {
// Six bytes with the closing NUL, all of which lbIsValidRoot() compares.
const char kSignature[6] = {'l', 'b', 'r', 'e', 'g', 0};

// calloc leaves the slots and pNext null, so the folder starts empty. The parent is only recorded;
// putting the folder into one of the parent's slots is left to the caller. A null name is stored
// as "".
tagLbSFolder* newFolder(const char* name, tagLbSFolder* parent) {
  tagLbSFolder* f = static_cast<tagLbSFolder*>(calloc(1, sizeof(tagLbSFolder)));
  if (!f) return nullptr;
  f->szName = strdup(name ? name : "");
  if (!f->szName) {
    free(f);
    return nullptr;
  }
  f->eKind = LB_NODE_FOLDER;
  f->pParent = parent;
  return f;
}

// Reads eKind through tagLbSNode whatever the real type is, so the node structures must keep eKind
// where tagLbSNode has it.
bool isFolder(const void* node) { return node && static_cast<const tagLbSNode*>(node)->eKind == LB_NODE_FOLDER; }

// Finds the first empty slot, appending a continuation block when all are
// full; null when the folder holds its maximum or memory runs out.
tagLbSNode** freeSlot(tagLbSFolder* folder) {
  // The result is the address of a slot that is still empty. Callers fill it only once their node
  // is complete, so a failed add leaves no half-built child behind.
  tagLbSFolder* block = folder;
  int blocks = 0;
  for (;;) {
    for (int i = 0; i < kLbFolderSlots; ++i)
      if (!block->pChildren[i]) return &block->pChildren[i];
    if (!block->pNext) break;
    block = block->pNext;
    ++blocks;
  }
  // The first block is not counted, so a folder holds kLbFolderSlots times
  // (kLbMaxContinuationBlocks + 1) children. With 10 slots, the eleventh child opens the first
  // continuation block.
  if (blocks >= kLbMaxContinuationBlocks) return nullptr;
  // A continuation block is a folder structure named "." without a parent. Children placed in it
  // by lbAddAFolder() still record the head folder as their parent.
  tagLbSFolder* next = newFolder(".", nullptr);
  if (!next) return nullptr;
  block->pNext = next;
  return &next->pChildren[0];
}

// Declared early because deleteNode() and the folder functions call each other to free nested
// folders.
void deleteNode(tagLbSNode* node);

// Clears one block only; deleteFolder() walks the continuation chain.
void deleteSlots(tagLbSFolder* block) {
  for (int i = 0; i < kLbFolderSlots; ++i) {
    if (block->pChildren[i]) deleteNode(block->pChildren[i]);
    block->pChildren[i] = nullptr;
  }
}

void deleteFolder(tagLbSFolder* folder) {
  free(folder->szName);
  folder->szName = nullptr;
  deleteSlots(folder);
  if (folder->pParent) {
    for (int i = 0; i < kLbFolderSlots; ++i)
      if (folder->pParent->pChildren[i] == reinterpret_cast<tagLbSNode*>(folder))
        folder->pParent->pChildren[i] = nullptr;
  }
  tagLbSFolder* block = folder->pNext;
  while (block) {
    // The link must be read before the block is freed.
    tagLbSFolder* next = block->pNext;
    free(block->szName);
    deleteSlots(block);
    free(block);
    block = next;
  }
  free(folder);
}

void deleteNode(tagLbSNode* node) {
  switch (node->eKind) {
    case LB_NODE_FOLDER: {
      tagLbSFolder* f = reinterpret_cast<tagLbSFolder*>(node);
      f->pParent = nullptr;  // its slot is being cleared by the caller
      deleteFolder(f);
      break;
    }
    case LB_NODE_UINT: {
      tagLbSUintItem* item = reinterpret_cast<tagLbSUintItem*>(node);
      free(item->szName);
      free(item);
      break;
    }
    case LB_NODE_STRING: {
      tagLbSStringItem* item = reinterpret_cast<tagLbSStringItem*>(node);
      free(item->szName);
      free(item->szValue);
      free(item);
      break;
    }
    case LB_NODE_UUID:
      // The bytes lie inside the item and no name is stored, so there is nothing else to free.
      free(node);
      break;
    case LB_NODE_ROOT:
      lbDeleteARoot(reinterpret_cast<tagLbSRoot*>(node));
      break;
    default:
      free(node);
      break;
  }
}
}  // namespace

bool lbIsValidRoot(const tagLbSRoot* root) {
  return root && root->eKind == LB_NODE_ROOT && memcmp(root->szSignature, kSignature, 6) == 0;
}

tagLbSRoot* lbCreateARoot() {
  tagLbSRoot* root = static_cast<tagLbSRoot*>(calloc(1, sizeof(tagLbSRoot)));
  if (!root) return nullptr;
  root->eKind = LB_NODE_ROOT;
  memcpy(root->szSignature, kSignature, 6);
  return root;
}

// Frees the root with everything below it and returns 1. Null or a node that fails the root check
// returns 0 and is left alone.
int lbDeleteARoot(tagLbSRoot* root) {
  if (!lbIsValidRoot(root)) return 0;
  if (root->pTopFolder) deleteFolder(root->pTopFolder);
  free(root);
  return 1;
}

// Creates the top folder on first use. Later calls return the existing one whatever name they
// pass. Null means a null root or no memory.
tagLbSFolder* lbGetTheFolder(tagLbSRoot* root, const char* name) {
  if (!root) return nullptr;
  if (!root->pTopFolder) root->pTopFolder = newFolder(name, nullptr);
  return root->pTopFolder;
}

tagLbSFolder* lbAddAFolder(tagLbSFolder* folder, const char* name) {
  if (!isFolder(folder)) return nullptr;
  tagLbSNode** slot = freeSlot(folder);
  if (!slot) return nullptr;
  tagLbSFolder* child = newFolder(name, folder);
  if (!child) return nullptr;
  *slot = reinterpret_cast<tagLbSNode*>(child);
  return child;
}

// The folder keeps its own copies of both texts, and null is stored as "".
bool lbAddAString(tagLbSFolder* folder, const char* name, const char* value) {
  if (!isFolder(folder)) return false;
  tagLbSNode** slot = freeSlot(folder);
  if (!slot) return false;
  tagLbSStringItem* item = static_cast<tagLbSStringItem*>(calloc(1, sizeof(tagLbSStringItem)));
  if (!item) return false;
  item->eKind = LB_NODE_STRING;
  item->szName = strdup(name ? name : "");
  item->szValue = strdup(value ? value : "");
  // free() accepts null, so one branch covers either copy failing.
  if (!item->szName || !item->szValue) {
    free(item->szName);
    free(item->szValue);
    free(item);
    return false;
  }
  *slot = reinterpret_cast<tagLbSNode*>(item);
  return true;
}

// The text is read as hexadecimal even without a prefix: "10" stores 16. Null or text without
// leading hex digits stores 0.
bool lbAddAnUint(tagLbSFolder* folder, const char* name, const char* hexText) {
  if (!isFolder(folder)) return false;
  tagLbSNode** slot = freeSlot(folder);
  if (!slot) return false;
  tagLbSUintItem* item = static_cast<tagLbSUintItem*>(calloc(1, sizeof(tagLbSUintItem)));
  if (!item) return false;
  item->eKind = LB_NODE_UINT;
  item->szName = strdup(name ? name : "");
  if (!item->szName) {
    free(item);
    return false;
  }
  item->uiValue = static_cast<uint32_t>(strtoul(hexText ? hexText : "", nullptr, 16));
  *slot = reinterpret_cast<tagLbSNode*>(item);
  return true;
}

// Reads up to 16 comma-separated hex fields and ignores the name. Missing fields stay 0 from
// calloc: "0a,ff" stores 10, 255 and fourteen zeros. Null or empty text is refused.
bool lbAddAnUuid(tagLbSFolder* folder, const char* /*name*/, const char* text) {
  if (!isFolder(folder) || !text || !*text) return false;
  tagLbSNode** slot = freeSlot(folder);
  if (!slot) return false;
  tagLbSUuidItem* item = static_cast<tagLbSUuidItem*>(calloc(1, sizeof(tagLbSUuidItem)));
  if (!item) return false;
  item->eKind = LB_NODE_UUID;
  const char* p = text;
  for (int i = 0; i < 16 && p; ++i) {
    const char* comma = strchr(p, ',');
    size_t n = comma ? static_cast<size_t>(comma - p) : strlen(p);
    char field[16];
    // Keeps the copy and its NUL within the 16 bytes of field.
    if (n > 15) n = 15;
    memcpy(field, p, n);
    field[n] = 0;
    // Only the low 8 bits are kept, so "1ff" becomes 0xff.
    item->bytes[i] = static_cast<uint8_t>(strtoul(field, nullptr, 16));
    p = comma ? comma + 1 : nullptr;
  }
  *slot = reinterpret_cast<tagLbSNode*>(item);
  return true;
}

// Looks at direct children only, continuation blocks included, and returns the first folder whose
// name matches exactly, case included.
tagLbSFolder* lbFindChildFolder(tagLbSFolder* folder, const char* name) {
  if (!isFolder(folder) || !name) return nullptr;
  tagLbSFolder* found = nullptr;
  int blocks = 0;
  for (tagLbSFolder* block = folder; block && !found && blocks <= kLbMaxContinuationBlocks;
       block = block->pNext, ++blocks) {
    for (int i = 0; i < kLbFolderSlots && !found; ++i) {
      tagLbSNode* child = block->pChildren[i];
      if (isFolder(child) && strcmp(reinterpret_cast<tagLbSFolder*>(child)->szName, name) == 0)
        found = reinterpret_cast<tagLbSFolder*>(child);
    }
  }
  return found;
}

// The new folder belongs to the caller until addFilterFolder2Root() succeeds.
tagLbSFolder* createFilterFolder(const char* name) { return newFolder(name, nullptr); }

// On success the root's tree owns the folder; on false the caller still does. pParent is not set
// here, so an attached folder has to be freed through lbDeleteARoot(), since deleteFilterFolder()
// could not clear its slot.
bool addFilterFolder2Root(tagLbSRoot* root, tagLbSFolder* folder) {
  if (!root || !folder) return false;
  tagLbSFolder* top = lbGetTheFolder(root, "Lumbrin");
  if (!isFolder(top)) return false;
  tagLbSNode** slot = freeSlot(top);
  if (!slot) return false;
  *slot = reinterpret_cast<tagLbSNode*>(folder);
  return true;
}

int deleteFilterFolder(tagLbSFolder* folder) {
  if (!isFolder(folder)) return 0;
  deleteFolder(folder);
  return 1;
}
