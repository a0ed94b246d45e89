// kvmsg_message.h - a parsed mail (KvMsgMessage) and its entity tree
// (KvMsgEntity).
//
// A message is created empty (KvMsg_CreateMailMessage), parsed once from a
// resource, walked, changed and written back. The tree:
//   root entity (type 4, message: the mail's headers)
//     body: a leaf part (1), a multipart (2) with children, or a
//           message/partial fragment (3)
//   an attached message/rfc822 is a message entity (4) again, whose one
//   child is that message's body.
// Writing back reproduces every entity that was not changed byte for byte,
// headers included; a changed entity is written from its new state.
//
// Ownership: entities belong to their message and stay valid until the
// message is deleted or the entity is removed (RemoveChild). Texts answered
// as `const char*` belong to the entity and stay valid until that entity's
// headers or body change. Locators passed in stay the caller's, except the
// one handed to Parse. Nothing here throws.
#ifndef KVMSG_KVMSG_MESSAGE_H
#define KVMSG_KVMSG_MESSAGE_H

#include <cstddef>
#include <cstdint>

#include "kvmsg/kvmsg_codes.h"
#include "kvmsg/kvmsg_resource.h"

// The attributes of an entity that has a body. Texts are never null ("" when
// absent); they belong to the entity.
struct KvMsgBodyAttributes {
  const char* contentType;       // "text/plain", lower case
  const char* charset;           // the body's charset parameter, lower case, or ""
  const char* transferEncoding;  // "base64", "quoted-printable", "7bit", ... lower case, or ""
  const char* fileName;          // Content-Disposition filename or Content-Type name, decoded, UTF-8
  const char* disposition;       // "attachment", "inline" or ""
  int isAttachment;              // 1 with a file name or disposition "attachment"
  const char* fileNameCharset;   // the charset of fileName: "utf-8" when it holds one, else ""
};

// One header field as it stands in the entity.
struct KvMsgHeaderField {
  const char* name;     // as written ("Content-Type")
  const char* value;    // the raw value, unfolded, without leading blanks
  const char* decoded;  // RFC 2047 decoded into UTF-8
  const char* charset;  // the charset of the first encoded word, lower case, or ""
};

class KvMsgMessage;

class KvMsgEntity {
 public:
  // --- tree ---------------------------------------------------------------
  virtual KvMsgEntity* GetParent() = 0;   // null for the root
  virtual int GetEntityType() const = 0;  // KvMsgEntityType
  virtual int GetChildCount() const = 0;
  virtual KvMsgEntity* GetChild(int index) = 0;  // null out of range
  // Removes the child (and its subtree) from this entity: 0 when removed,
  // KVMSG_ERR_NOT_FOUND out of range, KVMSG_ERR_ARGUMENT when this entity
  // cannot lose the child (the body of a message entity). The child pointer
  // is invalid afterwards.
  virtual int RemoveChild(int index) = 0;
  // The next entity in depth-first document order (parent before children,
  // children in order), null after the last one of the message.
  virtual KvMsgEntity* GetNextEntity() = 0;
  virtual unsigned char GetEntityCode() const = 0;  // KvMsgEntityCode

  // --- header fields ------------------------------------------------------
  virtual int GetHeaderFieldCount() const = 0;
  // Fills field with the index-th field: 0, or KVMSG_ERR_NOT_FOUND.
  virtual int GetHeaderField(int index, KvMsgHeaderField* field) = 0;
  // The value of the first field named `name` (case-insensitive), RFC 2047
  // decoded, or null when absent. charset (KVMSG_CHARSET_MAX bytes, may be
  // null) is in and out: on entry the charset of undeclared 8-bit bytes in
  // the field (detected when empty). The answer is always UTF-8; charset
  // becomes "utf-8" when the answer holds anything but ASCII, and stays as
  // it was otherwise.
  virtual const char* GetHeaderValue(const char* name, char* charset) = 0;
  // The value of parameter `param` of field `name` (RFC 2231 and RFC 2047
  // decoded, continuation parts joined), or null when the field or the
  // parameter is absent; UTF-8, charset as above.
  virtual const char* GetHeaderParameter(const char* name, const char* param, char* charset) = 0;
  // Adds a field at position (KVMSG_FIELD_APPEND = -1: at the end; else
  // before the index-th field); flags must be 0. CR, LF and NUL in name or
  // value are refused. Non-zero on success, 0 on failure.
  virtual int AddHeaderField(int position, const char* name, const char* value, int flags) = 0;
  // Removes every field named `name`: 0, or KVMSG_ERR_NOT_FOUND when none.
  virtual int RemoveHeaderField(const char* name) = 0;
  // Replaces the value of the first field named `name`, adding the field
  // at the end when absent: 0 or an error.
  virtual int SetHeaderField(const char* name, const char* value) = 0;

