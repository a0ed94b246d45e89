// file_types_test.cpp - the file-type and extension tables, the text test
// with the ASCII-file lists, the magic-number and keyword recognizers and
// their Boyer-Moore-Horspool search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/extract/file_type_recognizer.h"
#include "lumbrin/extract/text_extract_wrapper.h"
#include "extraction_support.h"

namespace {

// Sets the library's text lists for a test and empties them afterwards.
class TextLists {
 public:
  // The globals hold raw pointers that this object owns: a second TextLists alive at the same time
  // would overwrite them, so the tests keep each one in its own block. Each list's first field is
  // true just when names were given, so {} makes a list that is present but switched off.
  TextLists(bool useInclude, std::vector<std::string> skipped, std::vector<std::string> included) {
    g_bUseInclude = useInclude;
    g_pGlobalSkippedAsciiFileList = new LbFileNameList{!skipped.empty(), skipped};
    g_pGlobalSkippedAsciiFileListEx = new LbFileNameList{!included.empty(), included};
  }
  ~TextLists() {
    g_bUseInclude = false;
    delete g_pGlobalSkippedAsciiFileList;
    delete g_pGlobalSkippedAsciiFileListEx;
    // Cleared after the delete so that later tests don't reach freed lists through the globals.
    g_pGlobalSkippedAsciiFileList = nullptr;
    g_pGlobalSkippedAsciiFileListEx = nullptr;
  }
};

// Puts a zero after each byte, which is little-endian UTF-16 for ASCII text only: "ab" becomes 61
// 00 62 00. No terminator is added.
std::string utf16(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    out += *p;
    out += '\0';
  }
  return out;
}

// Overwrites in place and grows the string, filled with zeros, only when the patch runs past the
// end. "ustar" at 257 of 300 bytes replaces 257 to 261 and the size stays 300.
std::string withAt(std::string base, size_t offset, const std::string& bytes) {
  if (base.size() < offset + bytes.size()) base.resize(offset + bytes.size(), '\0');
  base.replace(offset, bytes.size(), bytes);
  return base;
}

// A compound file whose data-space records say it is rights-protected.
std::string ProtectedOffice() {
  std::string bytes(2400, '\0');
  bytes.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // The leading four bytes give the name's length in bytes, low byte first: 30 characters in
  // UTF-16 are 60, or 0x3C. Changing the name means changing this count. The literal needs its
  // explicit length because it holds zeros.
  bytes = withAt(bytes, 2048, std::string("\x3C\0\0\0", 4) + utf16("Microsoft.Container.DataSpaces"));
  // Both names follow their byte counts: 11 characters make 22 (0x16) and 13 make 26 (0x1A), the
  // tab included. Two zero bytes after each name pad it to a multiple of four, 24 and 28. The
  // record ends at 2256, inside the 2400 bytes.
  bytes = withAt(bytes, 2192,
                 std::string("\0\0\0\0\x16\0\0\0", 8) + utf16("\tDRMContent") + std::string("\0\0\x1A\0\0\0", 6) +
                     utf16("\tDRMDataSpace") + std::string("\0\0", 2));
  return bytes;
}

}  // namespace

TEST(FileTypeTable, RowsLookupsAndDescriptions) {
  EXPECT_EQ(113, CFileTypeInfo::getTableSizeOf_FileTypeInfoTable());
  EXPECT_EQ(82, CFileTypeInfo::getTableSizeOf_FileExtToId());
  EXPECT_EQ(3019, CFileTypeInfo::getFileTypeId("LNK")) << "the first of the two lnk rows";
  EXPECT_EQ(-1, CFileTypeInfo::getFileTypeId("exe"));
  EXPECT_STREQ("WIN32 EXE", CFileTypeInfo::getFileTypeDescript(3006));
  EXPECT_STREQ("unknown type", CFileTypeInfo::getFileTypeDescript(5014));
  // Row 113 is one past the last row, so here the extension decides. Row 15 gives its own type
  // whatever the extension, and row -1 gives -1.
  EXPECT_EQ(2007, CFileTypeInfo::getLbType(113, "LOG"));
  EXPECT_EQ(-1, CFileTypeInfo::getLbType(-1, "doc"));
  EXPECT_EQ(2007, CFileTypeInfo::getLbType(15, "anything"));
  EXPECT_TRUE(CFileTypeInfo::isOutOfRange(-1));
  EXPECT_TRUE(CFileTypeInfo::isOutOfRange(113));
  EXPECT_FALSE(CFileTypeInfo::isOutOfRange(112));
  EXPECT_TRUE(CFileTypeInfo::hasTextInside(96)) << "RTF, through its extraction function";
  EXPECT_FALSE(CFileTypeInfo::hasTextInside(113));
  EXPECT_TRUE(CFileTypeInfo::isCompressFile(74));
  EXPECT_FALSE(CFileTypeInfo::isCompressFile(-5));
  EXPECT_TRUE(CFileTypeInfo::isOleFile(108));
  EXPECT_EQ(nullptr, CFileTypeInfo::getExtractTextFunc(200));
  // Engine codes to rows: the sub-type -1 matches any.
  const struct {
    int16_t type, subType;
    // 113, the table's size, is the answer when no row matches: 7/26 is row 48, but 7/99 gives
    // 113. Adding a row to the table therefore changes these expectations too.
    int row;
  } rows[] = {{4045, 2, 109}, {4045, 0, 99}, {4045, 9, 113}, {7, 26, 48}, {7, 99, 113},
              {6015, 7, 108}, {-1, 0, 95},  {18, 0, 15},    {4029, 0, 105}, {16, 0, 107}};
  for (const auto& r : rows) EXPECT_EQ(r.row, CFileTypeInfo::findRow(r.type, r.subType)) << r.type << "/" << r.subType;
}

