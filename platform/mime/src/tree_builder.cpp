// tree_builder.cpp - builds the entity tree from GMime's parsed message and
// locates each entity's bytes in the source.
//
// Locating works top down. An entity's range is known from its parent; its
// header block ends at the first empty line; a multipart body is cut at the
// lines that begin with "--" and its boundary and carry only blanks after
// it (or after the closing "--"), the line break before such a line
// belonging to the delimiter (RFC 2046). The children found must match
// GMime's children in number; when they do not, the multipart and
// everything below it are built from GMime's objects alone (readable, not
// changeable) and the message reports the damage.
#include <cstring>
#include <functional>

#include "message_impl.h"

namespace kvmsg {
namespace {

constexpr size_t kHeadLimit = 1024;  // bytes of a line kept for the tests below

// Calls fn(line_start, head, head_length, line_length) for every line of
// [begin, end); head holds at most kHeadLimit bytes of the line. fn answers
// false to stop.
void ForEachLine(const ByteSource& source, uint64_t begin, uint64_t end,
                 const std::function<bool(uint64_t, const char*, size_t, uint64_t)>& fn) {
  std::string head;
  uint64_t line_start = begin;
  uint64_t line_length = 0;
  uint64_t offset = begin;
  bool stop = false;
  source.ForEachChunk(begin, end - begin, [&](const char* data, size_t n) {
    size_t pos = 0;
    while (pos < n) {
      const char* nl = static_cast<const char*>(std::memchr(data + pos, '\n', n - pos));
      size_t take = nl ? static_cast<size_t>(nl - (data + pos)) + 1 : n - pos;
      if (head.size() < kHeadLimit) head.append(data + pos, std::min(take, kHeadLimit - head.size()));
      line_length += take;
      pos += take;
      if (nl) {
        if (!fn(line_start, head.data(), head.size(), line_length)) {
          stop = true;
          return false;
        }
        line_start += line_length;
        line_length = 0;
        head.clear();
      }
    }
    offset += n;
    return true;
  });
  if (!stop && line_length > 0) fn(line_start, head.data(), head.size(), line_length);
}

bool IsBlankLine(const char* head, size_t length) {
  return (length == 1 && head[0] == '\n') || (length == 2 && head[0] == '\r' && head[1] == '\n');
}

uint64_t FindHeaderEnd(const ByteSource& source, uint64_t begin, uint64_t end) {
  uint64_t body = end;
  ForEachLine(source, begin, end, [&](uint64_t start, const char* head, size_t length, uint64_t line_length) {
    if (IsBlankLine(head, length)) {
      body = start + line_length;
      return false;
    }
    return true;
  });
  return body;
}

bool OnlyBlanks(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
  return true;
}

class TreeBuilder {
 public:
  TreeBuilder(MessageImpl* message, const ByteSource& source) : message_(message), source_(source) {}

  // A message entity (root or inside message/rfc822): own headers over
  // range, one child for the body.
  // Answers false when the bytes found disagree with GMime's reading.
  bool BuildMessage(EntityImpl* entity, GMimeMessage* gmime, Range range) {
    entity->object_ = GMIME_OBJECT(gmime);
    entity->range_ = range;
    ReadHeaders(entity);
    bool consistent = HeadersAgree(entity, GMIME_OBJECT(gmime));
    GMimeObject* body_object = gmime ? g_mime_message_get_mime_part(gmime) : nullptr;
    auto body = std::make_unique<EntityImpl>(message_, entity, TypeOf(body_object));
    body->own_headers_ = false;
    consistent = BuildBody(body.get(), body_object, Range{entity->body_begin_, range.end}) && consistent;
    entity->AddChild(std::move(body));
    return consistent;
  }

  // The message's headers read from the bytes over range, and the body
  // entity of the given type that follows them and shares them.
  std::unique_ptr<EntityImpl> PlainBody(EntityImpl* entity, Range range, int type) {
    entity->range_ = range;
    ReadHeaders(entity);
    auto body = std::make_unique<EntityImpl>(message_, entity, type);
    body->own_headers_ = false;
    body->range_ = Range{entity->body_begin_, range.end};
    body->body_begin_ = entity->body_begin_;
    return body;
  }

  // A message that holds one leaf part (see PlainLeafHead): the entities
  // BuildMessage makes from GMime's reading of it, from the bytes alone.
  void BuildPlainLeaf(EntityImpl* entity, Range range) { entity->AddChild(PlainBody(entity, range, KVMSG_ENTITY_PART)); }

  // A message PlainMultipart accepts: the entities BuildMessage makes from
  // GMime's reading of it, from the bytes alone. False when the parts found
  // are not the ones the recogniser counted.
  bool BuildPlainMultipart(EntityImpl* entity, Range range, const std::string& boundary, size_t parts) {
    std::unique_ptr<EntityImpl> body = PlainBody(entity, range, KVMSG_ENTITY_MULTIPART);
    body->boundary_ = boundary;
    std::vector<Range> delimiters;
    Range closing;
    if (!LocateDelimiters(body.get(), &delimiters, &closing) || delimiters.size() != parts) return false;
    body->delimiters_ = delimiters;
    body->preamble_ = Range{body->body_begin_, delimiters[0].begin};
    body->closing_ = closing;
    for (size_t i = 0; i < parts; ++i) {
      auto child = std::make_unique<EntityImpl>(message_, body.get(), KVMSG_ENTITY_PART);
      child->range_ = Range{delimiters[i].end, i + 1 < parts ? delimiters[i + 1].begin : closing.begin};
      ReadHeaders(child.get());
      body->AddChild(std::move(child));
    }
    entity->AddChild(std::move(body));
    return true;
  }

