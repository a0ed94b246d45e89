// kvmsg_codes.h - result codes and constants of the MIME message library.
//
// Every operation answers one of these numbers; the callers test the exact
// values of parse (0 / 30), write (0 / 15) and content (0 / 10 / 20), so
// they never change. Other failures are the small positive codes below.
#ifndef KVMSG_KVMSG_CODES_H
#define KVMSG_KVMSG_CODES_H

// Result codes.
enum KvMsgResult : int {
  KVMSG_OK = 0,
  KVMSG_ERR_ARGUMENT = 1,           // a null or invalid argument
  KVMSG_ERR_NOT_INITIALIZED = 2,    // KvMsg_Initialize was not called
  KVMSG_ERR_IO = 3,                 // a file could not be opened, read or written
  KVMSG_ERR_MEMORY = 4,             // an allocation failed
  KVMSG_ERR_PARSE = 5,              // the input is not a mail (no header block, nothing parsed)
  KVMSG_ERR_MALFORMED = 6,          // the entity lies in a part of the mail whose bytes could not be located: read-only
  KVMSG_ERR_NO_MESSAGE = 7,         // the message holds nothing parsed
  KVMSG_ERR_CHARSET = 8,            // a charset is unknown or a text cannot be converted
  KVMSG_ERR_NOT_FOUND = 9,          // no such entity, field or part to act on
  KVMSG_CONTENT_DAMAGED = 10,       // content delivered, but its transfer encoding held errors
  KVMSG_ERR_OUTPUT_TOO_SMALL = 15,  // a memory output resource cannot hold the written message
  KVMSG_CONTENT_NONE = 20,          // the entity has no content (multipart, message container, empty body)
  KVMSG_PARTIAL = 30,               // the mail is a message/partial fragment
};

// Resource kinds (KvMsg_CreateResourceLocator, KvMsgResourceLocator::GetKind).
enum KvMsgResourceKind : int {
  KVMSG_RESOURCE_FILE = 0,
  KVMSG_RESOURCE_MEMORY = 1,
};

// Entity types (KvMsgEntity::GetEntityType). A removal that climbs towards
// the top stops at a message entity (4): the root entity and every embedded
// message/rfc822 are of that type; their one child is the message body.
enum KvMsgEntityType : int {
  KVMSG_ENTITY_PART = 1,       // a leaf with a body
  KVMSG_ENTITY_MULTIPART = 2,  // a multipart container
  KVMSG_ENTITY_PARTIAL = 3,    // a message/partial fragment (body kept undecoded)
  KVMSG_ENTITY_MESSAGE = 4,    // a message: the root, or an embedded message/rfc822
};

// One-byte entity codes (KvMsgEntity::GetEntityCode) handed on to the
// anti-spam engine.
enum KvMsgEntityCode : unsigned char {
  KVMSG_CODE_OTHER = 0,
  KVMSG_CODE_TEXT_PLAIN = 1,
  KVMSG_CODE_TEXT_HTML = 2,
  KVMSG_CODE_ATTACHMENT = 3,
  KVMSG_CODE_MULTIPART = 4,
  KVMSG_CODE_MESSAGE = 5,
};

// Text insertion (KvMsgMessage::InsertText).
enum KvMsgInsertPosition : int {
  KVMSG_INSERT_TOP = 1,
  KVMSG_INSERT_BOTTOM = 2,
};
// Which bodies take the text; the mail model passes 36 (plain and HTML).
enum KvMsgInsertFlags : int {
  KVMSG_INSERT_PLAIN = 0x04,
  KVMSG_INSERT_HTML = 0x20,
};

// KvMsg_CharsetConverterString flag: replace what cannot be converted by
// the substitute character instead of failing.
constexpr int KVMSG_CONVERT_SUBSTITUTE = 1;

// Header field position for KvMsgEntity::AddHeaderField: append at the end.
constexpr int KVMSG_FIELD_APPEND = -1;

// Size of the charset buffers passed in and out of the header getters.
constexpr int KVMSG_CHARSET_MAX = 64;

#endif  // KVMSG_KVMSG_CODES_H
