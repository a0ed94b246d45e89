// text_extract_wrapper.cpp - binding of the document-conversion kit, its
// two-step type detection, conversion into a work file or into memory, and
// the extraction function of the file-type table (see
// text_extract_wrapper.h and text_extract_functions.h).
#include "lumbrin/extract/text_extract_wrapper.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/common/dynamic_library.h"
#include "lumbrin/common/file_handler.h"
#include "lumbrin/common/media.h"
#include "lumbrin/common/rwlock.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/scan_section.h"
#include "lumbrin/extract/file_type_recognizer.h"
#include "lumbrin/extract/kit_text_media.h"
#include "lumbrin/extract/text_cache.h"
#include "lumbrin/extract/text_extract_functions.h"
#include "lumbrin/extract/text_kit_state.h"

// Detects document types and converts documents to UTF-8 text through a kit loaded at run time.
// The first detection or conversion binds the kit under a lock, and its convert entry is published
// last, so later calls can skip that lock. Each job reads either a file path or a stream over
// memory. Detection maps the kit's type id through a table, then lets a second recognizer and the
// name's ending refine some answers. extractText tries the thread's cache, then converts into a
// growing buffer or a work file; its result is given back through lb_ReleaseExtractOutput.
char g_textExtractLibPath[1024] = "libdtsearch.so";

// Each row holds the kit's type id, the file class and the file type: id 209 gives class 2, type
// 13. Ids without a row, such as 276 and 307, end up as class 0, type 0 in the map that Init
// builds. Init uses the id as an index without a check, so a new id must stay below
// kTypeMapLength.
const TypeValPairTag gl_typeMap[] = {
    {201, 1, 10}, {202, 1, 1}, {203, 1, 1}, {204, 0, 0}, {205, 1, 111}, {206, 1, 45}, {207, 6, 103},
    {208, 1, 1}, {209, 2, 13}, {210, 1, 24}, {211, 1, 128}, {212, 1, 12}, {213, 1, 20}, {214, 1, 20},
    {215, 1, 33}, {216, 2, 13}, {217, 2, 13}, {218, 1, 19}, {219, 1, 19}, {220, 1, 19}, {221, 1, 20},
    {222, 1, 128}, {223, 3, 37}, {224, 1, 111}, {225, 2, 87}, {226, 1, 65}, {227, 2, 61}, {228, 2, 13},
    {229, 2, 87}, {230, 2, 22}, {231, 1, 65}, {232, 1, 128}, {233, 1, 128}, {234, 1, 82}, {235, 1, 19},
    {236, 1, 1}, {237, 1, 128}, {238, 1, 1}, {239, 1, 128}, {240, 2, 92}, {241, 2, 63}, {242, 1, 1},
    {243, 1, 105}, {244, 6, 103}, {245, 3, 37}, {246, 2, 125}, {247, 1, 128}, {248, 1, 128}, {249, 6, 103},
    {250, 1, 111}, {251, 0, 0}, {252, 6, 103}, {253, 2, 63}, {254, 2, 13}, {255, 1, 128}, {256, 1, 65},
    {257, 1, 128}, {258, 1, 87}, {259, 1, 13}, {260, 1, 131}, {261, 1, 47}, {262, 1, 80}, {263, 1, 45},
    {264, 1, 105}, {265, 0, 0}, {266, 3, 59}, {267, 2, 87}, {268, 2, 13}, {269, 2, 87}, {270, 2, 22},
    {271, 1, 128}, {272, 2, 61}, {273, 1, 128}, {274, 1, 128}, {275, 3, 60}, {277, 2, 87}, {278, 2, 87},
    {279, 2, 63}, {280, 1, 85}, {281, 1, 56}, {282, 1, 56}, {283, 2, 34}, {284, 2, 34}, {285, 2, 125},
    {286, 2, 63}, {287, 2, 61}, {288, 2, 80}, {289, 1, 97}, {290, 3, 96}, {291, 6, 103}, {292, 2, 87},
    {293, 1, 128}, {294, 1, 28}, {295, 2, 13}, {296, 6, 100}, {297, 6, 128}, {298, 6, 69}, {299, 6, 68},
    {300, 6, 128}, {301, 6, 68}, {302, 6, 30}, {303, 6, 18}, {304, 6, 128}, {305, 6, 8}, {306, 6, 66},
    {308, 6, 128}, {309, 6, 128}, {310, 3, 110}, {311, 6, 128}, {312, 6, 42}, {313, 6, 3}, {314, 6, 67},
    {315, 2, 91}, {316, 2, 118}, {317, 6, 112}, {318, 6, 113}, {319, 6, 75}, {320, 6, 44}, {321, 6, 44},
    {322, 1, 91}, {323, 2, 13}, {324, 2, 92}, {325, 6, 128}, {326, 6, 43}, {327, 1, 105}, {328, 2, 22},
    {329, 2, 22}, {330, 2, 22}, {331, 2, 118}, {332, 0, 0}, {333, 1, 47}, {334, 1, 47}, {335, 2, 80},
    {336, 1, 45}, {337, 0, 0}, {338, 0, 124}, {339, 0, 124}, {340, 6, 128}, {341, 6, 7}, {342, 6, 94},
};
const int gl_typeMapSize = sizeof gl_typeMap / sizeof gl_typeMap[0];

