// OpenSSLWrapper and ZlibWrapper - the digests and archives of the sandbox
// protocol.
//
// OpenSSLWrapper loads "libssl.so" from the newest program folder at run
// time and resolves by name the SHA-1 functions, the allocator and, when
// the release still has them, the locking callbacks of OpenSSL 1.0
// (CRYPTO_num_locks, CRYPTO_set_locking_callback, CRYPTO_set_id_callback).
// Releases from 1.1 on lock by themselves and export none of the three:
// the SHA-1 and allocator names are required, the locking names are used
// when present and otherwise there is nothing to install.
//
// ZlibWrapper writes one zip archive (minizip, deflate, no password). The
// archive file is created exclusively: a name that exists (also as a link)
// is removed first, never written through.
#ifndef TASKS_SANDBOX_ZELKDIGEST_H
#define TASKS_SANDBOX_ZELKDIGEST_H

#include <stddef.h>

#include <string>

#include "ZelkSupport.h"

struct ZelkSha1State;  // an OpenSSL SHA_CTX, opaque here

class OpenSSLWrapper {
 public:
  static OpenSSLWrapper* Instance();
  // True when the holder exists and the required functions resolved.
  static bool CheckOpenSSLLibrary();
  // The 20-byte SHA-1 of a file into out (out[20] = 0); outSize above 20.
  static bool CalcSHA1(const char* path, unsigned char* out, size_t outSize);
  // The SHA-1 of a file as 40 upper-case hex digits, or "".
  static std::string FileSHA1Hex(const std::string& path);

  int SHA1_Init(ZelkSha1State* state);
  int SHA1_Update(ZelkSha1State* state, const void* data, size_t length);
  int SHA1_Final(unsigned char* digest, ZelkSha1State* state);
  bool HasLockingFunctions() const;

  // A SHA-1 state the caller owns.
  static ZelkSha1State* NewState();
  static void FreeState(ZelkSha1State* state);

  static const char* const dllname;  // "libssl.so"
  static ThreadLock m_Lock;

  typedef int (*Sha1InitFn)(void*);
  typedef int (*Sha1UpdateFn)(void*, const void*, size_t);
  typedef int (*Sha1FinalFn)(unsigned char*, void*);
  typedef int (*NumLocksFn)();
  typedef void (*SetLockingFn)(void (*)(int, int, const char*, int));
  typedef void* (*MallocFn)(size_t, const char*, int);
  typedef void (*FreeFn)(void*, const char*, int);
  typedef void (*SetIdFn)(unsigned long (*)());

  void* m_library = nullptr;
  Sha1InitFn m_sha1Init = nullptr;
  Sha1UpdateFn m_sha1Update = nullptr;
  Sha1FinalFn m_sha1Final = nullptr;
  NumLocksFn m_numLocks = nullptr;
  SetLockingFn m_setLocking = nullptr;
  MallocFn m_malloc = nullptr;
  FreeFn m_free = nullptr;
  SetIdFn m_setId = nullptr;
};

// Loads a library of the newest program folder (dlopen, lazy binding).
void* LoadZRNLibrary(const char* fileName);
// Installs OpenSSL's locking callbacks where the release needs them.
bool OpenSSLMultiThreadInit();
void OpenSSLMultiThreadUnInit();
unsigned long pthreads_thread_id();
void pthreads_locking_callback(int mode, int n, const char* file, int line);

class ZlibWrapper {
 public:
  explicit ZlibWrapper(const char* path);
  ~ZlibWrapper();
  ZlibWrapper(const ZlibWrapper&) = delete;
  ZlibWrapper& operator=(const ZlibWrapper&) = delete;
  bool IsOpen() const { return m_zip != nullptr; }
  bool AddFileToZip(const char* entryName, const char* filePath);
  bool AddFileToZip(const char* entryName, const void* buffer, size_t length);

 private:
  bool OpenEntry(const char* entryName);
  void* m_zip = nullptr;
};

#endif  // TASKS_SANDBOX_ZELKDIGEST_H
