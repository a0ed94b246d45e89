// filter_struct.cpp - building, clearing and releasing the filter structures.
//
// Every compose allocates a zeroed structure, fills it, and (for content,
// attachment, standard and size) lets the keyword engine attach expression
// trees last; any failure releases what was built and yields null.
#include "lumbrin/config/filter_struct.h"

#include <strings.h>

#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/lb_core_calls.h"
#include "lumbrin/config/native_setting.h"

// Builds filter structures from plain parameters and releases them again, with shared helpers that
// fill and clear their nested lists. A compose writes the structure's kind before filling any
// list, because the release function refuses a structure of another kind and failure paths go
// through it. Lists grow with a count that covers only entries ready to be freed, so a half-filled
// structure can still be cleared. The clear helpers take null pointers and zero counts as nothing
// to do. Spam filters own further options and release them through the option code, which in turn
// calls the release functions here.
const char* const lb_fs_szSignature = "Lmbr";
const char* const lb_fs_szExpSep = "\t";
const char* const lb_fs_szExportedFieldSep = "/";
const char* const lb_fs_szDateSep = ":";
const char* const lb_fs_szTimeSep = ",";
// Used when hours are written as text. The parser in lb_fs_TimeRestrictionToLetters looks for a
// literal '-', so the two must stay equal.
const char* const lb_fs_szPeriodSep = "-";
const char* const lb_fs_szAllOn = "ALLON";
const char* const lb_fs_szAllOff = "ALLOFF";
// The order fixes the bitmap layout: day d uses bytes d * 3 to d * 3 + 2, so reordering would move
// stored hours to other days.
const char* const lb_fs_szDateTable[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const char* const lb_fs_pOperatorTable[11] = {".BEF.",  ".INF.", ".WILD.", ".REG.", ".OCCUR.", ".NOT.",
                                              ".NEAR.", ".AND.", ".OR.",   ".(.",   ".)."};

namespace {
// No constructor runs, and the result must go back through free. The zeroed pointers and counts
// are what let a release function run on a partly built structure.
template <typename T>
T* zalloc() {
  return static_cast<T*>(calloc(1, sizeof(T)));
}

bool setBasicInfo(tagLbSBasicInfo& info, uint32_t kind, const tagLbUuidStruc& uuid) {
  info.strSignature = strdup(lb_fs_szSignature);
  // Kind and UUID are set even if the signature copy failed, since the release function needs the
  // kind before it frees anything.
  info.eFilterType = kind;
  info.eUUID = uuid;
  return info.strSignature != nullptr;
}

// Cuts text at TAB: empty pieces between TABs are skipped, the piece after
// the last TAB is taken even when empty.
std::vector<std::string> splitTabList(const char* text) {
  // Null gives no pieces, while empty text gives one empty piece. The text a, TAB, TAB, b, TAB
  // splits into "a", "b" and an empty last piece.
  std::vector<std::string> pieces;
  if (!text) return pieces;
  const char* p = text;
  for (;;) {
    const char* tab = strchr(p, '\t');
    if (!tab) {
      pieces.emplace_back(p);
      break;
    }
    if (tab > p) pieces.emplace_back(p, static_cast<size_t>(tab - p));
    p = tab + 1;
  }
  return pieces;
}

bool appendVecSz(tagLbSMapSz& map, const char* name, uint32_t enable, const char* item) {
  tagLbSVecSz* grown = static_cast<tagLbSVecSz*>(realloc(map.pVecs, sizeof(tagLbSVecSz) * (map.iVecCount + 1)));
  if (!grown) return false;
  // Growth may move the array, so the old pointer is replaced at once. A reference to an entry is
  // valid only until the next append.
  map.pVecs = grown;
  tagLbSVecSz& v = map.pVecs[map.iVecCount];
  // realloc leaves the new entry unset; zeroing it gives the clear helper valid pointers if a
  // later step fails.
  memset(&v, 0, sizeof v);
  v.szVecName = strdup(name);
  v.bEnableVecName = enable;
  if (!v.szVecName) return false;
  // Counted as soon as it has a name, so if the item copy below fails, the caller's clear still
  // finds and frees the entry.
  ++map.iVecCount;
  if (item) {
    v.pszItems = static_cast<char**>(calloc(1, sizeof(char*)));
    if (!v.pszItems) return false;
    v.pszItems[0] = strdup(item);
    if (!v.pszItems[0]) return false;
    v.iItemCount = 1;
  }
  return true;
}

// On failure the count is unchanged, so the slot without a text is not visited by
// lb_fs_Clear_VecSz and the earlier items stay valid.
bool appendString(tagLbSVecSz& vec, const char* text) {
  char** grown = static_cast<char**>(realloc(vec.pszItems, sizeof(char*) * (vec.iItemCount + 1)));
  if (!grown) return false;
  vec.pszItems = grown;
  vec.pszItems[vec.iItemCount] = strdup(text);
  if (!vec.pszItems[vec.iItemCount]) return false;
  ++vec.iItemCount;
  return true;
}

bool appendInt(tagLbSVecInt& vec, int32_t value) {
  int32_t* grown = static_cast<int32_t*>(realloc(vec.piItems, sizeof(int32_t) * (vec.iItemCount + 1)));
  if (!grown) return false;
  vec.piItems = grown;
  vec.piItems[vec.iItemCount++] = value;
  return true;
}

// The enable value on "content-type" is what the attachment extracts return as contentTypeFlag.
// withItems adds the header's parameter name under each entry.
bool setAttachAnalysis(tagLbSLexAnalysis& a, uint32_t contentTypeEnable, uint32_t otherEnable, bool withItems) {
  tagLbSMapSz& m = a.fScanPart.f_map_strAttachFields;
  return appendVecSz(m, "content-type", contentTypeEnable, withItems ? "name" : nullptr) &&
         appendVecSz(m, "content-disposition", otherEnable, withItems ? "filename" : nullptr);
}

bool vecExpFromParm(tagLbSVecExp& vec, const tagLbExpVecParm* parm) {
  // Having no expressions is valid, so a null vector or a count of 0 or less succeeds and leaves
  // vec as it was.
  if (!parm || parm->iCount <= 0) return true;
  if (!parm->pParms) return false;
  vec.pExpressions =
      static_cast<tagLbSExpression*>(calloc(static_cast<size_t>(parm->iCount), sizeof(tagLbSExpression)));
  if (!vec.pExpressions) return false;
  for (int i = 0; i < parm->iCount; ++i) {
    const tagLbExpParm& p = parm->pParms[i];
    tagLbSExpression& e = vec.pExpressions[i];
    if (!p.szExpression || !(e.op_wtrExpression = strdup(p.szExpression))) {
      // Set to the number of texts already copied, because lb_fs_Clear_VecExp frees that many
      // texts and then the array.
      vec.iExpressionCount = i;
      lb_fs_Clear_VecExp(vec);
      return false;
    }
    e.bEnable = p.bEnable;
    e.bCaseSensitive = p.bCaseSensitive;
    e.bEnableSynonym = p.bEnableSynonym;
    e.uiWeight = p.uiWeight;
  }
  vec.iExpressionCount = parm->iCount;
  return true;
}

// Fills a name list and id list from a TAB list of extensions matched against
// the extension table.
bool fillByExtension(tagLbSVecSz& names, tagLbSVecInt& ids, const char* text) {
  // Names and ids are appended in pairs, so equal positions belong together. Extensions absent
  // from the table are dropped without an error, and a null text leaves both lists enabled but
  // empty.
  names.szVecName = strdup("Extension Type");
  ids.szVecName = strdup("Extension Type");
  if (!names.szVecName || !ids.szVecName) return false;
  names.bEnableVecName = 1;
  ids.bEnableVecName = 1;
  if (!text) return true;
  const LbFileExtRow* table = CFileTypeInfo::getFileExtTable();
  int rows = CFileTypeInfo::getTableSizeOf_FileExtToId();
  for (const char* p = text;;) {
    const char* tab = strchr(p, '\t');
    size_t n = tab ? static_cast<size_t>(tab - p) : strlen(p);
    std::string piece(p, n > 255 ? 255 : n);
    for (int r = 0; r < rows; ++r) {
      // Case is ignored, and the table's own spelling is stored. The first matching row wins, so
      // an extension found in several rows still gives one name and one id.
      if (strcasecmp(table[r].ext, piece.c_str()) == 0) {
        if (!appendString(names, table[r].ext) || !appendInt(ids, table[r].id)) return false;
        break;
      }
    }
    if (!tab) break;
    p = tab + 1;
  }
  return true;
}

bool fillAttachLexAnalysis(tagLbSAttachFilter* f, int8_t contentTypeFlag, const char* expressions) {
  tagLbSLexAnalysis& a = f->fLexAnalysis;
  a.fScanPart.bScanAttachHeadInfo = 1;
  // The caller's flag reaches only the "content-type" entry; "content-disposition" is fixed at 0.
  if (!setAttachAnalysis(a, contentTypeFlag ? 1u : 0u, 0, true)) return false;
  if (!lb_fs_VecExpFromTabList(a.f_vecExpression, expressions, 0)) return false;
  a.wtrSeparator = strdup("");
  if (!a.wtrSeparator) return false;
  a.uiNearness = 10;
  a.uiOccurrence = 5;
  a.uiSearchThreshold = a.f_vecExpression.iExpressionCount > 0 ? 1 : 0;
  return true;
}
}  // namespace

// Overwrites vec without freeing it, so it must own nothing beforehand. Null or empty text gives
// an empty list, but a trailing TAB adds an empty expression: a followed by TAB gives two.
bool lb_fs_VecExpFromTabList(tagLbSVecExp& vec, const char* text, uint32_t caseFlag) {
  memset(&vec, 0, sizeof vec);
  if (!text || !*text) return true;
  std::vector<std::string> pieces = splitTabList(text);
  vec.pExpressions = static_cast<tagLbSExpression*>(calloc(pieces.size(), sizeof(tagLbSExpression)));
  if (!vec.pExpressions) return false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    tagLbSExpression& e = vec.pExpressions[i];
    e.op_wtrExpression = strdup(pieces[i].c_str());
    if (!e.op_wtrExpression) {
      vec.iExpressionCount = static_cast<int32_t>(i);
      lb_fs_Clear_VecExp(vec);
      return false;
    }
    e.bEnable = 1;
    e.bCaseSensitive = caseFlag;
    e.uiWeight = 1;
  }
  vec.iExpressionCount = static_cast<int32_t>(pieces.size());
  return true;
}

