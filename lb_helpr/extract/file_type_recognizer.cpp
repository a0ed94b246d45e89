// file_type_recognizer.cpp - magic numbers, keyword windows and the
// Boyer-Moore-Horspool search behind them (see file_type_recognizer.h).
#include "lumbrin/extract/file_type_recognizer.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Recognizes a file's format from its leading bytes or from names inside it, and reports a general
// type number with a file class. KVFileTypeRecognizer runs the test functions on a short header in
// a fixed order; the first that matches stores one of the codes below, which the mapping function
// then translates. KeywordFileTypeRecognizer instead reads the input in overlapping windows and
// searches each with BMHPatternMatcher until a name turns up. Init must run before the recognizing
// calls of KVFileTypeRecognizer, which return -1 otherwise. The codes index two parallel tables,
// so their order and the gap at 10042 must stay.
enum RecognizerCode {
  kUnknown = 10000,
  kPgp = 10001,
  kXml = 10002,
  kMsRtf = 10003,
  kPdf = 10004,
  kWp = 10005,
  kEps = 10006,
  kPs = 10007,
  kMsPst = 10008,
  kBinary = 10009,
  kMsWrite = 10010,
  kMsDbx = 10011,
  kMsOle = 10012,
  kMsWord = 10013,
  k7z = 10014,
  kArj = 10015,
  kBz2 = 10016,
  kCpio = 10017,
  kGz = 10018,
  kJar = 10019,
  kRar = 10020,
  kRpm = 10021,
  kTar = 10022,
  kZ = 10023,
  kZip = 10024,
  kChm = 10025,
  kLzh = 10026,
  kArcPak = 10027,
  kSolidWorks = 10028,
  kUgPart = 10029,
  kCatPart = 10030,
  kVisio = 10031,
  kDwg = 10032,
  kDxf = 10033,
  kProe = 10034,
  kRomax = 10035,
  kDocuWorks = 10036,
  kKiri = 10037,
  kSas = 10038,
  kDicom = 10039,
  kGds = 10040,
  kDbf = 10041,
  kAttr = 10043,
  kSgfx = 10044,
  kSsht = 10045,
  kCdb = 10046,
};

const int kFirstCode = 10000;
const int kCodeCount = 47;

// Names and general types of the codes 10000..10046 (10042 has neither).
const char* const kNames[kCodeCount] = {
    "QF_KV_FILE_TYPE_UNKNOWN",    "QF_KV_FILE_TYPE_PGP",       "QF_KV_FILE_TYPE_XML",
    "QF_KV_FILE_TYPE_MS_RTF",     "QF_KV_FILE_TYPE_PDF",       "QF_KV_FILE_TYPE_WP",
    "QF_KV_FILE_TYPE_EPS",        "QF_KV_FILE_TYPE_PS",        "QF_KV_FILE_TYPE_MS_PST",
    "QF_KV_FILE_TYPE_BINARY",     "QF_KV_FILE_TYPE_MS_WRITE",  "QF_KV_FILE_TYPE_MS_DBX",
    "QF_KV_FILE_TYPE_MS_OLE",     "QF_KV_FILE_TYPE_MS_WORD",   "QF_KV_FILE_TYPE_7Z",
    "QF_KV_FILE_TYPE_ARJ",        "QF_KV_FILE_TYPE_BZ2",       "QF_KV_FILE_TYPE_CPIO",
    "QF_KV_FILE_TYPE_GZ",         "QF_KV_FILE_TYPE_JAR",       "QF_KV_FILE_TYPE_RAR",
    "QF_KV_FILE_TYPE_RPM",        "QF_KV_FILE_TYPE_TAR",       "QF_KV_FILE_TYPE_Z",
    "QF_KV_FILE_TYPE_ZIP",        "QF_KV_FILE_TYPE_CHM",       "QF_KV_FILE_TYPE_LZH",
    "QF_KV_FILE_TYPE_ARC_PAK",    "QF_KV_FILE_TYPE_SOLIDWORKS", "QF_KV_FILE_TYPE_UG_PART",
    "QF_KV_FILE_TYPE_CATPART",    "QF_KV_FILE_TYPE_VISIO",     "QF_KV_FILE_TYPE_AUTOCAD_DWG",
    "QF_KV_FILE_TYPE_AUTOCAD_DXF", "QF_KV_FILE_TYPE_PROE",     "QF_KV_FILE_TYPE_ROMAX",
    "QF_KV_FILE_TYPE_DOCUWORKS",  "QF_KV_FILE_TYPE_KIRI",      "QF_KV_FILE_TYPE_SAS",
    "QF_KV_FILE_TYPE_DICOM",      "QF_KV_FILE_TYPE_GDS",       "QF_KV_FILE_TYPE_DBF",
    "",                           "QF_KV_FILE_TYPE_ATTR",      "QF_KV_FILE_TYPE_SGFX",
    "QF_KV_FILE_TYPE_SSHT",       "QF_KV_FILE_TYPE_CDB",
};
// Indexed by code minus kFirstCode: kZip is 10024, so entry 24 gives 37. kJar and the unused 10042
// hold -1, which a caller cannot tell from a code outside the table.
const int kGeneralTypes[kCodeCount] = {0,   74,  82,  12,  61, 19,  6,   16,  92,  103, 104, 105, 111, 13,  106, 107,
                                       108, 51,  59,  -1,  96, 109, 60,  58,  37,  110, 98,  39,  112, 113, 114, 91,
                                       75,  44,  129, 130, 115, 117, 120, 126, 127, 45,  -1,  132, 133, 134, 135};