TEST(FileTypeTable, TextFilesByRowExtensionAndLists) {
  struct Case {
    int row;
    const char* extension;
    bool text;
  };
  {
    // With both lists empty, the row is asked first: row 0 stays non-text even as "txt". Only the
    // out-of-range row 113 leaves the answer to the extension, so "INI" is text and "doc" is not.
    TextLists lists(false, {}, {});
    for (const Case& c : {Case{15, "csv", true}, Case{20, "txt", true}, Case{0, "txt", false}, Case{113, "INI", true},
                          Case{113, "doc", false}, Case{95, "log", true}})
      EXPECT_EQ(c.text, CFileTypeInfo::isTextFile(c.row, c.extension)) << c.row << " " << c.extension;
  }
  {
    // A skipped extension overrides a text row; "log", which is not listed, keeps the row's
    // answer.
    TextLists lists(false, {"csv"}, {});
    EXPECT_FALSE(CFileTypeInfo::isTextFile(15, "csv"));
    EXPECT_FALSE(CFileTypeInfo::isTextFile(15, "CSV)")) << "a final ) of a composed name is dropped";
    EXPECT_TRUE(CFileTypeInfo::isTextFile(15, "log"));
  }
  {
    TextLists lists(true, {}, {"csv"});
    EXPECT_TRUE(CFileTypeInfo::isTextFile(15, "csv"));
    EXPECT_FALSE(CFileTypeInfo::isTextFile(15, "log")) << "include mode: only the listed extensions";
  }
}

TEST(TypeMap, TheKitsIdsToClassAndGeneralType) {
  EXPECT_EQ(140, gl_typeMapSize);
  for (int i = 0; i < gl_typeMapSize; ++i) {
    // The ids 201 to 342 are 142 numbers; leaving out 276 and 307 gives the 140 rows expected
    // above.
    EXPECT_NE(276, gl_typeMap[i].typeId);
    EXPECT_NE(307, gl_typeMap[i].typeId);
    EXPECT_TRUE(gl_typeMap[i].typeId >= 201 && gl_typeMap[i].typeId <= 342);
  }
  KitBinding kit;
  // KitBinding has just unbound the library and set the path, so this call does the binding. The
  // map is read only once it has returned 0.
  KvlbErrorCode word = CTextExtractWrapper::Init(g_textExtractLibPath, nullptr);
  ASSERT_EQ(0u, word);
  const struct {
    int id, fileClass, fileType;
  } rows[] = {{238, 1, 1}, {261, 1, 47}, {226, 1, 65}, {234, 1, 82}, {212, 1, 12}, {228, 2, 13}, {295, 2, 13},
              {229, 2, 87}, {292, 2, 87}, {230, 2, 22}, {328, 2, 22}, {227, 2, 61}, {260, 1, 131}, {241, 2, 63},
              {223, 3, 37}, {205, 1, 111}, {207, 6, 103}, {246, 2, 125}, {276, 0, 0}, {1001, 0, 0}};
  for (const auto& r : rows) {
    // The map is indexed by the kit's id, so the bound is asserted before the vector is read. Ids
    // without a row, such as 276 and 1001, must still lie inside it and hold zeros.
    ASSERT_LT(r.id, static_cast<int>(CTextExtractWrapper::m_typeMap.size()));
    EXPECT_EQ(r.fileClass, CTextExtractWrapper::m_typeMap[r.id].fileClass) << r.id;
    EXPECT_EQ(r.fileType, CTextExtractWrapper::m_typeMap[r.id].fileType) << r.id;
  }
}

