// message_impl.h - the library's message and entity objects.
//
// The tree is GMime's: the message is parsed by GMime's parser, and each
// entity mirrors one GMime object. Beside it every entity keeps where its
// bytes lie in the parsed source (its range, where its body begins, and for
// a multipart the exact delimiter lines, preamble and epilogue), found by a
// scan that is checked against GMime's tree. Writing back copies the bytes
// of every unchanged entity from the source and generates only what
// changed; decoded content comes from GMime's filters over the body bytes.
// When the scan and GMime's tree disagree (a damaged multipart), the
// entities below keep GMime's view: they can be read, not changed. When
// every entity is located, GMime's tree is released after the build.
#ifndef KVMSG_MESSAGE_IMPL_H
#define KVMSG_MESSAGE_IMPL_H

#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <vector>

#include "byte_source.h"
#include "header_block.h"
#include "kvmsg/kvmsg.h"
#include "resource_locator.h"

namespace kvmsg {

struct Range {
  uint64_t begin = 0;
  uint64_t end = 0;
};

class MessageImpl;
class ReadingSet;

class EntityImpl : public KvMsgEntity {
 public:
  EntityImpl(MessageImpl* message, EntityImpl* parent, int type);
  ~EntityImpl() override;

  // KvMsgEntity
  KvMsgEntity* GetParent() override { return parent_; }
  int GetEntityType() const override { return type_; }
  int GetChildCount() const override { return static_cast<int>(children_.size()); }
  KvMsgEntity* GetChild(int index) override;
  int RemoveChild(int index) override;
  KvMsgEntity* GetNextEntity() override;
  unsigned char GetEntityCode() const override;
  int GetHeaderFieldCount() const override;
  int GetHeaderField(int index, KvMsgHeaderField* field) override;
  const char* GetHeaderValue(const char* name, char* charset) override;
  const char* GetHeaderParameter(const char* name, const char* param, char* charset) override;
  int AddHeaderField(int position, const char* name, const char* value, int flags) override;
  int RemoveHeaderField(const char* name) override;
  int SetHeaderField(const char* name, const char* value) override;
  const KvMsgBodyAttributes* GetBodyAttributes() override;
  int SetBody(KvMsgResourceLocator* content, const char* content_type, const char* charset,
              const char* transfer_encoding) override;
  int GetContent(KvMsgResourceLocator** content) override;

  // --- used by the builder, the writer and the text insertion ---
  void AddChild(std::unique_ptr<EntityImpl> child);
  HeaderBlock* Headers();  // own block, or the message's for a message body
  const HeaderBlock* Headers() const;
  void MarkHeadersChanged();
  bool Changed() const;             // anything in this subtree changed
  bool Editable() const;            // bytes located (not below a damaged multipart)
  std::string ContentType() const;  // lower-case type/subtype, defaulted
  std::string HeaderParam(const char* field, const char* param, const std::string& hint) const;
  std::string TransferEncoding() const;
  // Decoded content into a spilling buffer: KVMSG_OK, KVMSG_CONTENT_DAMAGED
  // or an error.
  int DecodeContent(SpillingBuffer* out);
  std::string Newline() const;

  MessageImpl* message_;
  EntityImpl* parent_;
  int type_;
  GMimeObject* object_ = nullptr;  // GMime's object (owned by the message's GMime tree); null once
                                   // the tree is released (every entity located)
  std::vector<std::unique_ptr<EntityImpl>> children_;
  size_t index_ = 0;         // position among the parent's children (kept by AddChild/RemoveChild)
  bool own_headers_ = true;  // false: the body of a message, whose headers are the message's
  HeaderBlock headers_;
  bool located_ = true;      // the ranges below are valid
  Range range_;              // the entity's bytes, headers first
  uint64_t body_begin_ = 0;  // first byte after the header block
  // multipart layout (located_ only)
  std::string boundary_;
  Range preamble_;
  std::vector<Range> delimiters_;  // delimiters_[i] comes before child i
  Range closing_;                  // close delimiter and epilogue (empty when missing)
  bool damaged_ = false;           // its bytes end where a closing delimiter was missing
  // changes
  bool headers_changed_ = false;
  bool children_changed_ = false;
  bool body_changed_ = false;
  std::unique_ptr<ResourceLocator> new_body_;  // decoded new content
  // answers handed out (valid until the next change of this entity)
  std::string answer_;
  std::string charset_answer_;
  KvMsgBodyAttributes attributes_{};
  // attributes_ hold the answer for the message's edit count below (every
  // scanner of a mail asks them of the same entities again).
  bool attributes_ready_ = false;
  uint64_t attributes_edits_ = 0;
  std::string attr_type_, attr_charset_, attr_encoding_, attr_file_, attr_disposition_, attr_file_charset_;
};

class MessageImpl : public KvMsgMessage {
 public:
  MessageImpl();
  ~MessageImpl() override;