CTextExtractLibHelpr CTextExtractWrapper::textExtractLibHelpr;
std::vector<TypeValPairTag> CTextExtractWrapper::m_typeMap;
// Created by CTextExtractWrapper::Init and deleted by Uninit. It is null if the allocation failed,
// and getType then skips both recognizer steps.
KVFileTypeRecognizer* CTextExtractWrapper::pKVFTypeRecog = nullptr;

namespace {

const KvlbErrorCode kBindLoadFailed = 0x81D11B03u;
const KvlbErrorCode kBindEntryMissing = 0x81D11B04u;
const KvlbErrorCode kKitThrew = 0x81D1130Du;
const KvlbErrorCode kConvertFailed = 0x81D11318u;
const KvlbErrorCode kConvertEncrypted = 0x81D11319u;
const KvlbErrorCode kNoWorkFile = 0x81D1000Du;
const KvlbErrorCode kDumpFailed = 0x81D10018u;

// The map is indexed directly by type id, so ids 0 to 1001 can be looked up; fromMap ignores
// others.
const int kTypeMapLength = 1002;
const uint32_t kFieldFlags = 0x30E01;  // skip the file-name field, HTML header fields, hidden Office content, XML names
const uint32_t kDebugLogFlags = 4167;
const int kMessages = 100;
const int kMessageBytes = 8192;
const int kTypeBufferLength = 16;
// The kit's message code that getType turns into class 5 and getText into kConvertEncrypted.
const int kEncryptedMessage = 17;
// The growth loop doubles before it allocates, so the first block is 1024 bytes, not 512.
const int kOutputStartCapacity = 512;

// Gives null when the session or its scan section is absent; callers hand that null on to the
// option lookups.
LbScanOption* optionOf(CClassifyInfo* session) {
  return session != nullptr && session->m_pScanSection != nullptr ? session->m_pScanSection->option : nullptr;
}

// Clearing the whole field and copying at most 199 characters keeps it terminated, since strncpy
// adds no terminator when it fills its limit.
void copyFolder(const char* value, char (&field)[200]) {
  memset(field, 0, sizeof field);
  strncpy(field, value, sizeof field - 1);
}

// The text must be strictly longer than minimumLength: with 6, ".accdt" alone fails and "a.accdt"
// matches. minimumLength must not be below the suffix length, or the subtraction could point
// before the start of the text.
bool endsWithNoCase(const char* text, const char* suffix, size_t minimumLength) {
  if (text == nullptr) return false;
  const size_t length = strlen(text), suffixLength = strlen(suffix);
  return length > minimumLength && strcasecmp(text + length - suffixLength, suffix) == 0;
}

// The input of one kit job: a file, or a stream over memory.
struct JobInput {
  // The job is given pointers to these members, so a JobInput must outlive the conversion and must
  // not be copied or moved once attached.
  LbMemoryInput memory = {nullptr, 0, 0};
  dtsInputStream stream;
  std::string path;

  void Attach(CMediaBase* media, const char* name, dtsFileConvertJob2* job) {
    // A file media of another class gives null here and is passed on by path.
    const CFileMedia* file = media->GetMediaType() == 2 ? dynamic_cast<const CFileMedia*>(media) : nullptr;
    if (media->GetMediaType() == 1) {
      // For memory media GetMediaName returns the address of the bytes, not a name, so the
      // document's name has to come from the caller; type jobs pass null.
      AttachStream(media->GetMediaName(), media->GetMediaSize(), name, job);
    } else if (file != nullptr && file->Content() != nullptr) {
      // A file read already: its bytes, under the file's name (the kit names
      // a file's document by its path).
      path = media->GetMediaName();
      AttachStream(file->Content(), media->GetMediaSize(), path.c_str(), job);
    } else {
      path = media->GetMediaName();
      job->inputFile = path.c_str();
    }
  }

