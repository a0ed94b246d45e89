// native_setting.cpp - filter structures written into setting-tree folders,
// read back from them, and imported rule files loaded as spam sub-filters.
//
// Readers walk a folder's children slot by slot, recognise a child by kind
// and exact name, ignore the rest, and let the last of two equal names win.
// Every reader clears what it built before it reports failure.
#include "lumbrin/config/native_setting.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/common/token_parser.h"
#include "lumbrin/config/config_text.h"
#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/filter_struct.h"
#include "lumbrin/config/lb_core_calls.h"
#include "lumbrin/config/rule_file.h"

namespace {
// Numbers go into the tree as lower-case hex text without a prefix, so 255 is passed as "ff". A
// 32-bit value needs at most eight digits plus the terminator, which fits the 16-byte buffer.
void addNumber(tagLbSFolder* folder, const char* name, uint32_t value) {
  char hex[16];
  snprintf(hex, sizeof hex, "%x", value);
  lbAddAnUint(folder, name, hex);
}

// Pads the index to at least three digits: prefix "f_exp_" with index 7 gives "f_exp_007", and
// index 1000 simply grows to "f_exp_1000". The readers below never parse this number back; they
// rebuild arrays from the order of the children.
void addIndexedFolderName(char* out, size_t size, const char* prefix, int index) {
  snprintf(out, size, "%s%03d", prefix, index);
}

// The node kind decides which struct the pointer really refers to, so the cast must follow the
// switch. Kinds without a case here, UUID items among them, yield an empty name and so cannot be
// matched by a real name.
const char* nameOf(tagLbSNode* node) {
  switch (node->eKind) {
    case LB_NODE_FOLDER:
      return reinterpret_cast<tagLbSFolder*>(node)->szName;
    case LB_NODE_UINT:
      return reinterpret_cast<tagLbSUintItem*>(node)->szName;
    case LB_NODE_STRING:
      return reinterpret_cast<tagLbSStringItem*>(node)->szName;
    default:
      return "";
  }
}

// Kind and name must both match, so a string item called "bEnable" is not taken for the number of
// that name. A null node name compares as an empty one, and a null search name matches nothing.
bool is(tagLbSNode* node, uint32_t kind, const char* name) {
  return node->eKind == kind && name && strcmp(nameOf(node) ? nameOf(node) : "", name) == 0;
}

// These three casts check nothing. Call them only after eKind has been tested, either through is()
// or directly, or they read the fields of the wrong struct.
uint32_t numberOf(tagLbSNode* node) { return reinterpret_cast<tagLbSUintItem*>(node)->uiValue; }
const char* stringOf(tagLbSNode* node) { return reinterpret_cast<tagLbSStringItem*>(node)->szValue; }
tagLbSFolder* folderOf(tagLbSNode* node) { return reinterpret_cast<tagLbSFolder*>(node); }

// Replaces *slot with a copy of text; false when the copy fails.
bool copyInto(char*& slot, const char* text) {
  // The copy is made before the old text is freed, so a failed allocation leaves the slot holding
  // its previous value and still owned by the structure.
  char* copy = strdup(text ? text : "");
  if (!copy) return false;
  free(slot);
  slot = copy;
  return true;
}

// Appends a bitwise copy of the record, so any pointers inside it now belong to the array and the
// caller must not free them. On failure the array and count are unchanged and the caller still
// owns the record.
template <typename T>
bool appendRecord(T*& array, int32_t& count, const T& record) {
  // realloc on a null array acts as malloc, which is why a zeroed structure needs no set-up before
  // its first append. The result goes to a temporary so that a failed call does not lose the old
  // block.
  T* grown = static_cast<T*>(realloc(array, sizeof(T) * (count + 1)));
  if (!grown) return false;
  array = grown;
  array[count++] = record;
  return true;
}

const char* const kSpamReaderSignature = "lb_fs_ComposeSpamFilterStruc(tagLbSFolder*)";
}  // namespace

// ---------------- writers ----------------

int lb_fs_GenNative_BasicInfo(tagLbSFolder* folder, const tagLbSBasicInfo& info) {
  lbAddAString(folder, "strSignature", info.strSignature ? info.strSignature : "");
  // lb_fs_GetFilterFolderType takes the first number it finds under fBasicInfo without looking at
  // its name. Any other number added to this folder must therefore come after this one.
  addNumber(folder, "eFilterType", info.eFilterType);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&info.eUUID);
  char text[64] = "";
  // Each byte becomes two hex digits and a comma at offset 3 * i, and the next round overwrites
  // the terminator. Bytes 0a and ff give "0a,ff,". The bytes are taken in memory order, matching
  // the plain 16-byte copy in lb_fs_Gen_BasicInfo.
  for (int i = 0; i < 16; ++i) snprintf(text + 3 * i, sizeof text - 3 * i, "%02x,", b[i]);
  // Sixteen groups of three make 48 characters, so index 47 is the last comma. Ending the string
  // there drops it.
  text[47] = 0;
  lbAddAnUuid(folder, "eUUID", text);
  return 1;
}

int lb_fs_GenNative_Expression(tagLbSFolder* folder, const tagLbSExpression& e) {
  addNumber(folder, "bEnable", e.bEnable);
  addNumber(folder, "bCaseSensitive", e.bCaseSensitive);
  addNumber(folder, "bEnableSynonym", e.bEnableSynonym);
  lbAddAString(folder, "op_wtrExpression", e.op_wtrExpression ? e.op_wtrExpression : "");
  addNumber(folder, "uiWeight", e.uiWeight);
  return 1;
}

// Writes one sub-folder per expression, in array order. A null array is treated as empty whatever
// the count says, and an entry whose folder could not be added is passed over while the result
// stays 1.
int lb_fs_GenNative_VecExp(tagLbSFolder* folder, const tagLbSVecExp& vec) {
  for (int i = 0; vec.pExpressions && i < vec.iExpressionCount; ++i) {
    char name[32];
    addIndexedFolderName(name, sizeof name, "f_exp_", i);
    tagLbSFolder* sub = lbAddAFolder(folder, name);
    if (sub) lb_fs_GenNative_Expression(sub, vec.pExpressions[i]);
  }
  return 1;
}

