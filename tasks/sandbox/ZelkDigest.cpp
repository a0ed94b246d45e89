// OpenSSLWrapper and ZlibWrapper (see the header).
#include "ZelkDigest.h"

#include <dlfcn.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <string.h>

#include <memory>
#include <vector>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvPathUtil.h"
#include "minizip/zip.h"

// Hashes files with SHA-1 through an OpenSSL library loaded at run time, and packs files or
// buffers into new zip archives with minizip. The two halves are independent of each other. A
// single OpenSSLWrapper holds the resolved function pointers; Instance creates it on first use
// under m_Lock and it is kept from then on. OpenSSLMultiThreadInit belongs before the threads that
// use OpenSSL start, and OpenSSLMultiThreadUnInit after they have stopped, since both change the
// unguarded lock tables below. An archive is complete only once its ZlibWrapper has been
// destroyed.
struct ZelkSha1State {
  SHA_CTX context;
};

// The SHA1 and CRYPTO functions live in libcrypto; dlsym finds them through this handle because it
// also searches the library's dependencies.
const char* const OpenSSLWrapper::dllname = "libssl.so";
ThreadLock OpenSSLWrapper::m_Lock;

namespace {

OpenSSLWrapper* g_holder = nullptr;
const size_t kBlock = 16384;

// The locking support of OpenSSL 1.0 (installed only where it exists).
pthread_mutex_t* g_lockCs = nullptr;
uint64_t* g_lockCount = nullptr;
// Stays 0 until every mutex is initialised; the locking callback ignores any index not below it.
int g_lockTotal = 0;

// A missing symbol leaves a null pointer and is no error here, so users of the pointers have to
// test them.
template <typename T>
void Resolve(void* library, const char* name, T* out) {
  *out = reinterpret_cast<T>(dlsym(library, name));
}

}  // namespace

void* LoadZRNLibrary(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') {
    KVLOG(3, "LoadZRNLibrary: Invalid parameter.");
    return nullptr;
  }
  char path[256] = {0};
  if (KvGetLatestPath(KV_COMPONENT_PROGRAM, path, sizeof path) == nullptr || path[0] == '\0') {
    KVLOG(3, "LoadZRNLibrary: unable to get zrn program path.");
    return nullptr;
  }
  kv_strncat(path, "/", sizeof path, (size_t)-1);
  kv_strncat(path, fileName, sizeof path, (size_t)-1);
  // The path contains a slash, so dlopen loads exactly this file and does not search the system's
  // library directories. The caller owns the handle.
  void* handle = dlopen(path, RTLD_LAZY);
  if (handle == nullptr) KVLOG(3, "LoadZRNLibrary: unable to load library %s .", path);
  return handle;
}

// The lock is held during loading, so concurrent first callers share one holder. A failed load is
// not remembered: the next call tries again. A non-null result does not mean that every function
// was found.
OpenSSLWrapper* OpenSSLWrapper::Instance() {
  ThreadLock::Guard guard(m_Lock);
  if (g_holder != nullptr) return g_holder;
  void* library = LoadZRNLibrary(dllname);
  if (library == nullptr) {
    KVLOG(3, "OpenSSLWrapper::Instance: unable to load library %s .", dllname);
    return nullptr;
  }
  OpenSSLWrapper* holder = new OpenSSLWrapper;
  holder->m_library = library;
  Resolve(library, "SHA1_Init", &holder->m_sha1Init);
  Resolve(library, "SHA1_Update", &holder->m_sha1Update);
  Resolve(library, "SHA1_Final", &holder->m_sha1Final);
  Resolve(library, "CRYPTO_num_locks", &holder->m_numLocks);
  Resolve(library, "CRYPTO_set_locking_callback", &holder->m_setLocking);
  Resolve(library, "CRYPTO_malloc", &holder->m_malloc);
  Resolve(library, "CRYPTO_free", &holder->m_free);
  Resolve(library, "CRYPTO_set_id_callback", &holder->m_setId);
  g_holder = holder;
  return holder;
}

bool OpenSSLWrapper::CheckOpenSSLLibrary() {
  OpenSSLWrapper* holder = Instance();
  if (holder == nullptr) {
    KVLOG(0, "Load openssl library error!");
    return false;
  }
  // The allocation functions are required too because OpenSSLMultiThreadInit builds its tables
  // with them; CalcSHA1 needs only the three SHA-1 functions.
  if (!holder->m_sha1Init || !holder->m_sha1Update || !holder->m_sha1Final || !holder->m_malloc || !holder->m_free) {
    KVLOG(0, "invalid openssl function pointer");
    return false;
  }
  return true;
}

