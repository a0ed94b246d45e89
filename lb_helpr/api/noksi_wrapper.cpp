// noksi_wrapper.cpp - loading, reference counting and use of the virus-scan
// engine library (see noksi_wrapper.h).
#include "lumbrin/api/noksi_wrapper.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/scan_section.h"

namespace {

// Guarded by host mutex 1.
LbDynamicNoksi* g_pDynamicNoksi = nullptr;
NoksiLoadNotify g_fNoksiCallback = nullptr;

const uint32_t kMemoryDecompressSize = 409600;
const long kReadChunk = 65535;
const int16_t kComType = 5;


// Stages 0 and 1 surround a load, 2 and 3 an unload. Stage 1 is reported after a failed load too,
// so it does not mean success.
void notify(unsigned long stage, const char* path) {
  if (g_fNoksiCallback == nullptr) return;
  // The host gets a writable local copy, cut to 511 characters and valid only during the call.
  char copy[512];
  snprintf(copy, sizeof copy, "%s", path != nullptr ? path : "");
  g_fNoksiCallback(stage, copy);
}

// Unloads a binding with the host told before and after; mutex 1 held.
void unloadBinding(LbDynamicNoksi* binding) {
  // The path is copied first because the delete frees it and stage 3 still has to report it.
  std::string path = binding->path != nullptr ? binding->path : "";
  notify(2, path.c_str());
  lb_helpr_DynamicNoksi_delete(binding);
  notify(3, path.c_str());
}

// The count is raised under the mutex, so loadNoksi cannot unload the binding between reading the
// pointer and counting the user. Each non-null result needs one release.
LbDynamicNoksi* acquireCurrent() {
  CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexNoksi, LB_LOCK_MUTEX, __FILE__, __LINE__);
  if (g_pDynamicNoksi != nullptr) ++g_pDynamicNoksi->refCount;
  return g_pDynamicNoksi;
}

void release(LbDynamicNoksi* binding) {
  if (binding == nullptr) return;
  CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexNoksi, LB_LOCK_MUTEX, __FILE__, __LINE__);
  // The current binding stays loaded at count zero for the next wrapper. A replaced one goes with
  // its last user: with two wrappers left, the first release brings the count to 1 and the second
  // unloads it.
  if (--binding->refCount <= 0 && binding != g_pDynamicNoksi) unloadBinding(binding);
}

// The character environment from LANG, compared whole without case.
int characterEnvironment() {
  const char* lang = getenv("LANG");
  if (lang == nullptr) return 0;
  // "ja_jp" gives 2, but a value with an encoding suffix such as "ja_JP.UTF-8" matches nothing and
  // gives 0.
  if (strcasecmp(lang, "ZH_TW") == 0 || strcasecmp(lang, "KO_KR") == 0) return 1;
  if (strcasecmp(lang, "JA_JP") == 0) return 2;
  return 0;
}

// These entry points are called only while patternFlag is set. A name added here needs the same
// guard at its calls, since its pointer may be null.
bool isOptional(const char* name) {
  for (const char* optional : {"NKScanResource", "NKSetPatternPath", "NKReadVirusPattern", "NKSetOleEmbedCallBackFunc",
                               "NKSetOleEmbedScanLayer"})
    if (strcmp(name, optional) == 0) return true;
  return false;
}

LbScanOption* optionOf(CClassifyInfo* session) {
  return session != nullptr && session->m_pScanSection != nullptr ? session->m_pScanSection->option : nullptr;
}

}  // namespace

// Returns a fully initialised binding or null. The caller owns it and must end it with
// lb_helpr_DynamicNoksi_delete.
LbDynamicNoksi* lb_helpr_DynamicNoksi_new(const char* path, const char* patternPath) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // Zeroed memory lets the delete function run after any failure below: null pointers and a zero
  // context tell it what was not reached.
  LbDynamicNoksi* binding = static_cast<LbDynamicNoksi*>(calloc(1, sizeof(LbDynamicNoksi)));
  if (binding == nullptr) return nullptr;
  // Set when a pattern path was given; later steps can only clear it, so a non-zero flag means
  // that pattern scanning is fully set up.
  binding->patternFlag = patternPath != nullptr && patternPath[0] != '\0' ? 1 : 0;
  binding->path = strdup(path);
  binding->library = binding->path != nullptr ? dlopen(path, RTLD_LAZY | RTLD_LOCAL) : nullptr;
  if (binding->library == nullptr) {
    LB_TRACEF(kLbTraceError, "load noksi library %s failed: %s", path, dlerror());
    lb_helpr_DynamicNoksi_delete(binding);
    return nullptr;
  }
  bool complete = true;