// Enough for the farthest fixed signature, "ustar" at 257 to 261. Tests that search anywhere see
// only these bytes when the input is a path, but the whole buffer when the caller passes memory.
const size_t kHeaderLength = 298;
const size_t kProtectedLength = 2400;
const int kKeywordBlockKilobytes = 256;

// General types of Word, PowerPoint and Excel: only the protected-document test.
bool isOfficeGeneralType(int type) { return type == 13 || type == 22 || type == 87; }

void set(tagFileTypeInfo& info, int code, int fileClass) {
  info.type = code;
  info.fileClass = fileClass;
}

void clear(tagFileTypeInfo& info) { set(info, kUnknown, 0); }

// The offset is checked before the subtraction, which could wrap around otherwise: with 100 bytes
// and offset 257 the answer is false and nothing is read. The tests lean on this for short files.
bool at(const uint8_t* data, size_t size, size_t offset, const void* bytes, size_t length) {
  return offset <= size && length <= size - offset && memcmp(data + offset, bytes, length) == 0;
}

bool anywhere(const uint8_t* data, size_t size, const void* bytes, size_t length) {
  return length <= size && memmem(data, size, bytes, length) != nullptr;
}

bool allZero(const uint8_t* data, size_t from, size_t to) {
  for (size_t i = from; i <= to; ++i)
    if (data[i] != 0) return false;
  return true;
}

// Appends text as UTF-16 little-endian.
size_t utf16(const char* text, uint8_t* out) {
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    out[n++] = static_cast<uint8_t>(*p);
    out[n++] = 0;
  }
  return n;
}

// Office documents protected by rights management carry two records of
// their data spaces at fixed places.
bool isProtectedDocument(const uint8_t* data, size_t size) {
  // 2192 + 64 is 2256, so both comparisons at the end stay inside the data.
  if (size < 2256) return false;
  // 0x3C is 60, the byte length of the 30 UTF-16 characters that follow; with the four length
  // bytes they fill the 64-byte record exactly.
  uint8_t first[64] = {0x3C, 0, 0, 0};
  utf16("Microsoft.Container.DataSpaces", first + 4);
  // 0x16 is 22, the bytes of the 11 characters after it. Two zeros then pad from 30 to 32, 0x1A
  // announces the 26 bytes of the next name, and the text ends at 62, so the last two bytes are
  // zeros from the initializer.
  uint8_t second[64] = {0, 0, 0, 0, 0x16, 0, 0, 0};
  size_t n = 8 + utf16("\tDRMContent", second + 8);
  second[n++] = 0;
  second[n++] = 0;
  second[n++] = 0x1A;
  second[n++] = 0;
  second[n++] = 0;
  second[n++] = 0;
  n += utf16("\tDRMDataSpace", second + n);
  return memcmp(data + 2048, first, 64) == 0 && memcmp(data + 2192, second, 64) == 0;
}

