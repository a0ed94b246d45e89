// message_impl.cpp - parse, split, write back and text insertion of a
// message, and the library's message and UUID calls.
#include "message_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "charset.h"
#include "library_state.h"
#include "plain_leaf_head.h"
#include "plain_multipart.h"
#include "readings.h"

namespace kvmsg {
namespace {

// GMime calls this during parsing, with data being the message that ParseSource registered. Code 5
// at offset 120 with item "x" becomes "parser warning 5 at byte 120: x"; a negative offset or an
// empty item leaves its piece out.
void OnParserWarning(gint64 offset, GMimeParserWarning code, const gchar* item, gpointer data) {
  auto* message = static_cast<MessageImpl*>(data);
  std::string text = "parser warning " + std::to_string(static_cast<int>(code));
  if (offset >= 0) text += " at byte " + std::to_string(offset);
  if (item && *item) text += std::string(": ") + item;
  message->AddWarning(text);
}

// The text bodies that take an inserted text: the first plain and the first
// HTML leaf that are not attachments, outside attached messages.
void FindTextBodies(EntityImpl* entity, bool inside_attached, EntityImpl** plain, EntityImpl** html) {
  // The root is a message too but has no parent_, so only a message nested inside another one
  // stops the search.
  bool attached = inside_attached || (entity->type_ == KVMSG_ENTITY_MESSAGE && entity->parent_);
  if (attached) return;
  if (entity->type_ == KVMSG_ENTITY_PART) {
    const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
    if (attributes && !attributes->isAttachment) {
      std::string type = attributes->contentType;
      // The walk is depth first and a pointer once set is not replaced, so the first match in
      // document order wins.
      if (type == "text/plain" && !*plain) *plain = entity;
      if (type == "text/html" && !*html) *html = entity;
    }
  }
  for (auto& child : entity->children_) FindTextBodies(child.get(), attached, plain, html);
}

// One entity without a known place in the source makes the whole tree fail, since its data can
// then only come from GMime's objects.
bool AllLocated(const EntityImpl* entity) {
  if (!entity->located_) return false;
  for (const auto& child : entity->children_)
    if (!AllLocated(child.get())) return false;
  return true;
}

// Must run before the GMime message is released, or the entities would keep pointers into a freed
// tree.
void ForgetGMimeObjects(EntityImpl* entity) {
  entity->object_ = nullptr;
  for (auto& child : entity->children_) ForgetGMimeObjects(child.get());
}

}  // namespace

MessageImpl::MessageImpl() = default;

// Users go before what they use: the readings were built on this message, and entities may still
// point into the GMime tree, so that is released last.
MessageImpl::~MessageImpl() {
  readings_.reset();
  root_.reset();
  if (gmime_message_) g_object_unref(gmime_message_);
}

void MessageImpl::AddWarning(const std::string& text) {
  if (!error_.empty()) {
    // The length is checked before appending: a text of 4096 characters still takes one more
    // warning, a longer one takes none.
    if (error_.size() > 4096) return;  // a damaged mail must not grow the text without end
    error_ += "; ";
  }
  error_ += text;
}

// Takes over the input locator even when it fails: the early exits delete it, later
// ByteSource::Open receives it. A message parses once only; parsed_ is set before the library
// check, so a call made before initialization uses the message up as well.
int MessageImpl::Parse(KvMsgResourceLocator* input) {
  if (parsed_ || !input) {
    if (input) KvMsg_DeleteResourceLocator(input);
    SetError("message already parsed or no input");
    return KVMSG_ERR_ARGUMENT;
  }
  parsed_ = true;
  if (!LibraryState::IsStarted()) {
    KvMsg_DeleteResourceLocator(input);
    SetError("library not initialized");
    return KVMSG_ERR_NOT_INITIALIZED;
  }
  std::shared_ptr<ByteSource> source = ByteSource::Open(input);
  if (!source) {
    SetError("input cannot be read");
    return KVMSG_ERR_IO;
  }
  return ParseSource(source);
}

// Builds root_ by the cheapest route that fits: a single plain part, then a simple multipart, then
// the full GMime parse. Split calls it directly with a source that is already open. The error text
// is cleared first because parser warnings collect in it, so it may be filled even when the result
// is KVMSG_OK.
int MessageImpl::ParseSource(std::shared_ptr<ByteSource> source) {
  source_ = std::move(source);
  error_.clear();
  if (source_->Size() == 0) {
    SetError("empty input");
    return KVMSG_ERR_PARSE;
  }
  if (plain_leaf_reads_ && source_->Memory() != nullptr &&
      PlainLeafHead(source_->Memory(), static_cast<size_t>(source_->Size())).Holds()) {
    // GMime reads it as one part and warns of nothing: its objects would be
    // dropped again at once, as for every located tree.
    root_ = BuildPlainLeafTree(this, *source_);
    return KVMSG_OK;
  }
  if (plain_leaf_reads_ && source_->Memory() != nullptr) {
    // A multipart of such parts alone, closed, with nothing GMime would warn of.
    PlainMultipart multipart(source_->Memory(), static_cast<size_t>(source_->Size()));
    if (multipart.Holds()) {
      root_ = BuildPlainMultipartTree(this, *source_, multipart.Boundary(), multipart.PartCount());
      // When no tree could be built, control falls through to the GMime parse below.
      if (root_) return KVMSG_OK;
    }
  }
  GMimeStream* stream = source_->NewStream(0, source_->Size());
  if (!stream) {
    SetError("input cannot be read");
    return KVMSG_ERR_IO;
  }
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The parser holds its own reference to the stream, so ours can go at once.
  g_object_unref(stream);
  g_mime_parser_set_persist_stream(parser, TRUE);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
  GMimeParserOptions* options = g_mime_parser_options_new();
  g_mime_parser_options_set_warning_callback(options, OnParserWarning, this);
  gmime_message_ = g_mime_parser_construct_message(parser, options);
  // Has to be read while the parser still exists; a negative offset is passed on to BuildTree as
  // 0.
  gint64 headers_end = g_mime_parser_get_headers_end(parser);
  g_mime_parser_options_free(options);
  g_object_unref(parser);
  if (!gmime_message_) {
    SetError("no mail could be parsed from the input");
    return KVMSG_ERR_PARSE;
  }
  root_ = BuildTree(this, gmime_message_, *source_, headers_end < 0 ? 0 : static_cast<uint64_t>(headers_end));
  if (AllLocated(root_.get())) {
    // Every entity reads its headers and body from the source: GMime's
    // tree (a second copy of every header field) is not needed any more.
    ForgetGMimeObjects(root_.get());
    g_object_unref(gmime_message_);
    gmime_message_ = nullptr;
  }
  // A fragment is a result of its own, not a failure: root_ stays usable and Split accepts this
  // status.
  if (!root_->children_.empty() && root_->children_[0]->type_ == KVMSG_ENTITY_PARTIAL) {
    AddWarning("message/partial fragment");
    return KVMSG_PARTIAL;
  }
  return KVMSG_OK;
}

// The set of readings is built on first demand, here or in GetReading, with the depth set at that
// moment, and then kept.
int MessageImpl::GetReadingCount() {
  if (!root_) return 0;
  if (!readings_) readings_ = std::make_unique<ReadingSet>(this, reading_depth_);
  return readings_->Count();
}

int MessageImpl::GetReading(int index, KvMsgMessage** reading) {
  if (!reading) return KVMSG_ERR_ARGUMENT;
  *reading = nullptr;
  if (!root_) return KVMSG_ERR_NO_MESSAGE;
  if (!readings_) readings_ = std::make_unique<ReadingSet>(this, reading_depth_);
  return readings_->Get(index, reading);
}

bool MessageImpl::IsChanged() const {
  return (root_ && root_->Changed()) || (readings_ && readings_->Changed());
}

// Returns an independent message that the caller must delete. An unchanged message shares its
// source with the copy, which parses it again into its own tree; a changed one is first written to
// a temporary file and the copy reads that.
KvMsgMessage* MessageImpl::Split() {
  if (!root_) return nullptr;
  std::unique_ptr<MessageImpl> copy(new MessageImpl());
  copy->parsed_ = true;
  copy->plain_leaf_reads_ = plain_leaf_reads_;
  std::shared_ptr<ByteSource> source = source_;
  if (root_->Changed()) {
    // Carry the changes made so far: the copy parses this message's output.
    SpillingBuffer buffer;
    KvMsgResourceLocator* written = nullptr;
    std::string path;
    if (!LibraryState::MakeTempFile(&path)) return nullptr;
    written = KvMsg_CreateResourceLocator(path.c_str(), KVMSG_RESOURCE_FILE, 0, 0, 1);
    if (!written || WriteTo(written) != KVMSG_OK) {
      KvMsg_DeleteResourceLocator(written);
      return nullptr;
    }
    source = ByteSource::Open(written);
    if (!source) return nullptr;
  }
  int status = copy->ParseSource(source);
  if (status != KVMSG_OK && status != KVMSG_PARTIAL) return nullptr;
  return copy.release();
}

// Needs source_ as well as the tree, because unchanged parts are copied from it. The writer is
// closed on success and failure alike before the result is judged.
int MessageImpl::WriteTo(KvMsgResourceLocator* output) {
  if (!output) return KVMSG_ERR_ARGUMENT;
  if (!root_) {
    SetError("nothing parsed to write");
    return KVMSG_ERR_NO_MESSAGE;
  }
  KvMsgWriter* writer = output->OpenWriter(0);
  if (!writer) {
    SetError("output cannot be opened");
    return KVMSG_ERR_IO;
  }
  OutputSink sink(writer);
  bool ok = WriteEntity(root_.get(), *source_, &sink);
  output->CloseWriter(writer);
  if (ok) return KVMSG_OK;
  // Only a failed sink on a memory resource means lack of room; a failure on the reading side, or
  // on another kind of output, is reported as an I/O error.
  if (output->GetKind() == KVMSG_RESOURCE_MEMORY && sink.Failed()) {
    SetError("output buffer too small");
    return KVMSG_ERR_OUTPUT_TOO_SMALL;
  }
  SetError("writing the message failed");
  return KVMSG_ERR_IO;
}

// Brings the text to UTF-8 first, then hands it to InsertIntoBody for each chosen body, so a mail
// with a plain and an HTML version can get it in both.
int MessageImpl::InsertText(int position, KvMsgResourceLocator* text, int flags, const char* text_charset,
                            const char* output_charset) {
  if (!root_) return KVMSG_ERR_NO_MESSAGE;
  if ((position != KVMSG_INSERT_TOP && position != KVMSG_INSERT_BOTTOM) || !text) return KVMSG_ERR_ARGUMENT;
  std::string raw;
  if (!ReadAll(text, &raw)) return KVMSG_ERR_IO;
  std::string utf8 = raw;
  // Text with no charset given, or one named as UTF-8, is taken as it is.
  if (text_charset && *text_charset && !Charset::IsUtf8Name(text_charset)) {
    if (!Charset::Convert(raw, text_charset, "utf-8", true, '?', &utf8)) {
      SetError("inserted text: unknown charset");
      return KVMSG_ERR_CHARSET;
    }
  }
  std::string target = output_charset && *output_charset ? output_charset : "utf-8";
  EntityImpl* plain = nullptr;
  EntityImpl* html = nullptr;
  FindTextBodies(root_.get(), false, &plain, &html);
  // The flags are applied after the search: a body kind that was not asked for is dropped, and
  // finding none is an error only if nothing remains.
  if (!(flags & KVMSG_INSERT_PLAIN)) plain = nullptr;
  if (!(flags & KVMSG_INSERT_HTML)) html = nullptr;
  if (!plain && !html) {
    SetError("no text body takes the inserted text");
    return KVMSG_ERR_NOT_FOUND;
  }
  for (EntityImpl* body : {plain, html}) {
    if (!body) continue;
    int status = InsertIntoBody(body, utf8, position, body == html, target);
    if (status != KVMSG_OK) {
      SetError("inserting the text failed");
      return status;
    }
  }
  return KVMSG_OK;
}

}  // namespace kvmsg

