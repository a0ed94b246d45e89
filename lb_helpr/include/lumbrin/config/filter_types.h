// filter_types.h - the records of the filter model.
//
// A filter option (tagLbSFilterOption) is how a host describes one filter; it
// owns a filter structure of one kind (content, attachment, standard, size,
// spam, three DLP forms). All records are plain C layouts allocated with
// malloc and zero-filled; every text and array is a separate malloc block
// owned by the record (the DLP first form's id arrays use new[]). The keyword
// engine reads these fields directly, so the field order is binding.
#ifndef LUMBRIN_CONFIG_FILTER_TYPES_H
#define LUMBRIN_CONFIG_FILTER_TYPES_H

#include <cstdint>

#include "lumbrin/common/uuid.h"

struct LbExpTreeMgr;  // expression trees attached by the keyword engine

// Option types (tagLbSFilterOption::eType).
enum LbFilterOptionType : uint32_t {
  LB_OPT_SIZE = 1,
  LB_OPT_SPAM = 2,
  LB_OPT_STANDARD = 4,
  LB_OPT_ATTACHMENT = 5,
  LB_OPT_CONTENT = 6,
  LB_OPT_DLP = 7,
  LB_OPT_DLP2 = 8,
  LB_OPT_DLP3 = 9,
};

// Structure kinds (tagLbSBasicInfo::eFilterType); not numbered like the types.
enum LbFilterStrucKind : uint32_t {
  LB_STRUC_CONTENT = 1,
  LB_STRUC_ATTACH = 2,
  LB_STRUC_STANDARD = 3,
  LB_STRUC_SIZE = 4,
  LB_STRUC_SPAM = 6,
  LB_STRUC_DLP = 9,
  LB_STRUC_DLP2 = 10,
  LB_STRUC_DLP3 = 11,
};

// Where a spam filter's rules come from.
enum LbSpamDBOption : int32_t {
  LB_SPAM_PROVIDED = 1,
  LB_SPAM_PROVIDED_CONTENT = 2,
  LB_SPAM_IMPORTED = 3,
};

struct tagLbSFilterOption {
  char* szName;                   // owned
  char* szCharset;                // owned
  tagLbUuidStruc uuid;            // the filter's identity
  uint32_t eType;                 // LbFilterOptionType
  uint8_t bNeedAttachment;        // needs the attachments
  uint64_t uiMaxAttachSize;       // largest size needed; all bits = any
  uint8_t bNeedAttachContent;     // needs attachment contents
  uint32_t uiScanFlags;           // message parts read
  void* pFilter;                  // owned structure of the kind eType names
  uint8_t* pHeaderFieldFlags;     // owned; one flag per exported header field
  int32_t iHeaderFieldFlagCount;  // length of pHeaderFieldFlags
};

struct tagLbExpParm {
  uint8_t bCaseSensitive;
  uint8_t bEnable;
  uint8_t bEnableSynonym;
  uint32_t uiWeight;
  char* szExpression;
};

struct tagLbExpVecParm {
  int32_t iCount;
  tagLbExpParm* pParms;
};

struct tagLbSBasicInfo {
  char* strSignature;    // "Lmbr" when composed
  uint32_t eFilterType;  // LbFilterStrucKind
  tagLbUuidStruc eUUID;
};

struct tagLbSExpression {
  uint32_t bEnable;
  uint32_t bCaseSensitive;
  uint32_t bEnableSynonym;
  char* op_wtrExpression;  // owned
  uint32_t uiWeight;
};

struct tagLbSVecExp {
  tagLbSExpression* pExpressions;
  int32_t iExpressionCount;
};

struct tagLbSVecSz {
  char* szVecName;
  uint32_t bEnableVecName;
  char** pszItems;
  int32_t iItemCount;
};

struct tagLbSVecInt {
  char* szVecName;
  uint32_t bEnableVecName;
  int32_t* piItems;
  int32_t iItemCount;
};

struct tagLbSMapSz {
  tagLbSVecSz* pVecs;
  int32_t iVecCount;
};

struct tagLbSTokenSz {
  char* szVecName;  // the keyword as written
  uint32_t bEnableVecName;
  char** pszItems;  // the synonyms (escaped)
  int32_t iItemCount;
  char* szSynonymExpr;  // ("kw"|"syn"...) or null
  int32_t iSynonymExprLen;
};