// Here f holds the header flags and a the attachment flags. For f 0x80000003 and fieldNames
// "X-Tag", body and header scanning are on and the exported fields are Subject and X-Tag. A false
// result can leave entries in the maps, which the caller must release.
bool lb_fs_FillScanPart(tagLbSScanPart& part, uint32_t f, const char* fieldNames, uint32_t a, bool dlpForm) {
  part.bScanBody = f & 0x1;
  // 0x40000000 is a shorthand that switches on the four named fields (0x1E) and the custom list.
  // It must be widened before bScanHeader and the field loop look at the bits.
  if (f & 0x40000000u) f |= 0x8000001Eu;
  part.bScanHeader = (f & 0x8000001Eu) ? 1 : 0;
  part.bScanAttachment = (a & 0x1) ? 1 : 0;
  part.bScanAttachHeadInfo = (a & 0x2) ? 1 : 0;
  static const struct {
    uint32_t bit;
    const char* name;
  } kFields[] = {{0x2, "Subject"}, {0x4, "From"}, {0x8, "To"}, {0x10, "Cc"}};
  for (const auto& field : kFields)
    if ((f & field.bit) && !appendVecSz(part.f_map_strExportedFields, field.name, 1, nullptr)) return false;
  // Custom names count only when the top bit is set; otherwise fieldNames is ignored.
  if ((f & 0x80000000u) && fieldNames && *fieldNames) {
    for (const std::string& name : splitTabList(fieldNames))
      if (!appendVecSz(part.f_map_strExportedFields, name.c_str(), 1, nullptr)) return false;
  }
  if (part.bScanAttachHeadInfo) {
    // The DLP form keeps header and parameter as one joined name with enable 1. The other form
    // keeps the parameter as an item under the header name, with enable 0.
    if (dlpForm) {
      if (!appendVecSz(part.f_map_strAttachFields, "content-type/name", 1, nullptr) ||
          !appendVecSz(part.f_map_strAttachFields, "content-disposition/filename", 1, nullptr))
        return false;
    } else {
      if (!appendVecSz(part.f_map_strAttachFields, "content-type", 0, "name") ||
          !appendVecSz(part.f_map_strAttachFields, "content-disposition", 0, "filename"))
        return false;
    }
  }
  return true;
}

