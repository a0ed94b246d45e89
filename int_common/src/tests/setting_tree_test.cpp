// Setting tree: typed items, continuation blocks, the child limit, UUID text,
// lookups, root validation and filter folders.
#include <gtest/gtest.h>

#include <cstring>

#include "lumbrin/config/setting_tree.h"

namespace {
// Ties the root to the test's scope, so that an ASSERT that returns early still releases the tree.
struct Tree {
  Tree() : root(lbCreateARoot()) {}
  ~Tree() { lbDeleteARoot(root); }
  tagLbSRoot* root;
};
// Continuation blocks are walked through but not counted themselves, so the result can be compared
// directly with the child limit.
int countChildren(tagLbSFolder* folder) {
  int n = 0;
  lbForEachChild(folder, [&](tagLbSNode*) { ++n; });
  return n;
}
// Goes through all children even after a match, and gives null for an index past the end.
tagLbSNode* childAt(tagLbSFolder* folder, int index) {
  tagLbSNode* found = nullptr;
  int n = 0;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (n++ == index) found = c;
  });
  return found;
}
}  // namespace

TEST(SettingTree, NumbersAreReadAsHex) {
  Tree t;
  tagLbSFolder* top = lbGetTheFolder(t.root, "Top");
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"10", 16}, {"ff", 255}, {"", 0}, {"x", 0}, {"1ffffffff", 0xffffffffu}};
  // Text without a hex digit still adds an item, with the value 0. "1ffffffff" needs 33 bits and
  // is held at the largest 32-bit value instead of losing its top digit.
  for (const Case& c : cases) ASSERT_TRUE(lbAddAnUint(top, "n", c.text));
  for (int i = 0; i < 5; ++i) {
    tagLbSUintItem* item = reinterpret_cast<tagLbSUintItem*>(childAt(top, i));
    // The cast above is only right for a number item, so the kind is checked before the value is
    // read.
    ASSERT_EQ(item->eKind, LB_NODE_UINT);
    EXPECT_EQ(item->uiValue, cases[i].value) << cases[i].text;
  }
}

TEST(SettingTree, ContinuationBlocksAndLimit) {
  Tree t;
  tagLbSFolder* top = lbGetTheFolder(t.root, "Top");
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(lbAddAString(top, "s", "v"));
  EXPECT_EQ(top->pNext, nullptr);
  // A block holds ten children, so the eleventh needs the first continuation block, which is named
  // ".".
  ASSERT_NE(lbAddAFolder(top, "eleventh"), nullptr);
  ASSERT_NE(top->pNext, nullptr);
  EXPECT_STREQ(top->pNext->szName, ".");
  EXPECT_EQ(top->pNext->pParent, nullptr);
  tagLbSFolder* found = lbFindChildFolder(top, "eleventh");
  ASSERT_NE(found, nullptr);
  // The new folder's parent is the first block, although it is stored in the second one, whose own
  // parent is null.
  EXPECT_EQ(found->pParent, top);
  // Eleven children exist by now, so the loop fills the folder exactly to the limit of 100010. The
  // four kinds of add below must then all fail and leave the count as it is.
  for (int i = 11; i < kLbMaxFolderChildren; ++i) ASSERT_TRUE(lbAddAnUint(top, "n", "1")) << i;
  EXPECT_EQ(countChildren(top), 100010);
  EXPECT_FALSE(lbAddAnUint(top, "n", "1"));
  EXPECT_FALSE(lbAddAString(top, "n", "1"));
  EXPECT_EQ(lbAddAFolder(top, "n"), nullptr);
  EXPECT_FALSE(lbAddAnUuid(top, "n", "1"));
  EXPECT_EQ(countChildren(top), 100010);
}

