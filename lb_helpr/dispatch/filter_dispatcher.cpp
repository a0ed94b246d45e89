// filter_dispatcher.cpp - the dispatch of one scanned part (see
// filter_dispatcher.h) and the string helpers of the DLP scan.
#include "lumbrin/dispatch/filter_dispatcher.h"

#include <emmintrin.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/full_width_text.h"
#include "lumbrin/dispatch/html_reader_text.h"
#include "lumbrin/dispatch/invisible_text.h"
#include "lumbrin/extract/rtf_unicode_reading.h"
#include "lumbrin/extract/text_extraction.h"
#include "lumbrin/dlp/dlp_scan.h"
#include "lumbrin/expr/scan_section.h"

namespace {

const KvlbErrorCode kOpenFileWord = 0x81D10018u;

LbScanOption* compiledOf(CClassifyInfo& info) { return info.m_pScanSection ? info.m_pScanSection->option : nullptr; }

bool embeddedScanOn(CClassifyInfo& info) {
  return lb_op_GetIniOption_Bool("AllowScanEmbeddedBase64Attachment", false, compiledOf(info));
}

bool htmlBody(const LbFieldValueVect& fields) {
  for (const auto& field : fields)
    if (strcmp(field.first.c_str(), "content-type") == 0 && CHtmlReaderText::IsHtmlType(field.second.c_str()))
      return true;
  return false;
}

// The charset a body is read in: the declared one, else the detected one,
// else the scan option's default.
cString bodyCharset(CClassifyInfo& info, CMediaBase* media, const cString& declared) {
  if (!declared.empty()) return declared;
  char detected[1024] = {0};
  _getCharset(media, detected, 1023);
  if (detected[0]) return cString(detected);
  return cString(lb_GetDefaultCharset(compiledOf(info)).c_str());
}

// Charsets in which a zero byte is part of a character (a unit of UTF-16 or
// UTF-32 and their kin): there a zero byte is no character of its own.
bool zeroBytesInCharacters(const cString& charset) {
  static const char* const kWide[] = {"utf-16", "utf16", "utf-32", "utf32", "ucs-2",  "ucs2",    "ucs-4",
                                      "ucs4",   "iso-10646", "unicode", "csunicode", "ibm-120", "cp120"};
  for (const char* wide : kWide)
    if (strncasecmp(charset.c_str(), wide, strlen(wide)) == 0) return true;
  return false;
}

// Charsets in which every byte below 0x80 is the ASCII character it names
// (no shifts, no other code units): a text of such bytes only, and no zero
// byte, is the same text in UTF-8. An undeclared charset counts, its text
// being read as the default or detected one.
bool asciiReadsAsItself(const cString& declared) {
  static const char* const kCompatible[] = {"us-ascii", "ascii", "ansi_x3.4", "utf-8", "utf8", "iso-8859", "iso8859",
                                            "latin", "windows-", "cp125", "koi8", "shift_jis", "shift-jis", "sjis",
                                            "x-sjis", "cp932", "ms932", "euc", "gb2312", "gbk", "gb18030", "cp936",
                                            "big5", "cp950", "ks_c_5601", "cp949", "tis-620"};
  if (declared.empty()) return true;
  for (const char* name : kCompatible)
    if (strncasecmp(declared.c_str(), name, strlen(name)) == 0) return true;
  return false;
}

// True when the bytes are all below 0x80 and none is zero. This runs over
// every plain body: 64 bytes a step, where a zero byte compares equal to
// zero into a byte of its high bit set and one sign mask tells both.
bool sevenBitWithoutZero(const char* data, size_t size) {
  if (data == nullptr) return false;
  size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 64 <= size; i += 64) {
    __m128i seen = zero;
    for (size_t k = 0; k < 64; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + k));
      seen = _mm_or_si128(seen, _mm_or_si128(v, _mm_cmpeq_epi8(v, zero)));
    }
    if (_mm_movemask_epi8(seen) != 0) return false;
  }
  for (; i < size; ++i)
    if (data[i] == '\0' || (data[i] & 0x80)) return false;
  return true;
}

