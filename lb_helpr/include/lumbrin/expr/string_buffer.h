// LbStringBuffer: the growable, always zero-terminated text buffer in which
// the keyword engine writes its patterns. A record may live inside another
// structure or on the stack (owned-record flag 0); then only its text is freed.
#ifndef LUMBRIN_EXPR_STRING_BUFFER_H
#define LUMBRIN_EXPR_STRING_BUFFER_H

#include <cstdint>

struct LbStringBuffer {
  uint8_t ownedRecord;
  char* text;  // capacity + 1 bytes
  uint32_t capacity;
  uint32_t length;
};

LbStringBuffer* lb_core_StringBuffer_new(LbStringBuffer* record);
LbStringBuffer* lb_core_StringBuffer_new2(LbStringBuffer* record, unsigned capacity);
void lb_core_StringBuffer_delete(LbStringBuffer* buffer);
bool lb_core_StringBuffer_reset(LbStringBuffer* buffer);
bool lb_core_StringBuffer_resize(LbStringBuffer* buffer, unsigned length);
// False for a null buffer or bytes, a first byte of zero, or no memory.
bool lb_core_StringBuffer_append(LbStringBuffer* buffer, const char* bytes, unsigned count);

#endif
