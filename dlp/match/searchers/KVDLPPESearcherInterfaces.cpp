// Static members of the searcher interfaces and the check of the condition
// matcher parameter.
#include "kvdlppe/KVDLPPESearcherInterfaces.h"

#include "qfbasic/module_named_logger.h"

namespace kvdlppe {

// Defines the shared empty sets that callers pass when they have no extra keywords or patterns,
// and builds the parameter of the condition matcher. The searchers recognise these sets by
// address, so callers must pass these very objects rather than an empty set of their own.
const std::set<std::string> KVDLPPEKeywordSearcher::EMPTY_EXTRA_KEYWORDS;
const std::set<std::string> KVDLPPEEntitySearcher::EMPTY_EXTRA_PATTERN;

_KVDLPPESEKSearcherConstructorParameter::~_KVDLPPESEKSearcherConstructorParameter() {}

_KVDLPPESEKSearcherImplConstructorParameter::_KVDLPPESEKSearcherImplConstructorParameter(
    const std::set<_KVDLPPEEntity>& entities, const std::set<_KVDLPPEKWDictionary>& dictionaries,
    const KVDLPPEKeywordSearcher& keywordSearcher, const KVDLPPEEntitySearcher& entitySearcher,
    const KVDLPPESignatureSearcher& signatureSearcher, long long origFileId, const std::vector<std::string>& signatures,
    const char* text, size_t textLen, size_t normalizedTextLen, long long timeout, bool online)
    : entities(entities),
      dictionaries(dictionaries),
      keywordSearcher(keywordSearcher),
      entitySearcher(entitySearcher),
      signatureSearcher(signatureSearcher),
      origFileId(origFileId),
      signatures(signatures),
      text(text),
      textLen(textLen),
      normalizedTextLen(normalizedTextLen),
      timeout(timeout),
      online(online) {
  // The checks only log; the object is built with the given lengths either way. Lengths 10 and 12
  // log an error, 10 and 0 a warning, and 0 and 0 nothing, as an empty text has no normalized text
  // either.
  if (textLen < normalizedTextLen)
    QFLOG_ERR("wrong parameter by textLen(%u) < normalizedTextLen(%u)", static_cast<unsigned>(textLen),
              static_cast<unsigned>(normalizedTextLen));
  else if (textLen != 0 && normalizedTextLen == 0)
    QFLOG_WARN("all text without real text??? textLen(%u), normalizedTextLen(%u)", static_cast<unsigned>(textLen),
               static_cast<unsigned>(normalizedTextLen));
}

}  // namespace kvdlppe
