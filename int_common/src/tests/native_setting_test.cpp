// Filter structures in setting trees: writing and reading back, the readers'
// tolerance rules, options built from folders and imported rule files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/config/config_text.h"
#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/filter_struct.h"
#include "lumbrin/config/native_setting.h"
#include "test_support.h"

namespace {
// Owns a composed option. The contents must be cleared before the structure itself is freed, as
// clearing reads it. A null option is accepted, so the result of a failed compose can be put in
// before it is checked.
struct OptionGuard {
  explicit OptionGuard(tagLbSFilterOption* o) : option(o) {}
  ~OptionGuard() {
    if (option) {
      lb_fs_ClearFilterOption(*option);
      free(option);
    }
  }
  tagLbSFilterOption* option;
};

tagLbSFilterOption* contentOption(const char* separators) {
  // The round trip reads the fourth value back as the weight, 3 for "alpha", and the third as the
  // synonym switch, 1 for "beta".
  tagLbExpParm parms[2] = {{1, 1, 0, 3, const_cast<char*>("alpha")}, {0, 0, 1, 1, const_cast<char*>("beta")}};
  tagLbExpVecParm vec = {2, parms};
  // The two field masks are told apart by their bit counts: 0x1 | 0x2 comes back as two attach
  // fields and 0x2 as one exported field. Nearness is 16 and the threshold 2.
  return lb_fs_ComposeContentFilterOption("us-ascii", "c", 0x1 | 0x2, "", 0x2, separators, &vec, 16, 5, 2, 0);
}

// Writes a folder tree into text and reads it back, returning the new root.
tagLbSRoot* throughText(tagLbSRoot* root, const TempDir& dir) {
  std::string path = dir.file("t.ini");
  c_reg_2_ini(root, path.c_str(), kLbConfigBanner, false);
  std::string text = readFile(path);
  // With the last argument false the tree outlives this local reader, so the caller must pass the
  // returned root to lbDeleteARoot. Tests that pass true leave the tree to the reader.
  c_ini_2_reg_mem back(text.data(), text.size(), false);
  return back.m_pRoot;
}

// Gives the first child that is a folder, skipping other nodes, or null if there is none. The walk
// does not stop at a match, so the test on found keeps later folders from replacing it.
tagLbSFolder* firstFolder(tagLbSRoot* root) {
  tagLbSFolder* found = nullptr;
  lbForEachChild(root->pTopFolder, [&](tagLbSNode* c) {
    if (!found && c->eKind == LB_NODE_FOLDER) found = reinterpret_cast<tagLbSFolder*>(c);
  });
  return found;
}
}  // namespace

TEST(NativeSetting, ContentFilterRoundTripsThroughText) {
  TempDir dir;
  // The separators are given unsorted and twice over, so that the set read back, ",;", shows both
  // sorting and removal of duplicates.
  OptionGuard o(contentOption(";,;,"));
  ASSERT_NE(o.option, nullptr);
  auto* f = static_cast<tagLbSContentFilter*>(o.option->pFilter);
  tagLbSRoot* root = lbCreateARoot();
  tagLbSFolder* folder = createFilterFolder("CONTENT FILTER_00000");
  ASSERT_TRUE(lb_fs_GenNative_ContentFilterStruc(folder, f));
  // From here the folder belongs to the tree: the test deletes only the root and never the folder.
  ASSERT_TRUE(addFilterFolder2Root(root, folder));
  tagLbSRoot* back = throughText(root, dir);
  tagLbSFolder* read = firstFolder(back);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(lb_fs_GetFilterFolderType(read), static_cast<uint32_t>(LB_STRUC_CONTENT));
  tagLbSContentFilter* g = lb_fs_ComposeContentFilterStruc(read);
  ASSERT_NE(g, nullptr);
  // The UUID must survive as the same 16 bytes, so it is compared raw and not as text.
  EXPECT_EQ(memcmp(&g->fBasicInfo.eUUID, &f->fBasicInfo.eUUID, 16), 0);
  EXPECT_STREQ(g->fBasicInfo.strSignature, "Lmbr");
  EXPECT_EQ(g->fLexAnalysis.uiNearness, 16u);  // written as hex 10, read back as 16
  EXPECT_EQ(g->fLexAnalysis.uiSearchThreshold, 2u);
  EXPECT_STREQ(g->fLexAnalysis.wtrSeparator, ",;");  // the sorted set
  // Stops the test before the lines below index entries that may not exist.
  ASSERT_EQ(g->fLexAnalysis.f_vecExpression.iExpressionCount, 2);
  EXPECT_STREQ(g->fLexAnalysis.f_vecExpression.pExpressions[1].op_wtrExpression, "beta");
  EXPECT_EQ(g->fLexAnalysis.f_vecExpression.pExpressions[0].uiWeight, 3u);
  EXPECT_EQ(g->fLexAnalysis.f_vecExpression.pExpressions[1].bEnableSynonym, 1u);
  EXPECT_EQ(g->fLexAnalysis.fScanPart.f_map_strAttachFields.iVecCount, 2);
  EXPECT_STREQ(g->fLexAnalysis.fScanPart.f_map_strAttachFields.pVecs[1].pszItems[0], "filename");
  EXPECT_EQ(g->fLexAnalysis.fScanPart.f_map_strExportedFields.iVecCount, 1);
  // The structure read back is separate from the one held by the guard, so each is released on its
  // own.
  EXPECT_EQ(lb_fs_FreeContentFilterStruc(g), 1);
  lbDeleteARoot(back);
  lbDeleteARoot(root);
}