TEST(SettingTree, UuidItems) {
  Tree t;
  tagLbSFolder* top = lbGetTheFolder(t.root, "Top");
  // Empty text is refused outright and leaves no half-made item.
  EXPECT_FALSE(lbAddAnUuid(top, "eUUID", ""));
  EXPECT_EQ(countChildren(top), 0);
  // Fields are hex and may have one digit. Bytes with no field stay zero, so this gives 1, 2, 255
  // and thirteen zeros.
  ASSERT_TRUE(lbAddAnUuid(top, "anything", "01,2,ff"));
  ASSERT_TRUE(lbAddAnUuid(top, "x", "0,1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,11"));
  ASSERT_TRUE(lbAddAnUuid(top, "x", " 1f,0000000000000000000042"));
  tagLbSUuidItem* a = reinterpret_cast<tagLbSUuidItem*>(childAt(top, 0));
  const uint8_t expectA[16] = {1, 2, 255};
  EXPECT_EQ(memcmp(a->bytes, expectA, 16), 0);
  tagLbSUuidItem* b = reinterpret_cast<tagLbSUuidItem*>(childAt(top, 1));
  EXPECT_EQ(b->bytes[15], 15);  // the seventeenth field is ignored
  tagLbSUuidItem* c = reinterpret_cast<tagLbSUuidItem*>(childAt(top, 2));
  EXPECT_EQ(c->bytes[0], 0x1f);
  EXPECT_EQ(c->bytes[1], 0);  // only the first 15 characters of a field are read
}

TEST(SettingTree, LookupsAndRoots) {
  Tree t;
  tagLbSFolder* top = lbGetTheFolder(t.root, "A");
  // There is one top folder for each root. The name counts only when it is created, so asking for
  // "B" returns "A".
  EXPECT_EQ(lbGetTheFolder(t.root, "B"), top);
  EXPECT_STREQ(top->szName, "A");
  lbAddAString(top, "item", "v");
  lbAddAnUint(top, "num", "1");
  EXPECT_EQ(lbFindChildFolder(top, "item"), nullptr);
  EXPECT_EQ(lbFindChildFolder(top, "num"), nullptr);
  EXPECT_EQ(lbFindChildFolder(nullptr, "x"), nullptr);
  // Only folders are searched, so a string item of the same name neither hides this folder nor
  // prevents it.
  tagLbSFolder* f = lbAddAFolder(top, "item");
  EXPECT_EQ(lbFindChildFolder(top, "item"), f);
  EXPECT_EQ(lbFindChildFolder(top, "ITEM"), nullptr);
  EXPECT_EQ(lbAddAFolder(reinterpret_cast<tagLbSFolder*>(t.root), "x"), nullptr);  // not a folder

  tagLbSRoot* bad = lbCreateARoot();
  bad->szSignature[5] = 'x';
  // The damaged signature makes the delete return 0 and must leave the root untouched, since the
  // same root is repaired and deleted next.
  EXPECT_EQ(lbDeleteARoot(bad), 0);
  bad->szSignature[5] = 0;
  EXPECT_EQ(lbDeleteARoot(bad), 1);
}

TEST(SettingTree, FilterFolders) {
  tagLbSRoot* root = lbCreateARoot();
  // The null folder is refused before a top folder is created.
  EXPECT_FALSE(addFilterFolder2Root(root, nullptr));
  EXPECT_EQ(root->pTopFolder, nullptr);
  tagLbSFolder* f = createFilterFolder("CONTENT FILTER_00000");
  lbAddAnUint(lbAddAFolder(f, "fBasicInfo"), "eFilterType", "1");
  // From here on the root owns the folder, and deleting the root releases it. A folder that was
  // not added has to go through deleteFilterFolder, as "loose" does below.
  ASSERT_TRUE(addFilterFolder2Root(root, f));
  ASSERT_NE(root->pTopFolder, nullptr);
  EXPECT_STREQ(root->pTopFolder->szName, "Lumbrin");
  EXPECT_EQ(lbFindChildFolder(root->pTopFolder, "CONTENT FILTER_00000"), f);
  tagLbSFolder* loose = createFilterFolder("loose");
  lbAddAString(loose, "s", "v");
  EXPECT_EQ(deleteFilterFolder(loose), 1);
  // A root is not a folder, so the call returns 0 and leaves it usable for the proper delete.
  EXPECT_EQ(deleteFilterFolder(reinterpret_cast<tagLbSFolder*>(root)), 0);
  EXPECT_EQ(lbDeleteARoot(root), 1);
}
