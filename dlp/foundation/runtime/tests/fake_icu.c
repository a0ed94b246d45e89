/* fake_icu.c - a stand-in library with ICU-like symbol names, for testing
   how the binding resolves (or fails to resolve) functions. */
#include <stddef.h>

#ifdef FAKE_EMPTY
int fake_icu_nothing_here(void) { return 0; }
#else
#define CAT2(a, b) a##b
#define CAT(a, b) CAT2(a, b)
#define NAME(f) CAT(f, FAKE_SUFFIX)

static int fake_converter;
void* NAME(ucnv_open)(const char* name, int* error) {
  (void)name;
  (void)error;
  return &fake_converter;
}
void NAME(ucnv_close)(void* c) { (void)c; }
void NAME(ucnv_reset)(void* c) { (void)c; }
signed char NAME(ucnv_getMaxCharSize)(const void* c) {
  (void)c;
  return 7;
}
void NAME(ucnv_fromUnicode)(void) {}
void NAME(ucnv_toUnicode)(void) {}
int NAME(u_strToUpper)(void) { return 0; }
int NAME(u_strToLower)(void) { return 0; }
int NAME(u_strcasecmp)(const void* a, const void* b, unsigned o) {
  (void)a;
  (void)b;
  (void)o;
  return 5;
}
#endif