bool OpenSSLWrapper::HasLockingFunctions() const { return m_numLocks && m_setLocking && m_setId; }

// Passes on OpenSSL's result, 1 for success and 0 for failure; -1 marks a function that was not
// found. Compare with 1, as -1 also counts as true. The next two methods follow the same rule.
int OpenSSLWrapper::SHA1_Init(ZelkSha1State* state) {
  return m_sha1Init ? m_sha1Init(&state->context) : -1;
}

int OpenSSLWrapper::SHA1_Update(ZelkSha1State* state, const void* data, size_t length) {
  return m_sha1Update ? m_sha1Update(&state->context, data, length) : -1;
}

int OpenSSLWrapper::SHA1_Final(unsigned char* digest, ZelkSha1State* state) {
  return m_sha1Final ? m_sha1Final(digest, &state->context) : -1;
}

ZelkSha1State* OpenSSLWrapper::NewState() { return new ZelkSha1State(); }

void OpenSSLWrapper::FreeState(ZelkSha1State* state) { delete state; }

// Writes 20 raw digest bytes and a zero, so the buffer needs at least 21. The digest may itself
// contain zero bytes and must not be read as text. An empty file is valid input and gives the
// digest of no data.
bool OpenSSLWrapper::CalcSHA1(const char* path, unsigned char* out, size_t outSize) {
  if (path == nullptr || path[0] == '\0' || out == nullptr || outSize <= 20) return false;
  OpenSSLWrapper* holder = Instance();
  if (holder == nullptr || !holder->m_sha1Init || !holder->m_sha1Update || !holder->m_sha1Final) return false;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  std::unique_ptr<ZelkSha1State, void (*)(ZelkSha1State*)> state(NewState(), FreeState);
  std::vector<unsigned char> block(kBlock);
  holder->SHA1_Init(state.get());
  size_t got;
  bool readError = false;
  while ((got = fread(block.data(), 1, block.size(), file)) > 0) holder->SHA1_Update(state.get(), block.data(), got);
  // fread returns 0 both at the end and on an error; without this test a partly read file would
  // get a plausible but wrong digest.
  if (ferror(file)) readError = true;
  fclose(file);
  if (readError) return false;
  holder->SHA1_Final(out, state.get());
  out[20] = 0;
  return true;
}

// The 20 bytes become 40 hex digits; an empty string means the file could not be hashed.
std::string OpenSSLWrapper::FileSHA1Hex(const std::string& path) {
  unsigned char digest[21] = {0};
  if (!CalcSHA1(path.c_str(), digest, sizeof digest)) return std::string();
  return ToHexString(digest, 20);
}

unsigned long pthreads_thread_id() { return static_cast<unsigned long>(pthread_self()); }

// Bit 1 of mode is OpenSSL's lock flag, the others tell unlock, read and write: 9 (lock, write)
// locks, 10 (unlock, write) unlocks. Readers take the same exclusive mutex as writers.
void pthreads_locking_callback(int mode, int n, const char*, int) {
  if (n < 0 || n >= g_lockTotal) return;
  if (mode & 1) {
    pthread_mutex_lock(&g_lockCs[n]);
    // Counted while mutex n is held, so the increment needs no atomic.
    ++g_lockCount[n];
  } else {
    pthread_mutex_unlock(&g_lockCs[n]);
  }
}