  void AttachStream(const char* data, uint64_t size, const char* name, dtsFileConvertJob2* job) {
    // Reading starts at position 0; dtsStreamSeek and dtsStreamRead get this record back through
    // userData.
    memory = {data, 0, static_cast<int64_t>(size)};
    stream.name = name;
    stream.size = memory.size;
    stream.userData = &memory;
    stream.seek = dtsStreamSeek;
    stream.read = dtsStreamRead;
    job->inputStream = &stream;
  }
};

// One kit job over a media object: its input attached, its messages
// collected, its output UTF-8 text (where to, the caller sets).
struct KitJob {
  // The job is wired to this object's own input, output and errors, so a KitJob has to stay where
  // it was built until the conversion returns. Callers still have to choose a buffer, a file or a
  // callback in output.
  KitJob(CMediaBase* media, const char* name, uint32_t flags) : errors(kMessages, kMessageBytes) {
    output.outputFormat = dtsOutputUtf8Text;
    input.Attach(media, name, &job);
    job.output = &output;
    job.flags = flags;
    job.typeId = 0;
    job.errorHandler = &errors;
  }
  dtsOutputInfo output;
  dtsErrorInfo errors;
  dtsFileConvertJob2 job;
  JobInput input;
};

// Runs one conversion into a 16-byte buffer: a type detection (flags 0x80)
// or a full conversion (flags 0). Fills the detected id, the first message
// code (0 without) and the number of messages.
short runTypeJob(CMediaBase* media, uint32_t flags, int32_t* detected, int* firstCode, int* messages) {
  char buffer[kTypeBufferLength];
  KitJob kit(media, nullptr, flags);
  kit.output.outputBuffer = buffer;
  kit.output.outputBufferLength = kTypeBufferLength;
  short result = 0;
  // Calls the entry without testing it, so bindLazily must have succeeded first.
  CTextExtractWrapper::textExtractLibHelpr.dtssConvertFile2(&kit.job, &result);
  *detected = kit.job.detectedTypeId;
  *messages = kit.errors.getCount();
  *firstCode = kit.errors.getMessageCode(0);
  return result;
}

}  // namespace

// A null dtssConvertFile2 is what bindLazily's first test takes as unbound.
void CTextExtractLibHelpr::clearEntries() {
  dtssConvertFile2 = nullptr;
  dtssGetOptions = nullptr;
  dtssSetOptions = nullptr;
  dtssGetOptions2 = nullptr;
  dtssSetOptions2 = nullptr;
  dtsRegisterViewer = nullptr;
  dtssDebugLogEx = nullptr;
}