extern "C" {

KVMSG_API KvMsgMessage* KvMsg_CreateMailMessage(int flags) {
  // No flags are defined here, so any nonzero value is refused with a null result.
  if (flags != 0) return nullptr;
  return new (std::nothrow) kvmsg::MessageImpl();
}

KVMSG_API void KvMsg_DeleteMailMessage(KvMsgMessage* message) { delete static_cast<kvmsg::MessageImpl*>(message); }

KVMSG_API int KvMsg_CreateUUID(KvMsgUUID* uuid) {
  if (!uuid) return KVMSG_ERR_ARGUMENT;
  unsigned char bytes[16];
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return KVMSG_ERR_IO;
  ssize_t got = read(fd, bytes, sizeof bytes);
  close(fd);
  // A short read counts as failure, so no UUID is made from partly unset bytes.
  if (got != static_cast<ssize_t>(sizeof bytes)) return KVMSG_ERR_IO;
  std::memcpy(&uuid->data1, bytes, 4);
  std::memcpy(&uuid->data2, bytes + 4, 2);
  std::memcpy(&uuid->data3, bytes + 6, 2);
  std::memcpy(uuid->data4, bytes + 8, 8);
  // The masks work on the number, not its bytes, so byte order does not matter: 0xABCD becomes
  // 0x4BCD, and a first data4 byte of 0xFF becomes 0xBF.
  uuid->data3 = static_cast<uint16_t>((uuid->data3 & 0x0FFF) | 0x4000);   // version 4
  uuid->data4[0] = static_cast<uint8_t>((uuid->data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return KVMSG_OK;
}

}  // extern "C"
