// dlp_scan.cpp - the DLP bridge (see dlp_scan.h).
//
// Each call judges one piece on its own and records, for every DLP filter
// of the evaluated form that the piece concerns, an event and (when the
// filter's condition holds) the trigger. The events name where the piece
// lies: the entity's name followed by ":HEADER" while a header field is
// scanned, else ":CONTENT".
#include "lumbrin/dlp/dlp_scan.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/option_table.h"
#include "lumbrin/common/dynamic_library.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"
#include "varnexapi/VarnexApi.h"

namespace {

// Judges one piece of a message (body, attachment or header field) against the DLP filters of an
// option and turns the engine's answer into events and triggers. A Scan function asks the engine
// once for the ids or names of the whole option, then walks option->filters and hands the filters
// of its own form to the matching Eval function. The Eval function narrows the shared answer to
// its filter, writes the event, and returns a positive number when the condition holds, upon which
// recordTrigger marks the result. The scan section carries the shared state: the results, the
// header marker that decides the event location, and the DLP time.
typedef std::set<std::string> NameSet;

// The cast has to follow eType, because the first form has its own structure while the second and
// third share tagLbSDLPFilter2. The result points into the filter itself, and it is null for a
// missing filter or another type, so callers test it before use.
const tagLbSScanPart* scanPartOf(const tagLbSFilterOption* f) {
  if (!f || !f->pFilter) return nullptr;
  if (f->eType == LB_OPT_DLP) return &static_cast<const tagLbSDLPFilter*>(f->pFilter)->fScanPart;
  if (f->eType == LB_OPT_DLP2 || f->eType == LB_OPT_DLP3)
    return &static_cast<const tagLbSDLPFilter2*>(f->pFilter)->fScanPart;
  return nullptr;
}

// The strip flag of a DLP structure: the compose calls leave it clear, so
// every structure reads as not stripping.
bool stripsOf(const tagLbSFilterOption*) { return false; }

// First and second forms: judged without field name when its part flag is
// set, with a field name when one of its lists names the field.
bool selected(const tagLbSScanPart& part, bool isBody, const char* fieldName) {
  // Only a null fieldName leads to the part flags. With a name given, isBody no longer counts and
  // either of the two field lists is enough.
  if (!fieldName) return isBody ? part.bScanBody != 0 : part.bScanAttachment != 0;
  return GetHeaderFiledIndex(fieldName, part.f_map_strExportedFields) >= 0 ||
         GetHeaderFiledIndex(fieldName, part.f_map_strAttachFields) >= 0;
}

// The index is the filter's position in option->filters, and the same position is used in the
// section's results. The bound guards that array alone; SetResultOutcome receives the outcome in
// either case.
void recordTrigger(CClassifyInfo* info, const tagLbSFilterOption* f, uint32_t index) {
  int outcome = stripsOf(f) ? 2 : 1;
  LbScanSection* s = info->m_pScanSection;
  if (index < s->resultCount) {
    s->results[index].triggered = 1;
    s->results[index].outcome = outcome;
  }
  info->SetResultOutcome((int)index, outcome);
}

// The section's marker, not fieldName, decides the suffix. For an entity "a.txt" and field
// "Subject", a set marker with withField gives "a.txt:HEADER:Subject", without withField
// "a.txt:HEADER", and a clear marker gives "a.txt:CONTENT" whatever the field is.
cString locationOf(CClassifyInfo* info, const char* fieldName, bool withField) {
  cString location(info->m_strPartName);
  if (info->m_pScanSection->dlpHeaderMarker) {
    location += ":HEADER";
    if (withField && fieldName && *fieldName) {
      location += ":";
      location += fieldName;
    }
  } else {
    location += ":CONTENT";
  }
  return location;
}

// The Eval functions call this only once they have something to report, so a filter without hits
// leaves the reason queue and the message values of the previous event as they were.
void beginEvent(CClassifyInfo* info, const cString& location) {
  info->SetMsgTmlValue(LB_TML_ACTION, "NOT MODIFY");
  info->m_reasonQueue.clear();
  info->SetMsgTmlValue(LB_TML_ENTITY, location);
}

// The set merges the names of all filters, so a template used by several of them is asked of the
// engine once. Each filter picks its own names out of the answer later.
NameSet allTemplateNames(const LbScanOption* option) {
  return NameSet(option->textIds.begin(), option->textIds.end());
}

// The text handed to the engine: a copy with the lines of bypass keywords
// blanked.
std::string bypassedCopy(const char* text, size_t length) {
  // Built with an explicit length, so zero bytes inside the text are kept. EraseKeywords changes
  // this copy, and the caller's text stays as it is.
  std::string copy(text, length);
  const char* bypass = lb_op_GetIniOption_String("BypassKeywords", "", nullptr);
  if (bypass && *bypass) EraseKeywords(copy, bypass);
  return copy;
}

// The names of a filter's templates that triggered, in byte order.
std::vector<std::string> filterHits(const tagLbSDLPFilter2* filter, const NameSet& triggered, NameSet& own) {
  // Fills own as a second result, which the caller needs afterwards for allTemplatesResult.
  lb_SplitTemplateNames(filter->szIdList, own);
  std::vector<std::string> hits;
  // The triggered set covers the templates of every filter in the option, so names foreign to this
  // one are dropped here. Walking a std::set also gives the byte order and rules out duplicates.
  for (const std::string& name : triggered)
    if (own.count(name)) hits.push_back(name);
  return hits;
}

// Whether the engine triggers all templates of a filter. The filter's own
// set decides: the set of the whole scan option would demand templates of
// other filters too.
int allTemplatesResult(const tagLbSDLPFilter2* filter, size_t hits, const NameSet& own) {
  // Flag 0 means that one template is enough, and the number of hits is returned as it is.
  // Otherwise all are needed; hits holds only distinct names from own, so equal sizes mean a full
  // match. With own {A, B} and A triggered, flag 0 returns 1 and another flag returns 0.
  if (filter->iDLPFlag == 0) return (int)hits;
  return hits == own.size() ? 1 : 0;
}

// Tests info before its members are read. After a true result the callers use m_pScanSection and
// m_pScanOption without testing them again.
bool ready(CClassifyInfo* info, LbScanOption* option) {
  if (!info || !option) {
    LB_TRACEF(kLbTraceEnd, "Invalid argument");
    return false;
  }
  if (!info->m_pScanSection) {
    LB_TRACEF(kLbTraceEnd, "pScanSection is NULL.");
    return false;
  }
  if (!info->m_pScanOption) {
    LB_TRACEF(kLbTraceEnd, "pClassifyInfo->m_pScanOption is NULL.");
    return false;
  }
  return true;
}

}  // namespace