  // --- body ---------------------------------------------------------------
  // The body attributes, or null for an entity without a body (multipart,
  // message).
  virtual const KvMsgBodyAttributes* GetBodyAttributes() = 0;
  // Replaces the body with the bytes of content (copied; the locator stays
  // the caller's) and sets Content-Type (with charset when not null or
  // empty) and Content-Transfer-Encoding. A multipart or message entity
  // becomes a leaf. 0 or an error.
  virtual int SetBody(KvMsgResourceLocator* content, const char* contentType, const char* charset,
                      const char* transferEncoding) = 0;
  // The decoded content in a new locator that the caller deletes with
  // KvMsg_DeleteResourceLocator (memory up to the memory bound, else a
  // temporary file). 0; KVMSG_CONTENT_DAMAGED (content delivered, the
  // encoding held errors); KVMSG_CONTENT_NONE (no content, *content null);
  // another code on failure (*content null).
  virtual int GetContent(KvMsgResourceLocator** content) = 0;

 protected:
  virtual ~KvMsgEntity() = default;
};

class KvMsgMessage {
 public:
  // Parses the resource, which the message takes over (deleted with the
  // message, also when the parse fails). 0: parsed - also a damaged mail
  // (an unclosed multipart, a broken header line): its tree is walkable,
  // GetErrorText names the damage, the entities whose bytes were cut short
  // answer KVMSG_CONTENT_DAMAGED for their content, and writing back loses
  // nothing. KVMSG_PARTIAL: a message/partial fragment (still walkable, its
  // body kept undecoded). KVMSG_ERR_PARSE: nothing could be parsed (empty
  // input, binary noise); KVMSG_ERR_IO: the input cannot be read.
  // A message is parsed once; a second call answers KVMSG_ERR_ARGUMENT.
  virtual int Parse(KvMsgResourceLocator* input) = 0;
  // A new, independent message with the same content, on which changes do
  // not touch this one (delete with KvMsg_DeleteMailMessage); null when
  // nothing was parsed.
  virtual KvMsgMessage* Split() = 0;
  // The root entity (type 4), null before a parse.
  virtual KvMsgEntity* GetRootEntity() = 0;
  // Writes the message, headers first, into output (its content starts
  // afresh): 0; KVMSG_ERR_OUTPUT_TOO_SMALL when a memory output cannot hold
  // it (the caller retries with a file); another code on failure.
  virtual int WriteTo(KvMsgResourceLocator* output) = 0;
  // Inserts a text at the top (1) or bottom (2) of the message's text
  // bodies: the first text/plain body (flag KVMSG_INSERT_PLAIN) and the
  // first text/html body (KVMSG_INSERT_HTML, the text escaped, line breaks
  // as <br>) that are not attachments. text holds the text in textCharset;
  // a body whose charset cannot carry it is re-encoded in outputCharset.
  // 0; KVMSG_ERR_NOT_FOUND when no body could take it; another error.
  virtual int InsertText(int position, KvMsgResourceLocator* text, int flags, const char* textCharset,
                         const char* outputCharset) = 0;
  // A text describing the last failure or warning ("" when none).
  virtual const char* GetErrorText() const = 0;
  // True once anything of the tree or of a reading made so far changed
  // since the parse (a header, a body, a child, inserted text): WriteTo
  // then no longer writes the parsed bytes.
  virtual bool IsChanged() const = 0;

  // --- other readings -----------------------------------------------------
  // What a lenient mail reader could see that the tree does not show: the
  // text before the first or after the closing delimiter of a multipart,
  // the body cut at another boundary of a repeated boundary parameter, a
  // body under another of its repeated Content-Type or
  // Content-Transfer-Encoding fields, a file uuencoded or yEnc-encoded into
  // a text body. Each is a message of its own, parsed, read-only, and may
  // have readings again. A scan that covers the mail covers every reading.
  // The count is known after the parse (0 when there is nothing else).
  virtual int GetReadingCount() = 0;
  // 0 and *reading (owned by this message, valid until it is deleted);
  // KVMSG_ERR_NOT_FOUND out of range; another code when the reading cannot
  // be made (readings nested too deep or too many, a failed read): the
  // mail cannot be scanned whole.
  virtual int GetReading(int index, KvMsgMessage** reading) = 0;

 protected:
  virtual ~KvMsgMessage() = default;  // KvMsg_DeleteMailMessage
};

#endif  // KVMSG_KVMSG_MESSAGE_H
