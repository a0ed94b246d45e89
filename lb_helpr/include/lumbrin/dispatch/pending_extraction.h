// pending_extraction.h - the extraction services the dispatch and the entity
// scan call: charset detection and conversion of a part's content to UTF-8,
// and the RTF body decoder.
//
// pending_extraction.cpp holds a minimal form of them (no Japanese
// re-detection, no RTF decoding) together with the attachment processing and
// embedded-part entry points of CFilterDispatcher, which answer that an
// attachment cannot be handled (0x81D1130D) until the extraction pipeline,
// the RTF decoder and the attachment processing of the library replace the
// file.
#ifndef LUMBRIN_DISPATCH_PENDING_EXTRACTION_H
#define LUMBRIN_DISPATCH_PENDING_EXTRACTION_H

#include <vector>

#include "lumbrin/api/kvlb.h"
#include "lumbrin/common/lb_string.h"
#include "lumbrin/common/media.h"

typedef std::vector<tagExtractTextData> LbTextEntries;

// True when the text's first five bytes are "{\rtf".
bool _isRTF(const char* text);
// True for a UTF-16 charset name.
bool _isUTF16Charset(const char* name);
// Writes the detected charset name into buffer (at most length bytes):
// byte order marks, then ICU's detector with a confidence of 50 or more.
void _getCharset(CMediaBase* media, char* buffer, int length);
// A new media over the UTF-8 form of the content (the caller releases it
// and, when converted is true, its content); charset becomes "utf-8" when
// converted. Throws CLbError(0x1307) without converter, 24 when the file
// cannot be opened, 26 when it grew while read, 0x1301 for another media.
CMediaBase* _convertContent2UTF8(CMediaBase* media, cString& charset, bool& converted, bool& multiByte, int form);
// The text-extraction pipeline of the exported extraction calls: the texts
// of a document (or of every text-bearing member of an archive) as entries
// whose name and text the caller owns.
KvlbErrorCode extractTextDispatch(const char* path, kvlb_int32& docType, kvlb_bool flag, LbTextEntries& entries,
                                  tagLbData* section, kvlb_uint32* libraryType);
KvlbErrorCode extractTextDispatch(const char* name, const char* data, size_t size, kvlb_int32& docType,
                                  kvlb_bool flag, LbTextEntries& entries, tagLbData* section,
                                  kvlb_uint32* libraryType);
// Removes the calling thread's extraction cache files.
void lb_ClearThreadTextCache();
// Decodes an RTF body held in memory into UTF-8 text; 0 on success.
int lb_DecodeRtfBody(const char* data, size_t length, cString& text, cString& charset);

#endif