// Linear search that returns the first position, or -1 for a null list, a count of zero or less,
// or an unknown id. Callers use the position to read the minimum count in a parallel array, so
// with a duplicate id the first entry's minimum applies: in {7, 9, 7} the id 7 gives 0.
int _Find_DLPTemplate(const int64_t* ids, int64_t count, int64_t id) {
  if (!ids || count <= 0) return -1;
  for (int64_t i = 0; i < count; ++i)
    if (ids[i] == id) return (int)i;
  return -1;
}
int _Find_DLPEntity(const int64_t* ids, int64_t count, int64_t id) { return _Find_DLPTemplate(ids, count, id); }
int _Find_DLPDictionary(const int64_t* ids, int64_t count, int64_t id) { return _Find_DLPTemplate(ids, count, id); }

// Stops at the first filter that wants attachments. Attachment header fields count only when their
// flag is set and the list holds at least one field. A null option never enters the loop and gives
// 0.
kvlb_bool _isAttachNeedToBeScannedByDLP(LbScanOption* option) {
  for (uint32_t i = 0; option && i < option->filterCount; ++i) {
    const tagLbSScanPart* part = scanPartOf(option->filters[i]);
    if (!part) continue;
    if (part->bScanAttachment || (part->bScanAttachHeadInfo && part->f_map_strAttachFields.iVecCount > 0)) return 1;
  }
  return 0;
}