// Name and flag share the folder with the items. On reading, every string not called "szVecName"
// counts as an item, so a further named string added here would come back as a list entry.
int lb_fs_GenNative_VecSz(tagLbSFolder* folder, const tagLbSVecSz& vec) {
  lbAddAString(folder, "szVecName", vec.szVecName ? vec.szVecName : "");
  addNumber(folder, "bEnableVecName", vec.bEnableVecName);
  for (int i = 0; vec.pszItems && i < vec.iItemCount; ++i) {
    char name[32];
    addIndexedFolderName(name, sizeof name, "sz_", i);
    lbAddAString(folder, name, vec.pszItems[i] ? vec.pszItems[i] : "");
  }
  return 1;
}

int lb_fs_GenNative_MapSz(tagLbSFolder* folder, const tagLbSMapSz& map) {
  for (int i = 0; map.pVecs && i < map.iVecCount; ++i) {
    char name[32];
    addIndexedFolderName(name, sizeof name, "vec_", i);
    tagLbSFolder* sub = lbAddAFolder(folder, name);
    if (sub) lb_fs_GenNative_VecSz(sub, map.pVecs[i]);
  }
  return 1;
}

// Same layout as lb_fs_GenNative_VecSz. The synonym expression held by the token is not written,
// because lb_fs_Gen_TokenSz rebuilds it from the name and the items.
int lb_fs_GenNative_TokenSz(tagLbSFolder* folder, const tagLbSTokenSz& token) {
  lbAddAString(folder, "szVecName", token.szVecName ? token.szVecName : "");
  addNumber(folder, "bEnableVecName", token.bEnableVecName);
  for (int i = 0; token.pszItems && i < token.iItemCount; ++i) {
    char name[32];
    addIndexedFolderName(name, sizeof name, "sz_", i);
    lbAddAString(folder, name, token.pszItems[i] ? token.pszItems[i] : "");
  }
  return 1;
}

int lb_fs_GenNative_MapTokenSz(tagLbSFolder* folder, const tagLbSMapTokenSz& map) {
  for (int i = 0; map.ppTokens && i < map.iTokenCount; ++i) {
    // A null entry is skipped but still uses up its index, so entries 0 and 2 are written as
    // "vec_000" and "vec_002". Reading closes the gap: the second folder becomes entry 1.
    if (!map.ppTokens[i]) continue;
    char name[32];
    addIndexedFolderName(name, sizeof name, "vec_", i);
    tagLbSFolder* sub = lbAddAFolder(folder, name);
    if (sub) lb_fs_GenNative_TokenSz(sub, *map.ppTokens[i]);
  }
  return 1;
}

// Child names here must stay equal to the strings tested in lb_fs_Gen_ScanPart; a name that
// differs is silently ignored on reading and the field keeps its zero.
int lb_fs_GenNative_ScanPart(tagLbSFolder* folder, const tagLbSScanPart& part) {
  addNumber(folder, "bScanHeader", part.bScanHeader);
  addNumber(folder, "bScanBody", part.bScanBody);
  addNumber(folder, "bScanAttachment", part.bScanAttachment);
  addNumber(folder, "bScanAttachHeadInfo", part.bScanAttachHeadInfo);
  tagLbSFolder* exported = lbAddAFolder(folder, "f_map_strExportedFields");
  if (exported) lb_fs_GenNative_MapSz(exported, part.f_map_strExportedFields);
  tagLbSFolder* attach = lbAddAFolder(folder, "f_map_strAttachFields");
  if (attach) lb_fs_GenNative_MapSz(attach, part.f_map_strAttachFields);
  return 1;
}

// Nested parts each get their own folder and are handed to the writer for their type.
// lb_fs_Gen_LexAnalysis finds them by name, so their order in this folder does not matter.
int lb_fs_GenNative_LexAnalysis(tagLbSFolder* folder, const tagLbSLexAnalysis& a) {
  addNumber(folder, "uiSearchThreshold", a.uiSearchThreshold);
  tagLbSFolder* exps = lbAddAFolder(folder, "f_vecExpression");
  if (exps) lb_fs_GenNative_VecExp(exps, a.f_vecExpression);
  addNumber(folder, "uiNearness", a.uiNearness);
  addNumber(folder, "uiOccurrence", a.uiOccurrence);
  lbAddAString(folder, "wtrSeparator", a.wtrSeparator ? a.wtrSeparator : "");
  tagLbSFolder* part = lbAddAFolder(folder, "fScanPart");
  if (part) lb_fs_GenNative_ScanPart(part, a.fScanPart);
  tagLbSFolder* synonyms = lbAddAFolder(folder, "f_map_wtrSynonyms");
  if (synonyms) lb_fs_GenNative_MapTokenSz(synonyms, a.f_map_wtrSynonyms);
  return 1;
}

int lb_fs_GenNative_SizeThreshold(tagLbSFolder* folder, const tagLbSSizeThreshold& t) {
  addNumber(folder, "bEnableThreshold", t.bEnableThreshold);
  addNumber(folder, "eCompare", t.eCompare);
  addNumber(folder, "uiThreshold", t.uiThreshold);
  return 1;
}

// Only the subformat names are stored. The matching numeric ids are looked up again from these
// names when the folder is read.
int lb_fs_GenNative_DataTypeConfig(tagLbSFolder* folder, const tagLbSDataTypeConfig& c) {
  addNumber(folder, "eApply2Data", c.eApply2Data);
  tagLbSFolder* sub = lbAddAFolder(folder, "vec_strSubformat");
  if (sub) lb_fs_GenNative_VecSz(sub, c.vec_strSubformat);
  return 1;
}

namespace {
// These helpers add one named child folder and fill it. They keep the folder names shared by
// several filter kinds in one place, and the composers look for exactly these names.
void basicInfoFolder(tagLbSFolder* folder, const tagLbSBasicInfo& info) {
  tagLbSFolder* sub = lbAddAFolder(folder, "fBasicInfo");
  if (sub) lb_fs_GenNative_BasicInfo(sub, info);
}
void lexFolder(tagLbSFolder* folder, const char* name, const tagLbSLexAnalysis& a) {
  tagLbSFolder* sub = lbAddAFolder(folder, name);
  if (sub) lb_fs_GenNative_LexAnalysis(sub, a);
}
void thresholdFolder(tagLbSFolder* folder, const tagLbSSizeThreshold& t) {
  tagLbSFolder* sub = lbAddAFolder(folder, "fSizeThreshold");
  if (sub) lb_fs_GenNative_SizeThreshold(sub, t);
}
}  // namespace