TEST(NativeSetting, ReaderToleranceTable) {
  // The rows show that a content filter needs both a separator entry, which may be empty, and a
  // threshold other than zero. An attachment filter accepts the same analysis with either one
  // lacking.
  struct Case {
    const char* name;
    const char* text;
    uint32_t kind;
    bool content;  // composes as a content filter
    bool attach;   // composes as an attachment filter
  } cases[] = {
      {"no separator",
       "[L\\F\\fBasicInfo]\n\"eFilterType\"=dword:1\n[L\\F\\fLexAnalysis]\n\"uiSearchThreshold\"=dword:1\n", 1, false,
       true},
      {"zero threshold", "[L\\F\\fBasicInfo]\n\"eFilterType\"=dword:1\n[L\\F\\fLexAnalysis]\n\"wtrSeparator\"=\"\"\n",
       1, false, true},
      {"complete",
       "[L\\F\\fBasicInfo]\n\"eFilterType\"=dword:1\n[L\\F\\fLexAnalysis]\n\"uiSearchThreshold\"=dword:1\n"
       "\"wtrSeparator\"=\"\"\n",
       1, true, true},
      {"no basic info", "[L\\F\\other]\n\"eFilterType\"=dword:1\n", 0, false, false},
      {"kind differs from the structure", "[L\\F\\fBasicInfo]\n\"eFilterType\"=dword:4\n", 4, false, false},
  };
  for (const Case& c : cases) {
    // The text length is passed without the terminator. The reader keeps its tree, so the folders
    // found in it are valid only while reg lives.
    c_ini_2_reg_mem reg(c.text, strlen(c.text), true);
    tagLbSFolder* folder = firstFolder(reg.m_pRoot);
    ASSERT_NE(folder, nullptr) << c.name;
    EXPECT_EQ(lb_fs_GetFilterFolderType(folder), c.kind) << c.name;
    tagLbSContentFilter* cf = lb_fs_ComposeContentFilterStruc(folder);
    EXPECT_EQ(cf != nullptr, c.content) << c.name;
    if (cf) {
      cf->fBasicInfo.eFilterType = LB_STRUC_CONTENT;
      lb_fs_FreeContentFilterStruc(cf);
    }
    // The same analysis in an attachment folder.
    std::string attachText = c.text;
    // Looks for a value of 1 directly followed by a new section, which in these rows is the
    // eFilterType line. Only the seven characters "dword:1" are replaced, so the line break and
    // bracket stay. Rows without a match keep their text and are expected to fail as attachments
    // too.
    size_t kindAt = attachText.find("dword:1\n[");
    if (kindAt != std::string::npos) attachText.replace(kindAt, 7, "dword:2");
    c_ini_2_reg_mem attachReg(attachText.data(), attachText.size(), true);
    tagLbSAttachFilter* af = lb_fs_ComposeAttachFilterStruc(firstFolder(attachReg.m_pRoot));
    EXPECT_EQ(af != nullptr, c.attach) << c.name;
    if (af) {
      af->fBasicInfo.eFilterType = LB_STRUC_ATTACH;
      lb_fs_FreeAttachFilterStruc(af);
    }
    tagLbSFilterOption option;
    tagLbUuidStruc uuid = {};
    // Only the row without basic info has kind 0. The option is left unset, since a refusal is
    // expected and only the result is looked at.
    if (c.kind == 0) {
      EXPECT_EQ(lb_fs_ComposeFilterOptionByNativeSetting(option, folder, "n", "c", uuid), 0);
    }
  }
}

