// scan_option.cpp - the scan option: filters, one-time preparation (separator
// table, compiled option, header fields, summed needs) and release.
#include "lumbrin/config/scan_option.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/lb_core_calls.h"
#include "lumbrin/config/synonyms.h"

// The DLP engine library exports it unmangled; weak so the configuration layer links without it.
extern "C" int UninitPolicyEngine(void* engine) __attribute__((weak));

const char* const CLbSScanOption::m_szNameSep = "\t";
const char* const CLbSScanOption::m_szFilterInfoSep = "\r\n";

namespace {
// Caps the sets collected from all filters, counted before duplicates are dropped. With the
// default set in front, the table built by BuildSortedSeperator has at most 1024 entries.
const int kMaxSeparatorSets = 1023;
// Same cap for the sub-filters of a single spam filter, also counted with duplicates.
const int kMaxSpamSeparatorSets = 255;

template <typename T>
T* structOf(const tagLbSFilterOption* o, uint32_t kind) {
  if (!o || !o->pFilter) return nullptr;
  T* f = static_cast<T*>(o->pFilter);
  return f->fBasicInfo.eFilterType == kind ? f : nullptr;
}

// Shrinks a separator text to the empty text in place.
bool emptySeparator(char*& text) {
  // A null text is a failure and not an empty one: the callers chain these calls with &&, so one
  // missing text rejects the whole filter.
  if (!text) return false;
  text[0] = 0;
  return true;
}

// The separator sets one filter contributes (see BuildSortedSeperator).
bool filterSeparatorSets(const tagLbSFilterOption* o, std::vector<std::string>& sets) {
  if (!o) return false;
  switch (o->eType) {
    case LB_OPT_SIZE:
    case LB_OPT_DLP:
    case LB_OPT_DLP2:
    case LB_OPT_DLP3:
      return true;
    case LB_OPT_SPAM: {
      // A spam filter without a sub-filter array is refused here even if its count is 0.
      tagLbSSpamFilter* f = structOf<tagLbSSpamFilter>(o, LB_STRUC_SPAM);
      if (!f || !f->ppSubFilters) return false;
      // Sub-filters collect into a list of their own, so the cap applies to this spam filter alone
      // and a failing one adds nothing to the caller's sets.
      std::vector<std::string> own;
      for (int i = 0; i < f->iSubFilterCount; ++i)
        if (!filterSeparatorSets(f->ppSubFilters[i], own)) return false;
      if (static_cast<int>(own.size()) > kMaxSpamSeparatorSets) return false;
      sets.insert(sets.end(), own.begin(), own.end());
      return true;
    }
    case LB_OPT_STANDARD: {
      // Standard and attachment filters contribute no set. Their separator texts are emptied, and
      // GetIndexOfSeperator maps an empty text to entry 0, the default set.
      tagLbSStandardFilter* f = structOf<tagLbSStandardFilter>(o, LB_STRUC_STANDARD);
      return f && emptySeparator(f->fSubjectAnalysis.wtrSeparator) &&
             emptySeparator(f->fContentAnalysis.wtrSeparator) && emptySeparator(f->fAttachAnalysis.wtrSeparator);
    }
    case LB_OPT_ATTACHMENT: {
      tagLbSAttachFilter* f = structOf<tagLbSAttachFilter>(o, LB_STRUC_ATTACH);
      return f && emptySeparator(f->fLexAnalysis.wtrSeparator);
    }
    case LB_OPT_CONTENT: {
      tagLbSContentFilter* f = structOf<tagLbSContentFilter>(o, LB_STRUC_CONTENT);
      if (!f || !f->fLexAnalysis.wtrSeparator) return false;
      // Sorting happens in the filter's own buffer before the copy is taken, so the filter's text
      // and the table entry stay the same string and strcmp in GetIndexOfSeperator can find it. An
      // empty text adds nothing and means the default set.
      if (*f->fLexAnalysis.wtrSeparator) {
        lb_fs_SortCharacters(f->fLexAnalysis.wtrSeparator);
        sets.emplace_back(f->fLexAnalysis.wtrSeparator);
      }
      return true;
    }
    default:
      // A filter type not listed above makes the whole table build fail, so a new type needs a
      // case here as well as in setHeaderFieldFlags.
      return false;
  }
}

// Turns the field maps of a scan part into lower-case names. For szVecName "Content-Type" with the
// item "Name" it adds "content-type/name", and also "content-type" if bEnableVecName is set. A map
// counts only when its flag is exactly 1. On false, names may already hold some entries, so
// callers must discard it.
bool namesOfScanPart(const tagLbSScanPart& part, std::vector<cString>& names) {
  const tagLbSMapSz* maps[2] = {part.bScanHeader == 1 ? &part.f_map_strExportedFields : nullptr,
                                part.bScanAttachHeadInfo == 1 ? &part.f_map_strAttachFields : nullptr};
  for (const tagLbSMapSz* m : maps) {
    if (!m) continue;
    // A null array is accepted only together with a count of 0; the same rule holds for the items
    // of each entry below.
    if (!m->pVecs && m->iVecCount != 0) return false;
    for (int i = 0; i < m->iVecCount; ++i) {
      tagLbSVecSz& v = m->pVecs[i];
      if (!v.szVecName || (!v.pszItems && v.iItemCount != 0)) return false;
      cString base(v.szVecName);
      base.make_lower();
      if (v.bEnableVecName) names.push_back(base);
      for (int k = 0; k < v.iItemCount; ++k) {
        if (!v.pszItems[k] || !*v.pszItems[k]) continue;
        // Lower-cases the item inside the filter option itself, not in a copy, so the option's
        // text is changed for good.
        lb_fs_make_lowercase(v.pszItems[k]);
        cString name(base);
        name += "/";
        name += v.pszItems[k];
        names.push_back(name);
      }
    }
  }
  return true;
}

// Keeps the order of first appearance. The position of a name in the resulting list is its field
// index, so names already present must never move.
void appendDistinct(std::vector<cString>& into, const std::vector<cString>& names) {
  for (const cString& n : names)
    if (std::find(into.begin(), into.end(), n) == into.end()) into.push_back(n);
}

// Own names of a content, attachment or standard filter.
bool ownNames(const tagLbSFilterOption* o, std::vector<cString>& names) {
  switch (o->eType) {
    case LB_OPT_CONTENT: {
      tagLbSContentFilter* f = structOf<tagLbSContentFilter>(o, LB_STRUC_CONTENT);
      return f && namesOfScanPart(f->fLexAnalysis.fScanPart, names);
    }
    case LB_OPT_ATTACHMENT: {
      tagLbSAttachFilter* f = structOf<tagLbSAttachFilter>(o, LB_STRUC_ATTACH);
      return f && namesOfScanPart(f->fLexAnalysis.fScanPart, names);
    }
    case LB_OPT_STANDARD: {
      tagLbSStandardFilter* f = structOf<tagLbSStandardFilter>(o, LB_STRUC_STANDARD);
      return f && namesOfScanPart(f->fSubjectAnalysis.fScanPart, names) &&
             namesOfScanPart(f->fAttachAnalysis.fScanPart, names);
    }
    default:
      return false;
  }
}

// Expects a DLP type in eType, which both callers check first. LB_OPT_DLP has a struct of its own,
// while LB_OPT_DLP2 and LB_OPT_DLP3 share tagLbSDLPFilter2. Unlike structOf, no inner tag is
// compared here.
const tagLbSScanPart* dlpScanPart(const tagLbSFilterOption* o) {
  if (!o->pFilter) return nullptr;
  if (o->eType == LB_OPT_DLP) {
    tagLbSDLPFilter* f = static_cast<tagLbSDLPFilter*>(o->pFilter);
    return &f->fScanPart;
  }
  tagLbSDLPFilter2* f = static_cast<tagLbSDLPFilter2*>(o->pFilter);
  return &f->fScanPart;
}
}  // namespace