bool OpenSSLMultiThreadInit() {
  if (!OpenSSLWrapper::CheckOpenSSLLibrary()) return false;
  OpenSSLWrapper* holder = OpenSSLWrapper::Instance();
  // OpenSSL 1.1 and later lock by themselves: nothing to install.
  if (!holder->HasLockingFunctions()) return true;
  int n = holder->m_numLocks();
  if (n <= 0) return true;
  g_lockCs = static_cast<pthread_mutex_t*>(holder->m_malloc(n * sizeof(pthread_mutex_t), __FILE__, __LINE__));
  g_lockCount = static_cast<uint64_t*>(holder->m_malloc(n * sizeof(uint64_t), __FILE__, __LINE__));
  if (g_lockCs == nullptr || g_lockCount == nullptr) {
    // Either allocation may have succeeded alone. Clearing both pointers afterwards makes
    // OpenSSLMultiThreadUnInit return at once.
    if (g_lockCs) holder->m_free(g_lockCs, __FILE__, __LINE__);
    if (g_lockCount) holder->m_free(g_lockCount, __FILE__, __LINE__);
    g_lockCs = nullptr;
    g_lockCount = nullptr;
    return false;
  }
  for (int i = 0; i < n; ++i) {
    g_lockCount[i] = 0;
    pthread_mutex_init(&g_lockCs[i], nullptr);
  }
  // Set before the callback is installed, otherwise the callback would return without locking.
  g_lockTotal = n;
  holder->m_setId(pthreads_thread_id);
  holder->m_setLocking(pthreads_locking_callback);
  return true;
}

void OpenSSLMultiThreadUnInit() {
  OpenSSLWrapper* holder = OpenSSLWrapper::Instance();
  if (holder == nullptr || g_lockCs == nullptr) return;
  // Removed first, so that OpenSSL no longer calls into mutexes about to be destroyed.
  holder->m_setLocking(nullptr);
  for (int i = 0; i < g_lockTotal; ++i) pthread_mutex_destroy(&g_lockCs[i]);
  holder->m_free(g_lockCs, __FILE__, __LINE__);
  holder->m_free(g_lockCount, __FILE__, __LINE__);
  g_lockCs = nullptr;
  g_lockCount = nullptr;
  g_lockTotal = 0;
}

namespace {

// minizip's file opener, but a new archive is created exclusively.
voidpf OpenArchiveFile(voidpf, const char* filename, int mode) {
  if (filename == nullptr) return nullptr;
  // Tested first because a creating open also carries the read and write flags.
  if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0) return CreateExclusiveFile(filename);
  return fopen(filename, (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ ? "rb" : "r+b");
}

}  // namespace

ZlibWrapper::ZlibWrapper(const char* path) {
  if (path == nullptr) return;
  zlib_filefunc_def functions;
  // Only the opener is replaced; the default read, write, seek and close functions remain and work
  // on a stdio FILE, so the opener has to return one.
  fill_fopen_filefunc(&functions);
  functions.zopen_file = OpenArchiveFile;
  m_zip = zipOpen2(path, APPEND_STATUS_CREATE, nullptr, &functions);
}

// zipClose writes the central directory. Until then the file is not a readable archive, so destroy
// the wrapper before hashing or sending it.
ZlibWrapper::~ZlibWrapper() {
  if (m_zip != nullptr) zipClose(static_cast<zipFile>(m_zip), nullptr);
}

bool ZlibWrapper::OpenEntry(const char* entryName) {
  if (m_zip == nullptr) return false;
  zip_fileinfo info;
  // A zeroed record gives the entry no real modification time and no file attributes.
  memset(&info, 0, sizeof info);
  return zipOpenNewFileInZip(static_cast<zipFile>(m_zip), entryName, &info, nullptr, 0, nullptr, 0, nullptr,
                             Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK;
}

bool ZlibWrapper::AddFileToZip(const char* entryName, const char* filePath) {
  if (entryName == nullptr || filePath == nullptr) return false;
  FILE* file = fopen(filePath, "rb");
  if (file == nullptr) return false;
  if (OpenEntry(entryName)) {
    std::vector<char> block(kBlock);
    size_t got;
    // Streamed in blocks, so memory use does not grow with the file: 40000 bytes go in as 16384,
    // 16384 and 7232.
    while ((got = fread(block.data(), 1, block.size(), file)) > 0)
      zipWriteInFileInZip(static_cast<zipFile>(m_zip), block.data(), static_cast<unsigned>(got));
    zipCloseFileInZip(static_cast<zipFile>(m_zip));
  }
  fclose(file);
  return true;
}

// A zero length is refused here, while an empty file given to the other overload yields an empty
// entry.
bool ZlibWrapper::AddFileToZip(const char* entryName, const void* buffer, size_t length) {
  if (entryName == nullptr || buffer == nullptr || length == 0) return false;
  if (OpenEntry(entryName)) {
    zipWriteInFileInZip(static_cast<zipFile>(m_zip), buffer, static_cast<unsigned>(length));
    zipCloseFileInZip(static_cast<zipFile>(m_zip));
  }
  return true;
}
