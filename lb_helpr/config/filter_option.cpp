// filter_option.cpp - composing filter options from plain parameters and
// extracting the parameters back; the week-hour bitmap of size filters.
#include "lumbrin/config/filter_option.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/common/qklib.h"
#include "lumbrin/config/filter_struct.h"
#include "lumbrin/config/lb_core_calls.h"
#include "lumbrin/config/native_setting.h"

namespace {
// Wraps filter structures into option records and reads an option's settings back into plain
// output parameters. Composing goes through one template that gives the option a UUID, has the
// structure built with it, collects the scan flags, and copies name and charset last; a failed
// step ends in null. Extraction checks the kind stored in the structure, copies texts into heap
// strings the caller owns, and throws a no-memory error when a needed copy is missing. Size
// filters also need their weekly hours turned from text into an encoded 21-byte bitmap and back.
// Clearing an option picks the structure's release function from the option's type.
const int kWeekBytes = 21;

// calloc leaves the strings, the header field flags and the scan flags at zero, so
// lb_fs_ClearFilterOption can run on an option that is only partly filled.
tagLbSFilterOption* newOption() { return static_cast<tagLbSFilterOption*>(calloc(1, sizeof(tagLbSFilterOption))); }

// Step 5 and 6 of every compose: name, charset, type, structure.
tagLbSFilterOption* finish(tagLbSFilterOption* o, uint32_t type, void* filter, const char* charset, const char* name) {
  // Both texts are required: a null name or charset is handled like a failed copy, while an empty
  // string is accepted.
  o->szName = name ? strdup(name) : nullptr;
  o->szCharset = charset ? strdup(charset) : nullptr;
  if (!o->szName || !o->szCharset) {
    free(o->szName);
    free(o->szCharset);
    // Reset because lb_fs_ClearFilterOption frees both pointers again; otherwise the same strings
    // would be freed twice.
    o->szName = o->szCharset = nullptr;
    // Type and filter must be in place before the clear, which picks the release function from
    // eType and passes pFilter to it.
    o->eType = type;
    o->pFilter = filter;
    lb_fs_ClearFilterOption(*o);
    free(o);
    return nullptr;
  }
  o->eType = type;
  o->pFilter = filter;
  return o;
}

// Used when the structure exists but its scan flags could not be read. Name and charset are still
// null, so the clear has no texts to free.
tagLbSFilterOption* failOption(tagLbSFilterOption* o, uint32_t type, void* filter) {
  o->eType = type;
  o->pFilter = filter;
  lb_fs_ClearFilterOption(*o);
  free(o);
  return nullptr;
}

// What every compose does around its own structure: a new option with a fresh
// UUID, the structure made by makeFilter(uuid), its scan flags set by
// setFlags(option, filter), then name and charset. A failure at any step
// frees what was made.
template <typename MakeFilter, typename SetFlags>
tagLbSFilterOption* composeOption(uint32_t type, const char* charset, const char* name, MakeFilter makeFilter,
                                  SetFlags setFlags) {
  tagLbSFilterOption* o = newOption();
  if (!o) return nullptr;
  // Made before the structure, because the UUID is copied into the structure's basic info; option
  // and filter then carry the same identifier.
  CGenUuid::CreateUuid(o->uuid);
  auto* f = makeFilter(o->uuid);
  // The structure composes release their own partial work before returning null, and the option
  // owns nothing yet, so a plain free is enough.
  if (!f) {
    free(o);
    return nullptr;
  }
  if (!setFlags(o, f)) return failOption(o, type, f);
  return finish(o, type, f, charset, name);
}

// The scan flags of a filter kind that has a getScanFlag call.
template <typename Filter>
auto scanFlagsBy(bool (*getScanFlag)(Filter*, uint32_t*, uint8_t*, uint64_t*, uint8_t*)) {
  // The results go straight into the option's fields. Filter is deduced from the function pointer,
  // so a call meant for another structure type does not compile.
  return [getScanFlag](tagLbSFilterOption* o, Filter* f) {
    return getScanFlag(f, &o->uiScanFlags, &o->bNeedAttachment, &o->uiMaxAttachSize, &o->bNeedAttachContent);
  };
}

// DLP filters carry no scan flags of their own.
const auto kNoScanFlags = [](tagLbSFilterOption*, void*) { return true; };

// Null becomes an empty string, so a null from strdup can only mean a failed allocation. The
// caller owns the copy.
char* dupOrThrow(const char* text) {
  char* copy = strdup(text ? text : "");
  if (!copy) LB_THROW(LB_ERR_NO_MEMORY);
  return copy;
}

// Joins the expressions' texts with TAB; null for an empty list.
char* joinExpressions(const tagLbSVecExp& vec) {
  if (vec.iExpressionCount <= 0 || !vec.pExpressions) return nullptr;
  std::string text;
  // A null text still gets its separator, so positions are kept: "a", null, "b" become a, TAB,
  // TAB, b.
  for (int i = 0; i < vec.iExpressionCount; ++i) {
    if (i) text += '\t';
    text += vec.pExpressions[i].op_wtrExpression ? vec.pExpressions[i].op_wtrExpression : "";
  }
  return strdup(text.c_str());
}

char* joinNames(const tagLbSVecSz& vec) {
  if (vec.iItemCount <= 0 || !vec.pszItems) return nullptr;
  std::string text;
  for (int i = 0; i < vec.iItemCount; ++i) {
    if (i) text += '\t';
    text += vec.pszItems[i] ? vec.pszItems[i] : "";
  }
  return strdup(text.c_str());
}

// Outputs of one extract call that own memory, freed together on failure.
struct OutStrings {
  // Holds the addresses of the caller's pointers, so freeAll can also set the caller's variables
  // to null. Register at most eight, each already null or pointing to a malloc block.
  char** slots[8];
  int count = 0;
  void add(char** p) { slots[count++] = p; }
  void freeAll() {
    for (int i = 0; i < count; ++i) {
      free(*slots[i]);
      *slots[i] = nullptr;
    }
  }
};

// Reads the leading decimal number and ignores what follows; text with no number gives 0.
int readNumber(const char* p, const char** end) {
  char* e = nullptr;
  long v = strtol(p, &e, 10);
  if (end) *end = e;
  return static_cast<int>(v);
}
}  // namespace