// ---------------- compose ----------------

tagLbSContentFilter* lb_fs_ComposeContentFilterStruc(const tagLbUuidStruc& uuid, uint32_t headerFlags,
                                                     const char* fieldNames, uint32_t attachFlags,
                                                     const char* separators, const tagLbExpVecParm* exps,
                                                     uint32_t nearness, uint32_t occurrence, uint32_t searchThreshold,
                                                     int8_t strip) {
  // Both texts must be given, if only as empty strings; exps may be null and then yields no
  // expressions.
  if (!fieldNames || !separators) return nullptr;
  tagLbSContentFilter* f = zalloc<tagLbSContentFilter>();
  if (!f) return nullptr;
  tagLbSLexAnalysis& a = f->fLexAnalysis;
  // setBasicInfo stands first in the chain so that the kind is set whatever fails later; otherwise
  // the release below would return 0 and free nothing.
  bool ok = setBasicInfo(f->fBasicInfo, LB_STRUC_CONTENT, uuid) &&
            lb_fs_FillScanPart(a.fScanPart, headerFlags, fieldNames, attachFlags, false) &&
            vecExpFromParm(a.f_vecExpression, exps) && (a.wtrSeparator = strdup(separators)) != nullptr;
  a.uiSearchThreshold = searchThreshold;
  a.uiNearness = nearness;
  a.uiOccurrence = occurrence;
  // Widening through int32_t keeps the sign: -1 is stored as 0xFFFFFFFF, and the extract's cast to
  // int8_t gives -1 again.
  f->bStripWhenTrigger = static_cast<uint32_t>(static_cast<int32_t>(strip));
  // The engine sees only a complete structure, and a negative result counts as failure. The
  // release function calls the engine's free in both cases, even when nothing was attached.
  if (!ok || lb_core_composeContentFilterData(f) < 0) {
    lb_fs_FreeContentFilterStruc(f);
    return nullptr;
  }
  return f;
}