// The body in UTF-8, by the charset it is read in; false when that charset
// has no converter. A conversion's text ends at its first zero byte, and a
// mail program shows what comes after: where a zero byte is a character of
// its own, each is read as a blank (*zerosBlanked says so when text came
// after one). A blank, not nothing: the words on either side stay apart.
bool bodyUtf8(CClassifyInfo& info, CMediaBase* media, const cString& declared, std::string* utf8,
              bool* zerosBlanked) {
  const cString charset = bodyCharset(info, media, declared);
  CUtf8Converter converter(charset.c_str());
  if (!converter.IsUsable()) return false;
  const char* data = media->GetMediaName();
  size_t size = static_cast<size_t>(media->GetMediaSize());
  *zerosBlanked = false;
  std::string blanked;
  const char* zero = data != nullptr ? static_cast<const char*>(memchr(data, 0, size)) : nullptr;
  if (zero != nullptr && !zeroBytesInCharacters(charset)) {
    *zerosBlanked = std::find_if(zero, data + size, [](char c) { return c != '\0'; }) != data + size;
    blanked.assign(data, size);
    std::replace(blanked.begin(), blanked.end(), '\0', ' ');
    data = blanked.data();
  }
  utf8->assign(size * 3 + 10, '\0');
  utf8->resize(converter.toUTF8(data, size, &(*utf8)[0], utf8->size()));
  return true;
}

// Where a reading is made: a body (name null), or an attachment or one of
// its members, depth archives deep.
struct ReadingPlace {
  const char* name;
  int depth;
};

// Scans a reading of a part as UTF-8 content of it (no header fields, no
// file attributes: the part's own scan has them).
KvlbErrorCode scanReading(CClassifyInfo& info, const ReadingPlace& place, const std::string& text) {
  CMemoryMedia reading(text.data(), text.size());
  LbFieldValueVect none;
  return _processEntity(info, place.name == nullptr ? 1 : 0, kLbEntityContent, none, &reading, place.name, "utf-8",
                        place.depth, -1, -1, -1);
}

// A text read as shown (UTF-8) that holds full-width forms of digits,
// letters or punctuation is scanned by the DLP filters once more with them
// narrowed to ASCII: a number written in them is the number to its reader.
// The keyword filters read full-width letters as their own option says.
KvlbErrorCode scanNarrowedReading(CClassifyInfo& info, const ReadingPlace& place, const std::string& text) {
  if (!CFullWidthText::Holds(text.data(), text.size())) return kLbSuccess;
  const std::string narrowed = CFullWidthText::Narrowed(text.data(), text.size());
  CMemoryMedia reading(narrowed.data(), narrowed.size());
  LbFieldValueVect none;
  return _processEntity(info, place.name == nullptr ? 1 : 0, kLbEntityContent | kLbEntityDlpOnly, none, &reading,
                        place.name, "utf-8", place.depth, -1, -1, -1);
}

// Scans the text a reader of an HTML body sees.
KvlbErrorCode scanReaderText(CClassifyInfo& info, CMediaBase* media, const cString& declared) {
  std::string utf8;
  bool zerosBlanked = false;
  if (!bodyUtf8(info, media, declared, &utf8, &zerosBlanked)) return 0x81D11307u;  // as the markup's own conversion answers
  const std::string shown = CHtmlReaderText::FromMarkup(utf8.data(), utf8.size());
  KvlbErrorCode word = scanReading(info, ReadingPlace{nullptr, 0}, shown);
  if (lbFailed(word)) return word;
  return scanNarrowedReading(info, ReadingPlace{nullptr, 0}, shown);
}

// A text body or attachment that holds characters a reader's program draws
// as nothing, or text after a zero byte, is scanned as read without them
// (and with its zero bytes as blanks) too, and that reading with full-width
// forms narrowed by the DLP filters. A charset without converter is left to
// the part's own scan, which answers for it.
KvlbErrorCode scanVisibleText(CClassifyInfo& info, const ReadingPlace& place, CMediaBase* media,
                              const cString& declared) {
  if (info.m_bNoContent) return kLbSuccess;
  // Seven-bit text in such a charset holds neither: nothing to convert.
  if (asciiReadsAsItself(declared) &&
      sevenBitWithoutZero(media->GetMediaName(), static_cast<size_t>(media->GetMediaSize())))
    return kLbSuccess;
  std::string utf8;
  bool zerosBlanked = false;
  if (!bodyUtf8(info, media, declared, &utf8, &zerosBlanked)) return kLbSuccess;
  const bool invisible = CInvisibleText::Holds(utf8.data(), utf8.size());
  if (invisible) utf8 = CInvisibleText::Without(utf8.data(), utf8.size());
  if (invisible || zerosBlanked) {
    KvlbErrorCode word = scanReading(info, place, utf8);
    if (lbFailed(word)) return word;
  }
  return scanNarrowedReading(info, place, utf8);
}