TEST(NativeSetting, ExpressionsStartZeroed) {
  // The first expression sets bCaseSensitive and the second leaves it out. Values carried over
  // from the first, or memory never set, would show in the second.
  const char* text =
      "[L\\F\\vec\\f_exp_000]\n\"bCaseSensitive\"=dword:1\n\"op_wtrExpression\"=\"a\"\n"
      "[L\\F\\vec\\f_exp_001]\n\"op_wtrExpression\"=\"b\"\n\"uiWeight\"=dword:2\n";
  c_ini_2_reg_mem reg(text, strlen(text), true);
  tagLbSFolder* vec = lbFindChildFolder(firstFolder(reg.m_pRoot), "vec");
  ASSERT_NE(vec, nullptr);
  tagLbSVecExp exps = {};
  ASSERT_TRUE(lb_fs_Gen_VecExp(exps, vec));
  ASSERT_EQ(exps.iExpressionCount, 2);
  EXPECT_EQ(exps.pExpressions[0].bCaseSensitive, 1u);
  EXPECT_EQ(exps.pExpressions[1].bCaseSensitive, 0u);
  EXPECT_EQ(exps.pExpressions[1].uiWeight, 2u);
  // Releases what the reader allocated for the expressions; exps itself is a local.
  lb_fs_Clear_VecExp(exps);
}

TEST(NativeSetting, AttachmentByExtensionLosesItsSecondList) {
  TempDir dir;
  // The tab separates "doc" and "pdf", which become the two subformat names read back below. The
  // extension list comes back empty and eApply2Ext as 0.
  OptionGuard o(lb_fs_ComposeAttachmentFilterOption_ByFileExt("c", "a", 2, 1, "doc\tpdf", 1, "zip", 0, "x", 0));
  ASSERT_NE(o.option, nullptr);
  tagLbSRoot* root = lbCreateARoot();
  tagLbSFolder* folder = createFilterFolder("ATTACHMENT FILTER_00000");
  lb_fs_GenNative_AttachFilterStruc(folder, static_cast<tagLbSAttachFilter*>(o.option->pFilter));
  addFilterFolder2Root(root, folder);
  tagLbSRoot* back = throughText(root, dir);
  tagLbSAttachFilter* a = lb_fs_ComposeAttachFilterStruc(firstFolder(back));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->fDataTypeConfig.vec_strSubformat.iItemCount, 2);
  ASSERT_EQ(a->fDataTypeConfig.vec_iSubformat.iItemCount, 2);  // ids computed again from the names
  // Index 1 must be the id of "pdf", so the ids follow the order of the names.
  EXPECT_EQ(a->fDataTypeConfig.vec_iSubformat.piItems[1], CFileTypeInfo::getFileTypeId("pdf"));
  EXPECT_EQ(a->fDataTypeConfig.vec_strExtension.iItemCount, 0);
  EXPECT_EQ(a->fDataTypeConfig.eApply2Ext, 0u);
  lb_fs_FreeAttachFilterStruc(a);
  lbDeleteARoot(back);
  lbDeleteARoot(root);
}

namespace {
// Builds a rule file with the banner and one size filter, A_SIZE. The extra text, if not null, is
// appended as it is, so it must bring its own section lines.
std::string ruleFileText(const char* extraFolder) {
  std::string text = std::string(kLbConfigBanner) +
                     "\n[Lumbrin\\A_SIZE\\fBasicInfo]\n\"eFilterType\"=dword:00000004\n"
                     "\"eUUID\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10\n"
                     "[Lumbrin\\A_SIZE\\fSizeThreshold]\n\"bEnableThreshold\"=dword:00000001\n"
                     "[Lumbrin\\A_SIZE]\n\"eSizeOptions\"=dword:00000001\n";
  if (extraFolder) text += extraFolder;
  return text;
}
}  // namespace