tagLbSAttachFilter* lb_fs_ComposeAttachFilterStruc(const tagLbUuidStruc& uuid, uint16_t detectOptions, uint16_t apply,
                                                   const int32_t* ids, int32_t idCount, int8_t contentTypeFlag,
                                                   const char* expressions, int8_t strip) {
  // A count of 0 or less means no type list, and ids may then be null.
  if (idCount >= 1 && !ids) return nullptr;
  tagLbSAttachFilter* f = zalloc<tagLbSAttachFilter>();
  if (!f) return nullptr;
  f->eDetectOptions = detectOptions;
  bool ok =
      setBasicInfo(f->fBasicInfo, LB_STRUC_ATTACH, uuid) && fillAttachLexAnalysis(f, contentTypeFlag, expressions);
  tagLbSDataTypeConfig& d = f->fDataTypeConfig;
  d.eApply2Data = apply;
  if (ok) {
    d.vec_strSubformat.szVecName = strdup("Extension Type");
    d.vec_iSubformat.szVecName = strdup("Extension Type");
    ok = d.vec_strSubformat.szVecName && d.vec_iSubformat.szVecName;
  }
  // The lists are switched on only when ids were given, whereas the extension form enables them
  // even for a null list.
  if (ok && idCount > 0) {
    d.vec_strSubformat.bEnableVecName = 1;
    d.vec_iSubformat.bEnableVecName = 1;
    // One name per id, one that reads back as the same id (kept settings
    // compute the ids again from the names).
    for (int i = 0; ok && i < idCount; ++i) {
      const std::string name = CFileTypeInfo::getSubformatName(ids[i]);
      // An id without a name is skipped and does not fail the compose, so the lists may be shorter
      // than idCount.
      if (name.empty()) continue;
      ok = appendString(d.vec_strSubformat, name.c_str()) &&
           appendInt(d.vec_iSubformat, CFileTypeInfo::getSubformatId(name.c_str()));
    }
  }
  f->bStripWhenTrigger = static_cast<uint32_t>(static_cast<int32_t>(strip));
  if (!ok || lb_core_composeAttachFilterData(f) < 0) {
    lb_fs_FreeAttachFilterStruc(f);
    return nullptr;
  }
  return f;
}

tagLbSAttachFilter* lb_fs_ComposeAttachFilterStruc_ByFileExt(const tagLbUuidStruc& uuid, uint16_t detectOptions,
                                                             uint16_t apply1, const char* list1, uint16_t apply2,
                                                             const char* list2, int8_t contentTypeFlag,
                                                             const char* expressions, int8_t strip) {
  tagLbSAttachFilter* f = zalloc<tagLbSAttachFilter>();
  if (!f) return nullptr;
  f->eDetectOptions = detectOptions;
  tagLbSDataTypeConfig& d = f->fDataTypeConfig;
  d.eApply2Data = apply1;
  d.eApply2Ext = apply2;
  // list1 fills the subformat lists and list2 the extension lists, both matched against the same
  // extension table. A null list is accepted.
  bool ok = setBasicInfo(f->fBasicInfo, LB_STRUC_ATTACH, uuid) &&
            fillAttachLexAnalysis(f, contentTypeFlag, expressions) &&
            fillByExtension(d.vec_strSubformat, d.vec_iSubformat, list1) &&
            fillByExtension(d.vec_strExtension, d.vec_iExtension, list2);
  f->bStripWhenTrigger = static_cast<uint32_t>(static_cast<int32_t>(strip));
  if (!ok || lb_core_composeAttachFilterData(f) < 0) {
    lb_fs_FreeAttachFilterStruc(f);
    return nullptr;
  }
  return f;
}