tagLbSFilterOption* lb_fs_ComposeContentFilterOption(const char* charset, const char* name, uint32_t headerFlags,
                                                     const char* fieldNames, uint32_t attachFlags,
                                                     const char* separators, const tagLbExpVecParm* exps,
                                                     uint32_t nearness, uint32_t occurrence, uint32_t searchThreshold,
                                                     int8_t strip) {
  // The lambda may capture by reference because composeOption calls it before returning. Null
  // fieldNames or separators make the whole compose return null.
  return composeOption(
      LB_OPT_CONTENT, charset, name,
      [&](const auto& uuid) {
        return lb_fs_ComposeContentFilterStruc(uuid, headerFlags, fieldNames, attachFlags, separators, exps, nearness,
                                               occurrence, searchThreshold, strip);
      },
      scanFlagsBy(&lb_core_ContentFilter_getScanFlag));
}

tagLbSFilterOption* lb_fs_ComposeAttachmentFilterOption(const char* charset, const char* name, uint16_t detectOptions,
                                                        uint16_t apply, const int32_t* ids, int32_t idCount,
                                                        int8_t contentTypeFlag, const char* expressions, int8_t strip) {
  return composeOption(
      LB_OPT_ATTACHMENT, charset, name,
      [&](const auto& uuid) {
        return lb_fs_ComposeAttachFilterStruc(uuid, detectOptions, apply, ids, idCount, contentTypeFlag, expressions,
                                              strip);
      },
      scanFlagsBy(&lb_core_AttachFilter_getScanFlag));
}

tagLbSFilterOption* lb_fs_ComposeAttachmentFilterOption_ByFileExt(const char* charset, const char* name,
                                                                  uint16_t detectOptions, uint16_t apply1,
                                                                  const char* list1, uint16_t apply2, const char* list2,
                                                                  int8_t contentTypeFlag, const char* expressions,
                                                                  int8_t strip) {
  // Selects file types by TAB lists of extensions instead of ids. Option type and structure kind
  // are the same as in the id form, so either attachment extract accepts the result.
  return composeOption(
      LB_OPT_ATTACHMENT, charset, name,
      [&](const auto& uuid) {
        return lb_fs_ComposeAttachFilterStruc_ByFileExt(uuid, detectOptions, apply1, list1, apply2, list2,
                                                        contentTypeFlag, expressions, strip);
      },
      scanFlagsBy(&lb_core_AttachFilter_getScanFlag));
}