// Like the other test functions, it clears info before it looks, so a failed test leaves kUnknown
// behind.
bool testArchives(tagFileTypeInfo& info, const uint8_t* d, size_t n) {
  clear(info);
  struct Signature {
    size_t offset;
    const char* bytes;
    size_t length;
    int code;
  };
  // Tried from top to bottom, and the first hit wins. The kArcPak signature is a single byte that
  // takes whatever starts with 0x1A, so a longer signature with that first byte would have to go
  // above it.
  static const Signature kSignatures[] = {
      {0, "7z", 2, k7z},           {0, "\x60\xEA", 2, kArj},      {0, "BZh", 3, kBz2},
      {0, "07070", 5, kCpio},      {0, "\x1F\x8B\x08", 3, kGz},   {0, "JARCS", 5, kJar},
      {0, "Rar!", 4, kRar},        {0, "\xED\xAB\xEE\xDB", 4, kRpm}, {0, "PK\x03\x04", 4, kZip},
      {0, "\x1F\x9D", 2, kZ},      {0, "ITSF\x03", 5, kChm},      {2, "-lh", 3, kLzh},
      {257, "ustar", 5, kTar},     {0, "\x1A", 1, kArcPak},
  };
  for (const Signature& signature : kSignatures) {
    if (at(d, n, signature.offset, signature.bytes, signature.length)) {
      set(info, signature.code, 3);
      return true;
    }
  }
  return false;
}

bool testDwg(tagFileTypeInfo& info, const uint8_t* d, size_t n) {
  clear(info);
  static const uint8_t kSentinel[15] = {0x95, 0xA0, 0x4E, 0x28, 0x99, 0x82, 0x1A, 0xE5,
                                        0x5E, 0x41, 0xE0, 0x5F, 0x9D, 0x3A, 0x4D};
  static const uint8_t kOldTail[7] = {0, 0, 0, 0, 0, 0, 1};
  static const uint8_t kZeros[5] = {0, 0, 0, 0, 0};
  static const uint8_t kMark[4] = {0x80, 0, 0, 0};
  for (const char* version : {"AC1012", "AC1014", "AC1015"}) {
    if (at(d, n, 0, version, 6) && at(d, n, 6, kOldTail, 7)) {
      if (!anywhere(d, n, kSentinel, sizeof kSentinel)) return false;
      set(info, kDwg, 6);
      return true;
    }
  }
  for (const char* version : {"AC1018", "AC1021"}) {
    // n >= 44 has to stand before the read of d[12].
    if (at(d, n, 0, version, 6) && at(d, n, 6, kZeros, 5) && n >= 44 && (d[12] == 0 || d[12] == 1 || d[12] == 3) &&
        at(d, n, 40, kMark, 4)) {
      set(info, kDwg, 6);
      return true;
    }
  }
  return false;
}

// Compares only letters and digits with kStart and steps over everything else, so line breaks and
// padding blanks do not matter: "  0", "SECTION", "  2" and "HEADER" on four lines match. The
// first letter or digit that differs fails the test, and so does a header that ends too early.
bool testDxf(tagFileTypeInfo& info, const uint8_t* d, size_t n) {
  clear(info);
  static const char kStart[] = "0SECTION2HEADER";
  size_t matched = 0;
  for (size_t i = 0; i < n && matched < sizeof kStart - 1; ++i) {
    const uint8_t c = d[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) continue;
    if (c != static_cast<uint8_t>(kStart[matched])) return false;
    ++matched;
  }
  if (matched != sizeof kStart - 1) return false;
  set(info, kDxf, 6);
  return true;
}

