// Fuzz target of the anti-spam content preparation: any bytes are parsed as
// a mail and turned into the engine's meta content records, in both ways
// the scanner builds them. Every record must be whole: a name, a content
// that is NUL-terminated where its length says, and never more than the
// engine's part limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KvSpamContent.h"
#include "kvmsg/kvmsg.h"

namespace {

void Check(const KV_AS_CONTENT& record) {
  if (record.name == nullptr || record.default_charset == nullptr) abort();
  if (record.content == nullptr) {
    if (record.content_length != 0) abort();
    return;
  }
  if (std::strcmp(record.name, "body") == 0) {
    if (record.content_length > KvSpamContentBuilder::kPartLimitBytes) abort();
    if (record.content[record.content_length] != 0) abort();
  } else if (std::strlen(record.content) != record.content_length) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = KvMsg_Initialize();
  if (!started) return 0;
  KvMsgMessage* message = KvMsg_CreateMailMessage(0);
  if (message == nullptr) return 0;
  KvMsgResourceLocator* input = KvMsg_CreateResourceLocator(data, 1, size, size, 1);
  if (input != nullptr && message->Parse(input) == 0) {
    for (bool copy : {false, true}) {
      KvASContent content;
      KvSpamContentBuilder builder(&content, Check);
      builder.AddHeaders(message->GetRootEntity());
      builder.AddEntities(message->GetRootEntity(), copy);
    }
  }
  KvMsg_DeleteMailMessage(message);
  return 0;
}
