// kvmsg.h - the MIME message library: library set-up, resources, messages,
// charsets and UUIDs. The one header callers include.
//
// What the mail model does with it, and the operation that does it:
//   parse a part or the streamed mail      KvMsgMessage::Parse (0, 30 partial)
//   the copy that is changed and written   KvMsgMessage::Split
//   walk                                   GetRootEntity, KvMsgEntity::GetNextEntity
//   write a part back                      KvMsgMessage::WriteTo (0, 15 output too small)
//   disclaimer into a part                 KvMsgMessage::InsertText(1|2, text, 36, "utf-8", "utf-8")
//   X-header on the parsed mail            KvMsgEntity::AddHeaderField(-1, name, value, 0)
//   remove or empty an attachment          GetParent, GetEntityType (4 stops), GetChildCount,
//                                          GetChild, RemoveChild, SetBody, RemoveHeaderField
//   attachment name and charsets           GetBodyAttributes, GetHeaderValue, GetHeaderParameter
//   scan content                           KvMsgEntity::GetContent (0, 10 damaged, 20 none)
//   stream into memory, then a file        KvMsgResourceLocator::OpenWriter, KvMsgWriter::Write
//                                          (short when full), OpenReader, KvMsgWriter::Copy
//
// KvMsg_Initialize must succeed before anything else is used; set the
// memory bound and the folder for temporary files right after it, before
// threads use the library. Objects may be used by one thread at a time;
// different objects on different threads are fine.
#ifndef KVMSG_KVMSG_H
#define KVMSG_KVMSG_H

#include <cstddef>
#include <cstdint>

#include "kvmsg/kvmsg_codes.h"
#include "kvmsg/kvmsg_message.h"
#include "kvmsg/kvmsg_resource.h"

#define KVMSG_API __attribute__((visibility("default")))

struct KvMsgUUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

extern "C" {

// Starts the library (counted: every true answer needs one KvMsg_UnInitialize).
KVMSG_API bool KvMsg_Initialize();
KVMSG_API void KvMsg_UnInitialize();
// The bound of memory resources (default 2097152 bytes).
KVMSG_API void KvMsg_SetMaxBytesUsingMemResource(uint64_t bytes);
KVMSG_API uint64_t KvMsg_GetMaxBytesUsingMemResource();
// The folder for the library's temporary files (default: TMPDIR or /tmp).
KVMSG_API void KvMsg_SetTmpDirPath(const char* path);

// data: a path (kind 0) or a buffer (kind 1); see kvmsg_resource.h for
// capacity, length and own. Null on a bad argument or a failed allocation.
KVMSG_API KvMsgResourceLocator* KvMsg_CreateResourceLocator(const void* data, int kind, uint64_t capacity,
                                                            uint64_t length, int own);
KVMSG_API void KvMsg_DeleteResourceLocator(KvMsgResourceLocator* locator);

// flags must be 0.
KVMSG_API KvMsgMessage* KvMsg_CreateMailMessage(int flags);
KVMSG_API void KvMsg_DeleteMailMessage(KvMsgMessage* message);

// The charset of a zero-terminated text ("utf-8", "shift_jis", "iso-2022-jp",
// "euc-jp", "iso-8859-1", ...), lower case, or "" for plain ASCII or when
// nothing is likely; contentType ("text/plain", "text/html") guides the
// detector. The answer is a static text.
KVMSG_API const char* KvMsg_CharsetDetectorString(const char* text, const char* contentType);
// Converts the zero-terminated text `in` from fromCharset into toCharset.
// *length: the capacity of out on entry (one byte is kept for the
// terminating zero), the converted length on return. With flags
// KVMSG_CONVERT_SUBSTITUTE what cannot be converted becomes `substitute`;
// without it such a text fails. 0 when converted; KVMSG_ERR_CHARSET,
// KVMSG_ERR_OUTPUT_TOO_SMALL (out holds what fitted) or KVMSG_ERR_ARGUMENT.
KVMSG_API int KvMsg_CharsetConverterString(const char* in, const char* fromCharset, char* out, const char* toCharset,
                                           size_t* length, int flags, int substitute);

// A random (version 4) UUID: 0, or KVMSG_ERR_ARGUMENT / KVMSG_ERR_IO.
KVMSG_API int KvMsg_CreateUUID(KvMsgUUID* uuid);

}  // extern "C"

#endif  // KVMSG_KVMSG_H