// The text of an RTF that writes characters as \uN (a word processor so
// writes every character outside the document's code page, and may so hide
// letters), as a Unicode-aware reader shows it: scanned without the
// characters drawn as nothing, and that reading with full-width forms
// narrowed by the DLP filters. The part's own scan reads each \uN's
// fallback.
KvlbErrorCode scanRtfUnicodeReading(CClassifyInfo& info, const ReadingPlace& place, std::string reading) {
  if (CInvisibleText::Holds(reading.data(), reading.size()))
    reading = CInvisibleText::Without(reading.data(), reading.size());
  KvlbErrorCode word = scanReading(info, place, reading);
  if (lbFailed(word)) return word;
  return scanNarrowedReading(info, place, reading);
}

// Header fields (UTF-8) that hold such characters are scanned once more as
// read without them, with no content (the body's own scan has it).
KvlbErrorCode scanVisibleFields(CClassifyInfo& info, const LbFieldValueVect& fields) {
  auto holds = [](const LbFieldValueVect::value_type& field) {
    return CInvisibleText::Holds(field.second.c_str(), (size_t)field.second.length());
  };
  if (std::none_of(fields.begin(), fields.end(), holds)) return kLbSuccess;
  LbFieldValueVect visible = fields;
  for (auto& field : visible) {
    if (holds(field)) field.second = cString(CInvisibleText::Without(field.second.c_str(), (size_t)field.second.length()));
  }
  const bool noContent = info.m_bNoContent;
  info.m_bNoContent = true;
  CMemoryMedia none("", 0);
  KvlbErrorCode word = _processEntity(info, 1, kLbEntityHeader, visible, &none, nullptr, "utf-8", 0, -1, -1, -1);
  info.m_bNoContent = noContent;
  return word;
}

// The body text as the entity scan reads it: RTF decoded, else the text.
KvlbErrorCode scanBodyText(const CFilterDispatcher& dispatcher, CClassifyInfo& info, LbFieldValueVect& fields,
                           const char* data, size_t size, cString& charset) {
  KvlbErrorCode visibleFields = scanVisibleFields(info, fields);
  if (lbFailed(visibleFields)) return visibleFields;
  if (size >= 5 && _isRTF(data)) {
    cString text;
    if (lb_DecodeRtfBody(data, size, text, charset) != 0) return 0x81D10017u;  // the RTF decoder failed
    std::string reading;
    if (!info.m_bNoContent && CRtfUnicodeReading::FromMemory(data, size, &reading)) {
      KvlbErrorCode unicode = scanRtfUnicodeReading(info, ReadingPlace{nullptr, 0}, reading);
      if (lbFailed(unicode)) return unicode;
    }
    CMemoryMedia decoded(text.c_str(), (size_t)text.length());
    return _processEntity(info, 1, kLbEntityHeader | kLbEntityContent, fields, &decoded, nullptr, charset.c_str(), 0,
                          -1, -1, -1);
  }
  CMemoryMedia media(data, size);
  if (htmlBody(fields)) {
    // A reader sees the text, not the markup: the text is scanned beside
    // the markup (the filters that look for markup still find it).
    KvlbErrorCode read = scanReaderText(info, &media, charset);
    if (lbFailed(read)) return read;
  } else {
    KvlbErrorCode read = scanVisibleText(info, ReadingPlace{nullptr, 0}, &media, charset);
    if (lbFailed(read)) return read;
  }
  KvlbErrorCode embedded = kLbSuccess;
  if (embeddedScanOn(info)) {
    LB_TRACEF(kLbTraceInternal, "AllowScanEmbeddedBase64Attachment=yes, begin to check if Base64 attachment exist ... ");
    embedded = dispatcher.ProcessEmbeddedAttachment(info, 1, kLbEntityHeader | kLbEntityContent, fields, &media, charset);
  }
  KvlbErrorCode word = _processEntity(info, 1, kLbEntityHeader | kLbEntityContent, fields, &media, nullptr,
                                      charset.c_str(), 0, -1, -1, -1);
  // Embedded parts that could not be looked for are not passed over silently.
  if (!lbFailed(word) && embedded == 0x81D1130Du) word = embedded;
  return word;
}

}  // namespace