// The filter writers return false only for a null filter. True means the structure was walked; it
// does not report the outcome of the individual add calls.
bool lb_fs_GenNative_ContentFilterStruc(tagLbSFolder* folder, const tagLbSContentFilter* f) {
  if (!f) return false;
  basicInfoFolder(folder, f->fBasicInfo);
  lexFolder(folder, "fLexAnalysis", f->fLexAnalysis);
  addNumber(folder, "bStripWhenTrigger", f->bStripWhenTrigger);
  return true;
}

bool lb_fs_GenNative_AttachFilterStruc(tagLbSFolder* folder, const tagLbSAttachFilter* f) {
  if (!f) return false;
  basicInfoFolder(folder, f->fBasicInfo);
  addNumber(folder, "eDetectOptions", f->eDetectOptions);
  lexFolder(folder, "fLexAnalysis", f->fLexAnalysis);
  tagLbSFolder* sub = lbAddAFolder(folder, "fDataTypeConfig");
  if (sub) lb_fs_GenNative_DataTypeConfig(sub, f->fDataTypeConfig);
  addNumber(folder, "bStripWhenTrigger", f->bStripWhenTrigger);
  return true;
}

// Three separate analyses use the same writer, and only the folder name tells them apart when they
// are read back.
bool lb_fs_GenNative_StandardFilterStruc(tagLbSFolder* folder, const tagLbSStandardFilter* f) {
  if (!f) return false;
  basicInfoFolder(folder, f->fBasicInfo);
  lexFolder(folder, "fSubjectAnalysis", f->fSubjectAnalysis);
  lexFolder(folder, "fContentAnalysis", f->fContentAnalysis);
  lexFolder(folder, "fAttachAnalysis", f->fAttachAnalysis);
  thresholdFolder(folder, f->fSizeThreshold);
  return true;
}

// Loaded sub-filters are not written. Only the import path is kept, and
// lb_fs_ComposeSpamFilterStruc loads them from that file again when bEnableQuorvProvided is zero.
bool lb_fs_GenNative_SpamFilterStruc(tagLbSFolder* folder, const tagLbSSpamFilter* f) {
  if (!f) return false;
  basicInfoFolder(folder, f->fBasicInfo);
  addNumber(folder, "bEnableQuorvProvided", f->bEnableQuorvProvided);
  addNumber(folder, "bEnableContentScan", f->bEnableContentScan);
  lbAddAString(folder, "strImportPath", f->strImportPath ? f->strImportPath : "");
  return true;
}

bool lb_fs_GenNative_SizeFilterStruc(tagLbSFolder* folder, const tagLbSSizeFilter* f) {
  if (!f) return false;
  basicInfoFolder(folder, f->fBasicInfo);
  addNumber(folder, "eSizeOptions", f->eSizeOptions);
  lbAddAString(folder, "strTimeRestriction", f->strTimeRestriction ? f->strTimeRestriction : "");
  thresholdFolder(folder, f->fSizeThreshold);
  addNumber(folder, "bStripWhenTrigger", f->bStripWhenTrigger);
  return true;
}

// ---------------- readers ----------------

bool lb_fs_Gen_BasicInfo(tagLbSBasicInfo& info, tagLbSFolder* folder) {
  // The callback cannot stop the walk, so after a failure ok makes the remaining children do
  // nothing. The other readers that can fail use the same pattern.
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok) return;
    // Strings and numbers are matched by name, but the UUID is accepted by kind alone, since
    // nameOf returns an empty name for that kind.
    if (is(c, LB_NODE_STRING, "strSignature"))
      ok = copyInto(info.strSignature, stringOf(c));
    else if (c->eKind == LB_NODE_UUID)
      memcpy(&info.eUUID, reinterpret_cast<tagLbSUuidItem*>(c)->bytes, 16);
    else if (is(c, LB_NODE_UINT, "eFilterType"))
      info.eFilterType = numberOf(c);
  });
  if (!ok) lb_fs_Clear_BasicInfo(info);
  return ok;
}

bool lb_fs_Gen_Expression(tagLbSExpression& e, tagLbSFolder* folder) {
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok) return;
    if (is(c, LB_NODE_UINT, "bEnable"))
      e.bEnable = numberOf(c);
    else if (is(c, LB_NODE_UINT, "bCaseSensitive"))
      e.bCaseSensitive = numberOf(c);
    else if (is(c, LB_NODE_UINT, "bEnableSynonym"))
      e.bEnableSynonym = numberOf(c);
    else if (is(c, LB_NODE_UINT, "uiWeight"))
      e.uiWeight = numberOf(c);
    else if (is(c, LB_NODE_STRING, "op_wtrExpression"))
      ok = copyInto(e.op_wtrExpression, stringOf(c));
  });
  // The text is the only thing an expression owns. Setting the pointer to null after freeing it
  // lets lb_fs_Gen_VecExp free the same field again without harm.
  if (!ok) {
    free(e.op_wtrExpression);
    e.op_wtrExpression = nullptr;
  }
  return ok;
}

// Each child folder becomes one expression whatever it is called; the walk order gives the array
// order. Children of other kinds are skipped.
bool lb_fs_Gen_VecExp(tagLbSVecExp& vec, tagLbSFolder* folder) {
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok || c->eKind != LB_NODE_FOLDER) return;
    tagLbSExpression e;
    memset(&e, 0, sizeof e);  // every expression starts zeroed
    // Once appended, the array owns the expression text. If the read failed the pointer is already
    // null, and if only the append failed the text is still held here, so the free below covers
    // both cases.
    ok = lb_fs_Gen_Expression(e, folderOf(c)) && appendRecord(vec.pExpressions, vec.iExpressionCount, e);
    if (!ok) free(e.op_wtrExpression);
  });
  if (!ok) lb_fs_Clear_VecExp(vec);
  return ok;
}

