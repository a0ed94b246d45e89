// native_setting.h - filter structures to setting-tree folders and back.
#ifndef LUMBRIN_CONFIG_NATIVE_SETTING_H
#define LUMBRIN_CONFIG_NATIVE_SETTING_H

#include "lumbrin/config/filter_types.h"
#include "lumbrin/config/setting_tree.h"

// Writers: children are added to the given folder.
bool lb_fs_GenNative_ContentFilterStruc(tagLbSFolder* folder, const tagLbSContentFilter* filter);
bool lb_fs_GenNative_AttachFilterStruc(tagLbSFolder* folder, const tagLbSAttachFilter* filter);
bool lb_fs_GenNative_StandardFilterStruc(tagLbSFolder* folder, const tagLbSStandardFilter* filter);
bool lb_fs_GenNative_SpamFilterStruc(tagLbSFolder* folder, const tagLbSSpamFilter* filter);
bool lb_fs_GenNative_SizeFilterStruc(tagLbSFolder* folder, const tagLbSSizeFilter* filter);
int lb_fs_GenNative_BasicInfo(tagLbSFolder* folder, const tagLbSBasicInfo& info);
int lb_fs_GenNative_LexAnalysis(tagLbSFolder* folder, const tagLbSLexAnalysis& analysis);
int lb_fs_GenNative_VecExp(tagLbSFolder* folder, const tagLbSVecExp& vec);
int lb_fs_GenNative_Expression(tagLbSFolder* folder, const tagLbSExpression& exp);
int lb_fs_GenNative_ScanPart(tagLbSFolder* folder, const tagLbSScanPart& part);
int lb_fs_GenNative_MapSz(tagLbSFolder* folder, const tagLbSMapSz& map);
int lb_fs_GenNative_VecSz(tagLbSFolder* folder, const tagLbSVecSz& vec);
int lb_fs_GenNative_MapTokenSz(tagLbSFolder* folder, const tagLbSMapTokenSz& map);
int lb_fs_GenNative_TokenSz(tagLbSFolder* folder, const tagLbSTokenSz& token);
int lb_fs_GenNative_SizeThreshold(tagLbSFolder* folder, const tagLbSSizeThreshold& threshold);
int lb_fs_GenNative_DataTypeConfig(tagLbSFolder* folder, const tagLbSDataTypeConfig& config);

// Readers: fill a zeroed record from the folder holding its children.
bool lb_fs_Gen_BasicInfo(tagLbSBasicInfo& info, tagLbSFolder* folder);
bool lb_fs_Gen_LexAnalysis(tagLbSLexAnalysis& analysis, tagLbSFolder* folder, bool bCheck);
bool lb_fs_Gen_VecExp(tagLbSVecExp& vec, tagLbSFolder* folder);
bool lb_fs_Gen_Expression(tagLbSExpression& exp, tagLbSFolder* folder);
bool lb_fs_Gen_ScanPart(tagLbSScanPart& part, tagLbSFolder* folder);
bool lb_fs_Gen_MapSz(tagLbSMapSz& map, tagLbSFolder* folder);
bool lb_fs_Gen_VecSz(tagLbSVecSz& vec, tagLbSFolder* folder);
bool lb_fs_Gen_MapTokenSz(tagLbSMapTokenSz& map, tagLbSFolder* folder);
bool lb_fs_Gen_TokenSz(tagLbSTokenSz& token, tagLbSFolder* folder);
bool lb_fs_Gen_SizeThreshold(tagLbSSizeThreshold& threshold, tagLbSFolder* folder);
bool lb_fs_Gen_DataTypeConfig(tagLbSDataTypeConfig& config, tagLbSFolder* folder);
bool lb_fs_Gen_SubFormatID(tagLbSVecInt& vec, tagLbSFolder* folder);

// Structure composers from a filter folder.
tagLbSContentFilter* lb_fs_ComposeContentFilterStruc(tagLbSFolder* folder);
tagLbSAttachFilter* lb_fs_ComposeAttachFilterStruc(tagLbSFolder* folder);
tagLbSStandardFilter* lb_fs_ComposeStandardFilterStruc(tagLbSFolder* folder);
tagLbSSizeFilter* lb_fs_ComposeSizeFilterStruc(tagLbSFolder* folder);
tagLbSSpamFilter* lb_fs_ComposeSpamFilterStruc(tagLbSFolder* folder);

uint32_t lb_fs_GetFilterFolderType(tagLbSFolder* folder);
int lb_fs_ComposeFilterOptionByNativeSetting(tagLbSFilterOption& option, tagLbSFolder* folder, const char* name,
                                             const char* charset, const tagLbUuidStruc& uuid);
// Loads the sub-filters of an imported rule file; raises CLbError 24 for a
// file that cannot be accessed and 0x1309 for one that yields no rule text.
bool lb_fs_LoadImportedFile(tagLbSSpamFilter* filter);
// The spam summary of the sub-filters into the option's requirement fields.
bool lb_fs_SummariseSpamSubFilters(tagLbSFilterOption& option, const tagLbSSpamFilter* filter);

#endif