tagLbSFilterOption* lb_fs_ComposeStandardFilterOption(const char* charset, const char* name, uint16_t thresholdEnable,
                                                      uint16_t compare, uint32_t threshold, int8_t subjectCase,
                                                      const char* subjectExps, int8_t subjectEnable, int8_t bodyCase,
                                                      const char* bodyExps, int8_t bodyEnable, int8_t attachCase,
                                                      const char* attachExps, int8_t attachEnable) {
  return composeOption(
      LB_OPT_STANDARD, charset, name,
      [&](const auto& uuid) {
        return lb_fs_ComposeStandardFilterStruc(uuid, thresholdEnable, compare, threshold, subjectCase, subjectExps,
                                                subjectEnable, bodyCase, bodyExps, bodyEnable, attachCase, attachExps,
                                                attachEnable);
      },
      scanFlagsBy(&lb_core_StandardFilter_getScanFlag));
}

// Parses slots such as "MON:9-17,20", separated by TABs, into one bit per hour and encodes the
// bytes. Slots with an unknown day or no colon, and periods out of range, are skipped without an
// error, so false means only that the result could not be copied. The caller frees *letters.
bool lb_fs_TimeRestrictionToLetters(const char* text, char** letters) {
  unsigned char week[kWeekBytes];
  memset(week, 0, sizeof week);
  // Null is read as empty text, which has no colon and so leaves every hour off, the same as
  // ALLOFF.
  const char* t = text ? text : "";
  if (strcasecmp(t, lb_fs_szAllOn) == 0) {
    memset(week, 255, sizeof week);
  } else if (strcasecmp(t, lb_fs_szAllOff) != 0) {
    const char* slot = t;
    for (;;) {
      const char* tab = strchr(slot, '\t');
      std::string s(slot, tab ? static_cast<size_t>(tab - slot) : strlen(slot));
      size_t colon = s.find(':');
      if (colon != std::string::npos) {
        std::string day = s.substr(0, colon);
        int dayIndex = -1;
        // The position in lb_fs_szDateTable is the day's index in the bitmap, with SUN as 0. Case
        // is ignored, and -1 stays for an unknown name.
        for (int d = 0; d < 7; ++d)
          if (strcasecmp(day.c_str(), lb_fs_szDateTable[d]) == 0) dayIndex = d;
        if (dayIndex >= 0) {
          unsigned mask = 0;
          std::string periods = s.substr(colon + 1);
          size_t start = 0;
          for (;;) {
            size_t comma = periods.find(',', start);
            std::string period = periods.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            int first, last;
            size_t dash = period.find('-');
            if (dash == std::string::npos) {
              first = last = readNumber(period.c_str(), nullptr);
            } else {
              first = readNumber(period.substr(0, dash).c_str(), nullptr);
              last = readNumber(period.substr(dash + 1).c_str(), nullptr);
            }
            // Drops reversed periods such as 17-9 and hours above 23, which also keeps each shift
            // within the 24 bits stored per day.
            if (0 <= first && first <= last && last <= 23)
              for (int h = first; h <= last; ++h) mask |= 1u << h;
            if (comma == std::string::npos) break;
            start = comma + 1;
          }
          // Each day takes three bytes, lowest hours first. "MON:9-17" gives mask 0x3FE00, so
          // bytes 3, 4 and 5 become 0x00, 0xFE and 0x03. The OR lets a day named in several slots
          // collect the hours of all of them.
          for (int k = 0; k < 3; ++k) week[dayIndex * 3 + k] |= static_cast<unsigned char>((mask >> (8 * k)) & 0xff);
        }
      }
      if (!tab) break;
      slot = tab + 1;
    }
  }
  cString encoded;
  CSimpleEncoder::toEncodedString(week, kWeekBytes, encoded);
  *letters = strdup(encoded.c_str());
  return *letters != nullptr;
}