namespace {
// VecSz and TokenSz share their shape: name, flag, items.
bool readVecShape(char*& name, uint32_t& enable, char**& items, int32_t& count, tagLbSFolder* folder) {
  // Fills the caller's fields directly and leaves partial results in place on failure; both
  // callers then clear the whole structure. The fields must start zeroed, because items are
  // appended to whatever is there.
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok) return;
    // The order of the tests matters: "szVecName" has to be recognised before the general string
    // case, or the name would be stored as an item.
    if (is(c, LB_NODE_UINT, "bEnableVecName")) {
      enable = numberOf(c);
    } else if (is(c, LB_NODE_STRING, "szVecName")) {
      ok = copyInto(name, stringOf(c));
    } else if (c->eKind == LB_NODE_STRING) {
      // A null value becomes an empty item, so no entry of the array is null. That is what lets
      // lb_fs_Gen_TokenSz append each item without checking it.
      char* copy = strdup(stringOf(c) ? stringOf(c) : "");
      ok = copy && appendRecord(items, count, copy);
      if (!ok) free(copy);
    }
  });
  return ok;
}
}  // namespace

bool lb_fs_Gen_VecSz(tagLbSVecSz& vec, tagLbSFolder* folder) {
  bool ok = readVecShape(vec.szVecName, vec.bEnableVecName, vec.pszItems, vec.iItemCount, folder);
  if (!ok) lb_fs_Clear_VecSz(vec);
  return ok;
}

bool lb_fs_Gen_MapSz(tagLbSMapSz& map, tagLbSFolder* folder) {
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok || c->eKind != LB_NODE_FOLDER) return;
    tagLbSVecSz v;
    memset(&v, 0, sizeof v);
    // Appending hands the strings over to the map. On failure v is cleared here, possibly a second
    // time after lb_fs_Gen_VecSz did so, which means the clear function has to accept an already
    // cleared record.
    ok = lb_fs_Gen_VecSz(v, folderOf(c)) && appendRecord(map.pVecs, map.iVecCount, v);
    if (!ok) lb_fs_Clear_VecSz(v);
  });
  if (!ok) lb_fs_Clear_MapSz(map);
  return ok;
}

// After reading name and items, derives one alternation from them. Without items there is nothing
// to alternate with, so szSynonymExpr stays null and its length zero.
bool lb_fs_Gen_TokenSz(tagLbSTokenSz& t, tagLbSFolder* folder) {
  bool ok = readVecShape(t.szVecName, t.bEnableVecName, t.pszItems, t.iItemCount, folder);
  if (ok && t.iItemCount > 0) {
    // The name comes first and every item adds a closing quote, a bar and an opening quote. Name
    // car with items auto and van gives ("car"|"auto"|"van").
    cString expr("(\"");
    expr += t.szVecName ? t.szVecName : "";
    for (int i = 0; i < t.iItemCount; ++i) {
      expr += "\"|\"";
      expr += t.pszItems[i];
    }
    expr += "\")";
    t.szSynonymExpr = strdup(expr.c_str());
    ok = t.szSynonymExpr != nullptr;
    t.iSynonymExprLen = expr.length();
  }
  if (!ok) lb_fs_Clear_TokenSz(t);
  return ok;
}

bool lb_fs_Gen_MapTokenSz(tagLbSMapTokenSz& map, tagLbSFolder* folder) {
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok || c->eKind != LB_NODE_FOLDER) return;
    // The map stores pointers, so each token gets its own zeroed block. Its address stays the same
    // when the pointer array is reallocated for later tokens.
    tagLbSTokenSz* t = static_cast<tagLbSTokenSz*>(calloc(1, sizeof(tagLbSTokenSz)));
    ok = t && lb_fs_Gen_TokenSz(*t, folderOf(c)) && appendRecord(map.ppTokens, map.iTokenCount, t);
    // A token that did not reach the map is owned by nobody else, so both its contents and its
    // block are released here. Tokens already appended are left to lb_fs_Clear_MapTokenSz.
    if (!ok && t) {
      lb_fs_Clear_TokenSz(*t);
      free(t);
    }
  });
  if (!ok) lb_fs_Clear_MapTokenSz(map);
  return ok;
}

// The structure is filled in place and must arrive zeroed or cleared. Flags missing from the
// folder keep the value they had on entry.
bool lb_fs_Gen_ScanPart(tagLbSScanPart& part, tagLbSFolder* folder) {
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok) return;
    if (is(c, LB_NODE_UINT, "bScanHeader"))
      part.bScanHeader = numberOf(c);
    else if (is(c, LB_NODE_UINT, "bScanBody"))
      part.bScanBody = numberOf(c);
    else if (is(c, LB_NODE_UINT, "bScanAttachHeadInfo"))
      part.bScanAttachHeadInfo = numberOf(c);
    else if (is(c, LB_NODE_UINT, "bScanAttachment"))
      part.bScanAttachment = numberOf(c);
    else if (is(c, LB_NODE_FOLDER, "f_map_strExportedFields"))
      ok = lb_fs_Gen_MapSz(part.f_map_strExportedFields, folderOf(c));
    else if (is(c, LB_NODE_FOLDER, "f_map_strAttachFields"))
      ok = lb_fs_Gen_MapSz(part.f_map_strAttachFields, folderOf(c));
  });
  if (!ok) lb_fs_Clear_ScanPart(part);
  return ok;
}