bool testDbf(tagFileTypeInfo& info, const uint8_t* d, size_t n) {
  clear(info);
  // One of four first bytes is weak evidence, so the zeros at 12 to 27, 30 and 31 and the limit on
  // byte 28 carry the decision. The size check comes first because the reads go up to d[31].
  if (n < 32 || (d[0] != 0x03 && d[0] != 0x30 && d[0] != 0x31 && d[0] != 0x32) || !allZero(d, 12, 27) || d[28] > 7 ||
      d[30] != 0 || d[31] != 0)
    return false;
  set(info, kDbf, 1);
  return true;
}

bool testAttr(tagFileTypeInfo& info, const uint8_t* d, size_t n) {
  clear(info);
  if (n < 50 || !at(d, n, 0, "A 5 u mgc_sheet ", 16) || !at(d, n, 28, ".03.c0.09.", 10)) return false;
  set(info, kAttr, 1);
  return true;
}

// Shared by testSgfx and testSsht, which differ in what they demand further on. Recognize asks
// testSgfx first, so it wins if both would match.
const uint8_t kSheetStart[6] = {0x20, 0x11, 0x03, 0x14, 0, 0};

bool testSgfx(tagFileTypeInfo& info, const uint8_t* d, size_t n) {
  clear(info);
  if (n < 50 || !at(d, n, 0, kSheetStart, 6) || !at(d, n, 32, "Bed_stream\x11\x08\x11\x06\x11\x04", 16)) return false;
  set(info, kSgfx, 1);
  return true;
}

bool testSsht(tagFileTypeInfo& info, const uint8_t* d, size_t n) {
  clear(info);
  static const uint8_t kMiddle[8] = {0x14, 0, 0, 0, 0, 0x14, 0, 0};
  static const uint8_t kTail[3] = {0x14, 0, 0};
  if (n < 50 || !at(d, n, 0, kSheetStart, 6) || !at(d, n, 13, kMiddle, 8) || !at(d, n, 23, kTail, 3)) return false;
  set(info, kSsht, 1);
  return true;
}

bool testCdb(tagFileTypeInfo& info, const uint8_t* d, size_t n) {
  clear(info);
  // Two of these strings contain zero bytes, so the lengths are passed as numbers; strlen would
  // stop too early.
  if (n < 60 || !at(d, n, 0, "unix", 4) || !at(d, n, 16, "9\0\0\0\0\0", 6) || !at(d, n, 48, "ze\0\0\0\0\0", 7))
    return false;
  set(info, kCdb, 1);
  return true;
}