// Expanded for the names in the included list: the name yields the member, its function type and
// the string for dlsym. A missing optional entry only clears patternFlag. A missing required one
// is logged and the rest are still looked up, so one attempt reports them all.
#define LB_NOKSI_ENTRY(name)                                                                    \
  binding->p##name = reinterpret_cast<decltype(&name)>(dlsym(binding->library, #name));        \
  if (binding->p##name == nullptr) {                                                           \
    if (isOptional(#name)) {                                                                   \
      binding->patternFlag = 0;                                                                \
    } else {                                                                                   \
      LB_TRACEF(kLbTraceError, "noksi library %s lacks the entry point %s", path, #name);       \
      complete = false;                                                                        \
    }                                                                                          \
  }
#include "lumbrin/api/noksi_entries.def"
#undef LB_NOKSI_ENTRY
  // The test of complete comes first, so NKInit is not called through a null pointer.
  if (!complete || binding->pNKInit(0, nullptr, 0, &binding->context) != 0) {
    // After a failed NKInit the context is not valid, and zero keeps the delete function from
    // passing it to NKQuit.
    if (complete) binding->context = 0;
    lb_helpr_DynamicNoksi_delete(binding);
    return nullptr;
  }
  binding->pNKSetCharacterEnvType(characterEnvironment());
  // A pattern that cannot be read does not fail the load; the library then serves for extraction
  // and type checks without pattern scanning.
  if (binding->patternFlag != 0 && (binding->pNKSetPatternPath(binding->context, patternPath) != 0 ||
                                    binding->pNKReadVirusPattern(binding->context, 0, nullptr, nullptr) != 0))
    binding->patternFlag = 0;
  NKCInfo info;
  memset(&info, 0, sizeof info);
  info.context = binding->context;
  if (binding->pNKGetNKCInfo(&info) != 0) {
    lb_helpr_DynamicNoksi_delete(binding);
    return nullptr;
  }
  // The copy is bounded by the field's size, so the text need not be terminated inside the record.
  binding->version = strndup(info.versionText, sizeof info.versionText);
  if (binding->version == nullptr) {
    lb_helpr_DynamicNoksi_delete(binding);
    return nullptr;
  }
  return binding;
}

void lb_helpr_DynamicNoksi_delete(LbDynamicNoksi* binding) {
  if (binding == nullptr) return;
  free(binding->version);
  // NKQuit is code inside the library, so it has to run before dlclose. The pointer is null when
  // the symbol was not found.
  if (binding->context != 0 && binding->pNKQuit != nullptr) binding->pNKQuit(binding->context);
  if (binding->library != nullptr) dlclose(binding->library);
  free(binding->path);
  free(binding);
}

bool CNoksiWrapper::loadNoksi(const char* path) {
  // The default name has no slash, so dlopen looks for it along the loader's search path.
  const char* file = path != nullptr && path[0] != '\0' ? path : "libnoksi.so";
  // With OLE extraction off the pattern path is null, which leaves patternFlag at 0 and disables
  // scanResource.
  const char* patternPath = lb_op_GetIniOption_Bool("Noksi_EnableOleExtraction", false, nullptr)
                                ? lb_op_GetIniOption_String("Noksi_PatternPath", "./", nullptr)
                                : nullptr;
  notify(0, file);
  LbDynamicNoksi* binding = lb_helpr_DynamicNoksi_new(file, patternPath);
  notify(1, file);
  // The former binding has not been touched yet, so it stays in use after a failed load.
  if (binding == nullptr) return false;
  const NKCONTEXT context = binding->context;
  const char* temp = lb_op_GetIniOption_String("TempPath", "temp", nullptr);
  // The new binding is not published yet, so its context can be configured without the mutex.
  // Wrappers make the same basic settings on their own contexts in t_InitNkSetting.
  if (temp != nullptr && temp[0] != '\0') binding->pNKSetTempPath(context, temp);
  binding->pNKSetExtractArchiveFlag(context, 1);
  binding->pNKSetProcessAllFileInArcFlag(context, 1);
  binding->pNKSetCountFileFlag(context, 1);
  binding->pNKSetDecompressLayer(context, 1);
  if (binding->patternFlag != 0)
    binding->pNKSetOleEmbedScanLayer(context, lb_op_GetIniOption_Integer("Noksi_EmbedScanLayer", 3, nullptr));
  CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexNoksi, LB_LOCK_MUTEX, __FILE__, __LINE__);
  // The former binding goes now when no wrapper holds it, else with its last one.
  if (g_pDynamicNoksi != nullptr && g_pDynamicNoksi->refCount <= 0) unloadBinding(g_pDynamicNoksi);
  g_pDynamicNoksi = binding;
  return true;
}