void _DLP_Compliance_Scan_And_Eval(const char* text, kvlb_uint32 length, CClassifyInfo* info, LbScanOption* option,
                                   kvlb_bool isBody, const char* fieldName) {
  if (!info || !text || !option || !info->m_pScanSection) return;
  DLPScanParamInfo input = {};
  DLPScanParamResult output = {};
  // The engine's structures hold plain long long pointers, so the ids are copied into vectors of
  // that type. These vectors must live until the last _evalDLPFilter call, because input and
  // output only point into them.
  std::vector<long long> templates(option->templateIds.begin(), option->templateIds.end());
  std::vector<long long> entities(option->entityIds.begin(), option->entityIds.end());
  std::vector<long long> entityMins(option->entityValues.begin(), option->entityValues.end());
  std::vector<long long> dictionaries(option->dictionaryIds.begin(), option->dictionaryIds.end());
  std::vector<long long> dictionaryMins(option->dictionaryValues.begin(), option->dictionaryValues.end());
  // One zeroed slot for each id asked about: position k of a result list answers position k of the
  // matching input list, which is how _evalDLPFilter pairs them.
  std::vector<long long> templateOut(templates.size(), 0), entityOut(entities.size(), 0),
      dictionaryOut(dictionaries.size(), 0);
  input.templates = templates.empty() ? nullptr : templates.data();
  input.templateCount = (long long)templates.size();
  input.entities = entities.empty() ? nullptr : entities.data();
  input.entityThresholds = entityMins.empty() ? nullptr : entityMins.data();
  input.entityCount = (long long)entities.size();
  input.keywordLists = dictionaries.empty() ? nullptr : dictionaries.data();
  input.keywordListThresholds = dictionaryMins.empty() ? nullptr : dictionaryMins.data();
  input.keywordListCount = (long long)dictionaries.size();
  output.templateResults = templateOut.empty() ? nullptr : templateOut.data();
  output.entityResults = entityOut.empty() ? nullptr : entityOut.data();
  output.keywordListResults = dictionaryOut.empty() ? nullptr : dictionaryOut.data();

  // The time covers the blanking of keywords and the scan, but not the evaluation of the filters
  // below. It is added to dlpTime, so the pieces of one section sum up.
  CStopWatch watch;
  watch.startTimer();
  std::string copy = bypassedCopy(text, length);
  ScanMemory(copy.data(), (unsigned)copy.size(), &input, &output);
  watch.stopTimer();
  info->m_pScanSection->dlpTime += watch.getElapsedTime();
  for (uint32_t i = 0; i < option->filterCount; ++i) {
    const tagLbSFilterOption* f = option->filters[i];
    if (!f || f->eType != LB_OPT_DLP || !f->pFilter) continue;
    const tagLbSDLPFilter* filter = static_cast<const tagLbSDLPFilter*>(f->pFilter);
    if (!selected(filter->fScanPart, isBody != 0, fieldName)) continue;
    // -1 for unusable arguments and 0 for an unmet condition both leave the result untouched.
    if (_evalDLPFilter(info, filter, i, isBody, input, output) > 0) recordTrigger(info, f, i);
  }
}

// Intersects the engine's answer for the whole option with this filter's own ids, builds a
// comma-separated list for each kind of hit, and joins them into one event description. The event
// and the return value are separate: hits can be reported although the condition does not hold.
int _evalDLPFilter(CClassifyInfo* info, const tagLbSDLPFilter* filter, kvlb_uint32 index, kvlb_bool,
                   const DLPScanParamInfo& input, const DLPScanParamResult& output) {
  if (!info || !filter || !info->m_pScanSection || !info->m_pScanSection->option) return -1;
  LbScanOption* option = info->m_pScanSection->option;
  std::string templates, patterns, dictionaries;
  int64_t templateHits = 0, entityHits = 0;
  char piece[64];
  for (long long k = 0; k < input.templateCount; ++k) {
    // A template result is a yes or no with 1 as yes, whereas the entity and dictionary results
    // further down are counts.
    if (output.templateResults[k] != 1) continue;
    if (_Find_DLPTemplate(filter->plTemplateIds, filter->lTemplateCount, input.templates[k]) < 0) continue;
    snprintf(piece, sizeof piece, templates.empty() ? "%lld" : ",%lld", input.templates[k]);
    templates += piece;
    ++templateHits;
  }
  // When set, which is the default, hits below the filter's minimum are listed too, but they do
  // not count towards the condition. Entity 12 found twice with a minimum of 5 appears as "12(2)"
  // while entityHits stays 0.
  const bool listAll = lb_op_GetIniOption_Bool("DLP_PatternMatchInfoAll", true, option);
  for (long long k = 0; k < input.entityCount; ++k) {
    long long count = output.entityResults[k];
    if (count < 1) continue;
    int at = _Find_DLPEntity(filter->pllEntityIds, filter->lEntityCount, input.entities[k]);
    if (at < 0) continue;
    // Without an array of minimum counts, a single occurrence is enough.
    int64_t threshold = filter->plEntityMinCounts ? filter->plEntityMinCounts[at] : 1;
    if (listAll || count >= threshold) {
      snprintf(piece, sizeof piece, patterns.empty() ? "%lld(%lld)" : ",%lld(%lld)", input.entities[k], count);
      patterns += piece;
    }
    if (count >= threshold) ++entityHits;
  }
  for (long long k = 0; k < input.keywordListCount; ++k) {
    long long count = output.keywordListResults[k];
    if (count <= 0) continue;
    int at = _Find_DLPDictionary(filter->plDictionaryIds, filter->lDictionaryCount, input.keywordLists[k]);
    if (at < 0) continue;
    int64_t threshold = filter->plDictionaryMinCounts ? filter->plDictionaryMinCounts[at] : 1;
    if (listAll || count >= threshold) {
      snprintf(piece, sizeof piece, dictionaries.empty() ? "%lld(%lld)" : ",%lld(%lld)", input.keywordLists[k],
               count);
      dictionaries += piece;
    }
  }
  // Nothing of this filter was found, so return before beginEvent resets the shared message
  // values.
  if (templates.empty() && patterns.empty() && dictionaries.empty()) return 0;
  cString location = locationOf(info, nullptr, false);
  beginEvent(info, location);
  std::string description;
  // The later parts put "; " in front only when something precedes them. Template 5 together with
  // entity 12 found twice reads "Template:5; Pattern:12(2)".
  if (!templates.empty()) description = "Template:" + templates;
  if (!patterns.empty()) description += (templates.empty() ? "Pattern:" : "; Pattern:") + patterns;
  if (!dictionaries.empty())
    description += (templates.empty() && patterns.empty() ? "Dictionary:" : "; Dictionary:") + dictionaries;
  info->AddEventDetail(CEventDetail(0, (int)index, location, cString(description), 0, 0, nullptr));
  info->SetMsgTmlValue(LB_TML_COMPLIANCE_IDS, cString(description));
  info->SetRowKey((int)index);
  // Flag 0 is satisfied by one template or one entity that reached its minimum. Any other flag
  // needs all templates and all entities; a kind the filter does not use compares 0 with 0 and so
  // does not block the match.
  if (filter->iDLPFlag == 0) return templateHits > 0 || entityHits > 0 ? 1 : 0;
  return templateHits == filter->lTemplateCount && entityHits == filter->lEntityCount ? 1 : 0;
}