// Loads the library, resolves its entries, sets its options and publishes the convert entry last.
// When the kit is bound already nothing is applied again, so the options of the session that bound
// it stay in force for later sessions.
KvlbErrorCode CTextExtractLibHelpr::Init(const char* path, CClassifyInfo* session) {
  if (IsBound()) return 0;
  MutexLock hold;
  // Asked again under the mutex, because another thread may have finished binding while this one
  // waited.
  if (IsBound()) return 0;
  try {
    library_.reset(new DynamicLoadLibrary(path));
  } catch (const DllLoadException& error) {
    clearEntries();
    LB_TRACEF(kLbTraceError, "Load dtSearch failed: %s, ErrMsg = %s", path ? path : "", error.m_message.c_str());
    LbTextKitState::NoteUnbound(error.m_message.empty() ? std::string(path ? path : "") + " cannot be loaded"
                                                        : error.m_message);
    return kBindLoadFailed;
  }
  // Held in a local until the options are set. Storing it in the member now would let other
  // threads convert with a kit that is only half set up.
  auto convert = reinterpret_cast<decltype(&::dtssConvertFile2)>(library_->GetProcAddress("dtssConvertFile2"));
  dtssGetOptions = reinterpret_cast<decltype(&::dtssGetOptions)>(library_->GetProcAddress("dtssGetOptions"));
  dtssSetOptions = reinterpret_cast<decltype(&::dtssSetOptions)>(library_->GetProcAddress("dtssSetOptions"));
  dtssGetOptions2 = reinterpret_cast<decltype(&::dtssGetOptions2)>(library_->GetProcAddress("dtssGetOptions2"));
  dtssSetOptions2 = reinterpret_cast<decltype(&::dtssSetOptions2)>(library_->GetProcAddress("dtssSetOptions2"));
  dtsRegisterViewer = reinterpret_cast<decltype(&::dtsRegisterViewer)>(library_->GetProcAddress("dtsRegisterViewer"));
  dtssDebugLogEx = reinterpret_cast<decltype(&::dtssDebugLogEx)>(library_->GetProcAddress("dtssDebugLogEx"));
  // dtssDebugLogEx is left out of this test because it is optional: without it the debug log stays
  // off and binding goes on.
  if (convert == nullptr || dtssGetOptions == nullptr || dtssSetOptions == nullptr || dtssGetOptions2 == nullptr ||
      dtssSetOptions2 == nullptr || dtsRegisterViewer == nullptr) {
    // The entries point into the library, so they are cleared before it is released.
    clearEntries();
    library_.reset();
    LB_TRACEF(kLbTraceError, "error get addr\n");
    LbTextKitState::NoteUnbound(std::string(path ? path : "") + " lacks an entry point of the kit");
    return kBindEntryMissing;
  }
  LbScanOption* option = optionOf(session);
  const char* logPath = lb_op_GetIniOption_String("DtSearchLogPath", "", nullptr);
  if (logPath != nullptr && logPath[0] != '\0' && dtssDebugLogEx != nullptr) {
    LB_TRACEF(kLbTraceInternal, "Enable dtSearch debug log with flags = <%lu>, Path = <%s>",
              static_cast<unsigned long>(kDebugLogFlags), logPath);
    dtssDebugLogEx(logPath, kDebugLogFlags);
  }
  dtsOptions options;
  short result = 0;
  // The current options are read first and then adjusted, so settings not touched here keep the
  // kit's own values.
  dtssGetOptions(&options, &result);
  options.fieldFlags |= kFieldFlags;
  if (lb_op_GetIniOption_Bool("PP_ExtUrl", false, option)) options.fieldFlags |= dtsoFfHtmlShowLinks;
  // Document properties are extracted unless the option turns them off; the link flag above works
  // the other way and has to be turned on.
  if (!lb_op_GetIniOption_Bool("ExtractDocumentProperty", true, option))
    options.fieldFlags |= dtsoFfSkipDocumentProperties;
  const char* tempPath = lb_op_GetIniOption_String("DtSearchTempPath", "./", nullptr);
  if (tempPath != nullptr && tempPath[0] != '\0') copyFolder(tempPath, options.tempFileDir);
  const char* homePath = lb_op_GetIniOption_String("HomePath", "./", nullptr);
  if (homePath != nullptr && homePath[0] != '\0') copyFolder(homePath, options.homeDir);
  dtssSetOptions(&options, &result);

  dtsOptions2 options2;
  int32_t size = 0;
  // The first call has no buffer and only asks for the size needed; the second fills a buffer of
  // that size. The buffer is freed only after dtssSetOptions2 has used it. If the allocation or
  // that call fails, binding still succeeds.
  dtssGetOptions2(&options2, nullptr, 0, &size);
  char* buffer = static_cast<char*>(calloc(size > 0 ? static_cast<size_t>(size) : 1, 1));
  if (buffer != nullptr) {
    dtssGetOptions2(&options2, buffer, size, &size);
    dtssSetOptions2(&options2, &result);
    if (result != 0) LB_TRACEF(kLbTraceError, "[Error] Fail to call dtssSetOptions2 with errorcode %d\n", result);
    free(buffer);
  }
  // Bound from here on: threads that see the entry may convert.
  __atomic_store_n(&dtssConvertFile2, convert, __ATOMIC_RELEASE);
  LbTextKitState::NoteBound();
  return 0;
}

// Takes no lock and waits for no running job, so it must be called only when no thread is
// converting or binding.
void CTextExtractLibHelpr::Uninit() {
  clearEntries();
  library_.reset();
  LbTextKitState::Forget();
}

// Tells a kit that could not be bound from a document that could not be converted.
bool CTextExtractLibHelpr::IsBindFailure(KvlbErrorCode word) {
  return word == kBindLoadFailed || word == kBindEntryMissing;
}

// The map and the recognizer are built before the kit is bound, so a thread that sees the
// published convert entry finds both ready. bindLazily calls this under the write lock.
KvlbErrorCode CTextExtractWrapper::Init(const char* path, CClassifyInfo* session) {
  m_typeMap.assign(kTypeMapLength, TypeValPairTag{0, 0, 0});
  for (int i = 0; i < gl_typeMapSize; ++i) m_typeMap[gl_typeMap[i].typeId] = gl_typeMap[i];
  // Init runs again on the next call after a failed bind; without this delete each retry would
  // leak a recognizer.
  delete pKVFTypeRecog;
  pKVFTypeRecog = new (std::nothrow) KVFileTypeRecognizer;
  if (pKVFTypeRecog != nullptr) pKVFTypeRecog->Init();
  return textExtractLibHelpr.Init(path, session);
}

void CTextExtractWrapper::Uninit() {
  if (pKVFTypeRecog != nullptr) pKVFTypeRecog->Clear();
  delete pKVFTypeRecog;
  pKVFTypeRecog = nullptr;
  // With an empty map fromMap finds no id in range and leaves its results unchanged.
  m_typeMap.clear();
  textExtractLibHelpr.Uninit();
}