KvlbErrorCode CFilterDispatcher::ScanVisibleAttachmentText(CClassifyInfo& info, CMediaBase* media, const char* name,
                                                           int depth, const cString& charset) {
  const ReadingPlace place{name != nullptr ? name : "", depth};
  if (media->GetMediaType() == 1) return scanVisibleText(info, place, media, charset);
  if (media->GetMediaType() != 2 || info.m_bNoContent) return kLbSuccess;
  // A file of seven-bit text is looked at in blocks, not read whole.
  if (asciiReadsAsItself(charset)) {
    FILE* file = fopen(media->GetMediaName(), "rb");
    if (file == nullptr) return kLbSuccess;  // left to the attachment's own scan
    char block[65536];
    size_t n;
    bool plain = true;
    while (plain && (n = fread(block, 1, sizeof block, file)) > 0) plain = sevenBitWithoutZero(block, n);
    plain = plain && ferror(file) == 0;
    fclose(file);
    if (plain) return kLbSuccess;
  }
  std::string bytes;
  if (!lb_ReadWholeFile(media->GetMediaName(), bytes)) return kLbSuccess;
  CMemoryMedia memory(bytes.data(), bytes.size());
  return scanVisibleText(info, place, &memory, charset);
}

CClassifyInfo* CFilterDispatcher::FindSession(const tagSaaSOptor* call) {
  if (!call || !call->slot) return nullptr;
  if (call->kind == 1) {
    const tagLbData* object = static_cast<const tagLbData*>(call->slot);
    return object->iKind == LB_DATA_SCAN_SECTION ? static_cast<CClassifyInfo*>(object->pData) : nullptr;
  }
  lb_handle_t handle = *static_cast<const lb_handle_t*>(call->slot);
  CLockSentry guard(g_fLockOp, LB_SYNC_RWLOCK, kLbRwState, LB_READ_LOCK, __FILE__, __LINE__);
  return g_pGlobalHandleMgr ? g_pGlobalHandleMgr->GetClassifyInfoByHandle(handle) : nullptr;
}

KvlbErrorCode CFilterDispatcher::DoDispatch(const tagSaaSOptor* call, kvlb_bool isBody,
                                            const LbSAttachExportField* fields, const char* path) const {
  CClassifyInfo* info = FindSession(call);
  if (!info) LB_THROW(LB_ERR_NO_SECTION);
  if (path && *path) {
    info->m_bNoContent = false;
    CFileMedia media(path);
    return DoFiltering(*info, isBody, fields, &media);
  }
  info->m_bNoContent = true;
  CMemoryMedia empty("", 0);
  return DoFiltering(*info, isBody, fields, &empty);
}

KvlbErrorCode CFilterDispatcher::DoDispatch(const tagSaaSOptor* call, kvlb_bool isBody,
                                            const LbSAttachExportField* fields, const char* data, size_t size) const {
  if (!call) LB_THROW(LB_ERR_NO_SECTION);
  CClassifyInfo* info = FindSession(call);
  if (!info) LB_THROW(LB_ERR_NO_SECTION);
  info->m_bNoContent = data == nullptr;
  CMemoryMedia media(data ? data : "", data ? size : 0);
  return DoFiltering(*info, isBody, fields, &media);
}

bool CFilterDispatcher::PrepareDispatchData(int, const LbSAttachExportField* fields, const CClassifyInfo&,
                                            LbMimeInfo& mime, cString& charset) const {
  ExtractMIMEInfo(fields, mime);
  GetCharsetInMIMEInfo(charset, mime);
  return true;
}