void ScanDLPFilter2(const char* text, kvlb_uint32 length, CClassifyInfo* info, LbScanOption* option,
                    kvlb_bool isBody, const char* fieldName) {
  LB_TRACEF(kLbTraceApi, " fieldName=%s", fieldName ? fieldName : "");
  if (!text) {
    LB_TRACEF(kLbTraceEnd, "Invalid argument");
    return;
  }
  if (!ready(info, option)) return;
  NameSet all = allTemplateNames(option), triggered;
  // Limits the bytes handed to the engine, counted from the start of the text. With the default, a
  // text of 7000000 bytes is judged by its first 6291456 only.
  const uint32_t maxScan = (uint32_t)lb_op_GetIniOption_Integer("DLP_MaxScanSize", 6291456, option);
  const int forensic = lb_op_GetIniOption_Integer("DLP_MaxForensicDataSize", 100, option);
  std::string copy = bypassedCopy(text, length);
  auto* engine = static_cast<kvdlppe::KVDLPPolicyEngine*>(info->m_pScanOption->GetDLPEngine());
  // The excerpt buffer must be larger than the excerpt limit, so the default of 100 needs at least
  // 101 bytes. A negative limit turns into a huge size_t and fails the test. If the scan is
  // skipped, triggered stays empty and the filters below report nothing.
  if (engine && (size_t)forensic < info->m_forensic.size())
    ScanMemory2(*engine, copy.data(), length < maxScan ? length : maxScan, all, triggered, info->m_forensic.data(),
                forensic);
  for (uint32_t i = 0; i < option->filterCount; ++i) {
    const tagLbSFilterOption* f = option->filters[i];
    if (!f || f->eType != LB_OPT_DLP2 || !f->pFilter) continue;
    const tagLbSDLPFilter2* filter = static_cast<const tagLbSDLPFilter2*>(f->pFilter);
    if (!selected(filter->fScanPart, isBody != 0, fieldName)) continue;
    if (EvalDLPFilter2(info, filter, i, isBody, all, triggered) > 0) recordTrigger(info, f, i);
  }
}