  // Any non-message entity over range; its headers are read when it owns them.
  bool BuildBody(EntityImpl* entity, GMimeObject* object, Range range) {
    entity->object_ = object;
    entity->range_ = range;
    bool consistent = true;
    if (entity->own_headers_) {
      ReadHeaders(entity);
      consistent = HeadersAgree(entity, object);
    } else {
      entity->body_begin_ = range.begin;
    }
    if (!object) return consistent;
    if (GMIME_IS_MESSAGE_PART(object)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
      auto child = std::make_unique<EntityImpl>(message_, entity, KVMSG_ENTITY_MESSAGE);
      if (inner) {
        consistent = BuildMessage(child.get(), inner, Range{entity->body_begin_, range.end}) && consistent;
        entity->AddChild(std::move(child));
      }
    } else if (GMIME_IS_MULTIPART(object)) {
      BuildMultipart(entity, GMIME_MULTIPART(object));
    } else if (GMIME_IS_PART(object)) {
      // GMime's content must start where the body was found.
      GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
      GMimeStream* stream = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
      if (stream && stream->bound_start >= 0 && static_cast<uint64_t>(stream->bound_start) != entity->body_begin_ &&
          entity->body_begin_ < range.end)
        consistent = false;
      if (stream && stream->bound_end > 0 && static_cast<uint64_t>(stream->bound_end) > range.end) consistent = false;
    }
    return consistent;
  }

  // GMime's first header of the object must start where the entity does.
  static bool HeadersAgree(EntityImpl* entity, GMimeObject* object) {
    if (!object) return true;
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    if (!list || g_mime_header_list_get_count(list) == 0 || entity->headers_.Count() == 0) return true;
    gint64 offset = g_mime_header_get_offset(g_mime_header_list_get_header_at(list, 0));
    if (offset < 0) return true;
    // A message's list starts with its first non-content field: it must lie
    // inside the header block.
    return static_cast<uint64_t>(offset) >= entity->range_.begin && static_cast<uint64_t>(offset) < entity->body_begin_;
  }

  static int TypeOf(GMimeObject* object) {
    if (!object) return KVMSG_ENTITY_PART;
    if (GMIME_IS_MULTIPART(object)) return KVMSG_ENTITY_MULTIPART;
    if (GMIME_IS_MESSAGE_PART(object)) return KVMSG_ENTITY_MESSAGE;
    if (GMIME_IS_MESSAGE_PARTIAL(object)) return KVMSG_ENTITY_PARTIAL;
    return KVMSG_ENTITY_PART;
  }

 private:
  void ReadHeaders(EntityImpl* entity) {
    entity->body_begin_ = FindHeaderEnd(source_, entity->range_.begin, entity->range_.end);
    entity->headers_.Parse(source_, entity->range_.begin, entity->body_begin_);
  }

  // Finds the delimiters of a multipart entity (its boundary_ set) in its
  // body; true when its closing delimiter was found.
  bool LocateDelimiters(EntityImpl* entity, std::vector<Range>* delimiters, Range* closing) {
    std::string marker = "--" + entity->boundary_;
    Range body{entity->body_begin_, entity->range_.end};
    *closing = Range{body.end, body.end};
    bool closed = false;
    bool previous_crlf = false;
    if (!entity->boundary_.empty()) {
      ForEachLine(source_, body.begin, body.end,
                  [&](uint64_t start, const char* head, size_t length, uint64_t line_length) {
                    bool this_crlf = length >= 2 && head[length - 1] == '\n' && head[length - 2] == '\r';
                    if (length >= marker.size() && std::memcmp(head, marker.data(), marker.size()) == 0) {
                      const char* rest = head + marker.size();
                      size_t rest_length = length - marker.size();
                      bool full_line = line_length == length;
                      uint64_t delimiter_begin = start;
                      if (start > body.begin)
                        delimiter_begin = start - ((previous_crlf && start - 1 > body.begin) ? 2 : 1);
                      if (full_line && rest_length >= 2 && rest[0] == '-' && rest[1] == '-' &&
                          OnlyBlanks(rest + 2, rest_length - 2)) {
                        *closing = Range{delimiter_begin, body.end};
                        closed = true;
                        return false;
                      }
                      if (full_line && OnlyBlanks(rest, rest_length))
                        delimiters->push_back(Range{delimiter_begin, start + line_length});
                    }
                    previous_crlf = this_crlf;
                    return true;
                  });
    }
    return closed;
  }

