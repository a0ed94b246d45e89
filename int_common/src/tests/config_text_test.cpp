// Configuration standard text: exact output of the writer, what the readers
// rebuild, and a file and memory reading of the same text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lumbrin/config/config_text.h"
#include "lumbrin/config/setting_tree.h"
#include "test_support.h"

namespace {
// Returns the bytes that c_reg_2_ini put on disk, so the tests compare the real file rather than
// an in-memory string. The root still belongs to the caller, which frees it with lbDeleteARoot.
std::string writeTree(tagLbSRoot* root, const TempDir& dir) {
  std::string path = dir.file("tree.ini");
  c_reg_2_ini(root, path.c_str(), kLbConfigBanner, false);
  return readFile(path);
}

// A canonical dump of a tree (folders, items, values), for comparisons.
std::string dump(tagLbSFolder* folder, int depth = 0) {
  // A folder is indented two spaces per level and its items one step more: at depth 1 "[x]" gets
  // two spaces and its item four.
  std::string out(static_cast<size_t>(depth) * 2, ' ');
  out += std::string("[") + folder->szName + "]\n";
  lbForEachChild(folder, [&](tagLbSNode* c) {
    std::string pad(static_cast<size_t>(depth) * 2 + 2, ' ');
    // eKind tells which struct the node really is, so each cast below holds only inside its own
    // case. A kind without a case adds nothing, and two dumps can then match although such nodes
    // differ.
    switch (c->eKind) {
      case LB_NODE_FOLDER:
        out += dump(reinterpret_cast<tagLbSFolder*>(c), depth + 1);
        break;
      case LB_NODE_UINT: {
        auto* i = reinterpret_cast<tagLbSUintItem*>(c);
        out += pad + i->szName + "=" + std::to_string(i->uiValue) + "\n";
        break;
      }
      case LB_NODE_STRING: {
        auto* i = reinterpret_cast<tagLbSStringItem*>(c);
        out += pad + i->szName + "='" + i->szValue + "'\n";
        break;
      }
      case LB_NODE_UUID: {
        auto* i = reinterpret_cast<tagLbSUuidItem*>(c);
        out += pad + "uuid=";
        for (uint8_t b : i->bytes) out += std::to_string(b) + ".";
        out += "\n";
        break;
      }
    }
  });
  return out;
}
}  // namespace

TEST(ConfigText, WriterFormsSectionsAndItems) {
  TempDir dir;
  tagLbSRoot* root = lbCreateARoot();
  tagLbSFolder* top = lbGetTheFolder(root, "Lumbrin");
  tagLbSFolder* f = lbAddAFolder(top, "F");
  lbAddAnUint(f, "n", "6");
  lbAddAString(f, "s", "a b ");
  std::string uuid;
  for (int i = 0; i < 16; ++i) {
    char hex[4];
    // Builds "0,1,2" up to "f", with no comma before the first byte and single digits on purpose:
    // the writer has to pad them to "00,01".
    snprintf(hex, sizeof hex, i ? ",%x" : "%x", i);
    uuid += hex;
  }
  // The name given here is not kept: the text says "eUUID". The item is added last yet expected
  // first in the section.
  lbAddAnUuid(f, "whatever", uuid.c_str());
  lbAddAFolder(top, "Empty");
  std::string text = writeTree(root, dir);
  // "Lumbrin" holds no items itself, so it appears just as a path prefix. The string "6" comes out
  // as eight hex digits, and the blank at the end of "a b " stays inside the quotes.
  EXPECT_EQ(text, std::string(kLbConfigBanner) +
                      "\n[Lumbrin\\F]\n\"eUUID\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\n"
                      "\"n\"=dword:00000006\n\"s\"=\"a b \"\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The last argument settles who frees the rebuilt tree. With true the test never deletes
  // back.m_pRoot; with false it has to.
  c_ini_2_reg_mem back(text.data(), text.size(), true);
  ASSERT_NE(back.m_pRoot->pTopFolder, nullptr);
  tagLbSFolder* rf = lbFindChildFolder(back.m_pRoot->pTopFolder, "F");
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(lbFindChildFolder(back.m_pRoot->pTopFolder, "Empty"), nullptr);  // folders without items are gone
  EXPECT_EQ(dump(rf), "[F]\n  uuid=0.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.\n  n=6\n  s='a b '\n");
  lbDeleteARoot(root);
}

TEST(ConfigText, ManyChildrenShareOneSectionAndKeepCounterOrder) {
  TempDir dir;
  tagLbSRoot* root = lbCreateARoot();
  tagLbSFolder* f = lbAddAFolder(lbGetTheFolder(root, "T"), "F");
  // Added from 24 down to 0, so text in insertion order would fail the check that sz_002 precedes
  // sz_010.
  for (int i = 24; i >= 0; --i) {
    char name[16];
    snprintf(name, sizeof name, "sz_%03d", i);
    lbAddAString(f, name, std::to_string(i).c_str());
  }
  std::string text = writeTree(root, dir);
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), 1);
  EXPECT_LT(text.find("sz_002"), text.find("sz_010"));
  c_ini_2_reg_mem back(text.data(), text.size(), true);
  tagLbSFolder* rf = lbFindChildFolder(back.m_pRoot->pTopFolder, "F");
  int n = 0;
  lbForEachChild(rf, [&](tagLbSNode*) { ++n; });
  EXPECT_EQ(n, 25);
  lbDeleteARoot(root);
}

