// Growable text buffer of the keyword engine (see string_buffer.h).
#include "lumbrin/expr/string_buffer.h"

#include <cstdlib>
#include <cstring>

// Keeps a NUL-terminated byte string that grows as text is appended, with its length tracked apart
// from its capacity. Creation fills a record the caller supplies or allocates one, and deletion
// frees the record only in the second case. Append gets room from resize before it copies, and
// every allocation has one byte beyond the capacity for the terminator.
LbStringBuffer* lb_core_StringBuffer_new2(LbStringBuffer* record, unsigned capacity) {
  bool owned = record == nullptr;
  if (owned) {
    record = static_cast<LbStringBuffer*>(calloc(1, sizeof(LbStringBuffer)));
    if (!record) return nullptr;
  }
  record->ownedRecord = owned ? 1 : 0;
  record->text = static_cast<char*>(malloc((size_t)capacity + 1));
  if (!record->text) {
    if (owned) free(record);
    return nullptr;
  }
  record->text[0] = 0;
  record->capacity = capacity;
  record->length = 0;
  return record;
}

LbStringBuffer* lb_core_StringBuffer_new(LbStringBuffer* record) { return lb_core_StringBuffer_new2(record, 512); }

void lb_core_StringBuffer_delete(LbStringBuffer* buffer) {
  if (!buffer) return;
  free(buffer->text);
  buffer->text = nullptr;
  buffer->capacity = buffer->length = 0;
  if (buffer->ownedRecord) free(buffer);
}

bool lb_core_StringBuffer_reset(LbStringBuffer* buffer) {
  if (!buffer || !buffer->text) return false;
  buffer->length = 0;
  buffer->text[0] = 0;
  return true;
}

bool lb_core_StringBuffer_resize(LbStringBuffer* buffer, unsigned length) {
  if (!buffer || buffer->capacity > length) return true;
  // A failed realloc leaves the old block valid, so text and capacity change only after success.
  char* grown = static_cast<char*>(realloc(buffer->text, (size_t)length + 1));
  if (!grown) return false;
  buffer->text = grown;
  buffer->capacity = length;
  return true;
}

bool lb_core_StringBuffer_append(LbStringBuffer* buffer, const char* bytes, unsigned count) {
  if (!buffer || !bytes || bytes[0] == 0) return false;
  uint64_t needed = (uint64_t)buffer->length + count;
  if (needed > 0xFFFFFFF0u) return false;
  if (needed >= buffer->capacity) {
    // With capacity 512, length 500 and count 600, needed is 1100 and the size doubles to 1024,
    // then 2048.
    uint64_t grown = buffer->capacity ? buffer->capacity : 16;
    while (grown <= needed) grown *= 2;
    // Doubling near the 32-bit limit would not survive the cast below; needed + 1 still fits.
    if (grown > 0xFFFFFFF0u) grown = needed + 1;
    if (!lb_core_StringBuffer_resize(buffer, (unsigned)grown)) return false;
  }
  memcpy(buffer->text + buffer->length, bytes, count);
  buffer->length += count;
  buffer->text[buffer->length] = 0;
  return true;
}