tagLbSStandardFilter* lb_fs_ComposeStandardFilterStruc(const tagLbUuidStruc& uuid, uint16_t thresholdEnable,
                                                       uint16_t compare, uint32_t threshold, int8_t subjectCase,
                                                       const char* subjectExps, int8_t subjectEnable, int8_t bodyCase,
                                                       const char* bodyExps, int8_t bodyEnable, int8_t attachCase,
                                                       const char* attachExps, int8_t attachEnable) {
  // Null lists are refused, but an empty string passes and gives a part with no expressions.
  if (!subjectExps || !bodyExps || !attachExps) return nullptr;
  tagLbSStandardFilter* f = zalloc<tagLbSStandardFilter>();
  if (!f) return nullptr;
  bool ok = setBasicInfo(f->fBasicInfo, LB_STRUC_STANDARD, uuid);
  // One row per part lets the loop fill the three analyses alike. The loop picks the scan switch
  // by index, so the order subject, body, attachment must stay.
  struct Analysis {
    tagLbSLexAnalysis* a;
    int8_t caseFlag;
    const char* exps;
    int8_t enable;
  } parts[3] = {{&f->fSubjectAnalysis, subjectCase, subjectExps, subjectEnable},
                {&f->fContentAnalysis, bodyCase, bodyExps, bodyEnable},
                {&f->fAttachAnalysis, attachCase, attachExps, attachEnable}};
  // All three are built before the result is judged.
  for (int i = 0; i < 3; ++i) {
    tagLbSLexAnalysis& a = *parts[i].a;
    // Any nonzero flag becomes 1. The value goes into the scan switch and also into
    // uiSearchThreshold, from which the standard extract reads it back.
    uint32_t enable = parts[i].enable ? 1 : 0;
    bool partOk = (a.wtrSeparator = strdup("")) != nullptr &&
                  lb_fs_VecExpFromTabList(a.f_vecExpression, parts[i].exps, parts[i].caseFlag ? 1u : 0u);
    a.uiNearness = 10;
    a.uiOccurrence = 5;
    a.uiSearchThreshold = enable;
    if (i == 0) {
      a.fScanPart.bScanHeader = enable;
      // The field is added even when the part is disabled; the scan switch and the threshold carry
      // the choice.
      partOk = partOk && appendVecSz(a.fScanPart.f_map_strExportedFields, "Subject", 1, nullptr);
    } else if (i == 1) {
      a.fScanPart.bScanBody = enable;
    } else {
      a.fScanPart.bScanAttachHeadInfo = enable;
      partOk = partOk && setAttachAnalysis(a, 0, 0, enable != 0);
    }
    ok = ok && partOk;
  }
  f->fSizeThreshold.bEnableThreshold = thresholdEnable;
  f->fSizeThreshold.eCompare = compare;
  f->fSizeThreshold.uiThreshold = threshold;
  if (!ok || lb_core_composeStandardFilterData(f) < 0) {
    lb_fs_FreeStandardFilterStruc(f);
    return nullptr;
  }
  return f;
}

tagLbSSizeFilter* lb_fs_ComposeSizeFilterStruc(const tagLbUuidStruc& uuid, uint16_t sizeOption, const char* timeLetters,
                                               uint16_t compare, uint32_t threshold, int8_t strip) {
  tagLbSSizeFilter* f = zalloc<tagLbSSizeFilter>();
  if (!f) return nullptr;
  f->eSizeOptions = sizeOption;
  bool ok = setBasicInfo(f->fBasicInfo, LB_STRUC_SIZE, uuid) &&
            (f->strTimeRestriction = strdup(timeLetters ? timeLetters : "")) != nullptr;
  // There is no parameter for switching the threshold off, so it is on for each size filter
  // composed here.
  f->fSizeThreshold.bEnableThreshold = 1;
  f->fSizeThreshold.eCompare = compare;
  f->fSizeThreshold.uiThreshold = threshold;
  f->bStripWhenTrigger = static_cast<uint32_t>(static_cast<int32_t>(strip));
  if (!ok || lb_core_composeSizeFilterData(f) < 0) {
    lb_fs_FreeSizeFilterStruc(f);
    return nullptr;
  }
  return f;
}

