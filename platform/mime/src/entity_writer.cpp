// entity_writer.cpp - writes an entity back: the bytes of whatever did not
// change are copied from the source as they were; a changed header block
// is regenerated around its unchanged fields; a changed body is encoded
// anew; a multipart keeps its preamble, delimiter lines and epilogue.
#include "message_impl.h"

namespace kvmsg {
namespace {

bool Copy(const ByteSource& source, uint64_t begin, uint64_t end, OutputSink* sink) {
  if (end <= begin) return true;
  return source.ForEachChunk(begin, end - begin, [sink](const char* data, size_t n) { return sink->Put(data, n); }) &&
         !sink->Failed();
}

}  // namespace

bool WriteEntity(EntityImpl* entity, const ByteSource& source, OutputSink* sink) {
  if (!entity->Changed()) return Copy(source, entity->range_.begin, entity->range_.end, sink);
  if (entity->own_headers_) {
    if (entity->headers_changed_) {
      if (!sink->Put(entity->headers_.Serialize(entity->Newline(), true))) return false;
    } else if (!Copy(source, entity->range_.begin, entity->body_begin_, sink)) {
      return false;
    }
  }
  switch (entity->type_) {
    case KVMSG_ENTITY_MESSAGE:
      for (auto& child : entity->children_)
        if (!WriteEntity(child.get(), source, sink)) return false;
      return true;
    case KVMSG_ENTITY_MULTIPART: {
      bool body_changed = entity->children_changed_;
      for (auto& child : entity->children_) body_changed = body_changed || child->Changed();
      if (!body_changed) return Copy(source, entity->body_begin_, entity->range_.end, sink);
      if (!Copy(source, entity->preamble_.begin, entity->preamble_.end, sink)) return false;
      for (size_t i = 0; i < entity->children_.size(); ++i) {
        const Range& delimiter = entity->delimiters_[i];
        if (!Copy(source, delimiter.begin, delimiter.end, sink)) return false;
        if (!WriteEntity(entity->children_[i].get(), source, sink)) return false;
      }
      return Copy(source, entity->closing_.begin, entity->closing_.end, sink);
    }
    default:
      if (entity->body_changed_) {
        if (!entity->new_body_) return true;
        return EncodeContent(entity->new_body_.get(), entity->TransferEncoding(), entity->Newline(), sink);
      }
      return Copy(source, entity->body_begin_, entity->range_.end, sink);
  }
}

}  // namespace kvmsg
