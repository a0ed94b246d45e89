// text_extract_functions.h - the text-extraction functions the file-type
// table assigns to document types: the kit's conversion (most documents)
// and the library's RTF decoder (RTF). Arguments: the content, its charset
// (may be null), the output media (out), the output charset (in and out),
// the file-type row, the section (may be null), the cache key and the
// entity's name. On success (0x01D10000) the output holds UTF-8 text in
// memory (a buffer the caller releases) or in a work file (which the caller
// removes unless the text-extraction cache keeps it).
#ifndef LUMBRIN_EXTRACT_TEXT_EXTRACT_FUNCTIONS_H
#define LUMBRIN_EXTRACT_TEXT_EXTRACT_FUNCTIONS_H

#include "lumbrin/api/lb_error.h"
#include "lumbrin/common/lb_string.h"

class CMediaBase;
class CClassifyInfo;
struct SFileTypeInfo;

KvlbErrorCode extractText(CMediaBase* media, const char* charset, CMediaBase** output, cString& outputCharset,
                          const SFileTypeInfo* row, CClassifyInfo* session, const char* cacheKey, const char* name);
KvlbErrorCode extractTextUsingRtfDecoder(CMediaBase* media, const char* charset, CMediaBase** output,
                                         cString& outputCharset, const SFileTypeInfo* row, CClassifyInfo* session,
                                         const char* cacheKey, const char* name);

// Releases an extraction output: the media object and its content (the
// buffer, or the work file unless the cache holds it).
void lb_ReleaseExtractOutput(CMediaBase* output);

#endif
