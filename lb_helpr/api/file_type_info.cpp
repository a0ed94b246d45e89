// file_type_info.cpp - the file-type, extension and text-extension tables.
#include "lumbrin/api/file_type_info.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lumbrin/api/lb_state.h"
#include "lumbrin/extract/text_extract_functions.h"

namespace {

// Two static tables answer the queries here. kFileTypes ties an engine type and subtype to a
// product id, a name and flags, and kExtensions ties a product id to an extension and a
// description. findRow turns an engine result into the row index that the type and flag queries
// take, while the name and extension lookups work on strings and product ids. The product id joins
// the tables but repeats within both, so searches return the first match and row order matters.
// isTextFile also consults the global extension lists and the include switch.
const uint8_t C = 1;  // flags, for readable rows
const uint8_t T = 1;
const uint8_t O = 1;
// X and R fill the extractor column. A non-null entry is enough for hasTextInside to answer true,
// even where the text flag is 0, as in the RTF row.
const LbExtractTextFunc X = extractText;
const LbExtractTextFunc R = extractTextUsingRtfDecoder;

// Row order is the index the engine wrapper exchanges: never reorder.
const SFileTypeInfo kFileTypes[CFileTypeInfo::kBoundary] = {
    {2001, -1, 1000, "BMP", 0, 0, nullptr, 0},       {37, -1, 1000, "BMP", 0, 0, nullptr, 0},
    {22, -1, 1001, "FLI", 0, 0, nullptr, 0},         {6005, -1, 1002, "GIF", 0, 0, nullptr, 0},
    {4002, -1, 1003, "JPEG", 0, 0, nullptr, 0},      {10, -1, 1004, "PCX", 0, 0, nullptr, 0},
    {4024, -1, 1005, "TIFF", 0, 0, nullptr, 0},      {4027, -1, 1006, "PSD", 0, 0, nullptr, 0},
    {4021, -1, 1007, "MSP", 0, 0, nullptr, 0},       {4022, -1, 1007, "MSP", 0, 0, nullptr, 0},
    {35, -1, 1008, "PSP", 0, 0, nullptr, 0},         {36, -1, 1009, "TGA", 0, 0, nullptr, 0},
    {12, -1, 1010, "PPM", 0, 0, nullptr, 0},         {28, -1, 2000, "SCRP", 0, 0, X, 0},
    {30, -1, 2003, "MPP", 0, 0, nullptr, 0},         {18, -1, 2007, "TXT", 0, T, X, 0},
    {26, -1, 2008, "MDB", 0, 0, nullptr, 0},         {6007, -1, 2009, "PS", 0, 0, nullptr, 0},
    {4025, -1, 2010, "WP", 0, 0, nullptr, 0},        {6004, -1, 2011, "FM", 0, 0, nullptr, 0},
    {5, 0, 3000, "DOS_COM", 0, 0, nullptr, 0},       {5, 1, 3001, "PKLITE", 0, 0, nullptr, 0},
    {5, 2, 3002, "DIET", 0, 0, nullptr, 0},          {5, 3, 3003, "LZH", 0, 0, nullptr, 0},
    {7, 0, 3000, "DOS_EXE", 0, 0, nullptr, 0},       {7, 1, 3005, "WIN31_EXE", 0, 0, nullptr, 0},
    {7, 2, 3006, "WIN32_EXE", 0, 0, nullptr, 0},     {7, 3, 3007, "OS2_EXE", 0, 0, nullptr, 0},
    {7, 4, 3008, "WIN31_DLL", 0, 0, nullptr, 0},     {7, 5, 3009, "WIN32_DLL", 0, 0, nullptr, 0},
    {7, 6, 3010, "VXD", 0, 0, nullptr, 0},           {7, 7, 3011, "VXD_OS2", 0, 0, nullptr, 0},
    {7, 8, 3012, "MIPS", 0, 0, nullptr, 0},          {7, 9, 3001, "PKLITE", 0, 0, nullptr, 0},
    {7, 10, 3004, "LZ", 0, 0, nullptr, 0},           {7, 11, 3002, "DIET", 0, 0, nullptr, 0},
    {7, 12, 4010, "ZIP", C, 0, nullptr, 0},          {7, 13, 4000, "ARJ", C, 0, nullptr, 0},
    {7, 14, 3003, "LZH", C, 0, nullptr, 0},          {7, 17, 3006, "UPX_EXE", 0, 0, nullptr, 0},
    {7, 18, 3006, "MSIL_EXE", 0, 0, nullptr, 0},     {7, 19, 3006, "ASPACK2_EXE", 0, 0, nullptr, 0},
    {7, 20, 3006, "WWPACK_EXE", 0, 0, nullptr, 0},   {7, 21, 3006, "PETITE_EXE", 0, 0, nullptr, 0},
    {7, 22, 3006, "PEPACK_EXE", 0, 0, nullptr, 0},   {7, 23, 3006, "NEW11_EXE", 0, 0, nullptr, 0},
    {7, 24, 3006, "NEW05_EXE", 0, 0, nullptr, 0},    {7, 25, 3006, "NEW10_EXE", 0, 0, nullptr, 0},
    {7, 26, 3017, "AMD64_EXE", 0, 0, nullptr, 0},    {7, 27, 3018, "AMD64_DLL", 0, 0, nullptr, 0},
    {7, 15, 3003, "LZH_MK", C, 0, nullptr, 0},       {4005, -1, 3013, "class", 0, 0, nullptr, 0},
    {4006, -1, 3014, "PA_RISC", 0, 0, nullptr, 0},   {4007, -1, 3014, "PA_RISC", 0, 0, nullptr, 0},
    {4008, -1, 3014, "PA_RISC", 0, 0, nullptr, 0},   {4009, -1, 3014, "PA_RISC", 0, 0, nullptr, 0},
    {4010, -1, 3014, "PA_RISC", 0, 0, nullptr, 0},   {4019, -1, 3014, "PA_RISC", 0, 0, nullptr, 0},
    {4011, -1, 3015, "LISP", 0, 0, nullptr, 0},      {4014, -1, 3016, "HP_S800", 0, 0, nullptr, 0},
    {4015, -1, 3016, "HP_S800", 0, 0, nullptr, 0},   {4016, -1, 3016, "HP_S800", 0, 0, nullptr, 0},
    {4017, -1, 3016, "HP_S800", 0, 0, nullptr, 0},   {4018, -1, 3016, "HP_S800", 0, 0, nullptr, 0},
    {2000, -1, 4000, "ARJ", C, 0, nullptr, 0},       {2004, -1, 4001, "LZW", C, 0, nullptr, 0},
    {4030, -1, 4002, "CAB", C, 0, nullptr, 0},       {2003, -1, 4003, "GZ", C, 0, nullptr, 0},
    {202, -1, 4004, "7Z", C, 0, nullptr, 0},         {121, -1, 4005, "BZ2", C, 0, nullptr, 0},
    {11, -1, 4006, "CPIO", C, 0, nullptr, 0},        {13, -1, 4007, "LHA", C, 0, nullptr, 0},
    {25, -1, 4008, "RAR", C, 0, nullptr, 0},         {20, -1, 4009, "TAR", C, 0, nullptr, 0},
    {4003, -1, 4010, "ZIP", C, 0, nullptr, 0},       {4039, -1, 4014, "CHM", C, 0, nullptr, 0},
    {6002, -1, 4010, "BINHEX", C, 0, nullptr, 0},    {14, -1, 4011, "AR", 0, 0, nullptr, 0},
    {15, -1, 4012, "ARC", 0, 0, nullptr, 0},         {1000, -1, 4013, "AMG", 0, 0, nullptr, 0},
    {4049, -1, 4016, "jar", C, 0, nullptr, 0},       {4020, 0, 5000, "AVI", 0, 0, nullptr, 0},
    {4020, 1, 5001, "WAV", 0, 0, nullptr, 0},        {4020, 2, 5002, "BND", 0, 0, nullptr, 0},
    {4020, 3, 5003, "RMI", 0, 0, nullptr, 0},        {4020, 4, 5004, "RDI", 0, 0, nullptr, 0},
    {33, -1, 5005, "MPEG", 0, 0, nullptr, 0},        {32, -1, 5006, "QTM", 0, 0, nullptr, 0},
    {4036, -1, 5007, "RMF", 0, 0, nullptr, 0},       {4031, -1, 5008, "MP3", 0, 0, nullptr, 0},
    {4028, -1, 5009, "MIDI", 0, 0, nullptr, 0},      {4023, -1, 5010, "CMF", 0, 0, nullptr, 0},
    {6014, -1, 5011, "VOC", 0, 0, nullptr, 0},       {4038, -1, 5012, "SWF", 0, 0, nullptr, 0},
    {4004, -1, 5013, "SND", 0, 0, nullptr, 0},       {-1, -1, 6000, "?", 0, 0, nullptr, 0},
    {6008, -1, 2006, "RTF", 0, 0, R, 0},             {6010, -1, 5014, "MIME", 0, 0, X, 0},
    {4048, -1, 2016, "ODX", 0, 0, X, 0},             {4045, 0, 2018, "MSOFC", 0, 0, X, O},
    {6019, -1, 3019, "lnk", 0, 0, nullptr, 0},       {24, -1, 3020, "lnk", 0, 0, nullptr, 0},
    {125, -1, 4015, "ACE", C, 0, nullptr, 0},        {4, -1, 2001, "XLS", 0, 0, X, O},
    {2, -1, 2002, "PPT", 0, 0, X, O},                {4029, -1, 2004, "DOC", 0, 0, X, O},
    {1, -1, 2004, "DOC", 0, 0, X, O},                {16, -1, 2004, "DOC", 0, 0, X, 0},
    {6015, -1, 2005, "PDF", 0, 0, X, O},             {4045, 2, 2012, "XLS", 0, 0, X, O},
    {4045, 3, 2013, "PPT", 0, 0, X, O},              {4045, 1, 2014, "DOC", 0, 0, X, O},
    {4045, 4, 2015, "XPS", 0, 0, X, O},
};

// Order matters where values repeat. "lnk" stands for both 3019 and 3020, so an extension lookup
// gives 3019, and 3006 has two rows, so its description is "WIN32 EXE" rather than "UPX EXE". Ids
// 5014 and 6000 have no row here and are described as "unknown type".
const LbFileExtRow kExtensions[] = {
    {1000, "bmp", "Bitmap"},
    {1001, "fli", "AutoDesk Animator"},
    {1002, "gif", "GIF"},
    {1003, "jpeg", "JPEG"},
    {1004, "pcx", "PCX"},
    {1005, "tiff", "TIFF"},
    {1006, "psd", "Adobe PhotoShop"},
    {1007, "msp", "Microsoft Paint"},
    {1008, "psp", "Paint Shop Pro"},
    {1009, "tga", "Targa Image"},
    {1010, "ppm", "PPM image"},
    {2000, "scrp", "Script"},
    {2001, "xls", "MS Excel"},
    {2002, "ppt", "MS PowerPoint"},
    {2003, "mpp", "MS Project"},
    {2004, "doc", "MS Word"},
    {2005, "pdf", "Adobe PDF"},
    {2006, "rtf", "Microsoft RTF"},
    {2007, "txt", "Text File"},
    {2008, "mdb", "Microsoft Access"},
    {2009, "ps", "Postscript"},
    {2010, "wp", "WordPerfect"},
    {2011, "fm", "Frame Maker"},
    {2012, "xlsx", "MS Excel 2007"},
    {2013, "pptx", "MS PowerPoint 2007"},
    {2014, "docx", "MS Word 2007"},
    {2015, "xps", "XPS"},
    {3000, "dos_executable", "DOS EXECUTABLE"},
    {3001, "pklite", "PKLITE"},
    {3002, "diet", "DIET"},
    {3003, "lzh", "LZH"},
    {3004, "lz", "LZEXE"},
    {3005, "win31_exe", "WIN16 EXE"},
    {3006, "win32_exe", "WIN32 EXE"},
    {3007, "os2_exe", "OS2 EXE"},
    {3008, "win31_dll", "WIN31 DLL"},
    {3009, "win32_dll", "WIN32 DLL"},
    {3010, "vxd", "VXD"},
    {3011, "vxd_os2", "VXD OS2"},
    {3012, "mips", "NT/MIPS"},
    {3013, "class", "JAVA Applet"},
    {3014, "pa_risc", "PA-RISC"},
    {3015, "lisp", "Compiled LISP"},
    {3016, "hp_s800", "HP s800"},
    {3006, "win32_exe", "UPX EXE"},
    {3017, "amd64_exe", "AMD64 EXE"},
    {3018, "amd64_dll", "AMD64 DLL"},
    {3019, "lnk", "Microsoft Shell Link"},
    {3020, "lnk", "NT/95 shortcut"},
    {4000, "arj", "ARJ"},
    {4001, "lzw", "LZW"},
    {4002, "cab", "MS Cabinet"},
    {4003, "gz", "GNU ZIP"},
    {4004, "7z", "7 ZIP"},
    {4006, "cpio", "UNIX CPIO"},
    {4005, "bz2", "GNU BZIP2"},
    {4007, "lha", "LHA"},
    {4008, "rar", "RAR"},
    {4009, "tar", "TAR"},
    {4014, "chm", "CHM"},
    {4010, "zip", "PKZIP"},
    {4011, "ar", "unix ar archive"},
    {4012, "arc", "ARC"},
    {4013, "amg", "Fujitsu AMG"},
    {4015, "ace", "ACE"},
    {4016, "jar", "Java Archive"},
    {5000, "avi", "AVI"},
    {5001, "wav", "WAV"},
    {5002, "bnd", "BND"},
    {5003, "rmi", "RMI"},
    {5004, "rdi", "RDI"},
    {5005, "mpeg", "MPEG"},
    {5006, "qtm", "Quick Time Media"},
    {5007, "rmf", "Real Media"},
    {5008, "mp3", "MP3"},
    {5009, "midi", "MIDI"},
    {5010, "cmf", "Creative Lab CMF"},
    {5011, "voc", "Creative Voice Format"},
    {5012, "swf", "Macromedia Flash"},
    {5013, "snd", "Audio SND"},
    {2016, "odx", "Open Office Document"},
    {2018, "msofc", "MS Office 2007 2010 unknown type"},
};

// These count as text extensions even when g_TextFileExtList is empty.
const char* const kTextExtensions[] = {"txt", "log", "ini"};
const int kTextProductId = 2007;
// This must stay equal to the engine type of the TXT row, the one row with the text flag set. The
// next constant covers the four rows of type 5, whatever their subtype.
const int16_t kPlainTextEngineType = 18;
const int16_t kComEngineType = 5;

bool isTextExtension(const char* extension) {
  for (const char* text : kTextExtensions)
    if (strcasecmp(text, extension) == 0) return true;
  return false;
}

bool listed(const std::vector<std::string>& names, const char* extension) {
  for (const std::string& name : names)
    if (strcasecmp(name.c_str(), extension) == 0) return true;
  return false;
}

}  // namespace