// With bCheck set, an analysis is refused unless it has a non-zero search threshold and a
// separator item. The content filter asks for this; the attachment and standard filters do not, so
// theirs may be left blank.
bool lb_fs_Gen_LexAnalysis(tagLbSLexAnalysis& a, tagLbSFolder* folder, bool bCheck) {
  bool ok = true;
  // Records that the item was seen, not that it had text: an empty wtrSeparator still satisfies
  // the check at the end.
  bool haveSeparator = false;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok) return;
    if (is(c, LB_NODE_UINT, "uiSearchThreshold")) {
      a.uiSearchThreshold = numberOf(c);
    } else if (is(c, LB_NODE_UINT, "uiNearness")) {
      a.uiNearness = numberOf(c);
    } else if (is(c, LB_NODE_UINT, "uiOccurrence")) {
      a.uiOccurrence = numberOf(c);
    } else if (is(c, LB_NODE_STRING, "wtrSeparator")) {
      // The stored separator is not kept as written. It passes through CTokenParser and the sorted
      // form is what the structure holds, and what a later write puts back in the tree.
      const char* raw = stringOf(c) ? stringOf(c) : "";
      CTokenParser parser("", 0, cString(raw), false, false);
      ok = copyInto(a.wtrSeparator, parser.GetSortedSeparator().c_str());
      haveSeparator = true;
    } else if (is(c, LB_NODE_FOLDER, "f_vecExpression")) {
      // Clearing first makes a second folder of the same name replace the earlier one. Without it
      // the reader would append to the old expressions. The two branches below do this for the
      // same reason.
      lb_fs_Clear_VecExp(a.f_vecExpression);
      ok = lb_fs_Gen_VecExp(a.f_vecExpression, folderOf(c));
    } else if (is(c, LB_NODE_FOLDER, "fScanPart")) {
      lb_fs_Clear_ScanPart(a.fScanPart);
      ok = lb_fs_Gen_ScanPart(a.fScanPart, folderOf(c));
    } else if (is(c, LB_NODE_FOLDER, "f_map_wtrSynonyms")) {
      lb_fs_Clear_MapTokenSz(a.f_map_wtrSynonyms);
      ok = lb_fs_Gen_MapTokenSz(a.f_map_wtrSynonyms, folderOf(c));
    }
  });
  // Checked after the walk, since the threshold and separator may come in any order. A missing
  // threshold is caught too, because it leaves the zero from the cleared structure.
  if (ok && bCheck && (a.uiSearchThreshold == 0 || !haveSeparator)) ok = false;
  if (!ok) lb_fs_Clear_LexAnalysis(a);
  return ok;
}

// Only plain numbers are stored and nothing is allocated, so this reader has no failure to report
// and returns true even for an empty folder.
bool lb_fs_Gen_SizeThreshold(tagLbSSizeThreshold& t, tagLbSFolder* folder) {
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (is(c, LB_NODE_UINT, "bEnableThreshold"))
      t.bEnableThreshold = numberOf(c);
    else if (is(c, LB_NODE_UINT, "eCompare"))
      t.eCompare = numberOf(c);
    else if (is(c, LB_NODE_UINT, "uiThreshold"))
      t.uiThreshold = numberOf(c);
  });
  return true;
}

// Reads the same folder as lb_fs_Gen_VecSz but turns each item name into its numeric id. Both skip
// "szVecName" and append in walk order, so entry i here belongs to name i there.
bool lb_fs_Gen_SubFormatID(tagLbSVecInt& vec, tagLbSFolder* folder) {
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok) return;
    if (is(c, LB_NODE_UINT, "bEnableVecName"))
      vec.bEnableVecName = numberOf(c);
    else if (is(c, LB_NODE_STRING, "szVecName"))
      ok = copyInto(vec.szVecName, stringOf(c));
    else if (c->eKind == LB_NODE_STRING)
      ok = appendRecord(vec.piItems, vec.iItemCount, CFileTypeInfo::getSubformatId(stringOf(c)));
  });
  if (!ok) lb_fs_Clear_VecInt(vec);
  return ok;
}

bool lb_fs_Gen_DataTypeConfig(tagLbSDataTypeConfig& d, tagLbSFolder* folder) {
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok) return;
    if (is(c, LB_NODE_UINT, "eApply2Data")) {
      d.eApply2Data = numberOf(c);
    } else if (is(c, LB_NODE_FOLDER, "vec_strSubformat")) {
      // Names and ids are cleared together because they must stay parallel; replacing just one
      // list would pair names with the wrong ids.
      lb_fs_Clear_VecSz(d.vec_strSubformat);
      lb_fs_Clear_VecInt(d.vec_iSubformat);
      ok = lb_fs_Gen_VecSz(d.vec_strSubformat, folderOf(c)) && lb_fs_Gen_SubFormatID(d.vec_iSubformat, folderOf(c));
    }
  });
  if (!ok) lb_fs_Clear_DataTypeConfig(d);
  return ok;
}

// ---------------- structure composers ----------------

namespace {
// Zeroed memory is the starting state the rest relies on: null strings can be freed or replaced,
// and null arrays with zero counts can be appended to or cleared. This suits only plain structs
// without constructors.
template <typename T>
T* zalloc() {
  return static_cast<T*>(calloc(1, sizeof(T)));
}

// The return value says whether this child was the basic info folder, and ok says whether reading
// it worked. A failed read still returns true, so the caller stops trying other names and must
// look at ok separately.
bool readBasic(tagLbSBasicInfo& info, tagLbSNode* c, bool& ok) {
  if (!is(c, LB_NODE_FOLDER, "fBasicInfo")) return false;
  lb_fs_Clear_BasicInfo(info);
  ok = lb_fs_Gen_BasicInfo(info, folderOf(c));
  return true;
}

// Same contract as readBasic, with the folder name passed in so that one helper serves every
// analysis. Clearing first lets the last of several equal folders win.
bool readLex(tagLbSLexAnalysis& a, const char* name, tagLbSNode* c, bool check, bool& ok) {
  if (!is(c, LB_NODE_FOLDER, name)) return false;
  lb_fs_Clear_LexAnalysis(a);
  ok = lb_fs_Gen_LexAnalysis(a, folderOf(c), check);
  return true;
}

// Frees a half-read structure without asking the keyword engine (it holds no trees yet).
template <typename T>
void freeUnattached(T* f, void (*clearParts)(T*)) {
  // clearParts releases what is specific to the filter kind. Callers name T explicitly because it
  // cannot be deduced from a lambda passed as a function pointer.
  lb_fs_Clear_BasicInfo(f->fBasicInfo);
  clearParts(f);
  free(f);
}
}  // namespace

