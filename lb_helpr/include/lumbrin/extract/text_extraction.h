// text_extraction.h - the extraction of text from documents and archives.
//
// The exported extraction calls turn one document (a file or bytes in
// memory) into a list of UTF-8 texts, one per entity: the document itself
// when it is plain text or a document with text inside, else every
// text-bearing member of an archive at any nesting depth. The true file
// type comes from the virus-scan engine, the decision from the file-type
// table, the text from the type's extraction function (the conversion kit
// or the RTF decoder); archives are decomposed through the engine's
// callbacks, which run on the calling thread.
//
// The same entity record (SFileEntityInfo) carries one attachment through
// attachment processing and archive-member processing, where every entity
// is handed to the entity scan. The charset helpers serve the dispatch and
// the entity scan as well.
#ifndef LUMBRIN_EXTRACT_TEXT_EXTRACTION_H
#define LUMBRIN_EXTRACT_TEXT_EXTRACTION_H

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "lumbrin/api/kvlb.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/common/lb_string.h"
#include "lumbrin/common/media.h"
#include "lumbrin/dispatch/mime_job_worker.h"
#include "noksi/nkapi.h"

class CClassifyInfo;
class CUtf8Converter;
struct LbScanOption;

typedef std::vector<tagExtractTextData> LbTextEntries;

// One attachment (or one extraction call) while it is taken apart; handed
// to the engine as the user data of every callback.
struct SFileEntityInfo {
  KvlbErrorCode result = 0x01D10000u;  // negative: stop every further decomposition
  uint8_t nameOnlyMember = 0;          // the engine reported a member whose content is not available (-92)
  uint8_t secondEngineFlag = 0;        // the engine reported the second condition (-82)
  CClassifyInfo* session = nullptr;
  int flags = 0;                       // entity scan flags
  LbFieldValueVect* fields = nullptr;  // the attachment's field/value list
  const char* charset = "";            // the attachment's charset, may be empty
  int extractedCount = 0;              // members extracted over all depths
  int depth = 0;                       // current decomposition depth
  const char* name = "";               // the attachment's (document's) name
  std::string cacheKey;                // grows by "_" and the member name per extracted member
  LbTextEntries* extractionOutput = nullptr;  // extraction calls only
};

// Extraction calls: the document's (or its members') texts; entries whose
// name and text the caller owns. docType: -2 nothing decided, 18 plain
// text, else the engine type of the document's row; libraryType (may be
// null): the row's product id, 0 when unknown.
// A file of moderate size is read once, its bytes typed and converted from
// memory (readSmallFileOnce false: typed and converted from the file, each
// reading it; the same result).
KvlbErrorCode extractTextDispatch(const char* path, kvlb_int32& docType, kvlb_bool flag, LbTextEntries& entries,
                                  tagLbData* section, kvlb_uint32* libraryType, bool readSmallFileOnce = true);
KvlbErrorCode extractTextDispatch(const char* name, const char* data, size_t size, kvlb_int32& docType,
                                  kvlb_bool flag, LbTextEntries& entries, tagLbData* section,
                                  kvlb_uint32* libraryType);
KvlbErrorCode processExtractText(SFileEntityInfo& record, CMediaBase* media, kvlb_int32& docType, kvlb_bool flag,
                                 LbTextEntries& entries, kvlb_uint32* libraryType);

// Engine callbacks of the extraction calls and of attachment processing.
int _postExtractCallbackOnlyText(NKCONTEXT context, RESOURCE* member, void* record);
int _preExtractCallback(NKCONTEXT context, RESOURCE* archive, void* user, int* status);
int _oleEmbedCallback(NKCONTEXT context, NK_OEI* object, void* record);
int extractCompressFileInOLE(NKCONTEXT context, NK_OEI* object, SFileEntityInfo* record);
int _postExtractCallback(NKCONTEXT context, RESOURCE* member, void* record);
int _processFileCallback(NKCONTEXT context, NKPFCB* block, int event, int* status);

// Result words of the extraction pipeline shared by its parts.
namespace lb_extract {
constexpr KvlbErrorCode kNoMemory = 0x81D10005u;
constexpr KvlbErrorCode kShortRead = 0x81D1130Cu;        // a member cannot be read
constexpr KvlbErrorCode kLimit = 0x81D11314u;            // a depth or member-count limit reached
constexpr KvlbErrorCode kNameOnlyMember = 0x81D11315u;   // the engine gives a member's name only
constexpr KvlbErrorCode kSecondCondition = 0x81D11316u;  // the engine's second stop condition
}  // namespace lb_extract

// Runs the work of an engine callback for a member: what the work throws
// (the engine below would swallow it) becomes `result` and the callback's
// -1 (stop this member).
template <typename Work>
int lb_RunMemberCallback(KvlbErrorCode& result, Work work) {
  try {
    return work();
  } catch (const CLbError& error) {
    result = error.GetErrorCode();
  } catch (const std::bad_alloc&) {
    result = lb_extract::kNoMemory;
  } catch (...) {
    result = lb_extract::kShortRead;
  }
  return -1;
}
void ScanFileNameInCompress(const cString& name, SFileEntityInfo& record);

// Fills an entry (malloc'd copies, a leading UTF-8 byte order mark left
// out); false for a null name (or pointer, or size 0) or missing memory.
bool initTextData(tagExtractTextData& entry, const char* name, const cString& text);
bool initTextData(tagExtractTextData& entry, const char* name, const char* text, size_t size);
// a.zip + b.doc -> a.zip(b.doc); a.zip(b.zip) + c.txt -> a.zip(b.zip/c.txt);
// with DLP_EnableBackSlashPath: a.zip/b.doc.
cString ComposeExtractedFileName(const cString& outer, const cString& member, LbScanOption* option);

// Charset helpers.
bool _isRTF(const char* text);
bool _isUTF16Charset(const char* name);
bool _isUTF16(CMediaBase* media);
// Writes the detected charset name into buffer (at most length bytes):
// byte order marks, then ICU's detector with a confidence of 50 or more.
void _getCharset(CMediaBase* media, char* buffer, int length);
// A new media over the UTF-8 form of the content (the caller releases it
// and, when converted is true, its content); charset becomes "utf-8" when
// converted. Throws CLbError(0x1307) without converter, 24 when the file
// cannot be opened, 26 when it grew while read, 5 without memory, 0x1301
// for another media.
CMediaBase* _convertContent2UTF8(CMediaBase* media, cString& charset, bool& converted, bool& multiByte, int form);
// Switches the converter to the Japanese encoding the text really follows.
void _autoDetectCharsetIfJapanese(const char* declared, const char* text, CUtf8Converter& converter);

// The text of a content media (memory: its bytes; file: read whole); false
// when a file cannot be opened.
bool lb_ReadMediaText(CMediaBase* media, std::string& out);

// Removes the calling thread's extraction cache files.
void lb_ClearThreadTextCache();
// Decodes an RTF body held in memory into UTF-8 text; 0 on success.
int lb_DecodeRtfBody(const char* data, size_t length, cString& text, cString& charset);

#endif