// ---------------- CVec_FilterOptionPtr ----------------

CVec_FilterOptionPtr::CVec_FilterOptionPtr(uint32_t capacity, uint32_t step)
    : step_(step), items_(nullptr), count_(0), capacity_(0) {
  // If the allocation fails, capacity_ stays 0 and the first push_back tries again with step_
  // slots.
  items_ = static_cast<tagLbSFilterOption**>(calloc(capacity, sizeof(tagLbSFilterOption*)));
  if (items_) capacity_ = capacity;
}

// Releases only the pointer array. The options themselves must be released before this through
// freeElements, as ClearScanOption does for the scan option.
CVec_FilterOptionPtr::~CVec_FilterOptionPtr() { free(items_); }

tagLbSFilterOption* CVec_FilterOptionPtr::elementAt(unsigned i) const { return i < count_ ? items_[i] : nullptr; }

// Stores the pointer without copying the option. When full, the array grows by step_ slots: with
// capacity 4 and step 2, the fifth push allocates 6.
bool CVec_FilterOptionPtr::push_back(tagLbSFilterOption* option) {
  if (!option) return false;
  if (count_ == capacity_) {
    uint32_t grown = capacity_ + step_;
    tagLbSFilterOption** array = static_cast<tagLbSFilterOption**>(calloc(grown, sizeof(tagLbSFilterOption*)));
    // The old array is still untouched at this point, so a failed growth leaves the vector usable
    // and the caller still owns the option.
    if (!array) return false;
    if (items_) memcpy(array, items_, sizeof(tagLbSFilterOption*) * count_);
    free(items_);
    items_ = array;
    capacity_ = grown;
  }
  items_[count_++] = option;
  return true;
}

