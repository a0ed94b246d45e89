// KvMimeEntityContent - copies an entity's decoded content block by block
// through the MIME library's reader, so a large attachment is never held in
// memory whole on the way to a file.
#include "KvMimeEntityContent.h"

#include "kvmsg/kvmsg.h"

namespace {

// Streams the content into sink(buffer, length) -> bool.
template <typename Sink>
int CopyContent(KvMsgEntity* entity, Sink sink) {
  if (entity == nullptr) return KVMSG_CONTENT_NONE;
  KvMsgResourceLocator* content = nullptr;
  int code = entity->GetContent(&content);
  if (content == nullptr) return code == 0 ? KVMSG_CONTENT_NONE : code;
  int result = code;
  KvMsgReader* reader = content->OpenReader();
  if (reader == nullptr) {
    result = KvMimeEntityContent::kCopyFailed;
  } else {
    char buffer[16384];
    long got;
    while ((got = reader->Read(buffer, sizeof buffer)) > 0) {
      if (!sink(buffer, static_cast<size_t>(got))) {
        result = KvMimeEntityContent::kCopyFailed;
        break;
      }
    }
    if (got < 0) result = KvMimeEntityContent::kCopyFailed;
    content->ReleaseReader(reader);
  }
  KvMsg_DeleteResourceLocator(content);
  return result;
}

}  // namespace

int KvMimeEntityContent::ToFile(KvMsgEntity* entity, FILE* out) {
  if (out == nullptr) return kCopyFailed;
  return CopyContent(entity, [out](const char* data, size_t length) { return fwrite(data, 1, length, out) == length; });
}

int KvMimeEntityContent::ToText(KvMsgEntity* entity, std::string* out) {
  if (out == nullptr) return kCopyFailed;
  return CopyContent(entity, [out](const char* data, size_t length) {
    out->append(data, length);
    return true;
  });
}