tagLbSContentFilter* lb_fs_ComposeContentFilterStruc(tagLbSFolder* folder) {
  if (!folder) return nullptr;
  tagLbSContentFilter* f = zalloc<tagLbSContentFilter>();
  if (!f) return nullptr;
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok) return;
    // The chain stops at the first helper that recognises the child, so ok always belongs to that
    // child and is not overwritten by a later test.
    if (readBasic(f->fBasicInfo, c, ok) || readLex(f->fLexAnalysis, "fLexAnalysis", c, true, ok)) return;
    if (is(c, LB_NODE_UINT, "bStripWhenTrigger")) f->bStripWhenTrigger = numberOf(c);
  });
  ok = ok && f->fBasicInfo.eFilterType == LB_STRUC_CONTENT;  // a structure is released by its kind
  // The engine sees the structure only when reading succeeded and the kind matched, thanks to the
  // short circuit. A negative result counts as failure and the structure is released here.
  if (!ok || lb_core_composeContentFilterData(f) < 0) {
    freeUnattached<tagLbSContentFilter>(f, [](tagLbSContentFilter* s) { lb_fs_Clear_LexAnalysis(s->fLexAnalysis); });
    return nullptr;
  }
  return f;
}

tagLbSAttachFilter* lb_fs_ComposeAttachFilterStruc(tagLbSFolder* folder) {
  if (!folder) return nullptr;
  tagLbSAttachFilter* f = zalloc<tagLbSAttachFilter>();
  if (!f) return nullptr;
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok) return;
    // The analysis is read without the completeness check, so an attachment filter can be built
    // from its data type settings alone.
    if (readBasic(f->fBasicInfo, c, ok) || readLex(f->fLexAnalysis, "fLexAnalysis", c, false, ok)) return;
    if (is(c, LB_NODE_FOLDER, "fDataTypeConfig")) {
      lb_fs_Clear_DataTypeConfig(f->fDataTypeConfig);
      ok = lb_fs_Gen_DataTypeConfig(f->fDataTypeConfig, folderOf(c));
    } else if (is(c, LB_NODE_UINT, "eDetectOptions")) {
      f->eDetectOptions = numberOf(c);
    } else if (is(c, LB_NODE_UINT, "bStripWhenTrigger")) {
      f->bStripWhenTrigger = numberOf(c);
    }
  });
  ok = ok && f->fBasicInfo.eFilterType == LB_STRUC_ATTACH;
  if (!ok || lb_core_composeAttachFilterData(f) < 0) {
    freeUnattached<tagLbSAttachFilter>(f, [](tagLbSAttachFilter* s) {
      lb_fs_Clear_LexAnalysis(s->fLexAnalysis);
      lb_fs_Clear_DataTypeConfig(s->fDataTypeConfig);
    });
    return nullptr;
  }
  return f;
}

tagLbSStandardFilter* lb_fs_ComposeStandardFilterStruc(tagLbSFolder* folder) {
  if (!folder) return nullptr;
  tagLbSStandardFilter* f = zalloc<tagLbSStandardFilter>();
  if (!f) return nullptr;
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok) return;
    if (readBasic(f->fBasicInfo, c, ok) || readLex(f->fSubjectAnalysis, "fSubjectAnalysis", c, false, ok) ||
        readLex(f->fContentAnalysis, "fContentAnalysis", c, false, ok) ||
        readLex(f->fAttachAnalysis, "fAttachAnalysis", c, false, ok))
      return;
    // No clearing is needed before this read: the threshold owns no memory, and a repeated folder
    // just overwrites the numbers it contains.
    if (is(c, LB_NODE_FOLDER, "fSizeThreshold")) ok = lb_fs_Gen_SizeThreshold(f->fSizeThreshold, folderOf(c));
  });
  ok = ok && f->fBasicInfo.eFilterType == LB_STRUC_STANDARD;
  if (!ok || lb_core_composeStandardFilterData(f) < 0) {
    freeUnattached<tagLbSStandardFilter>(f, [](tagLbSStandardFilter* s) {
      lb_fs_Clear_LexAnalysis(s->fSubjectAnalysis);
      lb_fs_Clear_LexAnalysis(s->fContentAnalysis);
      lb_fs_Clear_LexAnalysis(s->fAttachAnalysis);
    });
    return nullptr;
  }
  return f;
}

tagLbSSizeFilter* lb_fs_ComposeSizeFilterStruc(tagLbSFolder* folder) {
  if (!folder) return nullptr;
  tagLbSSizeFilter* f = zalloc<tagLbSSizeFilter>();
  if (!f) return nullptr;
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok || readBasic(f->fBasicInfo, c, ok)) return;
    if (is(c, LB_NODE_FOLDER, "fSizeThreshold"))
      ok = lb_fs_Gen_SizeThreshold(f->fSizeThreshold, folderOf(c));
    else if (is(c, LB_NODE_UINT, "eSizeOptions"))
      f->eSizeOptions = numberOf(c);
    else if (is(c, LB_NODE_UINT, "bStripWhenTrigger"))
      f->bStripWhenTrigger = numberOf(c);
    else if (is(c, LB_NODE_STRING, "strTimeRestriction"))
      ok = copyInto(f->strTimeRestriction, stringOf(c));
  });
  ok = ok && f->fBasicInfo.eFilterType == LB_STRUC_SIZE;
  if (!ok || lb_core_composeSizeFilterData(f) < 0) {
    // The time restriction is the one allocation a size filter has beyond its basic info, so no
    // further clear function is involved.
    freeUnattached<tagLbSSizeFilter>(f, [](tagLbSSizeFilter* s) { free(s->strTimeRestriction); });
    return nullptr;
  }
  return f;
}

tagLbSSpamFilter* lb_fs_ComposeSpamFilterStruc(tagLbSFolder* folder) {
  if (!folder) return nullptr;
  tagLbSSpamFilter* f = zalloc<tagLbSSpamFilter>();
  if (!f) return nullptr;
  bool ok = true;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (!ok || readBasic(f->fBasicInfo, c, ok)) return;
    if (is(c, LB_NODE_UINT, "bEnableQuorvProvided"))
      f->bEnableQuorvProvided = numberOf(c);
    else if (is(c, LB_NODE_UINT, "bEnableContentScan"))
      f->bEnableContentScan = numberOf(c);
    else if (is(c, LB_NODE_STRING, "strImportPath"))
      ok = copyInto(f->strImportPath, stringOf(c));
  });
  ok = ok && f->fBasicInfo.eFilterType == LB_STRUC_SPAM;
  // Loading waits until the walk is over because it needs both the flag and the import path, which
  // may appear in any order. With the flag set, no file is read and ppSubFilters stays null.
  if (ok && !f->bEnableQuorvProvided) {
    // lb_fs_LoadImportedFile reports some failures by returning false and others by throwing. Both
    // end as ok = false here, so callers of this composer see a null pointer for either.
    try {
      ok = lb_fs_LoadImportedFile(f);
    } catch (const CLbError& e) {
      LB_TRACE(kLbTraceError, "file: %s, line: %d, error: %x #<%s>#", e.GetOccurFile(), e.GetOccurLine(),
               e.GetErrorCode(), kSpamReaderSignature);
      ok = false;
    }
  }
  if (!ok) {
    // The structure kind may not have been read; release by hand.
    f->fBasicInfo.eFilterType = LB_STRUC_SPAM;
    lb_fs_FreeSpamFilterStruc(f);
    return nullptr;
  }
  return f;
}