// Reports the filter's triggered templates by name. When the filter demands all templates and only
// some triggered, the event is still recorded but the result is 0, so no trigger follows.
int EvalDLPFilter2(CClassifyInfo* info, const tagLbSDLPFilter2* filter, kvlb_uint32 index, kvlb_bool,
                   const NameSet&, const NameSet& triggered) {
  if (!info || !filter || !info->m_pScanSection || !info->m_pScanSection->option) return -1;
  NameSet own;
  std::vector<std::string> hits = filterHits(filter, triggered, own);
  if (hits.empty()) return 0;
  std::string names;
  for (const std::string& n : hits) names += (names.empty() ? "" : ",") + n;
  cString location = locationOf(info, nullptr, false);
  beginEvent(info, location);
  cString description(("Template:" + names).c_str());
  info->AddEventDetail(CEventDetail(0, (int)index, location, description, 0, 0, nullptr));
  info->SetMsgTmlValue(LB_TML_COMPLIANCE_IDS, description);
  info->SetRowKey((int)index);
  return allTemplatesResult(filter, hits.size(), own);
}

// Works like ScanDLPFilter2, but also tells the engine about the file and keeps rule details and a
// text excerpt for the event.
void ScanDLPFilter3(const char* text, kvlb_uint32 length, CClassifyInfo* info, LbScanOption* option,
                    kvlb_bool isBody, const char* fieldName, int fileClass, int fileType, int64_t fileSize) {
  LB_TRACEF(kLbTraceApi, " fieldName=%s", fieldName ? fieldName : "");
  if (!ready(info, option)) return;
  NameSet all = allTemplateNames(option), triggered;
  const uint32_t maxScan = (uint32_t)lb_op_GetIniOption_Integer("DLP_MaxScanSize", 6291456, option);
  const int forensic = lb_op_GetIniOption_Integer("DLP_MaxForensicDataSize", 100, option);
  LB_TRACEF(kLbTraceInternal, "filename is %s", info->m_strCurrentFile.c_str());
  // A null text is accepted here, unlike in ScanDLPFilter2: it becomes an empty copy, so the
  // file's class, type, size and path still reach the engine.
  std::string copy = bypassedCopy(text ? text : "", text ? length : 0);
  kvdlppe::_KVDLPPEResult result;
  long excerptLength = forensic;
  long excerptPosition = 0;
  auto* engine = static_cast<kvdlppe::KVDLPPolicyEngine*>(info->m_pScanOption->GetDLPEngine());
  // With a file class of -1 the engine gets an empty path instead of the current file's name.
  std::string path = fileClass == -1 ? std::string() : std::string(info->m_strCurrentFile.c_str());
  if (engine && (size_t)forensic < info->m_forensic.size())
    ScanMemory3(*engine, copy.data(), (unsigned)(copy.size() < maxScan ? copy.size() : maxScan), all, triggered,
                result, excerptLength, info->m_forensic.data(), excerptPosition, forensic, fileClass, fileType,
                fileSize, path.c_str());
  else
    excerptLength = 0;
  // Falls back to an empty string, so the test of *excerpt below never reads through a null
  // pointer.
  const char* excerpt = info->m_forensic.empty() ? "" : info->m_forensic.data();
  for (uint32_t i = 0; i < option->filterCount; ++i) {
    const tagLbSFilterOption* f = option->filters[i];
    if (!f || f->eType != LB_OPT_DLP3 || !f->pFilter) continue;
    const tagLbSDLPFilter2* filter = static_cast<const tagLbSDLPFilter2*>(f->pFilter);
    const tagLbSScanPart& part = filter->fScanPart;
    bool judge;
    if (!fieldName) {
      judge = isBody ? part.bScanBody != 0 : part.bScanAttachment != 0;
    } else {
      // A header field needs more than a listed name: the excerpt must not be empty and its length
      // must not be 0. The length is set to 0 when the scan was skipped, so fields are then passed
      // over.
      judge = (GetHeaderFiledIndex(fieldName, part.f_map_strExportedFields) >= 0 ||
               GetHeaderFiledIndex(fieldName, part.f_map_strAttachFields) >= 0) &&
              *excerpt && excerptLength != 0;
    }
    if (!judge) continue;
    if (EvalDLPFilter3(info, filter, i, isBody, all, triggered, result, excerpt, excerptLength, excerptPosition,
                       fieldName ? fieldName : "") > 0)
      recordTrigger(info, f, i);
  }
}