TEST(ConfigText, ReaderTable) {
  // Item forms other than dword, hex and quoted text are dropped, as "w" and "v" show. A short hex
  // list fills the leading bytes and leaves the other fourteen zero. The first section names the
  // single top folder, so [B\x] puts x under A instead of opening a second top.
  const std::string text =
      "[A]\n\"x\"=dword:ffffffff\n\"w\"=word:5\n\"v\"=novalue\n\"u\"=hex:0a,0B\n"
      "[B\\x]\n\"s\"=\"end \"\n";
  c_ini_2_reg_mem reg(text.data(), text.size(), true);
  ASSERT_NE(reg.m_pRoot->pTopFolder, nullptr);
  EXPECT_EQ(dump(reg.m_pRoot->pTopFolder),
            "[A]\n  uuid=10.11.0.0.0.0.0.0.0.0.0.0.0.0.0.0.\n  x=4294967295\n  [x]\n    s='end '\n");
  // An empty section name opens no folder, so "b" is lost just like "a".
  const std::string loose = "\"a\"=dword:1\n[]\n\"b\"=dword:2\n";
  c_ini_2_reg_mem none(loose.data(), loose.size(), true);
  EXPECT_EQ(none.m_pRoot->pTopFolder, nullptr);  // items before any folder are dropped
}

TEST(ConfigText, FileAndMemoryReadersAgreeAndOwnership) {
  TempDir dir;
  // The line ends are CRLF, which the writer does not produce. F_00000 has no section of its own,
  // so the reader must create it on the way to sub.
  const std::string text = std::string(kLbConfigBanner) +
                           "\r\n[L\\F_00001]\r\n\"a\"=dword:00000010\r\n"
                           "[L\\F_00000\\sub]\r\n\"b\"=\"two words\"\r\n";
  std::string path = dir.file("r.ini");
  writeFile(path, text);
  c_ini_2_reg fromFile(path.c_str());
  c_ini_2_reg_mem fromMem(text.data(), text.size(), true);
  ASSERT_NE(fromFile.m_pRoot->pTopFolder, nullptr);
  EXPECT_EQ(dump(fromFile.m_pRoot->pTopFolder), dump(fromMem.m_pRoot->pTopFolder));
  EXPECT_NE(dump(fromFile.m_pRoot->pTopFolder).find("[F_00000]"), std::string::npos);
  tagLbSRoot* kept;
  {
    // The root pointer has to be copied out while the reader exists; from then on the test owns
    // the tree.
    c_ini_2_reg_mem borrowed(text.data(), text.size(), false);
    kept = borrowed.m_pRoot;
  }
  EXPECT_EQ(lbDeleteARoot(kept), 1);  // still alive after the reader
  // A file that can't be opened gives an empty root and no exception, so callers must test
  // pTopFolder, not m_pRoot.
  c_ini_2_reg missing(dir.file("none").c_str());
  ASSERT_NE(missing.m_pRoot, nullptr);
  EXPECT_EQ(missing.m_pRoot->pTopFolder, nullptr);
}