// Reached when the eight tests before it have failed. The first hit returns, so a signature that
// is the beginning of another one, or that is searched anywhere, must stay below the more specific
// ones. Without a hit info keeps kUnknown.
void testMagicList(tagFileTypeInfo& info, const uint8_t* d, size_t n) {
  clear(info);
  uint8_t visio[80] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  const uint8_t visioMiddle[16] = {0x3E, 0, 0x03, 0, 0xFE, 0xFF, 0x09, 0, 0x06, 0, 0, 0, 0, 0, 0, 0};
  memcpy(visio + 24, visioMiddle, sizeof visioMiddle);
  const uint32_t visioTail[10] = {0, 1, 2, 0, 4096, 5, 1, 0xFFFFFFFEu, 0, 3};
  // Writes each number lowest byte first, whatever the machine's byte order: 4096, the fifth,
  // becomes 00 10 00 00 at offset 56.
  for (int i = 0; i < 10; ++i)
    for (int b = 0; b < 4; ++b) visio[40 + 4 * i + b] = static_cast<uint8_t>(visioTail[i] >> (8 * b));
  static const uint8_t kOle[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  static const uint8_t kSasMagic[34] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                   0xC2, 0xEA, 0x81, 0x60, 0xB3, 0x14, 0x11, 0xCF, 0xBD, 0x92, 0x08, 0x00,
                                   0x09, 0xC7, 0x31, 0x8C, 0x18, 0x1F, 0x10, 0x11, 0x22, 0x22};
  static const uint8_t kKiriMagic[8] = {0, 0x41, 0, 0, 0, 0, 0, 0};
  static const uint8_t kGdsMagic[4] = {0, 0x06, 0, 0x02};
  // Starts with the same eight bytes as kOle, so it has to come before the kMsOle check, which
  // would otherwise take it.
  if (n >= 80 && memcmp(d, visio, 80) == 0) return set(info, kVisio, 6);
  if (n >= 6 && at(d, n, 0, "#UGC:2", 6)) return set(info, kProe, 6);
  if (at(d, n, 0, "b7350c7c-88cd-439d-94fa-244db8a4", 32)) return set(info, kRomax, 6);
  if (at(d, n, 0, "V5_CFV2", 7) || at(d, n, 0, "V5_CFV1", 7)) return set(info, kCatPart, 6);
  if (at(d, n, 0, "-----BEGIN PGP MESSAGE-----", 27) || at(d, n, 0, "\xA8\x03PGP\xC1", 6)) return set(info, kPgp, 6);
  if (at(d, n, 0, "<?xml", 5)) return set(info, kXml, 1);
  if (at(d, n, 0, "{\\rtf", 5)) return set(info, kMsRtf, 1);
  if (at(d, n, 0, "%PDF-1", 6)) return set(info, kPdf, 1);
  // "WPC" counts at any place, not just at the start. The checks above are decided by fixed bytes
  // and keep their formats out of it; those below are reached only by data without these three
  // letters.
  if (anywhere(d, n, "WPC", 3) || at(d, n, 0, "\xCB\x0A\x01", 3)) return set(info, kWp, 1);
  // The longer form comes first, since the "%!" of the next check matches it too.
  if (at(d, n, 0, "%!PS-Adobe-3.0 EPSF", 19)) return set(info, kEps, 1);
  if (at(d, n, 0, "%!", 2)) return set(info, kPs, 1);
  if (at(d, n, 0, "!BDN", 4)) return set(info, kMsPst, 1);
  if (at(d, n, 0, "MZ", 2)) return set(info, kBinary, 6);
  if (at(d, n, 0, "\x31\xBE", 2)) return set(info, kMsWrite, 1);
  if (at(d, n, 0, "\xCF\xAD\x12\xFE", 4)) return set(info, kMsDbx, 1);
  if (at(d, n, 0, kOle, 8)) return set(info, kMsOle, 6);
  // Data that starts with all eight kOle bytes has already returned, so this takes the first four
  // of them in other places.
  if (anywhere(d, n, kOle, 4) || at(d, n, 0, "\xDB\xA5", 2)) return set(info, kMsWord, 6);
  if (at(d, n, 0, "\x60\x0E\x82\x01", 4)) return set(info, kDocuWorks, 6);
  if (at(d, n, 0, kKiriMagic, 8)) return set(info, kKiri, 6);
  if (at(d, n, 0, kSasMagic, sizeof kSasMagic)) return set(info, kSas, 6);
  if (at(d, n, 128, "DICM", 4)) return set(info, kDicom, 6);
  if (at(d, n, 0, kGdsMagic, 4) || at(d, n, 0, "%SEMI-OASIS\r\n", 13)) return set(info, kGds, 6);
}

uint8_t fold(uint8_t c, bool caseSensitive) { return !caseSensitive && c >= 'A' && c <= 'Z' ? c + 32 : c; }

}  // namespace

int lb_mapKVFileTypeToGeneralFileType(int code) {
  if (code < kFirstCode || code >= kFirstCode + kCodeCount) return -1;
  return kGeneralTypes[code - kFirstCode];
}

const char* getKVFileTypeName(int code) {
  if (code < kFirstCode || code >= kFirstCode + kCodeCount) return "";
  return kNames[code - kFirstCode];
}