// The unsigned cast folds both bounds into one test: -1 becomes a huge value and fails just as
// kBoundary does. findRow returns kBoundary on a miss, so its result can go straight to the
// checked queries.
bool CFileTypeInfo::isOutOfRange(int index) { return static_cast<unsigned>(index) > kBoundary - 1; }

// kExtensions has no end marker, so code walking getFileExtTable needs this count.
int CFileTypeInfo::getTableSizeOf_FileExtToId() { return sizeof kExtensions / sizeof kExtensions[0]; }

const SFileTypeInfo* CFileTypeInfo::getFileTypeInfoTable() { return kFileTypes; }

const LbFileExtRow* CFileTypeInfo::getFileExtTable() { return kExtensions; }

// The table is read without a range check, so the index must already be valid here and in
// getSubType; a findRow miss is not.
int16_t CFileTypeInfo::getType(int index) { return kFileTypes[index].nType; }

int16_t CFileTypeInfo::getSubType(int index) { return kFileTypes[index].nSubType; }

// The flag belongs to the row, not the product id: the type 7 "LZH" row has it set, while the type
// 5 "LZH" row with the same id 3003 does not.
bool CFileTypeInfo::isCompressFile(int index) { return !isOutOfRange(index) && kFileTypes[index].bCompressed != 0; }