// Forgets the pointers but keeps the allocated slots for reuse; the options are not freed.
void CVec_FilterOptionPtr::erase() {
  count_ = 0;
  if (items_) memset(items_, 0, sizeof(tagLbSFilterOption*) * capacity_);
}

// Clears what each option holds and then frees the option struct, which must therefore come from
// malloc or calloc.
void CVec_FilterOptionPtr::freeElements() {
  for (uint32_t i = 0; i < count_; ++i) {
    if (!items_[i]) continue;
    lb_fs_ClearFilterOption(*items_[i]);
    free(items_[i]);
  }
  erase();
}

// ---------------- CLbSScanOption ----------------

CLbSScanOption::CLbSScanOption(const char* name, const char* charset)
    : m_pCompiled(nullptr),
      m_ppSeparators(nullptr),
      m_iSeparatorCount(0),
      m_uiState(0),
      m_bDLPScanBody(0),
      m_bDLPScanAttachment(0),
      m_bNeedAttachment(0),
      m_uiMaxAttachSize(0),
      m_bNeedAttachContent(0),
      m_uiScanFlags(0),
      m_bContentTypeName(0),
      m_pDLPEngine(nullptr) {
  m_nameInfo.strName = name;
  m_nameInfo.strCharset = charset;
  m_nameInfo.iNumber = 0;
  // Created now so that per-scan-option overrides can be stored before preparation.
  m_pCompiled = lb_core_ScanOption_new();
}

CLbSScanOption::~CLbSScanOption() { ClearScanOption(); }