// Returns true once the kit can be used and writes *status only on failure. A failed bind is not
// remembered here, so the next call tries again.
bool CTextExtractWrapper::bindLazily(KvlbErrorCode* status, CClassifyInfo* session) {
  // This acquire pairs with the release store in the library's Init: a thread that sees the
  // pointer also sees the other entries, the map and the recognizer written before it. That is why
  // the usual call needs no lock.
  if (__atomic_load_n(&textExtractLibHelpr.dtssConvertFile2, __ATOMIC_ACQUIRE) != nullptr) return true;
  CLockSentry guard(g_fLockOp, LB_SYNC_RWLOCK, kLbRwTextKit, LB_WRITE_LOCK, __FILE__, __LINE__);
  // Another thread may have bound the kit while this one waited for the write lock; a second Init
  // would replace a recognizer already in use.
  if (textExtractLibHelpr.IsBound()) return true;
  const KvlbErrorCode word = Init(g_textExtractLibPath, session);
  if (word == 0) return true;
  *status = word;
  LB_TRACEF(kLbTraceError, "%s, error code=%x", "text extract function is invalid,maybe text extract init failed.",
            word);
  LB_TRACEF(kLbTraceError, "Text extraction libray path : %s", g_textExtractLibPath);
  return false;
}

// An id outside the map leaves both results as they were, which callers use to keep an earlier
// answer.
void CTextExtractWrapper::fromMap(int typeId, int& fileType, int& fileClass) {
  // The unsigned cast covers both bounds in one test: -1 becomes 4294967295 and is refused.
  if (static_cast<unsigned>(typeId) >= static_cast<unsigned>(m_typeMap.size())) return;
  fileClass = m_typeMap[typeId].fileClass;
  fileType = m_typeMap[typeId].fileType;
}

// Runs a quick detection, repeats it as a full conversion where needed, then applies the
// recognizers and the name checks. True means that detection ran, not that a type was found:
// fileType can still be -1. An existing failure in *status stops it at once.
bool CTextExtractWrapper::getType(KvlbErrorCode* status, CMediaBase* media, int& fileType, int& fileClass,
                                  ExtParams& params, const char*, const char* name) {
  fileType = -1;
  fileClass = -1;
  if (status == nullptr || lbFailed(*status)) {
    LB_TRACEF(kLbTraceEnd, "there already is an error [%x] happening before extract, return directly.",
              status ? *status : 0);
    return false;
  }
  if (media == nullptr || (media->GetMediaType() != 1 && media->GetMediaType() != 2)) return false;
  const bool isFile = media->GetMediaType() == 2;
  if (isFile) LB_TRACEF(kLbTraceInternal, "get type for file %s", media->GetMediaName());
  if (!bindLazily(status, params.session)) return false;
  try {
    int32_t detected = 0;
    int code = 0, messages = 0;
    short result = runTypeJob(media, dtsConvertJustDetectType, &detected, &code, &messages);
    if (result != 0 && messages > 0) {
      LB_TRACEF(kLbTraceEnd,
                "CTextExtractWrapper::getType() fPGetText error, msg from dtSearch is[%d], not use "
                "dtsConvertJustDetectType get type again.",
                code);
      // The quick detection failed with a message, so a full conversion gets a chance to name the
      // type or to report encryption.
      result = runTypeJob(media, 0, &detected, &code, &messages);
      if (result == 0) {
        fromMap(detected, fileType, fileClass);
      } else if (messages > 0) {
        LB_TRACEF(kLbTraceEnd, "CTextExtractWrapper::getText(); fPGetText error, msg from dtSearch is[%d].", code);
        if (code == kEncryptedMessage) {
          // No type is known here, so it becomes 0. That value is among those handed to the
          // recognizer below, which may still name the format.
          fileClass = 5;
          fileType = 0;
        }
      }
    } else {
      fromMap(detected, fileType, fileClass);
      LB_TRACEF(kLbTraceInternal, "CTextExtractWrapper::getType(); type is %d.", fileType);
      // Documents whose detection is unsure, and containers, are converted
      // in full to be sure of their type and to see whether they are encrypted.
      const bool again = fileType == 111 || fileType == 61 || fileType == 19 || fileType == 33 ||
                         (fileClass == 2 && fileType != 63 && fileType != 125);
      // For example, id 209 maps to class 2, type 13 and is converted again, while id 241 maps to
      // class 2, type 63 and is not.
      if (again) {
        LB_TRACEF(kLbTraceInternal, "CTextExtractWrapper::getType() not use dtsConvertJustDetectType get type again.");
        result = runTypeJob(media, 0, &detected, &code, &messages);
        if (result == 0) {
          // Starting from the first answer means an id outside the map changes nothing.
          int newType = fileType, newClass = fileClass;
          fromMap(detected, newType, newClass);
          LB_TRACEF(kLbTraceInternal, "CTextExtractWrapper::getType(); type is %d.", newType);
          // A second answer of 111 does not replace the first: a document first seen as 61 stays
          // 61.
          if (newType != 111) {
            fileType = newType;
            fileClass = newClass;
          }
        } else {
          LB_TRACEF(kLbTraceEnd, "CTextExtractWrapper::getType(); fPGetText error, msg from dtSearch is[%d].", code);
          // Only the class changes; the type found by the quick detection is kept.
          if (messages > 0 && code == kEncryptedMessage) fileClass = 5;
        }
      }
    }
  } catch (...) {
    *status = kKitThrew;
    LB_TRACEF(kLbTraceError, "CTextExtractWrapper::getType(); fPGetText exception");
    return false;
  }
  // A path for file media, the bytes themselves for memory media; the recognizer calls below pass
  // 2 or 1 to match.
  const char* data = media->GetMediaName();
  const size_t size = static_cast<size_t>(media->GetMediaSize());
  if (shd_call_KV_recognizer(fileType) && pKVFTypeRecog != nullptr) {
    tagFileTypeInfo record = {0, 0, fileType, 0};
    const int result = isFile ? pKVFTypeRecog->RecognizeFileType(record, data, 2)
                              : pKVFTypeRecog->RecognizeFileType(record, data, 1, size);
    // A failed call or a type outside 1 to 135 leaves the kit's answer standing.
    if (result == 0 && is_KV_type(record)) {
      fileType = record.type;
      fileClass = record.fileClass;
    }
    // This matters when the record was not accepted above: the kit's type stays, yet class 5 in
    // the record still marks the document as encrypted.
    if ((fileType == 87 || fileType == 22 || fileType == 13) && record.fileClass == 5) fileClass = 5;
  }
  // Tests the type as the first recognizer left it, so a document it has just named otherwise is
  // not searched for keywords.
  if (shd_call_KV_keyword_recognizer(fileType) && pKVFTypeRecog != nullptr) {
    tagFileTypeInfo record = {0, 0, 0, 0};
    const int result = isFile ? pKVFTypeRecog->RecognizeFileTypeByKeyword(record, data, 2, 0)
                              : pKVFTypeRecog->RecognizeFileTypeByKeyword(record, data, 1, size);
    if (result == 0 && is_KV_keyword_type(record)) {
      fileType = record.type;
      fileClass = record.fileClass;
    }
  }
  // Files are judged by their path, memory media by the name passed in. The early return keeps
  // this answer final.
  if (fileType == 37 && endsWithNoCase(isFile ? data : name, ".accdt", 6)) {
    fileClass = 6;
    fileType = 80;
    return true;
  }
  // Only memory media are renamed from type 1 to 47; the class stays as it was.
  if (fileType == 1 && !isFile && endsWithNoCase(name, ".csv", 4)) fileType = 47;
  return true;
}

