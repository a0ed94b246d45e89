// Scanning through an engine: text buffers, file attributes, the id-based
// scan of the global engine, and the template-mask queries.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "kvdlppe/KVDLPPolicyEngine.h"
#include "qxe/qxeEntityMatch.h"
#include "qxe/qxeScratch.h"
#include "qxe/qxeTextNormalize.h"
#include "varnexapi/ApiState.h"
#include "varnexapi/IdentifierTables.h"
#include "varnexapi/VarnexApi.h"
#include "varnexapi/file_type_names.h"

namespace {

// Also the key by which ScanFA asks the logger whether debug output is on, so it has to match the
// name used in the log calls.
const char kScanApiFile[] = "VarnexScanApi.cpp";
// The largest size_t works as "no match": any real position wins against it in std::min, and it
// fails the range test in extractSnippet because it is never below the text length.
const size_t kNoPosition = std::numeric_limits<size_t>::max();
// These two rule names are added to each ScanMemory request. Their hits are reported per entity
// and per keyword list, not as templates.
const char kAllPatterns[] = "Lumbrin Internal All Patterns";
const char kAllKeywords[] = "Lumbrin Internal All Keywords";

// The scanned text: a normalized copy of the caller's bytes in the thread's
// working buffer (copied and normalized in one pass), given back on every
// path.
class NormalizedText {
 public:
  // False (logged) when the copy cannot be made or normalized.
  bool prepare(const char* buffer, unsigned int size, bool dropByteOrderMark) {
    // The buffer is larger than the input by the slack, since a terminating zero is written after
    // the normalized bytes.
    scratch_.reset(new QxeScratch(QXE_SCRATCH_API_TEXT, static_cast<size_t>(size) + kQxeNormalizeSlack));
    block_ = scratch_->data();
    if (block_ == nullptr) {
      VARNEX_ERROR(kScanApiFile, "Out of memory when allocating pNormalizedData.");
      return false;
    }
    // The size test comes first so that memcmp does not read past a short buffer. With 10 bytes
    // that begin with the mark, 7 bytes are normalized from offset 3, and match positions count
    // from after the mark.
    const unsigned int skipped = dropByteOrderMark && size >= 3 && memcmp(buffer, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    int length = 0;
    if (normalizeUTF8TextCopy(buffer + skipped, static_cast<int>(size - skipped), block_, &length) != 0) {
      VARNEX_ERROR(kScanApiFile, "Normalize fail!");
      return false;
    }
    // Terminated as well as measured, so the block can also be used as a C string.
    block_[length] = '\0';
    length_ = static_cast<size_t>(length);
    VARNEX_DEBUG(kScanApiFile, "Mapping length is %lu,normalized length is %lu", static_cast<unsigned long>(size),
                 static_cast<unsigned long>(length_));
    return true;
  }
  // Points into the scratch buffer, so it is valid only while this object lives. The scan
  // functions declare the text before the document that refers to it, and so destroy it later.
  const char* data() const { return block_; }
  size_t length() const { return length_; }

 private:
  std::unique_ptr<QxeScratch> scratch_;
  char* block_ = nullptr;
  size_t length_ = 0;
};

// The earliest first match among the item's entities and keywords: with matches at 40 and 12 it
// gives 12. An item with neither, such as one matched on file attributes alone, gives kNoPosition.
size_t itemPosition(const kvdlppe::_KVDLPPEResultRuleTmplMatchedItem& item) {
  size_t position = kNoPosition;
  for (const auto& em : item.emItems) position = std::min(position, em.firstMatchPos);
  for (const auto& km : item.kmItems) position = std::min(position, km.firstMatchPos);
  return position;
}

// The earliest position over all matched items of all rules, which is where the snippet for the
// whole scan begins.
size_t resultPosition(const kvdlppe::_KVDLPPEResult& result) {
  size_t position = kNoPosition;
  for (const auto& rule : result.rules) {
    for (const auto& item : rule.tmplMatchedItems) position = std::min(position, itemPosition(item));
  }
  return position;
}

// Cuts the snippet at position from the text; false when there is none.
bool extractSnippet(const NormalizedText& text, size_t position, size_t requested, int utf8CutLimit,
                    std::string& snippet, long& length) {
  // Rejects an empty text and kNoPosition in one test, and guarantees that the subtraction below
  // cannot wrap.
  if (position >= text.length()) return false;
  // For a text of 120 bytes, position 90 and 100 requested bytes, n is 30.
  size_t n = std::min(requested, text.length() - position);
  // The copy stops at a zero byte inside the range, while length still counts the full n. The
  // snippet can therefore be shorter than length, and writeSnippet pads the difference.
  snippet.assign(text.data() + position, strnlen(text.data() + position, n));
  length = static_cast<long>(n);
  // A limit of 0 means no limit. Equality counts too, because a snippet that is exactly as long as
  // the limit may also end inside a character. With a limit of 5 and "abcd" followed by a two-byte
  // character, 5 bytes are kept, then the lone lead byte is dropped and length becomes 4.
  if (utf8CutLimit != 0 && length >= utf8CutLimit) {
    length = utf8CutLimit;
    if (snippet.size() > static_cast<size_t>(length)) snippet.resize(static_cast<size_t>(length));
    RemoveExtraBytes(snippet, length);
  }
  // Each line break becomes one space, byte for byte, so length and positions still hold.
  for (char& c : snippet) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return true;
}

// The snippet buffer gets exactly length bytes, zero-padded, and a final zero.
void writeSnippet(const std::string& text, long length, char* buffer) {
  // The buffer must have room for length + 1 bytes.
  if (buffer == nullptr || length < 0) return;
  const size_t copied = std::min(text.size(), static_cast<size_t>(length));
  memcpy(buffer, text.data(), copied);
  // The extra one is the final zero: 3 bytes of text with length 10 give 3 copied and 8 zeroed, 11
  // in all.
  memset(buffer + copied, 0, static_cast<size_t>(length) - copied + 1);
}

// The common evaluation: inference, then the caller's names that fired.
bool evaluate(kvdlppe::KVDLPPolicyEngine& engine, const VarnexNames& ruleNames, const kvdlppe::_KVDLPPEDocInfor& doc,
              kvdlppe::_KVDLPPEResult& result, VarnexNames& triggered, bool fileAttributesOnly) {
  // Shared by ScanMemory2, ScanMemory3 and ScanFA. User and computer are fixed placeholders. False
  // means that the engine could not evaluate; a scan in which nothing fires still returns true.
  kvdlppe::_KVDLPPEEnvironment environment;
  environment.user = "test";
  environment.computer = "test";
  environment.ruleNames = ruleNames;
  kvdlppe::_KVDLPPEChannelInfor channel;
  if (!engine.inferOnDataMotion(result, environment, doc, channel)) {
    VARNEX_ERROR(kScanApiFile, "ScanMemory(): policy engine is not ready or no rule on this target.");
    return false;
  }
  for (const auto& rule : result.rules) {
    // A rule with a negative id is logged and not reported as triggered, but the scan goes on with
    // the others.
    if (rule.ruleId < 0) {
      VARNEX_ERROR(kScanApiFile, "invalid matched rule : ruleId = %lld", rule.ruleId);
      continue;
    }
    // Only names the caller asked for are reported. They are added to whatever the triggered set
    // already holds, and result keeps the rules skipped here.
    if (ruleNames.count(rule.ruleName) == 0) continue;
    triggered.insert(rule.ruleName);
    if (fileAttributesOnly) {
      VARNEX_DEBUG(kScanApiFile, "Policy %s was triggered", rule.ruleName.c_str());
    } else {
      VARNEX_DEBUG(kScanApiFile, "%s is triggered", rule.ruleName.c_str());
    }
  }
  return true;
}

// Answers 1 as soon as one named template has at least one of the given bits. Unknown names are
// passed over, and an empty set gives 0.
int templateMaskHas(const VarnexNames& templateNames, uint32_t bits) {
  std::shared_lock<std::shared_mutex> guard(varnexapi::tablesMutex());
  for (const std::string& name : templateNames) {
    // Uses find and not operator[], which could insert an entry and must not run under a shared
    // lock.
    auto it = g_mapTemplateMask.find(name);
    if (it != g_mapTemplateMask.end() && (it->second & bits) != 0) return 1;
  }
  return 0;
}

}  // namespace

// Trims a UTF-8 text cut at length bytes so that it does not end in a partial character, and sets
// length to the new size. A complete last character stays. Text beyond length is dropped in either
// case.
void RemoveExtraBytes(std::string& text, long& length) {
  if (length <= 0 || text.empty()) return;
  size_t end = std::min(text.size(), static_cast<size_t>(length));
  // Walk back over continuation bytes to the lead byte of the last character.
  size_t lead = end;
  while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  // Only continuation bytes were found, so there is no character start to cut at, and text and
  // length stay as they are.
  if (lead == 0) return;
  const unsigned char first = static_cast<unsigned char>(text[lead - 1]);
  // The lead byte tells how many bytes the character needs. For "a" followed by E4 BD, the lead is
  // E4, which needs 3 bytes, but only 2 are there, so the text shrinks to "a" and length to 1.
  size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  if (end - (lead - 1) < need) end = lead - 1;  // the last character is cut: drop it
  text.resize(end);
  length = static_cast<long>(end);
}

// Normalizes the text, evaluates it and copies a snippet from the earliest match. The result 1
// means that the scan ran, not that a rule fired; look at triggered for that. The snippet buffer
// needs maxSnippet + 1 bytes.
extern "C" int ScanMemory2(kvdlppe::KVDLPPolicyEngine& engine, const char* buffer, unsigned int size,
                           const VarnexNames& ruleNames, VarnexNames& triggered, char* snippet, long maxSnippet) {
  try {
    VARNEX_DEBUG(kScanApiFile, "ScanMemory2");
    if (buffer == nullptr) {
      VARNEX_DEBUG(kScanApiFile, "No need to scan memory : pBuf == NULL");
      return 0;
    }
    NormalizedText text;
    // A leading byte order mark is kept here, unlike in ScanMemory3.
    if (!text.prepare(buffer, size, false)) return 0;
    kvdlppe::_KVDLPPEDocInfor doc;
    doc.text = text.data();
    doc.textLen = doc.normalizedTextLen = text.length();
    kvdlppe::_KVDLPPEResult result;
    if (!evaluate(engine, ruleNames, doc, result, triggered, false)) return 0;
    // Without a matched rule, or with matches that have no position in the text, the snippet
    // buffer is left untouched.
    if (!result.rules.empty()) {
      std::string cut;
      long length = 0;
      if (maxSnippet <= 0) {
        // With no room asked for, only the final zero is written, which takes one byte.
        writeSnippet(std::string(), 0, snippet);
      } else if (extractSnippet(text, resultPosition(result), static_cast<size_t>(maxSnippet), 0, cut, length)) {
        writeSnippet(cut, length, snippet);
      }
    }
    return 1;
  } catch (...) {
    VARNEX_ERROR(kScanApiFile, "Exception happend.");
    return 0;
  }
}

// Scans text and file attributes together, and hands the full result back with forensic data in
// each matched item. snippetLength goes in as the wanted size and comes out as the size written;
// the snippet buffer needs one byte more than the wanted size.
extern "C" int ScanMemory3(kvdlppe::KVDLPPolicyEngine& engine, const char* buffer, unsigned int size,
                           const VarnexNames& ruleNames, VarnexNames& triggered, kvdlppe::KVDLPPEResult& result,
                           long& snippetLength, char* snippet, long& snippetPosition, int utf8CutLimit, int fileClass,
                           int fileType, long long fileSize, const char* filePath) {
  try {
    VARNEX_DEBUG(kScanApiFile, "ScanMemory3");
    NormalizedText text;
    // Missing text is not an error: the scan then rests on the file attributes, and the document
    // keeps its default text fields.
    const bool hasText = buffer != nullptr && size != 0;
    if (hasText && !text.prepare(buffer, size, true)) return 0;
    kvdlppe::_KVDLPPEDocInfor doc;
    if (hasText) {
      doc.text = text.data();
      doc.textLen = doc.normalizedTextLen = text.length();
    }
    kvdlppe::_KVDLPPEFileMetaData meta;
    meta.filepath = filePath ? filePath : "";
    meta.filesize = fileSize;
    meta.fileclass = fileClass;
    meta.filetype = fileType;
    doc.fmds.push_back(meta);
    // One unknown attribute is enough to switch off the file attribute condition. The cast widens
    // the constant before it is inverted, so the other bits of the 64-bit mask stay set.
    if (fileClass == -1 || fileType == -1 || fileSize == -1)
      doc.conditionMask &= ~uint64_t(kvdlppe::KVDLPPE_COND_FILE_ATTRIBUTE);
    if (!evaluate(engine, ruleNames, doc, result, triggered, false)) return 0;
    // Zero asks for the default of 100, so the snippet buffer must then hold 101 bytes. This is
    // set before the return below, so a scan without text also reports 100.
    if (snippetLength == 0) snippetLength = 100;
    if (!hasText) return 1;
    // A negative length becomes 0, since a direct cast would turn it into a huge size.
    const size_t requested = snippetLength > 0 ? static_cast<size_t>(snippetLength) : 0;
    for (auto& rule : result.rules) {
      for (auto& item : rule.tmplMatchedItems) {
        std::string cut;
        long length = 0;
        const size_t position = itemPosition(item);
        // An item without a position in the text keeps its forensic fields as the engine left
        // them.
        if (!extractSnippet(text, position, requested, utf8CutLimit, cut, length)) continue;
        cut.resize(std::min(cut.size(), static_cast<size_t>(length)));
        item.forensicData = cut;
        // An offset into the normalized text, which can differ from the offset in the caller's
        // buffer.
        item.forensicPos = static_cast<long long>(position);
        item.forensicLen = length;
      }
    }
    snippetPosition = 0;
    const size_t position = resultPosition(result);
    std::string cut;
    long length = 0;
    if (extractSnippet(text, position, requested, utf8CutLimit, cut, length)) {
      writeSnippet(cut, length, snippet);
      snippetLength = length;
      snippetPosition = static_cast<long>(position);
    } else {
      // Tells the caller that no match has a place in the text. The snippet buffer is not written
      // then.
      snippetPosition = -1;
    }
    return 1;
  } catch (...) {
    VARNEX_ERROR(kScanApiFile, "Exception happend.");
    return 0;
  }
}

// Evaluates file attributes alone, with no text in the document. True means that the evaluation
// ran; the rules that fired are in triggered.
extern "C" bool ScanFA(kvdlppe::KVDLPPolicyEngine& engine, const VarnexNames& ruleNames, kvdlppe::KVDLPPEResult& result,
                       VarnexNames& triggered, const std::string& filePath, int fileClass, int fileType,
                       long long fileSize) {
  try {
    kvdlppe::_KVDLPPEDocInfor doc;
    kvdlppe::_KVDLPPEFileMetaData meta;
    meta.filepath = filePath;
    meta.filesize = fileSize;
    meta.fileclass = fileClass;
    meta.filetype = fileType;
    doc.fmds.push_back(meta);
    // The type and class names are looked up only when the debug line will really be written.
    if (qfbasic::QFModuleNamedLogger::instance()->isDebugLogEffective(kScanApiFile)) {
      VARNEX_DEBUG(kScanApiFile, "FileType is %s, FileClass is %s", getGeneralFileTypeName(fileType),
                   getFileClassName(fileClass));
    }
    return evaluate(engine, ruleNames, doc, result, triggered, true);
  } catch (...) {
    VARNEX_ERROR(kScanApiFile, "Exception happend.");
    return false;
  }
}

extern "C" int IsExisFAPolicyForTemplates(const VarnexNames& templateNames) {
  try {
    return templateMaskHas(templateNames, varnexapi::kTemplateMaskFileAttribute);
  } catch (...) {
    VARNEX_ERROR(kScanApiFile, "Exception happend.");
    return 0;
  }
}

extern "C" int IsExistContentPolicyForTemplates(const VarnexNames& templateNames) {
  try {
    // Either bit is enough: a template with only keywords counts as a content policy just like one
    // with only entities.
    return templateMaskHas(templateNames, varnexapi::kTemplateMaskEntity | varnexapi::kTemplateMaskKeyword);
  } catch (...) {
    VARNEX_ERROR(kScanApiFile, "Exception happend.");
    return 0;
  }
}

// Scans with the global engine and addresses everything by number. Template ids become rule names,
// entity and keyword list ids become ids of the loaded policy, and hits go back to the caller's
// slot with the same index. A slot left at -1 had no hit or was skipped as invalid.
extern "C" int ScanMemory(const char* buffer, unsigned int size, const DLPScanParamInfo* info,
                          DLPScanParamResult* out) {
  try {
    VARNEX_DEBUG(kScanApiFile, "ScanMemory");
    if (buffer == nullptr || info == nullptr || out == nullptr || info->templateCount < 0 || info->entityCount < 0 ||
        info->keywordListCount < 0) {
      VARNEX_DEBUG(kScanApiFile,
                   "No need to scan memory : pBuf ==NULL or templateNum = %d,entityNum=%d,dictionaryNum = %d",
                   info ? static_cast<int>(info->templateCount) : 0, info ? static_cast<int>(info->entityCount) : 0,
                   info ? static_cast<int>(info->keywordListCount) : 0);
      return 0;
    }
    // The arrays may be null as long as their count is 0.
    if (info->templateCount != 0 && (info->templates == nullptr || out->templateResults == nullptr)) {
      VARNEX_ERROR(kScanApiFile, "the templates chosen to scan is invalid");
      return 0;
    }
    // The threshold arrays are read as well, so they are tested with the ids.
    if (info->entityCount != 0 &&
        (info->entities == nullptr || info->entityThresholds == nullptr || out->entityResults == nullptr)) {
      VARNEX_ERROR(kScanApiFile, "the entities chosen to scan is invalid");
      return 0;
    }
    if (info->keywordListCount != 0 && (info->keywordLists == nullptr || info->keywordListThresholds == nullptr ||
                                        out->keywordListResults == nullptr)) {
      VARNEX_ERROR(kScanApiFile, "the keywords chosen to scan is invalid");
      return 0;
    }
    // All slots are set before any id is checked, so each early exit below leaves defined results.
    for (long long i = 0; i < info->templateCount; ++i) out->templateResults[i] = -1;
    for (long long i = 0; i < info->entityCount; ++i) out->entityResults[i] = -1;
    for (long long i = 0; i < info->keywordListCount; ++i) out->keywordListResults[i] = -1;
    kvdlppe::_KVDLPPEEnvironment environment;
    environment.user = "test";
    environment.computer = "test";
    {
      // The lock is exclusive because operator[] inserts an entry for an id it does not find.
      std::unique_lock<std::shared_mutex> guard(varnexapi::tablesMutex());
      for (long long i = 0; i < info->templateCount; ++i) {
        if (info->templates[i] < 0) {
          VARNEX_ERROR(kScanApiFile, "Invalid param for ScanMemory(), templateNeedToScan[%d] = %d", static_cast<int>(i),
                       static_cast<int>(info->templates[i]));
          continue;
        }
        environment.ruleNames.insert(g_mapTemplateIdName[static_cast<int>(info->templates[i])]);
      }
    }
    environment.ruleNames.insert(kAllKeywords);
    environment.ruleNames.insert(kAllPatterns);
    // Without a global engine the call still returns 1, with every slot at -1.
    if (g_pDlpPolicyEngine == nullptr) return 1;
    // Lets one loop handle both id lists. target refers to the set inside environment, so what the
    // loop adds reaches the engine directly.
    struct Kind {
      long long count;
      const long long* ids;
      const long long* thresholds;
      long long maxId;
      kvdlppe::_KVDLPPEIdThresholds& target;
      bool entity;
    } kinds[] = {{info->entityCount, info->entities, info->entityThresholds, 49, environment.entitiesNeedToScan, true},
                 {info->keywordListCount, info->keywordLists, info->keywordListThresholds, 24,
                  environment.dictionariesNeedToScan, false}};
    for (Kind& kind : kinds) {
      for (long long i = 0; i < kind.count; ++i) {
        // Ids count from 1, up to 49 for entities and 24 for keyword lists, so entity 50 is
        // skipped and its slot stays -1. A threshold of 0 is accepted.
        if (kind.ids[i] < 1 || kind.ids[i] > kind.maxId || kind.thresholds[i] < 0) {
          VARNEX_ERROR(kScanApiFile, "Invalid param for ScanMemory(), entityNeedToScan[%d] = %lld", static_cast<int>(i),
                       kind.ids[i]);
          continue;
        }
        std::string identifier;
        {
          // Held only for the table lookup, so other threads are not kept waiting during the
          // engine calls that follow.
          std::unique_lock<std::shared_mutex> guard(varnexapi::tablesMutex());
          identifier = kind.entity ? varnexapi::IdentifierTables::entityIdentifier(kind.ids[i])
                                   : varnexapi::IdentifierTables::keywordListIdentifier(kind.ids[i]);
        }
        long long policyId = -1;
        // The caller's number is fixed, but the engine matches by the id its own policy gives the
        // identifier, so the id has to be translated first.
        const bool found = kind.entity ? g_pDlpPolicyEngine->getEntityID(identifier, policyId)
                                       : g_pDlpPolicyEngine->getDictionaryID(identifier, policyId);
        if (!found) {
          if (kind.entity) {
            VARNEX_ERROR(kScanApiFile, "Can not get entity id for %s\n", identifier.c_str());
          } else {
            VARNEX_ERROR(kScanApiFile, "Can not get keyword id for %s", identifier.c_str());
          }
          continue;
        }
        // The caller's index travels with the threshold. If the entities are 7 and 12, the entry
        // for 12 carries index 1, and its hits end up in entityResults[1].
        kind.target.emplace(policyId,
                            std::make_pair(static_cast<int>(kind.thresholds[i]), static_cast<unsigned long>(i)));
      }
    }
    kvdlppe::_KVDLPPEDocInfor doc;
    // The caller's bytes are used directly, without the copy that ScanMemory2 and ScanMemory3
    // make, so the buffer must stay unchanged during the call.
    doc.text = buffer;
    doc.textLen = doc.normalizedTextLen = size;
    kvdlppe::_KVDLPPEResult result;
    kvdlppe::_KVDLPPEChannelInfor channel;
    if (!g_pDlpPolicyEngine->inferOnDataMotion(result, environment, doc, channel)) {
      VARNEX_ERROR(kScanApiFile, "ScanMemory(): policy engine is not ready or no rule on this target.");
      return 0;
    }
    for (const auto& rule : result.rules) {
      if (rule.ruleName == kAllPatterns && info->entityCount >= 1) {
        if (rule.tmplMatchedItems.empty()) continue;
        // Matches carry policy ids, the keys used above, and the stored index leads back to the
        // caller's slot. That slot then holds the number of occurrences instead of -1.
        for (const auto& em : rule.tmplMatchedItems[0].emItems) {
          auto it = environment.entitiesNeedToScan.find(em.entityId);
          if (it != environment.entitiesNeedToScan.end() &&
              it->second.second < static_cast<unsigned long>(info->entityCount)) {
            out->entityResults[it->second.second] = static_cast<long long>(em.entityOccurence);
          }
        }
      } else if (rule.ruleName == kAllKeywords && info->keywordListCount >= 1) {
        if (rule.tmplMatchedItems.empty()) continue;
        for (const auto& km : rule.tmplMatchedItems[0].kmItems) {
          auto it = environment.dictionariesNeedToScan.find(km.dictionaryId);
          if (it != environment.dictionariesNeedToScan.end() &&
              it->second.second < static_cast<unsigned long>(info->keywordListCount)) {
            out->keywordListResults[it->second.second] = static_cast<long long>(km.kwOccurence);
          }
        }
      } else if (rule.ruleId < 0) {
        VARNEX_ERROR(kScanApiFile, "invalid matched rule : ruleId = %lld", rule.ruleId);
      } else {
        int templateId = 0;
        {
          // Exclusive again, because this lookup by operator[] can insert as well.
          std::unique_lock<std::shared_mutex> guard(varnexapi::tablesMutex());
          templateId = g_mapTemplateNameId[rule.ruleName];
        }
        // The first slot with this id gets the 1 and the search stops, so an id listed twice is
        // marked only in its earlier slot.
        for (long long i = 0; i < info->templateCount; ++i) {
          if (info->templates[i] == templateId) {
            out->templateResults[i] = 1;
            VARNEX_DEBUG(kScanApiFile, "%s is triggered", rule.ruleName.c_str());
            break;
          }
        }
      }
    }
    return 1;
  } catch (...) {
    VARNEX_ERROR(kScanApiFile, "Exception happend.");
    return 0;
  }
}