// On success the handle and its option belong to this object until ClearScanOption. If false is
// returned before the push, the caller keeps both. Filters are refused once the option is
// prepared, because the separator table, field flags and summed needs are computed from the list
// as it stood then.
bool CLbSScanOption::AddFilter(tagLbData* filter) {
  if (IsPrepared() || !filter || filter->iKind != LB_DATA_FILTER_OPTION || !filter->pData) return false;
  tagLbSFilterOption* option = static_cast<tagLbSFilterOption*>(filter->pData);
  if (!lb_fs_ReComposeContentFilterOption_withSynonyms(option)) return false;
  if (m_uuidMap.count(option->uuid)) return true;  // already held: accepted, not taken
  if (!m_filters.push_back(option)) {
    // The option could not be stored, so it is destroyed here. The handle is still kept for
    // ClearScanOption, with pData set to null so that it does not point at freed memory.
    lb_fs_ClearFilterOption(*option);
    free(option);
    filter->pData = nullptr;
    m_handles.push_back(filter);
    return false;
  }
  // Taken after the push, so positions count from 1: the first filter is stored as 1, not 0.
  m_uuidMap[option->uuid] = static_cast<int32_t>(m_filters.size());
  m_handles.push_back(filter);
  return true;
}

// Each call allocates a new handle around the same stored option. The handle goes into m_handles
// and is freed by ClearScanOption, so the caller must free neither it nor the option.
tagLbData* CLbSScanOption::GetFilterByIndex(int i) {
  if (i < 0 || static_cast<uint32_t>(i) >= m_filters.size()) return nullptr;
  tagLbData* handle = static_cast<tagLbData*>(malloc(sizeof(tagLbData)));
  if (!handle) return nullptr;
  handle->iKind = LB_DATA_FILTER_OPTION;
  handle->pData = m_filters.elementAt(static_cast<unsigned>(i));
  m_handles.push_back(handle);
  return handle;
}

cString CLbSScanOption::GetFilterUtf8NameByIndex(int i, int* type) {
  cString out;
  tagLbSFilterOption* o = i >= 0 ? m_filters.elementAt(static_cast<unsigned>(i)) : nullptr;
  if (!o) {
    // Type 0 with an empty name reports an index outside the list, negative ones included.
    if (type) *type = 0;
    return out;
  }
  CUtf8Converter converter(o->szCharset);
  converter.toUTF8(o->szName, out, 0);
  if (type) *type = static_cast<int>(o->eType);
  return out;
}

cString CLbSScanOption::GetScanOptionUtf8Name() {
  cString out;
  CUtf8Converter converter(m_nameInfo.strCharset.empty() ? nullptr : m_nameInfo.strCharset.c_str());
  converter.toUTF8(m_nameInfo.strName.c_str(), out, 0);
  return out;
}