TEST(ImportedRules, PlainFileLoadsItsFilters) {
  TempDir dir;
  std::string path = dir.file("rules.ini");
  writeFile(path, ruleFileText(nullptr));
  OptionGuard spam(lb_fs_ComposeSpamFilterOption("c", "spam", LB_SPAM_IMPORTED, path.c_str()));
  ASSERT_NE(spam.option, nullptr);
  auto* s = static_cast<tagLbSSpamFilter*>(spam.option->pFilter);
  // The three A_SIZE sections describe one folder, so they count as one sub-filter.
  ASSERT_EQ(s->iSubFilterCount, 1);
  EXPECT_EQ(s->ppSubFilters[0]->eType, static_cast<uint32_t>(LB_OPT_SIZE));
  // The UUID in the file starts with byte 01, which is the low byte of Data1 on a little-endian
  // machine.
  EXPECT_EQ(s->ppSubFilters[0]->uuid.Data1 & 0xff, 0x01u);  // the structure's UUID
  EXPECT_EQ(spam.option->bNeedAttachment, 1);
  // The largest 64-bit value, so no attachment is too big for the imported filter.
  EXPECT_EQ(spam.option->uiMaxAttachSize, ~0ull);
  char *cs, *nm, *p;
  int32_t db;
  ASSERT_TRUE(lb_fs_ExtractSpamFilterOption(spam.option, &cs, &nm, &db, &p));
  EXPECT_EQ(db, LB_SPAM_IMPORTED);
  EXPECT_EQ(std::string(p), path);
  // The three strings handed out by the extract call belong to the caller and are released with
  // free.
  for (char* x : {cs, nm, p}) free(x);
}

TEST(ImportedRules, RefusedFiles) {
  TempDir dir;
  std::string mixed = dir.file("mixed.ini");
  // The size filter in this file is the one accepted in the test above, so the added folder of
  // kind 6 alone gets the whole file refused.
  writeFile(mixed, ruleFileText("[Lumbrin\\B_SPAM\\fBasicInfo]\n\"eFilterType\"=dword:00000006\n"));
  EXPECT_EQ(lb_fs_ComposeSpamFilterOption("c", "spam", LB_SPAM_IMPORTED, mixed.c_str()), nullptr);
  std::string empty = dir.file("empty.ini");
  // The banner is right but there is no filter, and an import without filters is refused.
  writeFile(empty, std::string(kLbConfigBanner) + "\n");
  EXPECT_EQ(lb_fs_ComposeSpamFilterOption("c", "spam", LB_SPAM_IMPORTED, empty.c_str()), nullptr);
  EXPECT_EQ(lb_fs_ComposeSpamFilterOption("c", "spam", LB_SPAM_IMPORTED, dir.file("missing").c_str()), nullptr);
  tagLbSSpamFilter filter = {};
  std::string missingPath = dir.file("missing");
  // The filter only borrows the characters of missingPath, which must outlive the calls below. The
  // filter is never cleared here, so the borrowed pointer is not freed.
  filter.strImportPath = const_cast<char*>(missingPath.c_str());
  try {
    // Called directly, the loader throws for a file it cannot open, while the compose call above
    // gives null for a missing file.
    lb_fs_LoadImportedFile(&filter);
    FAIL();
  } catch (const CLbError& e) {
    EXPECT_EQ(e.GetCode(), LB_ERR_OPEN_FILE);
  }
  // With this flag set, the same missing path gives false and no longer throws.
  filter.bEnableQuorvProvided = 1;
  EXPECT_FALSE(lb_fs_LoadImportedFile(&filter));
  // A spam folder whose rules are maker-provided has no sub-filters: refused.
  const char* text = "[L\\S\\fBasicInfo]\n\"eFilterType\"=dword:6\n[L\\S]\n\"bEnableQuorvProvided\"=dword:1\n";
  c_ini_2_reg_mem reg(text, strlen(text), true);
  tagLbSFilterOption option;
  tagLbUuidStruc uuid = {};
  // The kind is valid here, unlike in the tolerance table, so the refusal comes from the missing
  // sub-filters.
  EXPECT_EQ(lb_fs_ComposeFilterOptionByNativeSetting(option, firstFolder(reg.m_pRoot), "n", "c", uuid), 0);
  EXPECT_EQ(dir.entries().size(), 2u);  // the two rule files only: no temp file left
}