// Converts into memoryOutput when given, otherwise into outputPath. *status must hold no failure
// on entry. After a failed conversion memoryOutput may hold part of the text, and its buffer is
// still the caller's to free.
bool CTextExtractWrapper::getText(KvlbErrorCode* status, CMediaBase* media, const char* outputPath, const char*,
                                  cString& outputCharset, ExtParams& params, const char* name,
                                  LbMemoryOutput* memoryOutput) {
  outputCharset = "UTF-8";
  if (status == nullptr || lbFailed(*status)) {
    LB_TRACEF(kLbTraceEnd, "there already is an error [%x] happening before KQD extracting, return directly.",
              status ? *status : 0);
    return false;
  }
  if (media == nullptr || (media->GetMediaType() != 1 && media->GetMediaType() != 2)) return false;
  KitJob kit(media, name, 0);
  if (memoryOutput != nullptr) {
    // The kit delivers the text in pieces; dtsOutputFun appends each to the record passed as
    // callbackData.
    kit.output.outputCallback = dtsOutputFun;
    kit.output.callbackData = memoryOutput;
  } else {
    kit.output.outputFile = outputPath;
  }
  const dtsErrorInfo& errors = kit.errors;
  if (!bindLazily(status, params.session)) return false;
  short result = 0;
  try {
    textExtractLibHelpr.dtssConvertFile2(&kit.job, &result);
  } catch (...) {
    *status = kKitThrew;
    LB_TRACEF(kLbTraceError, "CTextExtractWrapper::getText(); fPGetText exception");
    return false;
  }
  if (result < 0 && errors.getCount() > 0)
    LB_TRACEF(kLbTraceEnd, "CTextExtractWrapper::getText(); fPGetText error, msg code from dtSearch is[%ld].",
              static_cast<long>(errors.getMessageCode(0)));
  if (result == 0) return true;
  // A positive result is a failure whose messages are not read.
  *status = result < 0 && errors.getMessageCode(0) == kEncryptedMessage ? kConvertEncrypted : kConvertFailed;
  LB_TRACEF(kLbTraceEnd, "CTextExtractWrapper::getText(); fPGetText error, return code=[%d].", result);
  return false;
}