// Rebuilds the text in a normal form: neighbouring hours are merged and days without hours are
// left out, so "MON:9,10,11" comes back as "MON:9-11". The caller frees the result, which is null
// if the copy fails.
char* lb_fs_LettersToTimeRestriction(const char* letters) {
  unsigned char week[kWeekBytes];
  memset(week, 0, sizeof week);
  cString text(letters);
  // Only the bytes the text supplies are filled; a text of 44 letters or more
  // is refused by the decoder and reads as no hour at all.
  if (CSimpleEncoder::fromEncodedString(text, reinterpret_cast<char*>(week), kWeekBytes) < 0)
    memset(week, 0, sizeof week);
  bool all = true;
  for (unsigned char b : week) all = all && b == 255;
  if (all) return strdup(lb_fs_szAllOn);
  std::string out;
  for (int d = 0; d < 7; ++d) {
    unsigned mask = week[d * 3] | (week[d * 3 + 1] << 8) | (week[d * 3 + 2] << 16);
    std::string periods;
    for (int h = 0; h < 24;) {
      if (!(mask & (1u << h))) {
        ++h;
        continue;
      }
      // A run starts at first, and h moves on to its last hour: mask 0x3FE00 gives first 9 and h
      // 17, written as "9-17".
      int first = h;
      while (h + 1 < 24 && (mask & (1u << (h + 1)))) ++h;
      char piece[32];
      if (first == h)
        snprintf(piece, sizeof piece, "%d", first);
      else
        snprintf(piece, sizeof piece, "%d%s%d", first, lb_fs_szPeriodSep, h);
      if (!periods.empty()) periods += ',';
      periods += piece;
      ++h;
    }
    if (!periods.empty()) out += std::string(lb_fs_szDateTable[d]) + ":" + periods + "\t";
  }
  // The empty case must be handled first, since the erase below removes the TAB that ends the last
  // day slot and needs at least one character.
  if (out.empty()) return strdup(lb_fs_szAllOff);
  out.erase(out.size() - 1);
  return strdup(out.c_str());
}

tagLbSFilterOption* lb_fs_ComposeSizeFilterOption(const char* charset, const char* name, uint16_t sizeOption,
                                                  const char* timeRestriction, uint16_t compare, uint32_t threshold,
                                                  int8_t strip) {
  char* letters = nullptr;
  if (!lb_fs_TimeRestrictionToLetters(timeRestriction, &letters)) return nullptr;
  tagLbSFilterOption* o = composeOption(
      LB_OPT_SIZE, charset, name,
      [&](const auto& uuid) {
        return lb_fs_ComposeSizeFilterStruc(uuid, sizeOption, letters, compare, threshold, strip);
      },
      scanFlagsBy(&lb_core_SizeFilter_getScanFlag));
  // The structure keeps its own copy of the letters, so this one is freed whether or not the
  // compose succeeded.
  free(letters);
  return o;
}

tagLbSFilterOption* lb_fs_ComposeSpamFilterOption(const char* charset, const char* name, int32_t dbOption,
                                                  const char* importPath) {
  // For LB_SPAM_IMPORTED the structure compose also loads the imported file, and a failed load
  // gives null here.
  return composeOption(
      LB_OPT_SPAM, charset, name,
      [&](const auto& uuid) { return lb_fs_ComposeSpamFilterStruc(uuid, dbOption, importPath); },
      [](tagLbSFilterOption* o, tagLbSSpamFilter* f) { return lb_fs_SummariseSpamSubFilters(*o, f); });
}

tagLbSFilterOption* lb_fs_ComposeDLPFilterOption(const char* charset, const char* name, uint32_t headerFlags,
                                                 const char* fieldNames, uint32_t attachFlags,
                                                 const int64_t* templateIds, int64_t templateCount,
                                                 const int64_t* entityIds, const int64_t* entityMinCounts,
                                                 int64_t entityCount, int32_t flag) {
  // Null entityMinCounts means a minimum of 1 for each entity, and negative counts make the
  // compose return null.
  return composeOption(
      LB_OPT_DLP, charset, name,
      [&](const auto& uuid) {
        return lb_fs_ComposeDLPFilterStruc(uuid, headerFlags, fieldNames, attachFlags, templateIds, templateCount,
                                           entityIds, entityMinCounts, entityCount, flag);
      },
      kNoScanFlags);
}

tagLbSFilterOption* lb_fs_ComposeDLPFilterOption2(const char* charset, const char* name, uint32_t headerFlags,
                                                  const char* fieldNames, uint32_t attachFlags, const char* idText,
                                                  int32_t flag) {
  return composeOption(
      LB_OPT_DLP2, charset, name,
      [&](const auto& uuid) {
        return lb_fs_ComposeDLPFilterStruc2(uuid, headerFlags, fieldNames, attachFlags, idText, flag);
      },
      kNoScanFlags);
}

tagLbSFilterOption* lb_fs_ComposeDLPFilterOption3(const char* charset, const char* name, uint32_t headerFlags,
                                                  const char* fieldNames, uint32_t attachFlags, const char* idText,
                                                  int32_t flag) {
  // Differs from the second form in the option type and in the kind written into the structure,
  // which is how the release code tells the two apart.
  return composeOption(
      LB_OPT_DLP3, charset, name,
      [&](const auto& uuid) {
        return lb_fs_ComposeDLPFilterStruc3(uuid, headerFlags, fieldNames, attachFlags, idText, flag);
      },
      kNoScanFlags);
}

