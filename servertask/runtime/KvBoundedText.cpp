// Bounded formatting and copying that always leave a terminated buffer.
#include "KvBoundedText.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Formats, appends and copies text so that a buffer that is not null and has a nonzero size,
// counted in characters, ends up terminated, with longer results cut. The formatters pass on the
// result of vsnprintf or vswprintf, so the narrow one can return more than was stored.
int kv_snprintf(char* buf, size_t size, const char* format, ...) {
  if (buf == nullptr || size == 0) return -1;
  va_list args;
  va_start(args, format);
  int written = vsnprintf(buf, size, format, args);
  va_end(args);
  buf[size - 1] = 0;
  return written;
}

int kv_snwprintf(wchar_t* buf, size_t size, const wchar_t* format, ...) {
  if (buf == nullptr || size == 0) return -1;
  va_list args;
  va_start(args, format);
  int written = vswprintf(buf, size, format, args);
  va_end(args);
  buf[size - 1] = 0;
  return written;
}

char* kv_strncat(char* dst, const char* src, size_t size, size_t n) {
  if (dst == nullptr || size == 0) return dst;
  size_t used = strnlen(dst, size);
  if (used >= size) {  // not terminated within its buffer: terminate, append nothing
    dst[size - 1] = 0;
    return dst;
  }
  if (src == nullptr) return dst;
  size_t room = size - used;
  // One place is kept for the terminator: with size 8 and 5 characters used, room is 3 and at most
  // 2 are appended.
  if (room <= n) n = room - 1;
  dst[used + n] = 0;
  strncat(dst, src, n);
  return dst;
}

char* kv_strncpy(char* destination, const char* source, size_t size, size_t count) {
  if (destination == nullptr || size == 0) return destination;
  size_t limit = (count < size - 1) ? count : size - 1;
  if (source == nullptr) {
    destination[0] = 0;
    return destination;
  }
  strncpy(destination, source, limit);
  destination[limit] = 0;
  return destination;
}