struct tagLbSMapTokenSz {
  tagLbSTokenSz** ppTokens;
  int32_t iTokenCount;
};

struct tagLbSSizeThreshold {
  uint32_t bEnableThreshold;
  uint32_t eCompare;
  uint32_t uiThreshold;
};

struct tagLbSScanPart {
  uint32_t bScanHeader;
  tagLbSMapSz f_map_strExportedFields;
  uint32_t bScanBody;
  uint32_t bScanAttachHeadInfo;
  tagLbSMapSz f_map_strAttachFields;
  uint32_t bScanAttachment;
};

struct tagLbSLexAnalysis {
  tagLbSVecExp f_vecExpression;
  uint32_t uiSearchThreshold;
  uint32_t uiNearness;
  char* wtrSeparator;
  tagLbSScanPart fScanPart;
  tagLbSMapTokenSz f_map_wtrSynonyms;
  uint32_t uiOccurrence;
};

struct tagLbSDataTypeConfig {
  uint32_t eApply2Data;
  tagLbSVecSz vec_strSubformat;
  tagLbSVecInt vec_iSubformat;
  uint32_t eApply2Ext;
  tagLbSVecSz vec_strExtension;
  tagLbSVecInt vec_iExtension;
};

struct tagLbSContentFilter {
  tagLbSBasicInfo fBasicInfo;
  tagLbSLexAnalysis fLexAnalysis;
  uint32_t bStripWhenTrigger;
  LbExpTreeMgr* pExpTrees;
};

struct tagLbSAttachFilter {
  tagLbSBasicInfo fBasicInfo;
  uint32_t eDetectOptions;
  tagLbSLexAnalysis fLexAnalysis;
  tagLbSDataTypeConfig fDataTypeConfig;
  uint32_t bStripWhenTrigger;
  LbExpTreeMgr* pExpTrees;
};

struct tagLbSStandardFilter {
  tagLbSBasicInfo fBasicInfo;
  tagLbSLexAnalysis fSubjectAnalysis;
  tagLbSLexAnalysis fContentAnalysis;
  tagLbSLexAnalysis fAttachAnalysis;
  tagLbSSizeThreshold fSizeThreshold;
  LbExpTreeMgr* pExpTrees;
};

struct tagLbSSizeFilter {
  tagLbSBasicInfo fBasicInfo;
  uint32_t eSizeOptions;     // 0 attachment count, 1 attachment size, 2 message size
  char* strTimeRestriction;  // week bitmap in 42 letters
  tagLbSSizeThreshold fSizeThreshold;
  uint32_t bStripWhenTrigger;
  LbExpTreeMgr* pExpTrees;  // always null
};

struct tagLbSSpamFilter {
  tagLbSBasicInfo fBasicInfo;
  uint32_t bEnableQuorvProvided;
  uint32_t bEnableContentScan;
  char* strImportPath;
  tagLbSFilterOption** ppSubFilters;  // each a separate malloc block
  int32_t iSubFilterCount;
};

struct tagLbSDLPFilter {
  tagLbSBasicInfo fBasicInfo;
  tagLbSScanPart fScanPart;
  int64_t* plTemplateIds;  // new[]
  int64_t lTemplateCount;
  int64_t* pllEntityIds;       // new[]
  int64_t* plEntityMinCounts;  // new[]
  int64_t lEntityCount;
  int64_t* plDictionaryIds;        // new[]
  int64_t* plDictionaryMinCounts;  // new[]
  int64_t lDictionaryCount;
  int32_t iDLPFlag;
};

struct tagLbSDLPFilter2 {
  tagLbSBasicInfo fBasicInfo;
  tagLbSScanPart fScanPart;
  char* szIdList;
  int32_t iDLPFlag;
};
typedef tagLbSDLPFilter2 tagLbSDLPFilter3;

// Text conventions of the filter model.
extern const char* const lb_fs_szExpSep;            // "\t"
extern const char* const lb_fs_szExportedFieldSep;  // "/"
extern const char* const lb_fs_szDateSep;           // ":"
extern const char* const lb_fs_szTimeSep;           // ","
extern const char* const lb_fs_szPeriodSep;         // "-"
extern const char* const lb_fs_szAllOn;             // "ALLON"
extern const char* const lb_fs_szAllOff;            // "ALLOFF"
extern const char* const lb_fs_szDateTable[7];      // "SUN".."SAT"
extern const char* const lb_fs_pOperatorTable[11];  // operator words

#endif