KvlbErrorCode CFilterDispatcher::DoFiltering(CClassifyInfo& info, kvlb_bool isBody,
                                             const LbSAttachExportField* fields, CMediaBase* media) const {
  LbMimeInfo mime;
  cString charset;
  if (!PrepareDispatchData(0, fields, info, mime, charset)) return 0x81D1000Bu;
  if (info.m_bTooLarge && isBody) {
    LB_TRACEF(kLbTraceLimit, "Too large size message");
    return kLbSuccess;
  }
  LbFieldValueVect fieldValues;
  GetFieldValueVect(mime, fieldValues);
  if (isBody) {
    info.m_strPartName = "MAILBODY";
    if (media->GetMediaType() == 1)
      return scanBodyText(*this, info, fieldValues, media->GetMediaName(), (size_t)media->GetMediaSize(), charset);
    if (media->GetMediaType() != 2) return 0x81D11301u;
    std::string text;
    if (!lb_ReadWholeFile(media->GetMediaName(), text)) {
      LB_TRACEF(kLbTraceError, "fail to open the content file [%s]", media->GetMediaName());
      return kOpenFileWord;
    }
    // A UTF-16 body is kept as its bytes: the conversion reads them by the
    // declared charset.
    return scanBodyText(*this, info, fieldValues, text.data(), text.size(), charset);
  }
  cString name;
  GetAttachNameInMIMEInfo(name, mime);
  const int flags = info.m_pScanOption && info.m_pScanOption->HasContentTypeName()
                        ? kLbEntityHeader | kLbEntityContent | kLbEntityName
                        : kLbEntityHeader | kLbEntityContent;
  info.m_lFAScanSizeLimit = lb_FAScanSizeLimit(info);
  info.m_bOnlyFA = false;
  if (info.m_bTooLarge) {
    int64_t size = media->GetMediaType() == 2 ? _getFileSize(cString(media->GetMediaName()))
                                              : (int64_t)media->GetMediaSize();
    if (size > info.m_lFAScanSizeLimit) {
      LB_TRACEF(kLbTraceLimit, "Too large size message, not do any scan");
      return kLbSuccess;
    }
    info.m_bOnlyFA = true;
    LB_TRACEF(kLbTraceLimit, "Too large size message, only match fa");
  }
  if (embeddedScanOn(info)) {
    LB_TRACEF(kLbTraceInternal, "AllowScanEmbeddedBase64Attachment=yes, begin to check if Base64 attachment exist ... ");
    ProcessEmbeddedAttachment(info, 0, flags, fieldValues, media, charset);
  }
  return ProcessAttachment(info, 0, flags, fieldValues, media, name, charset);
}

kvlb_bool CFilterDispatcher::QueryAttachNeedToScan(const tagSaaSOptor* call, size_t* size) const {
  CClassifyInfo* info = FindSession(call);
  if (!info) LB_THROW(LB_ERR_NO_RESULT);
  *size = (size_t)info->m_lMaxAttachSize;
  return info->m_bNeedAttachment || _isAttachNeedToBeScannedByDLP(compiledOf(*info)) ? 1 : 0;
}

int64_t lb_FAScanSizeLimit(CClassifyInfo& info) {
  int64_t limit = (int64_t)lb_op_GetIniOption_Integer("DLP_MaxFAScanSize", 2048, compiledOf(info)) * 1048576;
  if (limit <= 0 || limit > (int64_t)10240 * 1048576) limit = (int64_t)2048 * 1048576;
  return limit;
}

int64_t _getFileSize(const cString& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return (int64_t)st.st_size;
}

const char* _getExtName(const char* name) {
  if (!name) return nullptr;
  const char* dot = strrchr(name, '.');
  return dot ? dot + 1 : nullptr;
}

bool lb_ReadWholeFile(const char* path, std::string& out) {
  out.clear();
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) return false;
  char block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) out.append(block, n);
  const bool whole = ferror(f) == 0;  // a read error is no shorter file
  fclose(f);
  return whole;
}

int GetHeaderFiledIndex(const char* name, const tagLbSMapSz& list) {
  if (!name || !*name) return -1;
  for (int i = 0; list.pVecs && i < list.iVecCount; ++i) {
    cString entry(list.pVecs[i].szVecName);
    entry.lower();
    if (strcmp(entry.c_str(), name) == 0) return i;
  }
  return -1;
}

bool ConvertStringToStringSet(std::string text, std::set<std::string>& out) {
  out.clear();
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      if (start < text.size()) out.insert(text.substr(start));
      break;
    }
    out.insert(text.substr(start, comma - start));
    start = comma + 1;
  }
  return true;
}

// The names are compared with the template names of the loaded policy as
// they are, so they are not trimmed: a name with a blank at either end is
// another template's name.
void lb_SplitTemplateNames(const char* text, std::set<std::string>& out) {
  ConvertStringToStringSet(text ? text : "", out);
}

void Tokenize(const std::string& text, std::set<cString>& out, const char* delimiters) {
  size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    size_t end = text.find_first_of(delimiters, start);
    std::string token = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out.insert(cString(token));
    start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
  }
}

void EraseKeywords(std::string& text, const std::string& keywords) {
  if (text.empty() || keywords.empty()) return;
  std::set<cString> words;
  Tokenize(keywords, words, ";");
  for (const cString& word : words) {
    size_t at = text.find(word.c_str(), 0, (size_t)word.length());
    if (at == std::string::npos) continue;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    for (size_t i = at; i < end; ++i) text[i] = ' ';
  }
}