bool CompareHeader(const uint8_t* data, size_t dataLength, const void* signature, size_t signatureLength) {
  return dataLength >= signatureLength && memcmp(data, signature, signatureLength) == 0;
}

int set_keyword(const void* bytes, uint32_t size, uint8_t caseSensitive, tagFileTypeKeyword& keyword) {
  // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
  // requested. The copy belongs to keyword until release_keyword; a buffer it already held is not
  // freed here.
  keyword.bytes = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
  if (keyword.bytes == nullptr) return -4;
  memcpy(keyword.bytes, bytes, size);
  keyword.size = size;
  keyword.caseSensitive = caseSensitive;
  return 0;
}

void release_keyword(tagFileTypeKeyword& keyword) {
  free(keyword.bytes);
  keyword.bytes = nullptr;
  keyword.size = 0;
}

// A Horspool search with two shift tables, one for the text byte under the pattern's last place
// and one for the byte before it. The return value tells only whether the search could run (-4
// without memory); whether the keyword was found is in record.status, 0 or -1.
int BMHPatternMatcher::Match(const uint8_t* text, uint32_t length, const tagFileTypeKeyword& keyword,
                             tagPatternMatchRecord& record) const {
  record.status = -1;
  const uint32_t size = keyword.size;
  // Keywords of one or two bytes are reported as not found, as is one longer than the text.
  if (size <= 2 || size > length) return 0;
  uint8_t* p = static_cast<uint8_t*>(malloc(size));
  if (p == nullptr) return -4;
  const bool caseSensitive = keyword.caseSensitive != 0;
  for (uint32_t i = 0; i < size; ++i) p[i] = fold(keyword.bytes[i], caseSensitive);
  const uint32_t n = size - 1;
  uint32_t shift1[256], shift2[256];
  for (int c = 0; c < 256; ++c) {
    shift1[c] = size;
    shift2[c] = n;
  }
  // Later places overwrite earlier ones, so the smallest shift stays. For "IGES" shift1 becomes I
  // 3, G 2, E 1 and 4 for other bytes; shift2 becomes I 2, G 1 and 3 for others.
  for (uint32_t i = 0; i + 2 <= n; ++i) {
    shift1[p[i]] = n - i;
    shift2[p[i]] = n - i - 1;
  }
  shift1[p[n - 1]] = 1;
  for (uint32_t pos = n; pos < length;) {
    const uint8_t c = fold(text[pos], caseSensitive);
    const uint8_t d = fold(text[pos - 1], caseSensitive);
    if (c == p[n] && d == p[n - 1] && fold(text[pos - n], caseSensitive) == p[0]) {
      uint32_t i = 0;
      while (i < n && fold(text[pos - n + i], caseSensitive) == p[i]) ++i;
      if (i == n) {
        record.status = 0;
        record.position = static_cast<int32_t>(pos - n);
        break;
      }
    }
    pos += shift1[c] > shift2[d] ? shift1[c] : shift2[d];
  }
  free(p);
  return 0;
}

KeywordFileTypeRecognizer::KeywordFileTypeRecognizer(int blockKilobytes)
    : block_(static_cast<uint32_t>(blockKilobytes > 0 ? blockKilobytes : 64) * 1024u) {}

// Returns 1 when info was set, 0 when nothing was found and a negative code on failure. Each
// keyword is released right after its search, before the result is looked at, so that no return
// leaks it.
int KeywordFileTypeRecognizer::TestWindow(tagFileTypeInfo& info, const uint8_t* window, uint32_t length) {
  uint8_t wide[64];
  tagPatternMatchRecord record;
  tagFileTypeKeyword keyword;
  // SolidWorks and UG parts name themselves in UTF-16.
  const struct {
    const char* text;
    int code;
  } kWide[] = {{"SolidWorksInformation", kSolidWorks}, {"UG_PART", kUgPart}};
  for (const auto& entry : kWide) {
    const size_t size = utf16(entry.text, wide);
    if (set_keyword(wide, static_cast<uint32_t>(size), 1, keyword) != 0) return -4;
    const int result = matcher_.Match(window, length, keyword, record);
    release_keyword(keyword);
    if (result != 0) return result;
    if (record.status == 0) {
      set(info, entry.code, 6);
      return 1;
    }
  }
  // SolidWorks files saved as IGES.
  if (set_keyword("IGES", 4, 1, keyword) != 0) return -4;
  int result = matcher_.Match(window, length, keyword, record);
  release_keyword(keyword);
  if (result != 0) return result;
  // "IGES" alone is not enough: both words must lie in the same window, in either order.
  if (record.status != 0) return 0;
  if (set_keyword("SolidWorks", 10, 1, keyword) != 0) return -4;
  result = matcher_.Match(window, length, keyword, record);
  release_keyword(keyword);
  if (result != 0) return result;
  if (record.status != 0) return 0;
  set(info, kSolidWorks, 6);
  return 1;
}

