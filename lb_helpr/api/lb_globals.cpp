// lb_globals.cpp - the host callbacks, id queries and default separators.
#include "lumbrin/api/lb_globals.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lumbrin/config/synonyms.h"

// Holds the host hooks and separator tables as plain globals with no locking of their own, so
// changes must be serialised by the caller. The lock and dirty-bit callbacks stick at their first
// non-null value, while the id queries can be replaced and fall back to the built-in ones on null.
// lb_InitializeSeparators turns one option into a sorted string and two 256-bit sets, and
// lb_ReleaseSeparators clears them so that both can run again.
LbLockCallback g_fLockOp = nullptr;
LbQueryDirtyBitFunc g_fQueryDirtyBit = nullptr;
LbGetIdFunc g_fpGetPid = lb_hf_getProcessId;
LbGetIdFunc g_fpGetTid = lb_hf_getThreadId;
char* g_szDefaultSeparators = nullptr;
uint8_t g_defaultSeparatorVector[32];
uint8_t g_headerSeparatorVector[32];

namespace {
// The upper five bits of c pick the byte and the lower three the bit: ',' is 44, so byte 5, bit 4.
void setBit(uint8_t* vector, unsigned char c) { vector[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); }
}  // namespace

int lb_hf_getProcessId() { return static_cast<int>(getpid()); }
int lb_hf_getThreadId() { return static_cast<int>(pthread_self() & 0x7fffffff); }

void lb_SetHostCallbacks(LbLockCallback lockOp, LbQueryDirtyBitFunc queryDirtyBit) {
  if (!g_fLockOp) g_fLockOp = lockOp;
  if (!g_fQueryDirtyBit) g_fQueryDirtyBit = queryDirtyBit;
}

void lb_Set_Pid_Tid_QueryFunc(LbGetIdFunc getPid, LbGetIdFunc getTid) {
  g_fpGetPid = getPid ? getPid : lb_hf_getProcessId;
  g_fpGetTid = getTid ? getTid : lb_hf_getThreadId;
}

int lb_queryNumberOfLocks(int kind) { return kind == 0 ? kLbMutexCount : kind == 1 ? kLbRwLockCount : 0; }

bool lb_InitializeSeparators() {
  const char* raw = lb_op_GetIniOption_String("DefaultSeparators", " \t\n\r,.", nullptr);
  std::string text;
  for (const char* p = raw; *p; ++p) {
    // A backslash before any other character is kept as text; at the end of the string p[1] is the
    // terminator, so nothing is read past it.
    if (p[0] == '\\' && (p[1] == 'n' || p[1] == 'r' || p[1] == 't')) {
      text += p[1] == 'n' ? '\n' : p[1] == 'r' ? '\r' : '\t';
      ++p;
    } else {
      text += *p;
    }
  }
  char* sorted = strdup(text.c_str());
  if (!sorted) return false;
  lb_fs_SortCharacters(sorted);
  // The old text goes only after the new copy exists, so a failed strdup leaves the former
  // separators in force.
  free(g_szDefaultSeparators);
  g_szDefaultSeparators = sorted;
  memset(g_defaultSeparatorVector, 0, sizeof g_defaultSeparatorVector);
  // Characters above 127 stay in the text but never enter the bit sets: the
  // keyword engine tests only single-byte (ASCII) separators.
  for (const char* p = sorted; *p; ++p)
    if (static_cast<unsigned char>(*p) < 128) setBit(g_defaultSeparatorVector, static_cast<unsigned char>(*p));
  memcpy(g_headerSeparatorVector, g_defaultSeparatorVector, sizeof g_headerSeparatorVector);
  for (unsigned char c : {',', ';', '<', '>', '"'}) setBit(g_headerSeparatorVector, c);
  return true;
}

void lb_ReleaseSeparators() {
  free(g_szDefaultSeparators);
  g_szDefaultSeparators = nullptr;
  memset(g_defaultSeparatorVector, 0, sizeof g_defaultSeparatorVector);
  memset(g_headerSeparatorVector, 0, sizeof g_headerSeparatorVector);
}
