// mail_meta.h - one mail's content and its verdict (the engine's meta object).
//
// A meta object belongs to one scanning thread. Content records are copied
// in as they arrive; KV_AS_scanContent turns them into texts (calling the
// charset callback), matches every rule once, reports the URLs found to the
// URL callback and keeps the verdict and X-header texts until Clean.
//
// Verdict: each matched rule adds its weight to its class. The classes are
// tried in the order malware, phishing, spam, suspicious, graymail; the
// first whose score reaches its threshold is the mail type. The detection
// level (context option 303) scales the spam, suspicious and graymail
// thresholds (level 4 leaves them as the rule file says, 6 is the most
// aggressive); malware and phishing thresholds are never lowered or raised.
#ifndef KORVI_MAIL_META_H
#define KORVI_MAIL_META_H

#include <string>
#include <vector>

#include "engine_context.h"
#include "korvi/korvi_api.h"
#include "rule_set.h"

namespace korvi {

class MailMeta {
 public:
  int SetCallback(int id, void* callback, void* user);
  int AddContent(const KV_AS_CONTENT& record);
  int Scan(const RuleSet& rules, const EngineContext& context);
  int GetResult(int id, void* out, int* size) const;
  const char* GetXHeader(int id) const;
  void Clean();

 private:
  struct Header {
    std::string name, value, charset;
  };
  struct Body {
    std::string content, contentType, charset, fileName;
  };

  bool ConvertCharset(const std::string& charset, const std::string& in, std::string* out) const;

  KV_AS_CharsetCallback charsetCallback_ = nullptr;
  KV_AS_UrlCallback urlCallback_ = nullptr;
  void* urlUser_ = nullptr;
  std::vector<Header> headers_;
  std::vector<Body> bodies_;
  bool scanned_ = false;
  int mailType_ = KV_AS_TYPE_UNKNOWN;
  double score_ = 0;
  int grayCategory_ = KV_AS_GRAY_UNKNOWN;
  std::string versionHeader_, resultHeader_, matchedHeader_;
};

}  // namespace korvi

#endif  // KORVI_MAIL_META_H