// Puts the findings into the event as rule records with the excerpt, and leaves the description
// empty, where the two older forms write a text list.
int EvalDLPFilter3(CClassifyInfo* info, const tagLbSDLPFilter2* filter, kvlb_uint32 index, kvlb_bool,
                   const NameSet&, const NameSet& triggered, const kvdlppe::_KVDLPPEResult& result,
                   const char* excerpt, int64_t excerptLength, int64_t excerptPosition, const char* fieldName) {
  if (!info || !filter || !info->m_pScanSection || !info->m_pScanSection->option) return -1;
  NameSet own;
  std::vector<std::string> hits = filterHits(filter, triggered, own);
  if (hits.empty()) return 0;
  const cString location = locationOf(info, fieldName, true);
  CEventDetail event(0, (int)index, location, cString(), 0, 0, nullptr);
  // The result holds rules for the whole option, so only those named like one of this filter's
  // hits are copied, and those with a negative ruleId are left out. Several rules of the same name
  // are all kept.
  for (const std::string& name : hits)
    for (const auto& rule : result.rules)
      if (rule.ruleId >= 0 && rule.ruleName == name) event.DlpPart().result.rules.push_back(rule);
  event.kind = kLbEventKindDLPResult;
  CEventDLPPart& part = event.DlpPart();
  part.forensicText = excerpt ? excerpt : "";
  part.forensicLength = excerptLength;
  part.forensicPosition = excerptPosition;
  beginEvent(info, location);
  // The event is moved away here, so neither it nor the reference part may be used after this
  // line.
  info->AddEventDetail(std::move(event));
  // Set to empty on purpose of this form's layout: the ids are in the event's rules, and a list
  // from an earlier filter must not remain.
  info->SetMsgTmlValue(LB_TML_COMPLIANCE_IDS, cString());
  info->SetRowKey((int)index);
  return allTemplatesResult(filter, hits.size(), own);
}

// Judges a file by its name, class, type and size, without any text. Only third-form filters that
// scan attachments take part.
void ScanDLPFA(CClassifyInfo* info, LbScanOption* option, const LbFieldValueVect& fields, const char* fileName,
               int fileClass, int fileType, int64_t fileSize) {
  if (!info || !option) {
    LB_TRACEF(kLbTraceEnd, "Invalid argument");
    return;
  }
  // -1 in any of the three means that the attribute is not available, and then nothing is asked of
  // the engine.
  if (fileClass == -1 || fileType == -1 || fileSize == -1) {
    LB_TRACEF(kLbTraceEnd, "invalid class / type / size");
    return;
  }
  if (!ready(info, option)) return;
  NameSet all = allTemplateNames(option), triggered;
  CStopWatch watch;
  watch.startTimer();
  kvdlppe::_KVDLPPEResult result;
  auto* engine = static_cast<kvdlppe::KVDLPPolicyEngine*>(info->m_pScanOption->GetDLPEngine());
  if (engine) ScanFA(*engine, all, result, triggered, fileName ? fileName : "", fileClass, fileType, fileSize);
  // This block only sets the marker that locationOf reads for the events below; no field value is
  // handed to the engine here.
  if (lb_op_GetIniOption_Bool("DLP_EnableComplianceScan", false, nullptr)) {
    for (const auto& field : fields) {
      if (info->m_pScanOption->GetDLPHeaderFiledIndex(field.first.c_str()) < 0) continue;
      LB_TRACEF(kLbTraceResult, "Scan field=%s", field.first.c_str());
      info->m_pScanSection->dlpHeaderMarker = 1;
    }
    // Has to come after the loop: when the body or an attachment is scanned too, the location goes
    // back to ":CONTENT" even if a field matched.
    if (info->m_bDLPScanBody || info->m_bDLPScanAttachment) info->m_pScanSection->dlpHeaderMarker = 0;
  }
  for (uint32_t i = 0; i < option->filterCount; ++i) {
    const tagLbSFilterOption* f = option->filters[i];
    if (!f || f->eType != LB_OPT_DLP3 || !f->pFilter) continue;
    const tagLbSDLPFilter2* filter = static_cast<const tagLbSDLPFilter2*>(f->pFilter);
    if (!filter->fScanPart.bScanAttachment) continue;
    // No text was scanned, so the excerpt is empty with length and position 0, and without a field
    // name the location ends after its suffix.
    if (EvalDLPFilter3(info, filter, i, 0, all, triggered, result, "", 0, 0, "") > 0) recordTrigger(info, f, i);
  }
  watch.stopTimer();
  // Unlike in the first form, this time includes the evaluation of the filters.
  info->m_pScanSection->dlpTime += watch.getElapsedTime();
  LB_TRACEF(kLbTraceInternal, "ScanDLPFA Elapsed %f (seconds)", watch.getElapsedTime());
}