void CNoksiWrapper::unloadNoksi() {
  CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexNoksi, LB_LOCK_MUTEX, __FILE__, __LINE__);
  // The reference count is not consulted here, so the wrappers must be destroyed before this call;
  // their contexts and function pointers belong to the library being closed.
  if (g_pDynamicNoksi != nullptr) unloadBinding(g_pDynamicNoksi);
  g_pDynamicNoksi = nullptr;
}

void CNoksiWrapper::setLoadNotify(NoksiLoadNotify callback) {
  CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexNoksi, LB_LOCK_MUTEX, __FILE__, __LINE__);
  g_fNoksiCallback = callback;
}

// Takes a reference on the current library and sets up a private context in it. Any failure leaves
// binding_ null, and callers notice it through the fallback results of the methods.
CNoksiWrapper::CNoksiWrapper(NKPROCESSFILECB processFile, NKPREEXTRACTCB preExtract, NKPOSTEXTRACTCB postExtract,
                             NKOLEEMBEDCB oleEmbed, bool keepExtracted, CClassifyInfo* session)
    : postExtract_(postExtract) {
  binding_ = acquireCurrent();
  if (binding_ == nullptr) return;
  if (binding_->pNKInit(0, nullptr, 0, &context_) < 0 || t_InitNkSetting() < 0) {
    // The context is closed while the reference still keeps the library loaded. Nulling binding_
    // afterwards stops the destructor from releasing it a second time.
    if (context_ != 0) binding_->pNKQuit(context_);
    context_ = 0;
    release(binding_);
    binding_ = nullptr;
    return;
  }
  LbDynamicNoksi& b = *binding_;
  // When extracted files are kept, no size limits are set on this context.
  if (keepExtracted) {
    b.pNKSetSmartDecompressFlag(context_, 0);
    b.pNKSetKeepDecompressFileFlag(context_, 1);
  } else {
    // The extraction limit in megabytes: the scan option's, else the
    // library's; 20 without settings.
    uint64_t megabytes = g_pGlobalSettingInfo != nullptr ? g_pGlobalSettingInfo->ExtractFileSizeLimit : 20;
    // With a session the getter decides and gives 1 when neither the option nor the global
    // settings supply a value; the 20 above holds only without a session.
    if (session != nullptr) megabytes = lb_GetExtractFileSizeLimit(optionOf(session));
    const uint64_t limit = megabytes * 1000000ull;
    b.pNKSetKeepDecompressFileFlag(context_, 0);
    b.pNKSetMemoryDecompressSize(context_, kMemoryDecompressSize);
    b.pNKSetSmartDecompressFlag(context_, lb_op_GetIniOption_Bool("Noksi_SmartExtract", false, nullptr) ? 1 : 0);
    if (lb_op_GetIniOption_Bool("Noksi_ExtractToFile", true, nullptr)) {
      // The limit is computed in 64 bits and cut before the narrowing cast, so a large value
      // cannot wrap to a small one. A setting of 100 gives 100000000.
      b.pNKSetExtractFileSizeLimit(context_, static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX)));
    } else {
      // Without extraction to file, smart decompression is on whatever the option says, and the
      // file limit is cut to the memory size: 1 MB gives 1000000, so 409600 applies.
      b.pNKSetSmartDecompressFlag(context_, 1);
      b.pNKSetExtractFileSizeLimit(context_, static_cast<uint32_t>(std::min<uint64_t>(limit, kMemoryDecompressSize)));
    }
  }
  if (processFile != nullptr) b.pNKSetProcessFileCallBackFunc(context_, processFile);
  if (preExtract != nullptr) b.pNKSetPreExtractArchFunc(context_, preExtract);
  if (postExtract != nullptr) b.pNKSetPostExtractArchFunc(context_, postExtract);
  // Needs the option, a binding with a working pattern and a callback. The flag is tested before
  // the two optional entry points are called.
  if (lb_op_GetIniOption_Bool("Noksi_EnableOleExtraction", false, nullptr) && b.patternFlag != 0 &&
      oleEmbed != nullptr) {
    b.pNKReadVirusPattern(context_, b.context, nullptr, nullptr);
    b.pNKSetOleEmbedCallBackFunc(context_, oleEmbed);
  }
  // Set last, because the other methods take it as proof that both binding_ and context_ are
  // valid.
  usable_ = true;
}