tagLbSSpamFilter* lb_fs_ComposeSpamFilterStruc(const tagLbUuidStruc& uuid, int32_t dbOption, const char* importPath) {
  tagLbSSpamFilter* f = zalloc<tagLbSSpamFilter>();
  if (!f) return nullptr;
  bool ok = setBasicInfo(f->fBasicInfo, LB_STRUC_SPAM, uuid);
  // Content scanning also needs the provided flag, so it sets both. A value other than these two
  // leaves both at 0 and leads to the import step below.
  if (dbOption == LB_SPAM_PROVIDED_CONTENT) {
    f->bEnableQuorvProvided = 1;
    f->bEnableContentScan = 1;
  } else if (dbOption == LB_SPAM_PROVIDED) {
    f->bEnableQuorvProvided = 1;
  }
  // The caller's path is kept only for LB_SPAM_IMPORTED; otherwise an empty string is stored, so a
  // finished structure has a non-null path.
  const char* path = dbOption == LB_SPAM_IMPORTED && importPath ? importPath : "";
  ok = ok && (f->strImportPath = strdup(path)) != nullptr;
  if (ok && !f->bEnableQuorvProvided) {
    // A load can fail with a false result or with a CLbError. The exception is traced and turned
    // into a failure here, so the structure is still released and the caller gets null.
    try {
      ok = lb_fs_LoadImportedFile(f);
    } catch (const CLbError& e) {
      LB_TRACE(kLbTraceError, "file: %s, line: %d, error: %x #<%s>#", e.GetOccurFile(), e.GetOccurLine(),
               e.GetErrorCode(), "lb_fs_ComposeSpamFilterStruc(const tagLbUuidStruc&, int, const char*)");
      ok = false;
    }
  }
  if (!ok) {
    lb_fs_FreeSpamFilterStruc(f);
    return nullptr;
  }
  return f;
}

tagLbSDLPFilter* lb_fs_ComposeDLPFilterStruc(const tagLbUuidStruc& uuid, uint32_t headerFlags, const char* fieldNames,
                                             uint32_t attachFlags, const int64_t* templateIds, int64_t templateCount,
                                             const int64_t* entityIds, const int64_t* entityMinCounts,
                                             int64_t entityCount, int32_t flag) {
  // Negative counts are refused, but a positive count with a null id array is no error: that list
  // is left out.
  if (!fieldNames || templateCount < 0 || entityCount < 0) return nullptr;
  tagLbSDLPFilter* f = zalloc<tagLbSDLPFilter>();
  if (!f) return nullptr;
  bool ok = setBasicInfo(f->fBasicInfo, LB_STRUC_DLP, uuid) &&
            lb_fs_FillScanPart(f->fScanPart, headerFlags, fieldNames, attachFlags, true);
  if (ok && templateCount > 0 && templateIds) {
    // new[] is used because the release calls delete[]. With nothrow a failure shows as a null
    // pointer, so it reaches the common cleanup instead of leaving the function as an exception.
    f->plTemplateIds = new (std::nothrow) int64_t[templateCount];
    ok = f->plTemplateIds != nullptr;
    if (ok) {
      memcpy(f->plTemplateIds, templateIds, sizeof(int64_t) * templateCount);
      f->lTemplateCount = templateCount;
    }
  }
  if (ok && entityCount > 0 && entityIds) {
    f->pllEntityIds = new (std::nothrow) int64_t[entityCount];
    f->plEntityMinCounts = new (std::nothrow) int64_t[entityCount];
    // If just one of the two arrays was allocated, the structure already points to it and the
    // release frees it.
    ok = f->pllEntityIds && f->plEntityMinCounts;
    if (ok) {
      memcpy(f->pllEntityIds, entityIds, sizeof(int64_t) * entityCount);
      for (int64_t i = 0; i < entityCount; ++i) f->plEntityMinCounts[i] = entityMinCounts ? entityMinCounts[i] : 1;
      f->lEntityCount = entityCount;
    }
  }
  f->iDLPFlag = flag;
  if (!ok) {
    lb_fs_FreeDLPFilterStruc(f);
    return nullptr;
  }
  return f;
}

namespace {
// Shared by the second and third DLP forms, which differ only in the kind written. The wrappers
// below pass tagLbSDLPFilter2 and tagLbSDLPFilter3 pointers through without a cast, so both names
// must stay the same type.
tagLbSDLPFilter2* composeDLP2(uint32_t kind, const tagLbUuidStruc& uuid, uint32_t headerFlags, const char* fieldNames,
                              uint32_t attachFlags, const char* idText, int32_t flag) {
  if (!fieldNames || !idText) return nullptr;
  tagLbSDLPFilter2* f = zalloc<tagLbSDLPFilter2>();
  if (!f) return nullptr;
  bool ok = setBasicInfo(f->fBasicInfo, kind, uuid) &&
            lb_fs_FillScanPart(f->fScanPart, headerFlags, fieldNames, attachFlags, true) &&
            (f->szIdList = strdup(idText)) != nullptr;
  f->iDLPFlag = flag;
  if (!ok) {
    lb_fs_Clear_BasicInfo(f->fBasicInfo);
    lb_fs_Clear_ScanPart(f->fScanPart);
    free(f->szIdList);
    free(f);
    return nullptr;
  }
  return f;
}

// The kind is what tells the two forms apart, so releasing a filter through the other form's
// function returns 0 and frees nothing.
int freeDLP2(tagLbSDLPFilter2* f, uint32_t kind) {
  if (!f) return 1;
  if (f->fBasicInfo.eFilterType != kind) return 0;
  lb_fs_Clear_BasicInfo(f->fBasicInfo);
  lb_fs_Clear_ScanPart(f->fScanPart);
  free(f->szIdList);
  free(f);
  return 1;
}
}  // namespace

