// Bounded formatting and copying: every function here leaves its buffer
// terminated by a zero byte, whatever the length of its input.
#ifndef SERVERTASK_KVBOUNDEDTEXT_H
#define SERVERTASK_KVBOUNDEDTEXT_H

#include <stddef.h>
#include <wchar.h>

// vsnprintf into buf, then buf[size-1] = 0; returns vsnprintf's result (the
// untruncated length). size must be at least 1.
int kv_snprintf(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int kv_snwprintf(wchar_t* buf, size_t size, const wchar_t* format, ...);
// Appends at most n bytes of src to the text in dst (buffer of size bytes);
// n = (size_t)-1 means as many as fit. Always terminated within size.
char* kv_strncat(char* dst, const char* src, size_t size, size_t n);
// Copies at most min(count, size - 1) bytes of src (padding with zeros as
// strncpy does) and writes a zero at that position; count (size_t)-1 means no
// limit but size. Returns dst.
char* kv_strncpy(char* destination, const char* source, size_t size, size_t count);
// out (256 bytes) = "<data directory>/<name>". Always 0.
int _CreateFullDataPath(char* out, const char* name);

#endif  // SERVERTASK_KVBOUNDEDTEXT_H