// The flag is wider than its name suggests: the PDF and XPS rows carry it, while the DOC row of
// type 16 does not.
bool CFileTypeInfo::isOleFile(int index) { return !isOutOfRange(index) && kFileTypes[index].bOle != 0; }

bool CFileTypeInfo::hasTextInside(int index) {
  return !isOutOfRange(index) && (kFileTypes[index].bText != 0 || kFileTypes[index].pfExtract != nullptr);
}

// Returns the whole row, not the function. A non-null result can still hold a null pfExtract, as
// for BMP, so callers must test both.
const SFileTypeInfo* CFileTypeInfo::getExtractTextFunc(int index) {
  return isOutOfRange(index) ? nullptr : &kFileTypes[index];
}

// The extension matters only when the index is out of range: "LOG" then gives 2007 and "bmp" gives
// -1. A valid index returns its row's id whatever the extension.
int CFileTypeInfo::getLbType(int index, const char* extension) {
  if (!isOutOfRange(index)) return kFileTypes[index].id;
  return extension != nullptr && isTextExtension(extension) ? kTextProductId : -1;
}

// Matches the exact table spelling apart from case, without a leading dot: "JPEG" gives 1003, but
// "jpg" gives -1.
int CFileTypeInfo::getFileTypeId(const char* extension) {
  if (extension == nullptr) return -1;
  for (const LbFileExtRow& row : kExtensions)
    if (strcasecmp(row.ext, extension) == 0) return row.id;
  return -1;
}