TEST(Recognizer, MagicNumbersGiveClassAndGeneralType) {
  KVFileTypeRecognizer recognizer;
  tagFileTypeInfo info = {0, 0, 0, 0};
  // The third argument tells what the second is: 1 for bytes in memory, with their size last, 2
  // for a file path. Before Init the answer is -1.
  EXPECT_EQ(-1, recognizer.RecognizeFileType(info, "abc", 1, 3)) << "not ready";
  ASSERT_EQ(0, recognizer.Init());
  std::string visio(80, '\0');
  visio.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  visio.replace(24, 16, "\x3E\0\x03\0\xFE\xFF\x09\0\x06\0\0\0\0\0\0\0", 16);
  // Ten 32-bit values fill bytes 40 to 79, the rest of the 80. The copy keeps the host's byte
  // order, so the test data presumes a little-endian machine.
  const uint32_t tail[10] = {0, 1, 2, 0, 4096, 5, 1, 0xFFFFFFFEu, 0, 3};
  memcpy(&visio[40], tail, sizeof tail);
  std::string dbf(32, '\0');
  dbf[0] = 0x03;
  dbf[28] = 7;
  // "AC1018", five zeros, byte 12 a maintenance release of 1, bytes 40 to 43 80 00 00 00.
  std::string dwg = std::string("AC1018\0\0\0\0\0\0\x01", 13) + std::string(27, 'x') + std::string("\x80\0\0\0", 4);
  const struct {
    const char* what;
    // Entries written as plain literals end at their first zero, so the gzip and executable
    // samples arrive as three bytes. Samples that need their zeros are built with an explicit
    // length.
    std::string bytes;
    int detectedType;  // what the kit said
    // A type of -1 means that the class was recognized without a general type; 0 and 0 mean that
    // nothing matched.
    int fileClass, type;
  } cases[] = {
      {"7z", "7z\xBC\xAF\x27\x1C", 0, 3, 106},
      {"gzip", "\x1F\x8B\x08\0", 0, 3, 59},
      {"zip", "PK\x03\x04rest", 0, 3, 37},
      {"tar", withAt(std::string(300, 'a'), 257, "ustar"), 0, 3, 60},
      {"jar archive of no general type", "JARCS....", 0, 3, -1},
      {"lzh", "xx-lh5-", 0, 3, 98},
      {"dwg 2004", dwg, 0, 6, 75},
      {"dxf", "  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n", 1, 6, 44},
      {"dxf behind a comment group", "999\r\ncomment\r\n  0\r\nSECTION\r\n  2\r\nHEADER\r\n", 1, 0, 0},
      {"dbf", dbf, 0, 1, 45},
      {"visio", visio, 111, 6, 91},
      {"other compound file", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(80, '\x07'), 111, 6,
       111},
      {"pgp armour", "-----BEGIN PGP MESSAGE-----\nVersion: x\n", 1, 6, 74},
      {"eps", "%!PS-Adobe-3.0 EPSF-3.0\n", 1, 1, 6},
      {"ps", "%!PS-Adobe-2.0\n", 1, 1, 16},
      {"rtf", "{\\rtf1 x}", 1, 1, 12},
      {"executable", "MZ\x90\0", 103, 6, 103},
      {"dicom", withAt(std::string(140, '\0'), 128, "DICM"), 0, 6, 126},
      {"nothing known", "just some words", 1, 0, 0},
  };
  for (const auto& c : cases) {
    // Filled anew for each case, since the call both reads the kit's type from the third field and
    // writes its result into the same struct.
    info = {0, 0, c.detectedType, 0};
    // The return value is 0 even when nothing is recognized; only class and type tell the
    // difference.
    EXPECT_EQ(0, recognizer.RecognizeFileType(info, c.bytes.data(), 1, c.bytes.size())) << c.what;
    EXPECT_EQ(c.fileClass, info.fileClass) << c.what;
    EXPECT_EQ(c.type, info.type) << c.what;
  }
}

