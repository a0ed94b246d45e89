// kv_content_scanners.cpp - the graymail filter's handler as far as the
// policy filters need it: bound to its settings, leaving every mail
// unchanged until the anti-spam scan sets graymail verdicts.
#include "KvGrayMailHandler.h"

namespace ZRKQ {

int KvGrayMailHandler::LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* filterKey) {
  (void)localSettings;
  (void)ruleKey;
  m_filterKey = filterKey;
  return 0;
}

int KvGrayMailHandler::PostsiftItem(KvMailMessage*, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                                    KvActionHandle*) {
  // No anti-spam scan sets a graymail verdict yet: nothing to act on.
  if (outcome != nullptr) *outcome = 0;
  return 0;
}

}  // namespace ZRKQ