// ---------------- options from folders ----------------

uint32_t lb_fs_GetFilterFolderType(tagLbSFolder* folder) {
  if (!folder) return 0;
  // Zero is returned for a null folder, for one without fBasicInfo and for one whose basic info
  // holds no number.
  uint32_t kind = 0;
  bool decided = false;
  lbForEachChild(folder, [&](tagLbSNode* c) {
    if (decided || !is(c, LB_NODE_FOLDER, "fBasicInfo")) return;
    lbForEachChild(folderOf(c), [&](tagLbSNode* item) {
      // The first number wins, whatever its name, while lb_fs_Gen_BasicInfo lets the last
      // eFilterType win. If the two disagree, the composer picked by this kind refuses the folder
      // in its own kind check.
      if (!decided && item->eKind == LB_NODE_UINT) {
        kind = numberOf(item);
        decided = true;
      }
    });
  });
  return kind;
}

// Combines the needs of all sub-filters into the parent option, so one scan set-up covers them. A
// null array is refused, which is how a spam filter without loaded sub-filters fails to become an
// option.
bool lb_fs_SummariseSpamSubFilters(tagLbSFilterOption& o, const tagLbSSpamFilter* f) {
  if (!f || !f->ppSubFilters) return false;
  o.uiScanFlags = 0;
  o.bNeedAttachment = 0;
  o.bNeedAttachContent = 0;
  o.uiMaxAttachSize = 0;
  for (int i = 0; i < f->iSubFilterCount; ++i) {
    const tagLbSFilterOption* s = f->ppSubFilters[i];
    // One null entry, or one of a type outside these four, rejects the whole set. The totals
    // gathered so far remain in the option, so use them only when the result is true.
    if (!s || (s->eType != LB_OPT_SIZE && s->eType != LB_OPT_STANDARD && s->eType != LB_OPT_ATTACHMENT &&
               s->eType != LB_OPT_CONTENT))
      return false;
    // Flags are merged by OR and sizes by maximum: flags 1 and 4 with sizes 100 and 300 give flags
    // 5 and size 300.
    o.uiScanFlags |= s->uiScanFlags;
    if (s->bNeedAttachment) o.bNeedAttachment = 1;
    if (s->bNeedAttachContent) o.bNeedAttachContent = 1;
    if (s->uiMaxAttachSize > o.uiMaxAttachSize) o.uiMaxAttachSize = s->uiMaxAttachSize;
  }
  return true;
}

namespace {
// Builds the structure of a filter folder into the option (steps 3 and 4);
// kinds limits which kinds are accepted. True when the option holds it.
bool buildOptionStructure(tagLbSFilterOption& o, tagLbSFolder* folder, bool allowSpam, bool takeStructUuid) {
  // The kind is peeked at first to choose the composer, which then walks the folder again in full.
  // An unknown kind falls through with ok still false.
  uint32_t kind = lb_fs_GetFilterFolderType(folder);
  void* structure = nullptr;
  uint32_t type = 0;
  bool ok = false;
  switch (kind) {
    case LB_STRUC_CONTENT: {
      tagLbSContentFilter* f = lb_fs_ComposeContentFilterStruc(folder);
      // The scan fields are written straight into the option. If this call fails, the structure
      // has already passed through the engine's compose step, so it goes to its full release
      // function and not to freeUnattached.
      if (f && lb_core_ContentFilter_getScanFlag(f, &o.uiScanFlags, &o.bNeedAttachment, &o.uiMaxAttachSize,
                                                 &o.bNeedAttachContent)) {
        ok = true;
      } else if (f) {
        lb_fs_FreeContentFilterStruc(f);
        f = nullptr;
      }
      structure = f;
      type = LB_OPT_CONTENT;
      // Imported sub-filters take their UUID from the structure. An option built from a setting
      // folder keeps the one its caller supplied. The next three cases follow the same steps.
      if (f && takeStructUuid) o.uuid = f->fBasicInfo.eUUID;
      break;
    }
    case LB_STRUC_ATTACH: {
      tagLbSAttachFilter* f = lb_fs_ComposeAttachFilterStruc(folder);
      if (f && lb_core_AttachFilter_getScanFlag(f, &o.uiScanFlags, &o.bNeedAttachment, &o.uiMaxAttachSize,
                                                &o.bNeedAttachContent)) {
        ok = true;
      } else if (f) {
        lb_fs_FreeAttachFilterStruc(f);
        f = nullptr;
      }
      structure = f;
      type = LB_OPT_ATTACHMENT;
      if (f && takeStructUuid) o.uuid = f->fBasicInfo.eUUID;
      break;
    }
    case LB_STRUC_STANDARD: {
      tagLbSStandardFilter* f = lb_fs_ComposeStandardFilterStruc(folder);
      if (f && lb_core_StandardFilter_getScanFlag(f, &o.uiScanFlags, &o.bNeedAttachment, &o.uiMaxAttachSize,
                                                  &o.bNeedAttachContent)) {
        ok = true;
      } else if (f) {
        lb_fs_FreeStandardFilterStruc(f);
        f = nullptr;
      }
      structure = f;
      type = LB_OPT_STANDARD;
      if (f && takeStructUuid) o.uuid = f->fBasicInfo.eUUID;
      break;
    }
    case LB_STRUC_SIZE: {
      tagLbSSizeFilter* f = lb_fs_ComposeSizeFilterStruc(folder);
      if (f && lb_core_SizeFilter_getScanFlag(f, &o.uiScanFlags, &o.bNeedAttachment, &o.uiMaxAttachSize,
                                              &o.bNeedAttachContent)) {
        ok = true;
      } else if (f) {
        lb_fs_FreeSizeFilterStruc(f);
        f = nullptr;
      }
      structure = f;
      type = LB_OPT_SIZE;
      if (f && takeStructUuid) o.uuid = f->fBasicInfo.eUUID;
      break;
    }
    case LB_STRUC_SPAM: {
      // Refusing spam for imported entries keeps the nesting one level deep. Otherwise a rule file
      // could contain a spam filter that loads another rule file in turn.
      if (!allowSpam) break;
      tagLbSSpamFilter* f = lb_fs_ComposeSpamFilterStruc(folder);
      // A spam filter's scan needs come from its sub-filters and not from an engine call.
      if (f && lb_fs_SummariseSpamSubFilters(o, f)) {
        ok = true;
      } else if (f) {
        lb_fs_FreeSpamFilterStruc(f);
        f = nullptr;
      }
      structure = f;
      type = LB_OPT_SPAM;
      break;
    }
    default:
      break;
  }
  // Type and pointer are set together and only on success, so an option never names a kind without
  // holding its structure. After a failure the scan fields may still have changed.
  if (!ok) return false;
  o.eType = type;
  o.pFilter = structure;
  return true;
}
}  // namespace

