// Every file-type id a true-type attachment filter selects comes back as the
// same id: from the names the filter keeps, through the kept settings text,
// and out of the filter again. Several ids share a type-table name ("DOC"
// is Word and Word 2007), which once turned 2014 into 2004.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/config/config_text.h"
#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/filter_struct.h"
#include "lumbrin/config/native_setting.h"
#include "test_support.h"

namespace {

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

// Each id of the type table once, in table order.
std::vector<int32_t> EveryTypeId() {
  std::vector<int32_t> ids;
  std::set<int32_t> seen;
  const LbFileTypeRow* rows = CFileTypeInfo::getFileTypeInfoTable();
  for (int r = 0; r < CFileTypeInfo::getTableSizeOf_FileTypeInfoTable(); ++r)
    if (seen.insert(rows[r].id).second) ids.push_back(rows[r].id);
  return ids;
}

std::vector<int32_t> Ids(const tagLbSVecInt& vec) { return std::vector<int32_t>(vec.piItems, vec.piItems + vec.iItemCount); }

tagLbSFolder* FirstFolder(tagLbSRoot* root) {
  tagLbSFolder* found = nullptr;
  lbForEachChild(root->pTopFolder, [&](tagLbSNode* c) {
    if (!found && c->eKind == LB_NODE_FOLDER) found = reinterpret_cast<tagLbSFolder*>(c);
  });
  return found;
}

TEST(FileTypeRoundTrip, EveryIdKeepsANameOfItsOwn) {
  std::set<std::string> names;
  for (int32_t id : EveryTypeId()) {
    const std::string name = CFileTypeInfo::getSubformatName(id);
    ASSERT_FALSE(name.empty()) << id;
    EXPECT_EQ(id, CFileTypeInfo::getSubformatId(name.c_str())) << id << " kept as " << name;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // The ids the fault turned into others, by name.
  const struct {
    int id;
    const char* name;
  } office[] = {{2014, "docx"}, {2012, "xlsx"}, {2013, "pptx"}, {2004, "DOC"}, {2001, "XLS"}, {2002, "PPT"}};
  for (const auto& c : office) EXPECT_EQ(c.name, CFileTypeInfo::getSubformatName(c.id));
  // Names kept before read as before; unknown ones read as none.
  EXPECT_EQ(2004, CFileTypeInfo::getSubformatId("DOC"));
  EXPECT_EQ(-1, CFileTypeInfo::getSubformatId("nosuch"));
  EXPECT_EQ(-1, CFileTypeInfo::getSubformatId("9999"));
  EXPECT_EQ(-1, CFileTypeInfo::getSubformatId("99999999999999999999"));
  EXPECT_EQ(-1, CFileTypeInfo::getSubformatId(""));
  EXPECT_EQ(-1, CFileTypeInfo::getSubformatId(nullptr));
  EXPECT_TRUE(CFileTypeInfo::getSubformatName(9999).empty());
}

// One id at a time and all at once: composed, kept as settings text, read
// back and extracted, the ids are the ones selected.
TEST(FileTypeRoundTrip, EveryIdSurvivesTheFilterAndItsSettingsText) {
  std::vector<std::vector<int32_t>> selections;
  for (int32_t id : EveryTypeId()) selections.push_back({id});
  selections.push_back(EveryTypeId());
  for (const std::vector<int32_t>& selected : selections) {
    SCOPED_TRACE(selected.size() == 1 ? std::to_string(selected[0]) : "every id");
    OptionGuard o(lb_fs_ComposeAttachmentFilterOption("c", "att", 2, 1, selected.data(),
                                                       static_cast<int32_t>(selected.size()), 0, "x", 0));
    ASSERT_NE(o.option, nullptr);
    auto* filter = static_cast<tagLbSAttachFilter*>(o.option->pFilter);
    EXPECT_EQ(selected, Ids(filter->fDataTypeConfig.vec_iSubformat));

    char *charset = nullptr, *name = nullptr, *expressions = nullptr;
    uint16_t detect = 0, apply = 0;
    int32_t* ids = nullptr;
    int32_t count = 0;
    int8_t contentType = 0, strip = 0;
    ASSERT_EQ(1, lb_fs_ExtractAttachmentFilterOption(o.option, &charset, &name, &detect, &apply, &ids, &count,
                                                     &contentType, &expressions, &strip));
    EXPECT_EQ(selected, std::vector<int32_t>(ids, ids + count));
    free(charset);
    free(name);
    free(expressions);
    free(ids);

    TempDir dir;
    tagLbSRoot* root = lbCreateARoot();
    tagLbSFolder* folder = createFilterFolder("ATTACHMENT FILTER_00000");
    lb_fs_GenNative_AttachFilterStruc(folder, filter);
    addFilterFolder2Root(root, folder);
    const std::string path = dir.file("t.ini");
    c_reg_2_ini(root, path.c_str(), kLbConfigBanner, false);
    const std::string text = readFile(path);
    c_ini_2_reg_mem back(text.data(), text.size(), false);
    tagLbSAttachFilter* read = lb_fs_ComposeAttachFilterStruc(FirstFolder(back.m_pRoot));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(selected, Ids(read->fDataTypeConfig.vec_iSubformat));
    lb_fs_FreeAttachFilterStruc(read);
    lbDeleteARoot(back.m_pRoot);
    lbDeleteARoot(root);
  }
}

}  // namespace
