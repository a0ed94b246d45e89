// KvSpamContent.h - the meta content records (KV_AS_CONTENT, 248 bytes)
// that describe a mail to the anti-spam engine, built from a parsed MIME
// message: one record per header field of the root entity (value as
// written, with the charset the MIME library reports for it), then one per
// entity with a body in the library's walk order (decoded content, at most
// the engine's part limit, NUL-terminated, with the body attributes).
//
// The builder hands each record to a sink (the anti-spam scanner adds it to
// its engine meta object); the texts a record points at live in the
// KvASContent, or in the MIME message, until the mail is done.
#ifndef SCANNERS_KVSPAMCONTENT_H
#define SCANNERS_KVSPAMCONTENT_H

#include <stdint.h>

#include <functional>
#include <list>
#include <string>
#include <utility>

#include "korvi/korvi_api.h"

class KvMsgEntity;

// The per-mail results and the texts allocated for the engine records.
struct KvASContent {
  uint32_t mailType = 0;
  double score = 0;
  uint32_t grayCategory = 0;
  std::list<std::string> texts;  // owns what the records point at
  // A copy of text kept until the mail is done; its stable address.
  const char* Keep(const std::string& text) {
    texts.push_back(text);
    return texts.back().c_str();
  }
  // The same for a text the caller is done with: taken over, not copied (a
  // decoded body is kept so, once per part of every mail).
  const char* Keep(std::string&& text) {
    texts.push_back(std::move(text));
    return texts.back().c_str();
  }
};

class KvSpamContentBuilder {
 public:
  typedef std::function<void(const KV_AS_CONTENT&)> Sink;

  // Largest decoded content of one body record: the engine's part limit
  // (context option 102, 2000 KB); the engine never reads further.
  static constexpr uint64_t kPartLimitBytes = 2000ull * 1024;

  KvSpamContentBuilder(KvASContent* content, Sink sink) : content_(content), sink_(sink) {}

  // One header record per field of root that has a name and a value.
  void AddHeaders(KvMsgEntity* root);
  // One body record per entity with body attributes, walked from root;
  // with copyTexts the attribute texts are copied into the content.
  void AddEntities(KvMsgEntity* root, bool copyTexts);

 private:
  KvASContent* content_;
  Sink sink_;
};

#endif  // SCANNERS_KVSPAMCONTENT_H