tagLbSDLPFilter2* lb_fs_ComposeDLPFilterStruc2(const tagLbUuidStruc& uuid, uint32_t headerFlags, const char* fieldNames,
                                               uint32_t attachFlags, const char* idText, int32_t flag) {
  return composeDLP2(LB_STRUC_DLP2, uuid, headerFlags, fieldNames, attachFlags, idText, flag);
}
tagLbSDLPFilter3* lb_fs_ComposeDLPFilterStruc3(const tagLbUuidStruc& uuid, uint32_t headerFlags, const char* fieldNames,
                                               uint32_t attachFlags, const char* idText, int32_t flag) {
  return composeDLP2(LB_STRUC_DLP3, uuid, headerFlags, fieldNames, attachFlags, idText, flag);
}

// ---------------- release ----------------

int lb_fs_FreeContentFilterStruc(tagLbSContentFilter* f) {
  // The release functions agree on their results: null counts as released and gives 1, a wrong
  // kind gives 0 with the memory left alone. lb_fs_ClearFilterOption relies on this to decide
  // whether to zero its option.
  if (!f) return 1;
  if (f->fBasicInfo.eFilterType != LB_STRUC_CONTENT) return 0;
  // Engine data goes first, while the expressions and fields of the structure still exist.
  lb_core_freeContentFilterData(f);
  lb_fs_Clear_BasicInfo(f->fBasicInfo);
  lb_fs_Clear_LexAnalysis(f->fLexAnalysis);
  free(f);
  return 1;
}

int lb_fs_FreeAttachFilterStruc(tagLbSAttachFilter* f) {
  if (!f) return 1;
  if (f->fBasicInfo.eFilterType != LB_STRUC_ATTACH) return 0;
  lb_core_freeAttachFilterData(f);
  lb_fs_Clear_BasicInfo(f->fBasicInfo);
  lb_fs_Clear_LexAnalysis(f->fLexAnalysis);
  lb_fs_Clear_DataTypeConfig(f->fDataTypeConfig);
  free(f);
  return 1;
}

int lb_fs_FreeStandardFilterStruc(tagLbSStandardFilter* f) {
  if (!f) return 1;
  if (f->fBasicInfo.eFilterType != LB_STRUC_STANDARD) return 0;
  lb_core_freeStandardFilterData(f);
  lb_fs_Clear_BasicInfo(f->fBasicInfo);
  lb_fs_Clear_LexAnalysis(f->fSubjectAnalysis);
  lb_fs_Clear_LexAnalysis(f->fContentAnalysis);
  lb_fs_Clear_LexAnalysis(f->fAttachAnalysis);
  free(f);
  return 1;
}

int lb_fs_FreeSizeFilterStruc(tagLbSSizeFilter* f) {
  if (!f) return 1;
  if (f->fBasicInfo.eFilterType != LB_STRUC_SIZE) return 0;
  lb_core_freeSizeFilterData();
  lb_fs_Clear_BasicInfo(f->fBasicInfo);
  free(f->strTimeRestriction);
  free(f);
  return 1;
}

int lb_fs_FreeSpamFilterStruc(tagLbSSpamFilter* f) {
  if (!f) return 1;
  if (f->fBasicInfo.eFilterType != LB_STRUC_SPAM) return 0;
  if (f->ppSubFilters) {
    // The array owns its options: each is cleared, which releases the nested filter, and then the
    // record is freed. The walk stops at the first null, so entries must be filled from the front
    // without gaps.
    for (int i = 0; i < f->iSubFilterCount && f->ppSubFilters[i]; ++i) {
      lb_fs_ClearFilterOption(*f->ppSubFilters[i]);
      free(f->ppSubFilters[i]);
    }
    free(f->ppSubFilters);
  }
  lb_fs_Clear_BasicInfo(f->fBasicInfo);
  free(f->strImportPath);
  free(f);
  return 1;
}