// A position past the end is accepted, and dtsStreamRead then returns 0. A negative one is ignored
// and the old position stays.
void dtsStreamSeek(void* record, int64_t position) {
  if (record == nullptr || position < 0) return;
  static_cast<LbMemoryInput*>(record)->position = position;
}

long dtsStreamRead(void* record, void* buffer, long length) {
  // Nothing to read is reported as nothing read: a caller that took the
  // requested length for bytes delivered would read what was never written.
  if (record == nullptr || buffer == nullptr || length <= 0) return 0;
  const LbMemoryInput* input = static_cast<LbMemoryInput*>(record);
  if (input->position >= input->size) return 0;
  // The read is cut to what is left: with size 100, position 90 and length 64, room is 10 and 10
  // bytes are copied.
  const int64_t room = input->size - input->position;
  const long take = room < length ? static_cast<long>(room) : length;
  memcpy(buffer, input->data + input->position, static_cast<size_t>(take));
  return take;
}

// Appends one piece of text and returns 0, or -1 when it cannot. The buffer comes from realloc, so
// whoever ends up owning it must release it with free().
int dtsOutputFun(void* record, const char* text, int length) {
  LbMemoryOutput* output = static_cast<LbMemoryOutput*>(record);
  if (output == nullptr || text == nullptr || length <= 0) return -1;
  // Refuses a record that contradicts itself: capacity without a buffer, or more used than there
  // is room for.
  if ((output->capacity > 0 && output->buffer == nullptr) || output->used > output->capacity) return -1;
  if (output->capacity - output->used < length) {
    // For an empty record and 3000 bytes the capacity goes 512, 1024, 2048, 4096. Counting in 64
    // bits lets the doubling pass INT32_MAX without overflow and be refused; from this start the
    // largest block is 1073741824 bytes.
    int64_t capacity = output->buffer == nullptr && output->capacity == 0 ? kOutputStartCapacity : output->capacity;
    do {
      capacity *= 2;
    } while (capacity - output->used < length && capacity <= INT32_MAX);
    // realloc: a large block grows where it is (remapped), not by a copy.
    char* grown =
        capacity <= INT32_MAX ? static_cast<char*>(realloc(output->buffer, static_cast<size_t>(capacity))) : nullptr;
    // A failed realloc leaves the old block allocated, so it is freed here. Clearing the record
    // keeps extractText from freeing the same block again.
    if (grown == nullptr) {
      free(output->buffer);
      output->buffer = nullptr;
      output->used = 0;
      output->capacity = 0;
      return -1;
    }
    output->buffer = grown;
    output->capacity = static_cast<int32_t>(capacity);
  }
  // No terminator is written; the length of the text is known only from used.
  memcpy(output->buffer + output->used, text, static_cast<size_t>(length));
  output->used += length;
  return 0;
}

// These types get a second opinion. The -1 left by a failed detection is not among them, nor in
// the keyword list, so neither recognizer is asked then.
bool shd_call_KV_recognizer(int type) {
  return type == 0 || type == 1 || type == 13 || type == 22 || type == 87 || type == 103;
}

bool is_KV_type(const tagFileTypeInfo& record) { return record.type >= 1 && record.type <= 135; }

bool shd_call_KV_keyword_recognizer(int type) { return type == 1 || type == 103 || type == 111; }

// Narrower than is_KV_type: the keyword search may only settle on types 112 to 114.
bool is_KV_keyword_type(const tagFileTypeInfo& record) { return record.type >= 112 && record.type <= 114; }

// Null and empty text count as ASCII. One byte with the top bit set, such as 0xC3, is enough to
// say no.
bool is_ascii_string(const char* text) {
  if (text == nullptr) return true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    if (*p & 0x80) return false;
  return true;
}

// Flag 0 ignores case, other values respect it. Two nulls are equal; a single null gives 1 on
// whichever side it stands, so the result does not order nulls.
int dlp_strncmp(int flag, const char* a, const char* b, size_t length) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
  return flag == 0 ? strncasecmp(a, b, length) : strncmp(a, b, length);
}

