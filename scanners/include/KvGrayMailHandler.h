// KvGrayMailHandler.h - the graymail filter's handler: acts on a mail whose
// graymail verdict the anti-spam scan set. Until the anti-spam scanner is
// built no mail carries a verdict and the handler leaves mail unchanged.
#ifndef SCANNERS_KVGRAYMAILHANDLER_H
#define SCANNERS_KVGRAYMAILHANDLER_H

#include <stdint.h>

class KvActionHandle;
class KvMailMessage;
class KvRegKey;
struct KvEUQCache;

namespace ZRKQ {

class KvGrayMailHandler {
 public:
  KvGrayMailHandler() = default;
  ~KvGrayMailHandler() = default;
  KvGrayMailHandler(const KvGrayMailHandler&) = delete;
  KvGrayMailHandler& operator=(const KvGrayMailHandler&) = delete;

  // 0; keeps the keys.
  int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* filterKey);
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle);

  void SetEUQCache(KvEUQCache* cache) { m_euqCache = cache; }
  void SetListKey(KvRegKey* key) { m_listKey = key; }
  KvEUQCache* GetEUQCache() const { return m_euqCache; }
  KvRegKey* GetListKey() const { return m_listKey; }

 private:
  KvEUQCache* m_euqCache = nullptr;  // not owned
  KvRegKey* m_listKey = nullptr;     // the "mailscan" key, not owned
  KvRegKey* m_filterKey = nullptr;
};

}  // namespace ZRKQ

#endif  // SCANNERS_KVGRAYMAILHANDLER_H