int lb_fs_FreeDLPFilterStruc(tagLbSDLPFilter* f) {
  if (!f) return 1;
  if (f->fBasicInfo.eFilterType != LB_STRUC_DLP) return 0;
  lb_fs_Clear_BasicInfo(f->fBasicInfo);
  lb_fs_Clear_ScanPart(f->fScanPart);
  // These arrays come from new[] and need delete[], while the structure itself comes from calloc
  // and needs free. Arrays that were not set are null, for which delete[] does nothing.
  delete[] f->plTemplateIds;
  delete[] f->pllEntityIds;
  delete[] f->plEntityMinCounts;
  delete[] f->plDictionaryIds;
  delete[] f->plDictionaryMinCounts;
  free(f);
  return 1;
}

int lb_fs_FreeDLPFilterStruc2(tagLbSDLPFilter2* f) { return freeDLP2(f, LB_STRUC_DLP2); }
int lb_fs_FreeDLPFilterStruc3(tagLbSDLPFilter3* f) { return freeDLP2(f, LB_STRUC_DLP3); }

// ---------------- clear ----------------

void lb_fs_Clear_BasicInfo(tagLbSBasicInfo& info) {
  // Kind and UUID stay in place, as only the signature is owned memory.
  free(info.strSignature);
  info.strSignature = nullptr;
}

// iExpressionCount must match the entries that were filled, since texts beyond it are not freed.
// The vector is left empty and can be filled again.
void lb_fs_Clear_VecExp(tagLbSVecExp& vec) {
  for (int i = 0; vec.pExpressions && i < vec.iExpressionCount; ++i) free(vec.pExpressions[i].op_wtrExpression);
  free(vec.pExpressions);
  vec.pExpressions = nullptr;
  vec.iExpressionCount = 0;
}

void lb_fs_Clear_VecSz(tagLbSVecSz& vec) {
  free(vec.szVecName);
  for (int i = 0; vec.pszItems && i < vec.iItemCount; ++i) free(vec.pszItems[i]);
  free(vec.pszItems);
  // Zeroing everything also drops the enable flag, so the list is back in the state a fresh
  // allocation has.
  memset(&vec, 0, sizeof vec);
}

void lb_fs_Clear_VecInt(tagLbSVecInt& vec) {
  free(vec.szVecName);
  free(vec.piItems);
  memset(&vec, 0, sizeof vec);
}

// The entries lie inside the array, so each is cleared in place and one free releases them all.
void lb_fs_Clear_MapSz(tagLbSMapSz& map) {
  for (int i = 0; map.pVecs && i < map.iVecCount; ++i) lb_fs_Clear_VecSz(map.pVecs[i]);
  free(map.pVecs);
  map.pVecs = nullptr;
  map.iVecCount = 0;
}

void lb_fs_Clear_TokenSz(tagLbSTokenSz& token) {
  free(token.szVecName);
  for (int i = 0; token.pszItems && i < token.iItemCount; ++i) free(token.pszItems[i]);
  free(token.pszItems);
  free(token.szSynonymExpr);
  memset(&token, 0, sizeof token);
}

void lb_fs_Clear_MapTokenSz(tagLbSMapTokenSz& map) {
  // This array holds pointers, so each token needs its own free after its contents are cleared;
  // null slots are skipped.
  for (int i = 0; map.ppTokens && i < map.iTokenCount; ++i) {
    if (!map.ppTokens[i]) continue;
    lb_fs_Clear_TokenSz(*map.ppTokens[i]);
    free(map.ppTokens[i]);
  }
  free(map.ppTokens);
  map.ppTokens = nullptr;
  map.iTokenCount = 0;
}

void lb_fs_Clear_ScanPart(tagLbSScanPart& part) {
  // The scan switches keep their values, as only the two maps own memory.
  lb_fs_Clear_MapSz(part.f_map_strExportedFields);
  lb_fs_Clear_MapSz(part.f_map_strAttachFields);
}

void lb_fs_Clear_LexAnalysis(tagLbSLexAnalysis& a) {
  lb_fs_Clear_VecExp(a.f_vecExpression);
  free(a.wtrSeparator);
  a.wtrSeparator = nullptr;
  lb_fs_Clear_ScanPart(a.fScanPart);
  lb_fs_Clear_MapTokenSz(a.f_map_wtrSynonyms);
}

void lb_fs_Clear_DataTypeConfig(tagLbSDataTypeConfig& c) {
  // Each of the four lists owns its own copy of the list name, so clearing one does not affect the
  // others.
  lb_fs_Clear_VecSz(c.vec_strSubformat);
  lb_fs_Clear_VecSz(c.vec_strExtension);
  lb_fs_Clear_VecInt(c.vec_iSubformat);
  lb_fs_Clear_VecInt(c.vec_iExtension);
}
