// Fuzz target: the configuration standard text reader and the setting-tree
// readers of filter structures over whatever tree it builds.
#include <cstddef>
#include <cstdint>

#include "lumbrin/config/config_text.h"
#include "lumbrin/config/filter_struct.h"
#include "lumbrin/config/native_setting.h"

namespace {
// Offers the same folder to each reader in turn, whatever its kind, then goes down into its child
// folders.
void readFolder(tagLbSFolder* folder, int depth) {
  // The top folder counts as depth 0, so depth 8 is still read and depth 9 is dropped, which
  // bounds the recursion.
  if (depth > 8) return;
  lb_fs_GetFilterFolderType(folder);
  tagLbSLexAnalysis analysis = {};
  // The flag is true at even depths and false at odd ones, so nested input reaches both settings.
  if (lb_fs_Gen_LexAnalysis(analysis, folder, depth % 2 == 0)) lb_fs_Clear_LexAnalysis(analysis);
  tagLbSBasicInfo info = {};
  if (lb_fs_Gen_BasicInfo(info, folder)) lb_fs_Clear_BasicInfo(info);
  tagLbSDataTypeConfig config = {};
  if (lb_fs_Gen_DataTypeConfig(config, folder)) lb_fs_Clear_DataTypeConfig(config);
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (c->eKind == LB_NODE_FOLDER) readFolder(reinterpret_cast<tagLbSFolder*>(c), depth + 1);
  });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  c_ini_2_reg_mem reader(reinterpret_cast<const char*>(data), size, true);
  if (reader.m_pRoot && reader.m_pRoot->pTopFolder) readFolder(reader.m_pRoot->pTopFolder, 0);
  return 0;
}