namespace {

bool knownId(int productId) {
  for (const SFileTypeInfo& row : kFileTypes)
    if (row.id == productId) return true;
  return false;
}

// An empty string is rejected here, so getSubformatId treats it as a name instead of passing it to
// atoi.
bool allDigits(const char* text) {
  if (*text == '\0') return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

// Returns a name only if getSubformatId maps it back to the same id, so the result can be stored
// and parsed again. For 2012 the row name "XLS" resolves to 2001 and is refused, and then "xlsx"
// fits. For 3020 "lnk" resolves to 3019 in both tables, so the result is the string "3020". An id
// absent from kFileTypes gives an empty string.
std::string CFileTypeInfo::getSubformatName(int productId) {
  if (!knownId(productId)) return "";
  for (const SFileTypeInfo& row : kFileTypes)
    if (row.id == productId && getSubformatId(row.name) == productId) return row.name;
  for (const LbFileExtRow& row : kExtensions)
    if (row.id == productId && getSubformatId(row.ext) == productId) return row.ext;
  return std::to_string(productId);
}

int CFileTypeInfo::getSubformatId(const char* name) {
  if (name == nullptr) return -1;
  if (allDigits(name)) {
    // The length limit comes before atoi, so the value is at most 999999 and cannot overflow an
    // int. Leading zeros count towards it.
    if (strlen(name) > 6) return -1;
    int id = atoi(name);
    return knownId(id) ? id : -1;
  }
  // Extensions take precedence over row names, so "DOC" gives 2004 through "doc" and never the
  // 2014 row. Names found only in kFileTypes, such as "BINHEX", are resolved by the loop below.
  // getSubformatName depends on this order.
  int id = getFileTypeId(name);
  if (id > 0) return id;
  for (const SFileTypeInfo& row : kFileTypes)
    if (strcasecmp(row.name, name) == 0) return row.id;
  return -1;
}

const char* CFileTypeInfo::getFileTypeDescript(int productId) {
  for (const LbFileExtRow& row : kExtensions)
    if (row.id == productId) return row.description;
  return "unknown type";
}

// The extension decides alone when the engine result is missing or inconclusive; otherwise the row
// decides, and for plain text the ASCII lists can override it.
bool CFileTypeInfo::isTextFile(int index, const char* extension) {
  if (extension == nullptr) extension = "";
  const bool preliminary = isTextExtension(extension) || listed(g_TextFileExtList, extension);
  if (isOutOfRange(index)) return preliminary;
  const SFileTypeInfo& row = kFileTypes[index];
  // Type 5 and the "?" row are treated like a missing result, so a file reported as DOS_COM but
  // named "x.ini" still counts as text.
  if (row.nType == kComEngineType || row.nType == -1) return preliminary;
  if (row.nType == kPlainTextEngineType) {
    // The ASCII lists compare the extension without a final ")", which a
    // composed member name such as "a.zip(b.csv)" leaves on it.
    std::string trimmed(extension);
    if (!trimmed.empty() && trimmed.back() == ')') trimmed.pop_back();
    // In include mode an enabled list is the whole answer: even "txt" is refused unless listed. If
    // that list is absent or disabled, the row's flag below decides.
    if (g_bUseInclude && g_pGlobalSkippedAsciiFileListEx && g_pGlobalSkippedAsciiFileListEx->enabled)
      return listed(g_pGlobalSkippedAsciiFileListEx->names, trimmed.c_str());
    // In exclude mode the list can only turn text into non-text; an unlisted extension falls
    // through to the flag.
    if (!g_bUseInclude && g_pGlobalSkippedAsciiFileList && g_pGlobalSkippedAsciiFileList->enabled &&
        listed(g_pGlobalSkippedAsciiFileList->names, trimmed.c_str()))
      return false;
  }
  return row.bText != 0;
}

// A row subtype of -1 accepts any subtype, so (4002, 7) finds the JPEG row at index 4. Type 7 rows
// need an exact match, so (7, 16) finds nothing and returns kBoundary. A wildcard row placed
// before a specific row of the same type would hide it.
int CFileTypeInfo::findRow(int16_t type, int16_t subType) {
  for (int index = 0; index < kBoundary; ++index) {
    const SFileTypeInfo& row = kFileTypes[index];
    if (row.nType == type && (row.nSubType == -1 || row.nSubType == subType)) return index;
  }
  return kBoundary;
}