  void BuildMultipart(EntityImpl* entity, GMimeMultipart* multipart) {
    // The parameter as the mail has it: asking the multipart for its
    // boundary makes one up when there is none and encodes the whole
    // Content-Type again, and GMime's encoder never ends on some hostile
    // parameter lists (a name of about 70 characters with an 8-bit value).
    const char* boundary = g_mime_object_get_content_type_parameter(GMIME_OBJECT(multipart), "boundary");
    int gmime_count = g_mime_multipart_get_count(multipart);
    entity->boundary_ = boundary ? boundary : "";
    std::vector<Range> delimiters;
    Range closing;
    const bool closed = LocateDelimiters(entity, &delimiters, &closing);
    if (static_cast<int>(delimiters.size()) != gmime_count) {
      message_->AddWarning("multipart structure could not be located; its parts are read-only");
      BuildUnlocated(entity, GMIME_OBJECT(multipart));
      return;
    }
    entity->delimiters_ = delimiters;
    entity->preamble_ = Range{entity->body_begin_, delimiters.empty() ? closing.begin : delimiters[0].begin};
    entity->closing_ = closing;
    if (!closed) {
      entity->damaged_ = true;
      message_->AddWarning("multipart without its closing boundary");
    }
    bool consistent = true;
    for (int i = 0; i < gmime_count; ++i) {
      GMimeObject* child_object = g_mime_multipart_get_part(multipart, i);
      uint64_t child_end = i + 1 < gmime_count ? delimiters[i + 1].begin : closing.begin;
      auto child = std::make_unique<EntityImpl>(message_, entity, TypeOf(child_object));
      consistent = BuildBody(child.get(), child_object, Range{delimiters[i].end, child_end}) && consistent;
      if (!closed && i + 1 == gmime_count) child->damaged_ = true;
      entity->AddChild(std::move(child));
    }
    if (!consistent) {
      // Same number of parts, other places: GMime's reading wins, so that
      // no part a mail reader would show escapes a scan.
      message_->AddWarning("multipart structure could not be located; its parts are read-only");
      BuildUnlocated(entity, GMIME_OBJECT(multipart));
    }
  }

  // Entities whose bytes are not located: GMime's view only.
  void BuildUnlocated(EntityImpl* entity, GMimeObject* object) {
    entity->located_ = false;
    entity->damaged_ = true;
    entity->children_.clear();
    if (entity->own_headers_) entity->headers_.FromGMime(g_mime_object_get_header_list(object));
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        GMimeObject* child_object = g_mime_multipart_get_part(multipart, i);
        auto child = std::make_unique<EntityImpl>(message_, entity, TypeOf(child_object));
        child->object_ = child_object;
        BuildUnlocated(child.get(), child_object);
        entity->AddChild(std::move(child));
      }
    } else if (GMIME_IS_MESSAGE_PART(object)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
      if (!inner) return;
      auto message = std::make_unique<EntityImpl>(message_, entity, KVMSG_ENTITY_MESSAGE);
      message->object_ = GMIME_OBJECT(inner);
      message->located_ = false;
      message->headers_.FromGMime(g_mime_object_get_header_list(GMIME_OBJECT(inner)));
      GMimeObject* body_object = g_mime_message_get_mime_part(inner);
      if (body_object) {
        auto body = std::make_unique<EntityImpl>(message_, message.get(), TypeOf(body_object));
        body->own_headers_ = false;
        body->object_ = body_object;
        BuildUnlocated(body.get(), body_object);
        message->AddChild(std::move(body));
      }
      entity->AddChild(std::move(message));
    }
  }

  MessageImpl* message_;
  const ByteSource& source_;
};

}  // namespace

std::unique_ptr<EntityImpl> BuildPlainLeafTree(MessageImpl* message, const ByteSource& source) {
  auto root = std::make_unique<EntityImpl>(message, nullptr, KVMSG_ENTITY_MESSAGE);
  TreeBuilder(message, source).BuildPlainLeaf(root.get(), Range{0, source.Size()});
  return root;
}

std::unique_ptr<EntityImpl> BuildPlainMultipartTree(MessageImpl* message, const ByteSource& source,
                                                    const std::string& boundary, size_t parts) {
  auto root = std::make_unique<EntityImpl>(message, nullptr, KVMSG_ENTITY_MESSAGE);
  if (!TreeBuilder(message, source).BuildPlainMultipart(root.get(), Range{0, source.Size()}, boundary, parts))
    return nullptr;
  return root;
}

std::unique_ptr<EntityImpl> BuildTree(MessageImpl* message, GMimeMessage* gmime, const ByteSource& source,
                                      uint64_t /*headers_end*/) {
  auto root = std::make_unique<EntityImpl>(message, nullptr, KVMSG_ENTITY_MESSAGE);
  TreeBuilder builder(message, source);
  if (!builder.BuildMessage(root.get(), gmime, Range{0, source.Size()})) {
    // The message's own header block or body could not be located: the
    // whole message is read through GMime and written back as it came.
    message->AddWarning("message structure could not be located; it is read-only");
    root->located_ = false;
  }
  return root;
}

}  // namespace kvmsg