// Feeds TestWindow with windows that overlap by kOverlap bytes. next returns the number of bytes
// delivered, 0 at the end or a negative code, which becomes the result. Finding nothing is a
// success with kUnknown.
template <typename Reader>
int KeywordFileTypeRecognizer::Search(tagFileTypeInfo& info, Reader next) {
  clear(info);
  const uint32_t capacity = block_ + kOverlap;
  uint8_t* window = static_cast<uint8_t*>(calloc(capacity, 1));
  if (window == nullptr) return -4;
  int result = 0;
  uint32_t kept = 0;  // bytes carried over from the previous window
  for (bool first = true;; first = false) {
    // The first read fills the window; later ones leave room for the carried bytes, so kept + want
    // equals capacity both times.
    const uint32_t want = first ? capacity : block_;
    if (kept + want > capacity) {
      result = -3;
      break;
    }
    const long got = next(window + kept, want);
    if (got < 0) {
      result = static_cast<int>(got);
      break;
    }
    if (got == 0 && !first) break;
    const uint32_t length = kept + static_cast<uint32_t>(got);
    const int found = TestWindow(info, window, length);
    if (found < 0) {
      result = found;
      break;
    }
    // A window that is not full means that the input has ended.
    if (found > 0 || length < capacity) break;
    // The tail moves to the front so that a keyword cut by the block boundary is whole in the next
    // window. For the longest, 21 characters or 42 bytes, kOverlap must be at least 41.
    memmove(window, window + length - kOverlap, kOverlap);
    kept = kOverlap;
  }
  free(window);
  return result;
}

int KeywordFileTypeRecognizer::RecognizeFileType(tagFileTypeInfo& info, const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    clear(info);
    return -5;
  }
  const int result = Search(info, [file](uint8_t* into, uint32_t want) -> long {
    if (feof(file)) return 0;
    const size_t got = fread(into, 1, want, file);
    // fread delivers less than want at the end of the file or on an error; only the error is
    // reported.
    if (got < want && ferror(file)) return -5;
    return static_cast<long>(got);
  });
  fclose(file);
  return result;
}

int KeywordFileTypeRecognizer::RecognizeFileType(tagFileTypeInfo& info, const uint8_t* buffer, size_t size) {
  size_t offset = 0;
  return Search(info, [&](uint8_t* into, uint32_t want) -> long {
    const size_t take = size - offset < want ? size - offset : want;
    memcpy(into, buffer + offset, take);
    offset += take;
    return static_cast<long>(take);
  });
}

// A null result makes the new expression yield null without running the constructor. The memory
// comes from malloc, so operator delete must stay with free.
void* KVFileTypeRecognizer::operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size); }

void KVFileTypeRecognizer::operator delete(void* pointer) noexcept { free(pointer); }

int KVFileTypeRecognizer::Init() {
  ready_ = true;
  return 0;
}