// Builds the table that InitLbScanOption hands to the core: the default set at entry 0, then the
// distinct filter sets in strcmp order. With default "," and filter sets "b", "a", ",", "b" the
// table is ",", "a", "b" and the count 3. The old table is dropped first, so a failure after that
// leaves no table and a count of 0.
bool CLbSScanOption::BuildSortedSeperator(const char* defaultSet) {
  if (!defaultSet) return false;
  for (int i = 0; i < m_iSeparatorCount; ++i) free(m_ppSeparators[i]);
  free(m_ppSeparators);
  m_ppSeparators = nullptr;
  m_iSeparatorCount = 0;
  std::vector<std::string> sets;
  for (uint32_t i = 0; i < m_filters.size(); ++i) {
    if (!filterSeparatorSets(m_filters.elementAt(i), sets)) return false;
    if (static_cast<int>(sets.size()) > kMaxSeparatorSets) return false;
  }
  std::string normal(defaultSet);
  {
    // lb_fs_SortCharacters works on a writable, zero-terminated buffer, hence the detour through a
    // vector. The default set must be sorted like the filter sets, or the comparison below would
    // miss equal sets written in another order.
    std::vector<char> buffer(normal.begin(), normal.end());
    buffer.push_back(0);
    lb_fs_SortCharacters(buffer.data());
    normal = buffer.data();
  }
  // Sets equal to the default go first, since entry 0 already stands for them. The sort must then
  // precede unique, which drops only neighbouring duplicates.
  sets.erase(std::remove(sets.begin(), sets.end(), normal), sets.end());
  std::sort(sets.begin(), sets.end(),
            [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
  sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  // Zeroed slots let the failure path free every entry, including those strdup never reached.
  char** table = static_cast<char**>(calloc(sets.size() + 1, sizeof(char*)));
  if (!table) return false;
  table[0] = strdup(normal.c_str());
  bool ok = table[0] != nullptr;
  for (size_t i = 0; ok && i < sets.size(); ++i) ok = (table[i + 1] = strdup(sets[i].c_str())) != nullptr;
  if (!ok) {
    for (size_t i = 0; i <= sets.size(); ++i) free(table[i]);
    free(table);
    return false;
  }
  m_ppSeparators = table;
  m_iSeparatorCount = static_cast<int32_t>(sets.size() + 1);
  return true;
}

// Passes the filter array and the current separator table to the core, so BuildSortedSeperator has
// to run before this for the table to be included. The address of m_pCompiled is passed, so the
// core may replace the object created in the constructor.
bool CLbSScanOption::InitLbScanOption() {
  if (m_filters.size() == 0) {
    LB_TRACE(kLbTraceError, "FilterOptionList == NULL #<%s>#", "CLbSScanOption::InitLbScanOption()");
    lb_core_ScanOption_Init(nullptr, 0, m_ppSeparators, static_cast<unsigned>(m_iSeparatorCount), &m_pCompiled, false);
  } else {
    lb_core_ScanOption_Init(m_filters.data(), static_cast<int>(m_filters.size()), m_ppSeparators,
                            static_cast<unsigned>(m_iSeparatorCount), &m_pCompiled, false);
  }
  return m_pCompiled != nullptr;
}

// Sorts the names by destination: content, attachment and standard filters, alone or inside a spam
// filter, fill names, while top-level DLP filters fill dlpNames. The two lists are indexed
// separately later on.
bool CLbSScanOption::collectFilterNames(const tagLbSFilterOption* o, std::vector<cString>& names,
                                        std::vector<cString>& dlpNames) const {
  if (!o) return false;
  switch (o->eType) {
    case LB_OPT_CONTENT:
    case LB_OPT_ATTACHMENT:
    case LB_OPT_STANDARD:
      return ownNames(o, names);
    case LB_OPT_SPAM: {
      tagLbSSpamFilter* f = structOf<tagLbSSpamFilter>(o, LB_STRUC_SPAM);
      if (!f) return false;
      for (int i = 0; f->ppSubFilters && i < f->iSubFilterCount; ++i) {
        const tagLbSFilterOption* s = f->ppSubFilters[i];
        if (!s) return false;
        if ((s->eType == LB_OPT_STANDARD || s->eType == LB_OPT_ATTACHMENT || s->eType == LB_OPT_CONTENT) &&
            !ownNames(s, names))
          return false;
      }
      return true;
    }
    case LB_OPT_DLP:
    case LB_OPT_DLP2:
    case LB_OPT_DLP3: {
      const tagLbSScanPart* part = dlpScanPart(o);
      return part && namesOfScanPart(*part, dlpNames);
    }
    // Types without header fields, such as LB_OPT_SIZE, count as success with no names.
    default:
      return true;
  }
}

// Gives a filter one byte per entry of m_exportedFields, 1 where the filter asked for that field.
// With the fields "from", "subject", "to" and a filter naming only "to", the flags are 0, 0, 1.
// Old flags are freed first, so a repeated run does not leak them.
bool CLbSScanOption::setHeaderFieldFlags(tagLbSFilterOption* o) {
  free(o->pHeaderFieldFlags);
  o->pHeaderFieldFlags = nullptr;
  o->iHeaderFieldFlagCount = 0;
  if (m_exportedFields.empty()) return true;
  switch (o->eType) {
    case LB_OPT_SIZE:
    case LB_OPT_DLP:
    case LB_OPT_DLP2:
    case LB_OPT_DLP3:
      return true;
    case LB_OPT_SPAM: {
      tagLbSSpamFilter* f = structOf<tagLbSSpamFilter>(o, LB_STRUC_SPAM);
      if (!f) return false;
      // The spam filter gets no array of its own; its sub-filters carry the flags.
      for (int i = 0; f->ppSubFilters && i < f->iSubFilterCount; ++i)
        if (!f->ppSubFilters[i] || !setHeaderFieldFlags(f->ppSubFilters[i])) return false;
      return true;
    }
    case LB_OPT_CONTENT:
    case LB_OPT_ATTACHMENT:
    case LB_OPT_STANDARD: {
      std::vector<cString> names;
      if (!ownNames(o, names)) return false;
      // A null array with count 0 stands for a filter that names no header fields.
      if (names.empty()) return true;
      uint8_t* flags = static_cast<uint8_t*>(malloc(m_exportedFields.size()));
      if (!flags) return false;
      for (size_t k = 0; k < m_exportedFields.size(); ++k)
        flags[k] = std::find(names.begin(), names.end(), m_exportedFields[k]) != names.end() ? 1 : 0;
      o->pHeaderFieldFlags = flags;
      o->iHeaderFieldFlagCount = static_cast<int32_t>(m_exportedFields.size());
      return true;
    }
    default:
      return false;
  }
}

// Works in two passes. The first merges the names of all filters; only then is m_exportedFields
// final, and the second pass can size and index the flag arrays by it. If collecting fails, both
// lists are emptied so that no partial list is used.
bool CLbSScanOption::InitializeExportedFieldVect() {
  LB_TRACE(kLbTraceApi, "InitializeExportedFieldVect #<%s>#", "CLbSScanOption::InitializeExportedFieldVect()");
  m_exportedFields.clear();
  m_dlpHeaderFields.clear();
  m_bContentTypeName = 0;
  if (m_filters.size() == 0) return true;
  for (uint32_t i = 0; i < m_filters.size(); ++i) {
    std::vector<cString> names, dlpNames;
    if (!collectFilterNames(m_filters.elementAt(i), names, dlpNames)) {
      m_exportedFields.clear();
      m_dlpHeaderFields.clear();
      return false;
    }
    appendDistinct(m_exportedFields, names);
    appendDistinct(m_dlpHeaderFields, dlpNames);
  }
  for (const cString& n : m_exportedFields)
    if (n == "content-type/name") m_bContentTypeName = 1;
  for (uint32_t i = 0; i < m_filters.size(); ++i)
    if (!setHeaderFieldFlags(m_filters.elementAt(i))) break;
  return true;
}

// Sums the needs of all filters: flag bits are or-ed, needs are set if one filter has them, and
// the largest attachment size wins. Filters with flags 1 and 4 and sizes 10 and 50 give 5 and 50.
bool CLbSScanOption::InitializeScanFlag() {
  m_bNeedAttachment = 0;
  m_uiMaxAttachSize = 0;
  m_bNeedAttachContent = 0;
  m_uiScanFlags = 0;
  for (uint32_t i = 0; i < m_filters.size(); ++i) {
    tagLbSFilterOption* o = m_filters.elementAt(i);
    if (!o) return false;
    m_uiScanFlags |= o->uiScanFlags;
    if (o->bNeedAttachment) m_bNeedAttachment = 1;
    if (o->uiMaxAttachSize > m_uiMaxAttachSize) m_uiMaxAttachSize = o->uiMaxAttachSize;
    if (o->bNeedAttachContent) m_bNeedAttachContent = 1;
    if (o->eType == LB_OPT_DLP || o->eType == LB_OPT_DLP2 || o->eType == LB_OPT_DLP3) {
      const tagLbSScanPart* part = dlpScanPart(o);
      if (part && part->bScanBody) m_bDLPScanBody = 1;
      if (part && part->bScanAttachment) m_bDLPScanAttachment = 1;
    }
  }
  return true;
}

// Returns the table position of a set, or -1 if it is unknown. The comparison is exact, so the
// characters of set must be in the order lb_fs_SortCharacters produces.
int CLbSScanOption::GetIndexOfSeperator(const char* set) const {
  if (!set) return -1;
  if (!*set) return 0;
  for (int i = 0; i < m_iSeparatorCount; ++i)
    if (m_ppSeparators[i] && strcmp(m_ppSeparators[i], set) == 0) return i;
  return -1;
}

// The stored names are lower case, as namesOfScanPart builds them, so name must be too:
// "content-type/name" can match, "Content-Type/Name" cannot.
int CLbSScanOption::GetHeaderFiledIndex(const char* name) const {
  if (!name || !*name) return -1;
  for (size_t i = 0; i < m_exportedFields.size(); ++i)
    if (m_exportedFields[i] == name) return static_cast<int>(i);
  return -1;
}

// Indexes the separate DLP list; a position from here must not be used with m_exportedFields.
int CLbSScanOption::GetDLPHeaderFiledIndex(const char* name) const {
  if (!name || !*name) return -1;
  for (size_t i = 0; i < m_dlpHeaderFields.size(); ++i)
    if (m_dlpHeaderFields[i] == name) return static_cast<int>(i);
  return -1;
}

// Also run by the destructor, so pointers and counts are reset to keep a second run from freeing
// anything twice.
void CLbSScanOption::ClearScanOption() {
  if (m_pDLPEngine) {
    // The symbol is weak and its address is null when the engine library is not linked, so it must
    // be tested before the call.
    if (UninitPolicyEngine) UninitPolicyEngine(m_pDLPEngine);
    m_pDLPEngine = nullptr;
  }
  lb_core_ScanOption_delete(m_pCompiled);
  m_pCompiled = nullptr;
  // Only the handle structs are freed here. Several handles may share one option, and the options
  // are freed once, through m_filters below.
  for (tagLbData* h : m_handles) free(h);
  m_handles.clear();
  m_uuidMap.clear();
  m_uiState = 0;
  m_filters.freeElements();
  m_nameInfo.strName = "";
  m_nameInfo.strCharset = "";
  for (int i = 0; i < m_iSeparatorCount; ++i) free(m_ppSeparators[i]);
  free(m_ppSeparators);
  m_ppSeparators = nullptr;
  m_iSeparatorCount = 0;
}

// Each link holds ten slots. A slot is skipped only if both key and value are null; with one side
// missing, "null" is printed for it. The level test up front avoids walking the chain when tracing
// is off.
void dump_a_pair(const tagLbSPairLink* chain) {
  if (!IsEnable(kLbTraceApi)) return;
  for (const tagLbSPairLink* b = chain; b; b = b->pNext)
    for (int i = 0; i < 10; ++i)
      if (b->pszKeys[i] || b->pszValues[i])
        TraceA(__FILE__, __LINE__, kLbTraceApi, "      [%s:%s] #<%s>#", b->pszKeys[i] ? b->pszKeys[i] : "null",
               b->pszValues[i] ? b->pszValues[i] : "null", "dump_a_pair(const tagLbSPairLink*)");
}

// Prints all ten name slots of each link, empty ones as "null", each followed by its own pair
// chain from dump_a_pair.
void dump_str_2_pair(const tagLbSStr2PairLink* record) {
  if (!record || !IsEnable(kLbTraceApi)) return;
  const char* sig = "dump_str_2_pair(const tagLbSStr2PairLink*)";
  TraceA(__FILE__, __LINE__, kLbTraceApi, "  { #<%s>#", sig);
  for (const tagLbSStr2PairLink* b = record; b; b = b->pNext)
    for (int i = 0; i < 10; ++i) {
      TraceA(__FILE__, __LINE__, kLbTraceApi, "    [%s] #<%s>#", b->pszNames[i] ? b->pszNames[i] : "null", sig);
      dump_a_pair(b->pPairs[i]);
    }
  TraceA(__FILE__, __LINE__, kLbTraceApi, "  } #<%s>#", sig);
}