  int Parse(KvMsgResourceLocator* input) override;
  KvMsgMessage* Split() override;
  KvMsgEntity* GetRootEntity() override { return root_.get(); }
  int WriteTo(KvMsgResourceLocator* output) override;
  int InsertText(int position, KvMsgResourceLocator* text, int flags, const char* text_charset,
                 const char* output_charset) override;
  const char* GetErrorText() const override { return error_.c_str(); }
  bool IsChanged() const override;
  int GetReadingCount() override;
  int GetReading(int index, KvMsgMessage** reading) override;
  // A reading of another message sits this many readings deep.
  void SetReadingDepth(int depth) { reading_depth_ = depth; }
  // Off: every parse goes through GMime, also where the bytes alone give
  // the same tree (the library's tests compare the two).
  void SetPlainLeafReads(bool on) { plain_leaf_reads_ = on; }
  bool PlainLeafReads() const { return plain_leaf_reads_; }

  const ByteSource& Source() const { return *source_; }
  void SetError(const std::string& text) { error_ = text; }
  // Counts every change of the tree (headers, bodies, children): answers
  // worked out from the tree hold while it stays the same.
  void NoteEdit() { ++edits_; }
  uint64_t Edits() const { return edits_; }
  void AddWarning(const std::string& text);

 private:
  int ParseSource(std::shared_ptr<ByteSource> source);

  std::shared_ptr<ByteSource> source_;
  GMimeMessage* gmime_message_ = nullptr;
  std::unique_ptr<EntityImpl> root_;
  std::string error_;
  bool parsed_ = false;
  int reading_depth_ = 0;
  bool plain_leaf_reads_ = true;
  uint64_t edits_ = 0;
  std::unique_ptr<ReadingSet> readings_;
};

// Builds the entity tree of a parsed message (tree_builder.cpp).
std::unique_ptr<EntityImpl> BuildTree(MessageImpl* message, GMimeMessage* gmime, const ByteSource& source,
                                      uint64_t headers_end);
// The tree of a message PlainLeafHead accepts, without GMime (tree_builder.cpp).
std::unique_ptr<EntityImpl> BuildPlainLeafTree(MessageImpl* message, const ByteSource& source);
// The tree of a message PlainMultipart accepts, without GMime; null when the
// bytes do not show the parts counted (tree_builder.cpp).
std::unique_ptr<EntityImpl> BuildPlainMultipartTree(MessageImpl* message, const ByteSource& source,
                                                    const std::string& boundary, size_t parts);
// Writes an entity (and its subtree) to a sink (entity_writer.cpp): false
// when the sink refused bytes.
class OutputSink;
bool WriteEntity(EntityImpl* entity, const ByteSource& source, OutputSink* sink);
// Inserts a UTF-8 text into a leaf text body (text_insert.cpp).
int InsertIntoBody(EntityImpl* entity, const std::string& utf8_text, int position, bool html,
                   const std::string& output_charset);
// Encodes decoded content with a transfer encoding (body_codec.cpp).
bool EncodeContent(KvMsgResourceLocator* content, const std::string& encoding, const std::string& newline,
                   OutputSink* sink);

class OutputSink {
 public:
  explicit OutputSink(KvMsgWriter* writer) : writer_(writer) {}
  bool Put(const char* data, size_t length) {
    if (failed_) return false;
    if (writer_->Write(data, length) != length) failed_ = true;
    return !failed_;
  }
  bool Put(const std::string& text) { return Put(text.data(), text.size()); }
  bool Failed() const { return failed_; }

 private:
  KvMsgWriter* writer_;
  bool failed_ = false;
};

}  // namespace kvmsg

#endif  // KVMSG_MESSAGE_IMPL_H