// ---------------- extract ----------------

namespace {
// Trusts the kind in the structure's own basic info rather than the option's eType, so a filter of
// another kind gives null instead of being read with the wrong layout. This depends on fBasicInfo
// sitting at the same offset in each structure passed here.
template <typename T>
const T* structOf(const tagLbSFilterOption* o, uint32_t kind) {
  if (!o || !o->pFilter) return nullptr;
  const T* f = static_cast<const T*>(o->pFilter);
  return f->fBasicInfo.eFilterType == kind ? f : nullptr;
}
}  // namespace

// Returns 0 with the outputs untouched when the option holds no content filter, and 1 on success.
// Numeric outputs are written after the last step that can throw. The caller owns the strings and
// the expression vector, including the texts inside it.
int lb_fs_ExtractContentFilterOption(const tagLbSFilterOption* o, char** charset, char** name, uint32_t* headerFlags,
                                     char** fieldNames, uint32_t* attachFlags, char** separators,
                                     tagLbExpVecParm** exps, uint32_t* nearness, uint32_t* occurrence,
                                     uint32_t* searchThreshold, int8_t* strip) {
  const tagLbSContentFilter* f = structOf<tagLbSContentFilter>(o, LB_STRUC_CONTENT);
  if (!f) return 0;
  const tagLbSLexAnalysis& a = f->fLexAnalysis;
  OutStrings outs;
  *charset = *name = *fieldNames = *separators = nullptr;
  outs.add(charset);
  outs.add(name);
  outs.add(fieldNames);
  outs.add(separators);
  *exps = lb_fs_GenExpVecParm(a.f_vecExpression);
  if (!*exps) {
    outs.freeAll();
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  // Reverses lb_fs_FillScanPart: the body gives bit 0x1 and the four named fields their own bits.
  // The 0x40000000 shorthand is not restored; the named fields it added read back as 0x1E.
  uint32_t flags = a.fScanPart.bScanBody ? 0x1 : 0;
  std::string others;
  static const struct {
    const char* name;
    uint32_t bit;
  } kFields[] = {{"Subject", 0x2}, {"From", 0x4}, {"To", 0x8}, {"Cc", 0x10}};
  const tagLbSMapSz& m = a.fScanPart.f_map_strExportedFields;
  for (int i = 0; m.pVecs && i < m.iVecCount; ++i) {
    const char* n = m.pVecs[i].szVecName ? m.pVecs[i].szVecName : "";
    uint32_t bit = 0;
    // The comparison is exact, so a field stored as "subject" counts as a custom name and not as
    // bit 0x2.
    for (const auto& field : kFields)
      if (strcmp(n, field.name) == 0) bit = field.bit;
    if (bit) {
      flags |= bit;
    } else {
      // The top bit marks that custom names exist. With the body on and fields Subject and X-Tag,
      // flags end as 0x80000003 and the list is "X-Tag".
      flags |= 0x80000000u;
      if (!others.empty()) others += '\t';
      others += n;
    }
  }
  *charset = strdup(o->szCharset ? o->szCharset : "");
  *name = strdup(o->szName ? o->szName : "");
  *fieldNames = strdup(others.c_str());
  *separators = strdup(a.wtrSeparator ? a.wtrSeparator : "");
  if (!*charset || !*name || !*fieldNames || !*separators) {
    outs.freeAll();
    // lb_fs_FreeLbExpVecParm releases the array and the vector but not the texts, so these must go
    // first.
    for (int i = 0; i < (*exps)->iCount; ++i) free((*exps)->pParms[i].szExpression);
    lb_fs_FreeLbExpVecParm(*exps);
    *exps = nullptr;
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  *headerFlags = flags;
  *attachFlags = (a.fScanPart.bScanAttachHeadInfo ? 0x2u : 0u) | (a.fScanPart.bScanAttachment ? 0x1u : 0u);
  *nearness = a.uiNearness;
  *occurrence = a.uiOccurrence;
  *searchThreshold = a.uiSearchThreshold;
  *strip = static_cast<int8_t>(f->bStripWhenTrigger);
  return 1;
}

namespace {
// Common part of both attachment extracts; contentTypeFlag from "content-type".
void attachCommon(const tagLbSAttachFilter* f, uint16_t* detectOptions, int8_t* contentTypeFlag, int8_t* strip) {
  *detectOptions = static_cast<uint16_t>(f->eDetectOptions);
  *contentTypeFlag = 0;
  // The flag is the enable value that compose stored on this entry; without such an entry the 0
  // set above stands.
  const tagLbSMapSz& m = f->fLexAnalysis.fScanPart.f_map_strAttachFields;
  for (int i = 0; m.pVecs && i < m.iVecCount; ++i)
    if (m.pVecs[i].szVecName && strcmp(m.pVecs[i].szVecName, "content-type") == 0) {
      *contentTypeFlag = static_cast<int8_t>(m.pVecs[i].bEnableVecName);
      break;
    }
  *strip = static_cast<int8_t>(f->bStripWhenTrigger);
}
}  // namespace

int lb_fs_ExtractAttachmentFilterOption(const tagLbSFilterOption* o, char** charset, char** name,
                                        uint16_t* detectOptions, uint16_t* apply, int32_t** ids, int32_t* idCount,
                                        int8_t* contentTypeFlag, char** expressions, int8_t* strip) {
  const tagLbSAttachFilter* f = structOf<tagLbSAttachFilter>(o, LB_STRUC_ATTACH);
  if (!f) return 0;
  *charset = strdup(o->szCharset ? o->szCharset : "");
  *name = strdup(o->szName ? o->szName : "");
  *expressions = joinExpressions(f->fLexAnalysis.f_vecExpression);
  // Each kept name gives its one id (a name of several type-table rows is
  // never several ids).
  const tagLbSVecSz& names = f->fDataTypeConfig.vec_strSubformat;
  int count = 0;
  // This pass counts the names that have an id, to size the array. The filling pass below must use
  // the same test, or it would write a different number of entries than *idCount reports.
  for (int i = 0; names.pszItems && i < names.iItemCount; ++i)
    if (CFileTypeInfo::getSubformatId(names.pszItems[i]) > 0) ++count;
  // At least one element is requested, because malloc may return null for size 0 and that would
  // look like a lack of memory.
  int32_t* out = static_cast<int32_t*>(malloc(sizeof(int32_t) * (count > 0 ? count : 1)));
  if (!*charset || !*name || !*expressions || !out) {
    free(*charset);
    free(*name);
    free(*expressions);
    free(out);
    *charset = *name = *expressions = nullptr;
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  int k = 0;
  for (int i = 0; names.pszItems && i < names.iItemCount; ++i) {
    int id = CFileTypeInfo::getSubformatId(names.pszItems[i]);
    if (id > 0) out[k++] = id;
  }
  *ids = out;
  *idCount = count;
  *apply = static_cast<uint16_t>(f->fDataTypeConfig.eApply2Data);
  attachCommon(f, detectOptions, contentTypeFlag, strip);
  return 1;
}

// Returns the stored names themselves instead of ids. list1 or list2 comes back as null when its
// name list is empty, which is not treated as a failure.
int lb_fs_ExtractAttachmentFilterOption_ByFileExt(const tagLbSFilterOption* o, char** charset, char** name,
                                                  uint16_t* detectOptions, uint16_t* apply1, char** list1,
                                                  uint16_t* apply2, char** list2, int8_t* contentTypeFlag,
                                                  char** expressions, int8_t* strip) {
  const tagLbSAttachFilter* f = structOf<tagLbSAttachFilter>(o, LB_STRUC_ATTACH);
  if (!f) return 0;
  *charset = strdup(o->szCharset ? o->szCharset : "");
  *name = strdup(o->szName ? o->szName : "");
  *expressions = joinExpressions(f->fLexAnalysis.f_vecExpression);
  if (!*charset || !*name || !*expressions) {
    free(*charset);
    free(*name);
    free(*expressions);
    *charset = *name = *expressions = nullptr;
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  *list1 = joinNames(f->fDataTypeConfig.vec_strSubformat);
  *list2 = joinNames(f->fDataTypeConfig.vec_strExtension);
  *apply1 = static_cast<uint16_t>(f->fDataTypeConfig.eApply2Data);
  *apply2 = static_cast<uint16_t>(f->fDataTypeConfig.eApply2Ext);
  attachCommon(f, detectOptions, contentTypeFlag, strip);
  return 1;
}

int lb_fs_ExtractStandardFilterOption(const tagLbSFilterOption* o, char** charset, char** name,
                                      uint16_t* thresholdEnable, uint16_t* compare, uint32_t* threshold,
                                      int8_t* subjectCase, char** subjectExps, int8_t* subjectEnable, int8_t* bodyCase,
                                      char** bodyExps, int8_t* bodyEnable, int8_t* attachCase, char** attachExps,
                                      int8_t* attachEnable) {
  const tagLbSStandardFilter* f = structOf<tagLbSStandardFilter>(o, LB_STRUC_STANDARD);
  if (!f) return 0;
  const tagLbSLexAnalysis* parts[3] = {&f->fSubjectAnalysis, &f->fContentAnalysis, &f->fAttachAnalysis};
  char** texts[3] = {subjectExps, bodyExps, attachExps};
  int8_t* cases[3] = {subjectCase, bodyCase, attachCase};
  int8_t* enables[3] = {subjectEnable, bodyEnable, attachEnable};
  *charset = strdup(o->szCharset ? o->szCharset : "");
  *name = strdup(o->szName ? o->szName : "");
  bool ok = *charset && *name;
  // The loop goes on after a failed copy, so each texts[i] is assigned and the release below frees
  // known values.
  for (int i = 0; i < 3; ++i) {
    *texts[i] = joinExpressions(parts[i]->f_vecExpression);
    ok = ok && *texts[i];  // an empty list counts as a failed copy
  }
  if (!ok) {
    free(*charset);
    free(*name);
    *charset = *name = nullptr;
    for (int i = 0; i < 3; ++i) {
      free(*texts[i]);
      *texts[i] = nullptr;
    }
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  // Expression 0 exists, because a missing or empty list has already failed above. One case flag
  // speaks for the whole list, as compose gives each expression of a part the same value. The
  // enable flag is read from uiSearchThreshold, where compose stored it.
  for (int i = 0; i < 3; ++i) {
    *cases[i] = static_cast<int8_t>(parts[i]->f_vecExpression.pExpressions[0].bCaseSensitive);
    *enables[i] = parts[i]->uiSearchThreshold != 0 ? 1 : 0;
  }
  *thresholdEnable = static_cast<uint16_t>(f->fSizeThreshold.bEnableThreshold);
  *compare = static_cast<uint16_t>(f->fSizeThreshold.eCompare);
  *threshold = f->fSizeThreshold.uiThreshold;
  return 1;
}

// The hours come back in the normal form of lb_fs_LettersToTimeRestriction, which may differ from
// the text given to compose.
int lb_fs_ExtractSizeFilterOption(const tagLbSFilterOption* o, char** charset, char** name, uint16_t* sizeOption,
                                  char** timeRestriction, uint16_t* compare, uint32_t* threshold, int8_t* strip) {
  const tagLbSSizeFilter* f = structOf<tagLbSSizeFilter>(o, LB_STRUC_SIZE);
  if (!f) return 0;
  *charset = strdup(o->szCharset ? o->szCharset : "");
  *name = strdup(o->szName ? o->szName : "");
  *timeRestriction = lb_fs_LettersToTimeRestriction(f->strTimeRestriction);
  if (!*charset || !*name || !*timeRestriction) {
    free(*charset);
    free(*name);
    free(*timeRestriction);
    *charset = *name = *timeRestriction = nullptr;
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  *sizeOption = static_cast<uint16_t>(f->eSizeOptions);
  *compare = static_cast<uint16_t>(f->fSizeThreshold.eCompare);
  *threshold = f->fSizeThreshold.uiThreshold;
  *strip = static_cast<int8_t>(f->bStripWhenTrigger);
  return 1;
}

// The database option is rebuilt from two flags. Content scanning is tested first because
// LB_SPAM_PROVIDED_CONTENT sets both; the other order would report it as LB_SPAM_PROVIDED.
bool lb_fs_ExtractSpamFilterOption(const tagLbSFilterOption* o, char** charset, char** name, int32_t* dbOption,
                                   char** importPath) {
  const tagLbSSpamFilter* f = structOf<tagLbSSpamFilter>(o, LB_STRUC_SPAM);
  if (!f) return false;
  *charset = dupOrThrow(o->szCharset);
  try {
    *name = dupOrThrow(o->szName);
    *importPath = dupOrThrow(f->strImportPath);
  } catch (const CLbError&) {
    free(*charset);
    free(*name);
    *charset = *name = nullptr;
    throw;
  }
  *dbOption = f->bEnableContentScan     ? LB_SPAM_PROVIDED_CONTENT
              : f->bEnableQuorvProvided ? LB_SPAM_PROVIDED
                                        : LB_SPAM_IMPORTED;
  return true;
}

// ---------------- release ----------------

int lb_fs_ClearFilterOption(tagLbSFilterOption& o) {
  // Releases what the option holds but not the record itself, which stays with the caller. Returns
  // 1 when the structure was released or was null, and 0 when the type is unknown or the
  // structure's kind does not fit it.
  free(o.szName);
  free(o.szCharset);
  free(o.pHeaderFieldFlags);
  o.szName = o.szCharset = nullptr;
  o.pHeaderFieldFlags = nullptr;
  o.iHeaderFieldFlagCount = 0;
  int rc = 0;
  // Each release function checks the kind in the structure before freeing, so a type and filter
  // that disagree give 0 and the structure is left alone.
  switch (o.eType) {
    case LB_OPT_SIZE:
      rc = lb_fs_FreeSizeFilterStruc(static_cast<tagLbSSizeFilter*>(o.pFilter));
      break;
    case LB_OPT_SPAM:
      rc = lb_fs_FreeSpamFilterStruc(static_cast<tagLbSSpamFilter*>(o.pFilter));
      break;
    case LB_OPT_STANDARD:
      rc = lb_fs_FreeStandardFilterStruc(static_cast<tagLbSStandardFilter*>(o.pFilter));
      break;
    case LB_OPT_ATTACHMENT:
      rc = lb_fs_FreeAttachFilterStruc(static_cast<tagLbSAttachFilter*>(o.pFilter));
      break;
    case LB_OPT_CONTENT:
      rc = lb_fs_FreeContentFilterStruc(static_cast<tagLbSContentFilter*>(o.pFilter));
      break;
    case LB_OPT_DLP:
      rc = lb_fs_FreeDLPFilterStruc(static_cast<tagLbSDLPFilter*>(o.pFilter));
      break;
    case LB_OPT_DLP2:
      rc = lb_fs_FreeDLPFilterStruc2(static_cast<tagLbSDLPFilter2*>(o.pFilter));
      break;
    case LB_OPT_DLP3:
      rc = lb_fs_FreeDLPFilterStruc3(static_cast<tagLbSDLPFilter3*>(o.pFilter));
      break;
    default:
      return 0;
  }
  // Zeroed only once the structure is gone; after a 0 the option still holds eType and pFilter, so
  // the structure can still be reached.
  if (rc) memset(&o, 0, sizeof o);
  return rc;
}

tagLbExpVecParm* lb_fs_GenExpVecParm(const tagLbSVecExp& vec) {
  tagLbExpVecParm* p = static_cast<tagLbExpVecParm*>(calloc(1, sizeof(tagLbExpVecParm)));
  if (!p) return nullptr;
  // An empty list gives a zeroed vector with count 0, which callers can tell from the null of a
  // failed allocation.
  if (vec.iExpressionCount <= 0 || !vec.pExpressions) return p;
  p->pParms = static_cast<tagLbExpParm*>(calloc(static_cast<size_t>(vec.iExpressionCount), sizeof(tagLbExpParm)));
  if (!p->pParms) {
    free(p);
    return nullptr;
  }
  for (int i = 0; i < vec.iExpressionCount; ++i) {
    const tagLbSExpression& e = vec.pExpressions[i];
    tagLbExpParm& q = p->pParms[i];
    q.bCaseSensitive = static_cast<uint8_t>(e.bCaseSensitive);
    q.bEnable = static_cast<uint8_t>(e.bEnable);
    q.bEnableSynonym = static_cast<uint8_t>(e.bEnableSynonym);
    q.uiWeight = e.uiWeight;
    q.szExpression = strdup(e.op_wtrExpression ? e.op_wtrExpression : "");
    if (!q.szExpression) {
      // Entry i has no text yet, so the entries before it are the ones to free, followed by the
      // array and the vector.
      for (int j = 0; j < i; ++j) free(p->pParms[j].szExpression);
      free(p->pParms);
      free(p);
      return nullptr;
    }
  }
  p->iCount = vec.iExpressionCount;
  return p;
}

// Leaves the szExpression texts alone; their owner must free them before this call, while the
// array can still be read.
void lb_fs_FreeLbExpVecParm(tagLbExpVecParm* parm) {
  if (!parm) return;
  free(parm->pParms);
  free(parm);
}