TEST(Recognizer, ProtectedOfficeDocumentsOnlyWhenTheKitSaidOffice) {
  KVFileTypeRecognizer recognizer;
  recognizer.Init();
  const std::string bytes = ProtectedOffice();
  // The same bytes give class 5 for these three kit types, but class 6 below, where the kit said
  // 111.
  for (int office : {13, 22, 87}) {
    tagFileTypeInfo info = {0, 0, office, 0};
    EXPECT_EQ(0, recognizer.RecognizeFileType(info, bytes.data(), 1, bytes.size()));
    EXPECT_EQ(5, info.fileClass) << office;
    EXPECT_EQ(-1, info.type) << "the kit keeps its own type";
  }
  tagFileTypeInfo other = {0, 0, 111, 0};
  recognizer.RecognizeFileType(other, bytes.data(), 1, bytes.size());
  EXPECT_EQ(6, other.fileClass) << "the magic list: a compound file";
  EXPECT_EQ(111, other.type);
  // The file form reads the 2400 bytes itself.
  TempDir dir;
  writeFile(dir.file("p.doc"), bytes);
  tagFileTypeInfo fromFile = {0, 0, 13, 0};
  EXPECT_EQ(0, recognizer.RecognizeFileType(fromFile, dir.file("p.doc").c_str(), 2));
  EXPECT_EQ(5, fromFile.fileClass);
  // A file that can't be opened is reported by the return value, -5.
  EXPECT_EQ(-5, recognizer.RecognizeFileType(fromFile, dir.file("missing").c_str(), 2));
}

TEST(Recognizer, KeywordSearchAndItsWindows) {
  BMHPatternMatcher matcher;
  const struct {
    const char* text;
    const char* keyword;
    bool caseSensitive;
    // Offset of the first match, from zero. For "abcd" in "xxzdxabcd", the window at 0 ends in d
    // but fails on z and shifts by 4; the one at 4 ends in c and shifts by 1, to 5.
    int position;  // -1: not found
  } searches[] = {
      {"xxzdxabcd", "abcd", true, 5}, {"xABC", "abc", false, 1}, {"xABC", "abc", true, -1},
      {"ab", "ab", true, -1},         {"abc", "abc", true, 0},   {"abd", "abc", true, -1},
      {"aaaaabc", "abc", true, 4},    {"ab", "abc", true, -1},
  };
  for (const auto& s : searches) {
    tagFileTypeKeyword keyword;
    ASSERT_EQ(0, set_keyword(s.keyword, static_cast<uint32_t>(strlen(s.keyword)), s.caseSensitive ? 1 : 0, keyword));
    tagPatternMatchRecord record = {0, 0};
    // Match returns 0 whether or not it finds the keyword; record.status tells, with 0 for found
    // and -1 for not. The position is compared only after a find.
    EXPECT_EQ(0, matcher.Match(reinterpret_cast<const uint8_t*>(s.text), static_cast<uint32_t>(strlen(s.text)),
                               keyword, record));
    EXPECT_EQ(s.position < 0 ? -1 : 0, record.status) << s.text << " / " << s.keyword;
    if (s.position >= 0) {
      EXPECT_EQ(s.position, record.position) << s.text;
    }
    // Pairs with set_keyword above, and comes after the last use of the keyword.
    release_keyword(keyword);
  }

  KVFileTypeRecognizer recognizer;
  recognizer.Init();
  // A SolidWorks keyword cut by the first window's end is found in the next.
  const size_t window = 256 * 1024 + 4096;
  std::string solid(window + 1000, 'z');
  // The window is 266240 bytes and the keyword takes 42 from 266230, so the first window holds
  // only 10 of them. The find needs a second window that starts no later than 266230.
  solid = withAt(solid, window - 10, utf16("SolidWorksInformation"));
  tagFileTypeInfo info = {0, 0, 1, 0};
  EXPECT_EQ(0, recognizer.RecognizeFileTypeByKeyword(info, solid.data(), 1, solid.size()));
  EXPECT_EQ(6, info.fileClass);
  EXPECT_EQ(112, info.type);
  const std::string iges = "IGES header ... exported by SolidWorks 2020";
  info = {0, 0, 1, 0};
  recognizer.RecognizeFileTypeByKeyword(info, iges.data(), 1, iges.size());
  EXPECT_EQ(112, info.type);
  TempDir dir;
  writeFile(dir.file("part.prt"), std::string(5000, 'q') + utf16("UG_PART"));
  info = {0, 0, 1, 0};
  EXPECT_EQ(0, recognizer.RecognizeFileTypeByKeyword(info, dir.file("part.prt").c_str(), 2, 0));
  EXPECT_EQ(113, info.type);
  // Reset so that the zeros checked below can't be confused with the preceding result.
  info = {0, 0, 1, 0};
  recognizer.RecognizeFileTypeByKeyword(info, "plain words", 1, 11);
  EXPECT_EQ(0, info.type);
  EXPECT_EQ(0, info.fileClass);
}