// Opens a context under the parent's. Unlike the other constructor it makes no basic settings and
// registers no callback; postExtract is only stored until resetPostExtractArchFunc installs it.
CNoksiWrapper::CNoksiWrapper(NKCONTEXT parent, NKPOSTEXTRACTCB postExtract) : postExtract_(postExtract) {
  binding_ = acquireCurrent();
  if (binding_ == nullptr) return;
  if (binding_->pNKInit(0, nullptr, parent, &context_) < 0) {
    context_ = 0;
    release(binding_);
    binding_ = nullptr;
    return;
  }
  if (lb_op_GetIniOption_Bool("Noksi_EnableOleExtraction", false, nullptr) && binding_->patternFlag != 0)
    binding_->pNKReadVirusPattern(context_, binding_->context, nullptr, nullptr);
  usable_ = true;
}

CNoksiWrapper::~CNoksiWrapper() {
  if (binding_ == nullptr) return;
  // The context must be closed before the reference is given up, since release may unload the
  // library. The guard ends with this block because release locks the same mutex.
  if (context_ != 0) {
    CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexNoksi, LB_LOCK_MUTEX, __FILE__, __LINE__);
    binding_->pNKQuit(context_);
  }
  release(binding_);
}

// Stops at the first negative result and returns it, which makes the constructor give up. The
// result of setting the temporary path is not checked.
int CNoksiWrapper::t_InitNkSetting() {
  if (binding_ == nullptr) return -1;
  LbDynamicNoksi& b = *binding_;
  const char* temp = lb_op_GetIniOption_String("TempPath", "temp", nullptr);
  if (temp != nullptr && temp[0] != '\0') b.pNKSetTempPath(context_, temp);
  int result = b.pNKSetExtractArchiveFlag(context_, 1);
  if (result < 0) return result;
  result = b.pNKSetProcessAllFileInArcFlag(context_, 1);
  if (result < 0) return result;
  result = b.pNKSetCountFileFlag(context_, 1);
  if (result < 0) return result;
  return b.pNKSetDecompressLayer(context_, 1);
}

// On success resource points into texts, so texts must outlive it and its strings must not change
// meanwhile. The caller closes the handle; after false there is nothing to close.
bool CNoksiWrapper::open(const char* pathOrData, size_t size, bool memory, RESOURCE* resource,
                         ResourceTexts* texts) {
  NKHANDLE* handle = nullptr;
  const int opened = memory ? binding_->pNKOpenResource(pathOrData, NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(size),
                                                        &handle)
                            : binding_->pNKOpenResource(pathOrData, NK_RESOURCE_FILE, 0, 0, 0, &handle);
  if (opened < 0 || handle == nullptr) return false;
  // Files: the name and the path; memory: the placeholder and the name.
  resource->path = memory ? &texts->placeholder[0] : &texts->path[0];
  // The record wants writable char pointers, and &name[0] is valid for an empty string as well.
  resource->name = &texts->name[0];
  resource->handle = handle;
  resource->kind = memory ? NK_RESOURCE_MEMORY : NK_RESOURCE_FILE;
  resource->reserved = 0;
  return true;
}