// On success *output is a new media object that the caller must hand to lb_ReleaseExtractOutput;
// on failure it stays null and the temporary files and memory are removed here.
KvlbErrorCode extractText(CMediaBase* media, const char* charset, CMediaBase** output, cString& outputCharset,
                          const SFileTypeInfo*, CClassifyInfo* session, const char* cacheKey, const char* name) {
  KvlbErrorCode result = kLbSuccess;
  *output = nullptr;
  LbScanOption* option = optionOf(session);
  const bool cacheOn = lb_op_GetIniOption_Bool("EnableTextExtractCache", false, option);
  if (cacheOn) {
    // The cache is kept per thread, so only texts this same thread converted earlier can be found.
    const char* cached = getTextExtractCacheFile(cacheKey);
    if (cached != nullptr) {
      *output = new CFileMedia(cached);
      outputCharset = "UTF-8";
      LB_TRACEF(kLbTraceInternal, "use cached file %s,the unique name is %s", cached, cacheKey ? cacheKey : "");
      return kLbSuccess;
    }
  }
  LbMemoryOutput* memory = nullptr;
  if (lb_op_GetIniOption_Bool("EnableTextExtractRamOutput", true, option)) {
    memory = new (std::nothrow) LbMemoryOutput{nullptr, 0, 0};
    if (memory == nullptr) return lbFailureWord(LB_ERR_NO_MEMORY);
  }
  // The text goes to a work file only when it is not kept in memory.
  cString workFile;
  if (memory == nullptr) {
    workFile = CFileHandler::makeTemp("lbd", lb_hf_getProcessId(), lb_hf_getThreadId(), 0);
    if (workFile.empty()) return kNoWorkFile;
  }
  ExtParams params = {session};
  bool converted;
  // A file is converted where it lies, and memory is streamed unless the option is off; only then
  // are the bytes first dumped to a temporary file.
  if (media->GetMediaType() == 2 || lb_op_GetIniOption_Bool("EnableTextExtractRamInput", true, option)) {
    converted = CTextExtractWrapper::getText(&result, media, workFile.c_str(), charset, outputCharset, params, name,
                                             memory);
  } else {
    const cString source = CFileHandler::makeTemp("lbs", lb_hf_getProcessId(), lb_hf_getThreadId(), 0);
    FILE* dump = source.empty() ? nullptr : CFileHandler::OpenRestrictedFile(source.c_str(), "wb");
    // The conversion has not run yet, so the record holds no buffer and deleting the record alone
    // is enough.
    if (dump == nullptr) {
      delete memory;
      if (!workFile.empty()) unlink(workFile.c_str());
      if (source.empty()) return kNoWorkFile;
      LB_TRACEF(kLbTraceError, "dump source temp file [%s] failed", source.c_str());
      unlink(source.c_str());
      return kDumpFailed;
    }
    const size_t size = static_cast<size_t>(media->GetMediaSize());
    const bool written = size == 0 || fwrite(media->GetMediaName(), 1, size, dump) == size;
    // fclose writes out what is still buffered, so a full disk may show only here. Both results
    // must be good before the dump is converted.
    const bool closed = fclose(dump) == 0;
    if (!written || !closed) {
      delete memory;
      if (!workFile.empty()) unlink(workFile.c_str());
      unlink(source.c_str());
      LB_TRACEF(kLbTraceError, "dump source temp file [%s] failed", source.c_str());
      return kDumpFailed;
    }
    CFileMedia dumped(source.c_str());
    converted = CTextExtractWrapper::getText(&result, &dumped, workFile.c_str(), charset, outputCharset, params, name,
                                             memory);
    // The dump is only input, so it goes whether or not the conversion succeeded.
    unlink(source.c_str());
  }
  if (converted) {
    if (memory != nullptr) {
      *output = new LbKitTextMedia(memory->buffer, static_cast<size_t>(memory->used));
      // The text buffer now belongs to the new media object, so only the record is deleted.
      delete memory;
    } else {
      *output = new CFileMedia(workFile.c_str());
      LB_TRACEF(kLbTraceApi, "convert from file %s to temp file: %s",
                media->GetMediaType() == 2 ? media->GetMediaName() : (name ? name : ""), workFile.c_str());
      // From here the cache owns the work file until clearTextExtractCacheFiles unlinks it. Text
      // kept in memory is never entered in the cache.
      if (cacheOn) updateCacheFileMappingInfo(cacheKey, workFile.c_str());
    }
    return result;
  }
  if (memory != nullptr) {
    // A conversion that failed midway may have left part of the text here.
    free(memory->buffer);
    delete memory;
  }
  if (!workFile.empty()) {
    LB_TRACEF(kLbTraceApi, "unlink temp file: %s", workFile.c_str());
    unlink(workFile.c_str());
  }
  return result;
}

// Must run on the thread that called extractText: the cache lookup below covers only the calling
// thread's files, so on another thread a cached file would not be recognised.
void lb_ReleaseExtractOutput(CMediaBase* output) {
  if (output == nullptr) return;
  if (dynamic_cast<LbKitTextMedia*>(output) != nullptr) {
    delete output;  // frees the kit's text (a malloc() block)
    return;
  }
  if (output->GetMediaType() == 2 && isTextExtractCacheFile(output->GetMediaName())) {
    delete output;  // the cache keeps its file
    return;
  }
  CMediaSentry release(output, true);
}