// On success the caller frees *buffer, even when the file is empty and *count is 0. A file shorter
// than length is no error.
int KVFileTypeRecognizer::load_file_header(uint8_t** buffer, size_t* count, size_t length, const char* path) {
  *buffer = nullptr;
  *count = 0;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return -5;
  uint8_t* bytes = static_cast<uint8_t*>(calloc(length + 1, 1));
  if (bytes == nullptr) {
    fclose(file);
    return -4;
  }
  const size_t got = fread(bytes, 1, length, file);
  const bool failed = got < length && ferror(file);
  fclose(file);
  if (failed) {
    free(bytes);
    return -5;
  }
  *buffer = bytes;
  *count = got;
  return 0;
}

// info.type is input as well as output. Coming in as 13, 22 or 87 it selects the
// protected-document test alone; with other values the signature tests run. kMsWord maps to 13, so
// a second call with the same info takes the other branch unless the type is reset first.
int KVFileTypeRecognizer::Recognize(tagFileTypeInfo& info, const uint8_t* header, size_t size,
                                    const char* protectedPath) {
  if (isOfficeGeneralType(info.type)) {
    clear(info);
    uint8_t* bytes = nullptr;
    size_t count = 0;
    // The header that the callers load is shorter than the 2256 bytes the test needs, so with a
    // path a longer piece is read; without one the given buffer is tested as it is.
    if (protectedPath != nullptr) {
      const int loaded = load_file_header(&bytes, &count, kProtectedLength, protectedPath);
      if (loaded != 0) return loaded;
    }
    if (isProtectedDocument(bytes != nullptr ? bytes : header, bytes != nullptr ? count : size))
      set(info, 81, 5);  // an Office document: a general type the mapping below does not know
    free(bytes);
  } else if (!testArchives(info, header, size) && !testDwg(info, header, size) && !testDxf(info, header, size) &&
             !testDbf(info, header, size) && !testAttr(info, header, size) && !testSgfx(info, header, size) &&
             !testSsht(info, header, size) && !testCdb(info, header, size)) {
    testMagicList(info, header, size);
  }
  info.type = lb_mapKVFileTypeToGeneralFileType(info.type);
  return 0;
}

int KVFileTypeRecognizer::RecognizeFileType(tagFileTypeInfo& info, const char* path, int mediaType) {
  if (!ready_ || path == nullptr || path[0] == '\0') return -1;
  uint8_t* header = nullptr;
  size_t count = 0;
  const int loaded = load_file_header(&header, &count, kHeaderLength, path);
  if (loaded != 0) return loaded;
  const int result = Recognize(info, header, count, mediaType == 2 ? path : nullptr);
  free(header);
  return result;
}

// With mediaType 2 bufferOrPath is a path and size is ignored; otherwise it is a buffer of size
// bytes.
int KVFileTypeRecognizer::RecognizeFileType(tagFileTypeInfo& info, const void* bufferOrPath, int mediaType,
                                            size_t size) {
  if (!ready_ || bufferOrPath == nullptr) return -1;
  if (mediaType != 2) return Recognize(info, static_cast<const uint8_t*>(bufferOrPath), size, nullptr);
  const char* path = static_cast<const char*>(bufferOrPath);
  uint8_t* header = nullptr;
  size_t count = 0;
  const int loaded = load_file_header(&header, &count, kHeaderLength, path);
  if (loaded != 0) {
    info.type = lb_mapKVFileTypeToGeneralFileType(info.type);
    return loaded;
  }
  const int result = Recognize(info, header, count, path);
  free(header);
  return result;
}

// Here size and not the media type tells the inputs apart: 0 means a path.
int KVFileTypeRecognizer::RecognizeFileTypeByKeyword(tagFileTypeInfo& info, const void* bufferOrPath, int,
                                                     size_t size) {
  if (!ready_ || bufferOrPath == nullptr) return -1;
  KeywordFileTypeRecognizer keywords(kKeywordBlockKilobytes);
  const int result = size == 0 ? keywords.RecognizeFileType(info, static_cast<const char*>(bufferOrPath))
                               : keywords.RecognizeFileType(info, static_cast<const uint8_t*>(bufferOrPath), size);
  info.type = lb_mapKVFileTypeToGeneralFileType(info.type);
  return result;
}