// Does nothing without a working pattern. A missing name is replaced by the path.
void CNoksiWrapper::scanResource(const char* name, const char* path, void* userData) {
  if (!usable_ || binding_->patternFlag == 0 || binding_->pNKScanResource == nullptr || path == nullptr) return;
  ResourceTexts texts;
  texts.name = name != nullptr ? name : path;
  texts.path = path;
  RESOURCE resource;
  if (!open(path, 0, false, &resource, &texts)) return;
  binding_->pNKScanResource(context_, &resource, userData);
  binding_->pNKCloseResource(resource.handle);
}

void CNoksiWrapper::scanResource(const char* name, const char* data, size_t size, void* userData) {
  if (!usable_ || binding_->patternFlag == 0 || binding_->pNKScanResource == nullptr || data == nullptr) return;
  ResourceTexts texts;
  texts.name = name != nullptr ? name : "";
  RESOURCE resource;
  if (!open(data, size, true, &resource, &texts)) return;
  binding_->pNKScanResource(context_, &resource, userData);
  binding_->pNKCloseResource(resource.handle);
}

// The resource belongs to the caller, so it is neither opened nor closed here.
void CNoksiWrapper::scanResource(RESOURCE* resource, void* userData) {
  if (!usable_ || binding_->patternFlag == 0 || binding_->pNKScanResource == nullptr || resource == nullptr) return;
  binding_->pNKScanResource(context_, resource, userData);
}

// Unlike scanResource this needs no pattern, so it works with patternFlag at 0.
void CNoksiWrapper::decompress(const char* name, const char* path, void* userData) {
  if (!usable_ || path == nullptr) return;
  ResourceTexts texts;
  texts.name = name != nullptr ? name : path;
  texts.path = path;
  RESOURCE resource;
  if (!open(path, 0, false, &resource, &texts)) return;
  binding_->pNKProcessFile(context_, &resource, 0, userData);
  binding_->pNKCloseResource(resource.handle);
}

void CNoksiWrapper::decompress(const char* name, const char* data, size_t size, void* userData) {
  if (!usable_ || data == nullptr) return;
  ResourceTexts texts;
  texts.name = name != nullptr ? name : "";
  RESOURCE resource;
  if (!open(data, size, true, &resource, &texts)) return;
  binding_->pNKProcessFile(context_, &resource, 0, userData);
  binding_->pNKCloseResource(resource.handle);
}

// The name is ignored because the resource carries its own.
void CNoksiWrapper::decompress(const char*, RESOURCE* resource, void* userData) {
  if (!usable_ || resource == nullptr) return;
  binding_->pNKProcessFile(context_, resource, 0, userData);
}

long CNoksiWrapper::getResourceSize(RESOURCE* resource) {
  if (!usable_ || resource == nullptr || resource->handle == nullptr) return -1;
  return binding_->pNKResourceSize(resource->handle);
}

long CNoksiWrapper::readResource(RESOURCE* resource, char* buffer, long size) {
  if (!usable_ || resource == nullptr || resource->handle == nullptr || buffer == nullptr || size < 0) return -1;
  // Rewinds first, so each call reads from the beginning wherever the handle stood.
  binding_->pNKLseekResource(resource->handle, 0, 0);
  long done = 0;
  while (done < size) {
    // Reads in pieces of at most 65535 bytes: a size of 150000 takes 65535, 65535 and 18930.
    const uint32_t chunk = static_cast<uint32_t>(std::min<long>(kReadChunk, size - done));
    uint32_t got = 0;
    const int result = binding_->pNKReadResource(resource->handle, buffer + done, chunk, &got);
    // Any other result discards what was read so far and reports -1, so a partial read is not
    // mistaken for a short resource.
    if (result != 0 && result != 1) return -1;
    done += static_cast<long>(got);
    // Result 1 ends the read after its bytes are counted. A read of zero bytes also stops, or the
    // loop would not end; the return value can therefore be below size.
    if (result == 1 || got == 0) break;
  }
  return done;
}