int lb_fs_ComposeFilterOptionByNativeSetting(tagLbSFilterOption& o, tagLbSFolder* folder, const char* name,
                                             const char* charset, const tagLbUuidStruc& uuid) {
  if (!folder) return 0;
  // The old contents are overwritten, not released, so the option must not own anything on entry.
  // With a null folder the function returns before this and leaves it untouched.
  memset(&o, 0, sizeof o);
  o.szName = strdup(name ? name : "");
  o.szCharset = strdup(charset ? charset : "");
  if (!o.szName || !o.szCharset) {
    free(o.szName);
    free(o.szCharset);
    o.szName = o.szCharset = nullptr;
    return 0;
  }
  o.uuid = uuid;
  // Spam filters are allowed at this level, and the UUID given by the caller is kept. On success
  // the option owns the structure and both strings.
  if (buildOptionStructure(o, folder, true, false)) return 1;
  free(o.szName);
  free(o.szCharset);
  o.szName = o.szCharset = nullptr;
  return 0;
}

bool lb_fs_LoadImportedFile(tagLbSSpamFilter* filter) {
  // An import makes sense only for a filter that does not use the provided rules and has a path.
  // Anything else returns false without touching the disk.
  if (!filter || filter->bEnableQuorvProvided || !filter->strImportPath || !*filter->strImportPath) return false;
  // This tests only that the path exists. A missing file throws, unlike the checks around it, so a
  // caller has to handle both kinds of failure.
  if (access(filter->strImportPath, F_OK) != 0) LB_THROW(LB_ERR_OPEN_FILE);
  CDeSpamSentry sentry(filter->strImportPath);  // removes its temp files on every way out
  cString readPath(filter->strImportPath);
  // An encrypted file is read through the de-spammed copy made by the sentry, any other directly.
  // The sentry must therefore outlive the reader; being declared first, it is destroyed last.
  if (CDeSpamSentry::isEncryptedFile(filter->strImportPath)) {
    readPath = sentry.GetDeSpamFile();
    if (readPath.empty()) LB_THROW(LB_ERR_NO_RULE_TEXT);
  }
  c_ini_2_reg reader(readPath.c_str());
  tagLbSRoot* root = reader.m_pRoot;
  if (!root) return false;
  // The validity check comes before the first use of pTopFolder, so an invalid tree is traced and
  // dropped without being walked.
  if (!lbIsValidRoot(root)) {
    LB_TRACE(kLbTraceDetail, "error occurs in [%s] #<%s>#", "lbreg", "lb_fs_LoadImportedFile(tagLbSSpamFilter*)");
    return false;
  }
  if (!root->pTopFolder) return false;
  std::vector<tagLbSFilterOption*> built;
  try {
    lbForEachChild(root->pTopFolder, [&](tagLbSNode* c) {
      tagLbSFilterOption* o = static_cast<tagLbSFilterOption*>(calloc(1, sizeof(tagLbSFilterOption)));
      if (!o) LB_THROW(LB_ERR_BAD_FORMAT);
      // The option is listed before anything is attached to it, so the catch block below can
      // release it however far its construction got.
      built.push_back(o);
      o->szName = strdup("");
      o->szCharset = strdup("");
      if (!o->szName || !o->szCharset) LB_THROW(LB_ERR_BAD_FORMAT);
      // Imported files are read strictly: a child that is not a folder, or a filter that cannot be
      // built, rejects the whole file. Throwing also ends the walk at once, which a return from
      // the callback would not do.
      if (c->eKind != LB_NODE_FOLDER || !buildOptionStructure(*o, folderOf(c), false, true))
        LB_THROW(LB_ERR_BAD_FORMAT);
    });
  } catch (const CLbError&) {
    // Entries may be complete, or have no structure or strings yet. Their zeroed start makes the
    // unset pointers null, so freeing them does nothing.
    for (tagLbSFilterOption* o : built) {
      lb_fs_ClearFilterOption(*o);
      free(o->szName);
      free(o->szCharset);
      free(o);
    }
    return false;
  }
  if (built.empty()) return true;  // a null array: the spam compose refuses it
  tagLbSFilterOption** array = static_cast<tagLbSFilterOption**>(malloc(sizeof(tagLbSFilterOption*) * built.size()));
  if (!array) {
    for (tagLbSFilterOption* o : built) {
      lb_fs_ClearFilterOption(*o);
      free(o);
    }
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  // The pointers move from the vector to a malloc'ed array, and the filter owns the options from
  // here on. Its fields are set only once every option has been built, so a failed load leaves the
  // filter as it was.
  for (size_t i = 0; i < built.size(); ++i) array[i] = built[i];
  filter->ppSubFilters = array;
  filter->iSubFilterCount = static_cast<int32_t>(built.size());
  return true;
}