// The text belongs to the binding, so it must not be freed or used after this wrapper is gone.
const char* CNoksiWrapper::getNoksiVersion() const { return usable_ ? binding_->version : nullptr; }

// Takes the post-extract callback off the context; resetPostExtractArchFunc puts back the one
// given at construction.
void CNoksiWrapper::discardPostExtractArchFunc() {
  if (binding_ != nullptr && context_ != 0) binding_->pNKSetPostExtractArchFunc(context_, nullptr);
}

void CNoksiWrapper::resetPostExtractArchFunc() {
  if (binding_ != nullptr && context_ != 0) binding_->pNKSetPostExtractArchFunc(context_, postExtract_);
}

int CNoksiWrapper::mapType(uint16_t type, uint16_t subType, const char* name) const {
  LB_TRACEF(kLbTraceInternal, "NOKSI nType:[%d], nSubType:[%d] with file[%s] ", type, subType, name ? name : "");
  // A COM program is believed only under the extension com.
  if (static_cast<int16_t>(type) == kComType && subType == 0) {
    // "tool.com" and "TOOL.COM" go on to the table, while "tool.exe" or a name without a dot gives
    // kBoundary.
    const char* dot = name != nullptr ? strrchr(name, '.') : nullptr;
    if (dot == nullptr || strcasecmp(dot + 1, "com") != 0) {
      LB_TRACEF(kLbTraceLimit, "NOKSI type: [%s], [NKDT_COM with other extension]", name ? name : "");
      return CFileTypeInfo::kBoundary;
    }
  }
  return CFileTypeInfo::findRow(static_cast<int16_t>(type), static_cast<int16_t>(subType));
}

int CNoksiWrapper::checkType(const char* name, const char* path) {
  if (!usable_ || path == nullptr) return CFileTypeInfo::kBoundary;
  unsigned char record[64] = {0};
  NKDTYPE* type = reinterpret_cast<NKDTYPE*>(record);
  if (binding_->pNKResourceDataType(context_, path, NK_RESOURCE_FILE, 0, 0, type) < 0) return CFileTypeInfo::kBoundary;
  return mapType(type->type, type->subtype, name != nullptr ? name : path);
}

int CNoksiWrapper::checkType(const char* name, const char* data, size_t size) {
  if (!usable_ || data == nullptr) return CFileTypeInfo::kBoundary;
  ResourceTexts texts;
  texts.name = name != nullptr ? name : "";
  RESOURCE resource;
  if (!open(data, size, true, &resource, &texts))
    return CFileTypeInfo::kBoundary;
  // Stays at kBoundary when the type check fails, and the handle is closed on both outcomes.
  int row = CFileTypeInfo::kBoundary;
  if (binding_->pNKDataTypeFD(context_, resource.handle) >= 0)
    row = mapType(resource.handle->dataType, resource.handle->dataSubtype, name);
  binding_->pNKCloseResource(resource.handle);
  return row;
}

bool CNoksiWrapper::isUnpackable(int row) const {
  if (!usable_) return false;
  // A row outside the table is asked about as NKDT_UNKNOWN, so kBoundary from checkType can be
  // passed in directly.
  NKDTYPE type = {NKDT_UNKNOWN, 0};
  if (!CFileTypeInfo::isOutOfRange(row)) {
    type.type = static_cast<uint16_t>(CFileTypeInfo::getType(row));
    // Negative subtypes become 0; cast directly, -1 would turn into 65535.
    type.subtype = static_cast<uint16_t>(std::max<int16_t>(CFileTypeInfo::getSubType(row), 0));
  }
  return binding_->pNKDCIsUnpackable(&type, 0) != 0;
}

int CNoksiWrapper::checkType(RESOURCE* resource) {
  if (!usable_ || resource == nullptr) return CFileTypeInfo::kBoundary;
  // The open handle is asked first. If that fails or gives kBoundary, the path is checked instead,
  // and a null path ends in kBoundary.
  if (resource->handle != nullptr && binding_->pNKDataTypeFD(context_, resource->handle) >= 0) {
    const int row = mapType(resource->handle->dataType, resource->handle->dataSubtype, resource->name);
    if (row != CFileTypeInfo::kBoundary) return row;
  }
  return checkType(resource->name, resource->path);
}
