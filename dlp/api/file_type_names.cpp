// File class and general file type names (see file_type_names.h).
//
// Two tables, as the filtering library numbers its types: the general table
// (codes 0 to 131, 105 left out) and the name table of the KV numbering,
// which holds only the general codes that the KV mapping can produce. A
// code the general table does not name is answered by the KV name table, so
// 105 and 132 to 135 are named only through it. Every answer is a constant
// text, never null; an unnamed code gives "".
#include "varnexapi/file_type_names.h"

namespace {

// Turns numeric file classes and types into constant texts, and KV codes into general codes. A
// type lookup tries the array first and falls to the switch when the code lies outside the array
// or its slot is empty. The KV mapping is a separate step: its result can go into either type
// lookup, but no lookup applies it by itself, so a raw KV code such as 10004 is answered with "".
// All data is constant, so calls need no order and no lock.
const int kGeneralTypeCount = 132;

// The position is the code, so an unnamed code keeps its place as "". Dropping one would shift
// every later name. Besides 105, the slots 116, 119 and 121 to 124 are empty, and the KV table
// does not name those either. Too few entries would still compile but leave null pointers at the
// end, which getGeneralFileTypeName dereferences; too many do not compile. Codes 0 and 128 share
// one text, so a name cannot always be turned back into one code.
const char* const kGeneralTypeNames[kGeneralTypeCount] = {
    "QF_FILE_TYPE_UNKNOWN",
    "QF_FILE_TYPE_ASCII_TEXT",
    "QF_FILE_TYPE_MSDOS_BATCH",
    "QF_FILE_TYPE_BMP",
    "QF_FILE_TYPE_COREL_DRAW",
    "QF_FILE_TYPE_MICROGRAFX_DRAW",
    "QF_FILE_TYPE_EPSF",
    "QF_FILE_TYPE_MS_EXE",
    "QF_FILE_TYPE_GIF",
    "QF_FILE_TYPE_GEM_IMAGE",
    "QF_FILE_TYPE_AMI_PRO",
    "QF_FILE_TYPE_MACPAINT",
    "QF_FILE_TYPE_MS_RTF",
    "QF_FILE_TYPE_MS_WORD",
    "QF_FILE_TYPE_OFFICE_WRITER",
    "QF_FILE_TYPE_PC_PAINTBRUSH",
    "QF_FILE_TYPE_POSTSCRIPT",
    "QF_FILE_TYPE_SMARTWARE_II",
    "QF_FILE_TYPE_TIFF",
    "QF_FILE_TYPE_WORDPERFECT",
    "QF_FILE_TYPE_WORDSTAR",
    "QF_FILE_TYPE_DIF_SPREADSHEET",
    "QF_FILE_TYPE_POWERPOINT",
    "QF_FILE_TYPE_PAGEMAKER",
    "QF_FILE_TYPE_MS_WORKS",
    "QF_FILE_TYPE_PC_LIBRARY",
    "QF_FILE_TYPE_MACWRITE",
    "QF_FILE_TYPE_FREEHAND",
    "QF_FILE_TYPE_FRAMEMAKER",
    "QF_FILE_TYPE_MAKER_MARKUP_LANGUAGE",
    "QF_FILE_TYPE_JPEG",
    "QF_FILE_TYPE_REFLEX",
    "QF_FILE_TYPE_PARADOX",
    "QF_FILE_TYPE_MS_WINDOWS_WRITE",
    "QF_FILE_TYPE_QUATTRO_PRO",
    "QF_FILE_TYPE_WINDOWS_ICON",
    "QF_FILE_TYPE_MS_PROJECT",
    "QF_FILE_TYPE_ZIP",
    "QF_FILE_TYPE_QUARK_XPRESS",
    "QF_FILE_TYPE_ARC_PAK_ARCHIVE",
    "QF_FILE_TYPE_MS_PUBLISHER",
    "QF_FILE_TYPE_PLANPERFECT",
    "QF_FILE_TYPE_MS_WAVE_AUDIO",
    "QF_FILE_TYPE_MIDI_AUDIO",
    "QF_FILE_TYPE_AUTOCAD",
    "QF_FILE_TYPE_DBASE",
    "QF_FILE_TYPE_WINDOWS_HELP",
    "QF_FILE_TYPE_CSV",
    "QF_FILE_TYPE_UNIX_EXE",
    "QF_FILE_TYPE_UNIX_OBJ",
    "QF_FILE_TYPE_AU_AUDIO",
    "QF_FILE_TYPE_CPIO",
    "QF_FILE_TYPE_UUENCODED",
    "QF_FILE_TYPE_PC_OBJ",
    "QF_FILE_TYPE_WINDOWS_GROUP",
    "QF_FILE_TYPE_WINDOWS_PIF",
    "QF_FILE_TYPE_WPS",
    "QF_FILE_TYPE_UNIX_SHAR",
    "QF_FILE_TYPE_COMPRESS",
    "QF_FILE_TYPE_GZ",
    "QF_FILE_TYPE_TAR",
    "QF_FILE_TYPE_PDF",
    "QF_FILE_TYPE_SMTP",
    "QF_FILE_TYPE_MIME",
    "QF_FILE_TYPE_SGML",
    "QF_FILE_TYPE_HTML",
    "QF_FILE_TYPE_PNG",
    "QF_FILE_TYPE_MS_VIDEO",
    "QF_FILE_TYPE_MPEG",
    "QF_FILE_TYPE_QUICKTIME",
    "QF_FILE_TYPE_AIFF",
    "QF_FILE_TYPE_AMIGA",
    "QF_FILE_TYPE_CREATIVE_VOICE_AUDIO",
    "QF_FILE_TYPE_VRML",
    "QF_FILE_TYPE_PGP",
    "QF_FILE_TYPE_AUTODESK_DWG",
    "QF_FILE_TYPE_MACROMEDIA_DIRECTOR",
    "QF_FILE_TYPE_REAL_AUDIO",
    "QF_FILE_TYPE_MSDOS_DEVICE_DRIVER",
    "QF_FILE_TYPE_SVF",
    "QF_FILE_TYPE_MS_ACCESS",
    "QF_FILE_TYPE_MS_OFFICE",
    "QF_FILE_TYPE_XML",
    "QF_FILE_TYPE_DEVICE_INDEPENDENT",
    "QF_FILE_TYPE_UNICODE",
    "QF_FILE_TYPE_LOTUS",
    "QF_FILE_TYPE_FREELANCE",
    "QF_FILE_TYPE_EXCEL",
    "QF_FILE_TYPE_COREL_PRESENTATIONS",
    "QF_FILE_TYPE_HARVARD_GRAPHICS",
    "QF_FILE_TYPE_MS_DIB",
    "QF_FILE_TYPE_MS_VISIO",
    "QF_FILE_TYPE_MS_OUTLOOKPST",
    "QF_FILE_TYPE_ELF_RELOCATABLE",
    "QF_FILE_TYPE_ELF_EXECUTABLE",
    "QF_FILE_TYPE_ELF_DYNAMIC_LIB",
    "QF_FILE_TYPE_RAR",
    "QF_FILE_TYPE_MACROMEDIA_FLASH",
    "QF_FILE_TYPE_LZH",
    "QF_FILE_TYPE_CADAM_DRAWING",
    "QF_FILE_TYPE_ASF",
    "QF_FILE_TYPE_WMA",
    "QF_FILE_TYPE_WMV",
    "QF_FILE_TYPE_BINARY",
    "QF_FILE_TYPE_MS_WRITE",
    "",
    "QF_FILE_TYPE_7Z",
    "QF_FILE_TYPE_ARJ",
    "QF_FILE_TYPE_BZ2",
    "QF_FILE_TYPE_RPM",
    "QF_FILE_TYPE_CHM",
    "QF_FILE_TYPE_OLE",
    "QF_FILE_TYPE_SOLIDWORKS",
    "QF_FILE_TYPE_UG_PART",
    "QF_FILE_TYPE_CATPART",
    "QF_FILE_TYPE_DOCUWORKS",
    "",
    "QF_FILE_TYPE_KIRI",
    "QF_FILE_TYPE_ICHITARO",
    "",
    "QF_FILE_TYPE_SAS",
    "",
    "",
    "",
    "",
    "QF_FILE_TYPE_MS_OUTLOOK",
    "QF_FILE_TYPE_DICOM",
    "QF_FILE_TYPE_GDS",
    "QF_FILE_TYPE_UNKNOWN",
    "QF_FILE_TYPE_PROE",
    "QF_FILE_TYPE_ROMAX",
    "QF_FILE_TYPE_OPENOFFICE",
};

// General code of each KV code 10000 upwards; -1 where none.
const int kKVFirstCode = 10000;
// Index is the KV code minus 10000. Index 4 holds 61, so 10004 is PDF; index 11 holds 105, which
// the general array leaves empty. The -1 entries at 10019 and 10042 keep the later codes in place.
// New codes go at the end, and a new general code also needs a name in one of the two type tables.
const int kKVToGeneral[] = {0,   74, 82,  12,  61,  19,  6,   16,  92,  103, 104, 105, 111, 13,  106, 107,
                            108, 51, 59,  -1,  96,  109, 60,  58,  37,  110, 98,  39,  112, 113, 114, 91,
                            75,  44, 129, 130, 115, 117, 120, 126, 127, 45,  -1,  132, 133, 134, 135};
// Taken from the array, now 47 entries, so the upper bound of the mapping follows when entries are
// added: the last valid code is 10046.
const int kKVCodeCount = static_cast<int>(sizeof(kKVToGeneral) / sizeof(kKVToGeneral[0]));

}  // namespace

// Unlike the types, the classes have a single table without gaps, codes 0 to 6, and no second
// lookup.
const char* getGeneralFileClassName(int code) {
  static const char* const kNames[7] = {"QF_FILE_CLASS_NOCLASS",
                                        "QF_FILE_CLASS_SIMPLE",
                                        "QF_FILE_CLASS_CONTAINER",
                                        "QF_FILE_CLASS_ARCHIVE",
                                        "QF_FILE_CLASS_OBFUSCATED_ARCHIVE",
                                        "QF_FILE_CLASS_OBFUSCATED_CONTAINER",
                                        "QF_FILE_CLASS_BINARY"};
  // Both bounds are tested before the index is used, so -1 and 7 give "". The 7 must change
  // together with the array size.
  return code >= 0 && code < 7 ? kNames[code] : "";
}

// Covers the 44 different positive values of kKVToGeneral. Where the general array names the same
// code the texts are equal, and a renamed type must be changed in both places:
// getGeneralFileTypeName would go on giving the array's text, while a direct call here gives the
// new one.
const char* getKVGeneralFileTypeName(int code) {
  switch (code) {
    case 6:
      return "QF_FILE_TYPE_EPSF";
    case 12:
      return "QF_FILE_TYPE_MS_RTF";
    case 13:
      return "QF_FILE_TYPE_MS_WORD";
    case 16:
      return "QF_FILE_TYPE_POSTSCRIPT";
    case 19:
      return "QF_FILE_TYPE_WORDPERFECT";
    case 37:
      return "QF_FILE_TYPE_ZIP";
    case 39:
      return "QF_FILE_TYPE_ARC_PAK_ARCHIVE";
    case 44:
      return "QF_FILE_TYPE_AUTOCAD";
    case 45:
      return "QF_FILE_TYPE_DBASE";
    case 51:
      return "QF_FILE_TYPE_CPIO";
    case 58:
      return "QF_FILE_TYPE_COMPRESS";
    case 59:
      return "QF_FILE_TYPE_GZ";
    case 60:
      return "QF_FILE_TYPE_TAR";
    case 61:
      return "QF_FILE_TYPE_PDF";
    case 74:
      return "QF_FILE_TYPE_PGP";
    case 75:
      return "QF_FILE_TYPE_AUTODESK_DWG";
    case 82:
      return "QF_FILE_TYPE_XML";
    case 91:
      return "QF_FILE_TYPE_MS_VISIO";
    case 92:
      return "QF_FILE_TYPE_MS_OUTLOOKPST";
    case 96:
      return "QF_FILE_TYPE_RAR";
    case 98:
      return "QF_FILE_TYPE_LZH";
    case 103:
      return "QF_FILE_TYPE_BINARY";
    case 104:
      return "QF_FILE_TYPE_MS_WRITE";
    case 105:
      return "QF_FILE_TYPE_MS_DBX";
    case 106:
      return "QF_FILE_TYPE_7Z";
    case 107:
      return "QF_FILE_TYPE_ARJ";
    case 108:
      return "QF_FILE_TYPE_BZ2";
    case 109:
      return "QF_FILE_TYPE_RPM";
    case 110:
      return "QF_FILE_TYPE_CHM";
    case 111:
      return "QF_FILE_TYPE_OLE";
    case 112:
      return "QF_FILE_TYPE_SOLIDWORKS";
    case 113:
      return "QF_FILE_TYPE_UG_PART";
    case 114:
      return "QF_FILE_TYPE_CATPART";
    case 115:
      return "QF_FILE_TYPE_DOCUWORKS";
    case 117:
      return "QF_FILE_TYPE_KIRI";
    case 120:
      return "QF_FILE_TYPE_SAS";
    case 126:
      return "QF_FILE_TYPE_DICOM";
    case 127:
      return "QF_FILE_TYPE_GDS";
    case 129:
      return "QF_FILE_TYPE_PROE";
    case 130:
      return "QF_FILE_TYPE_ROMAX";
    case 132:
      return "QF_FILE_TYPE_ATTR";
    case 133:
      return "QF_FILE_TYPE_SGFX";
    case 134:
      return "QF_FILE_TYPE_SSHT";
    case 135:
      return "QF_FILE_TYPE_CDB";
    // Also takes the -1 of a failed mapping and the 0 of KV code 10000, so a mapping result can be
    // passed in unchecked. For 0 the two lookups differ: this one gives "", the general one gives
    // the unknown type's name.
    default:
      return "";
  }
}

const char* getGeneralFileTypeName(int code) {
  // The range tests must come first, as they protect the array access. The test for an empty text
  // is what sends a gap such as 105 on to the switch instead of answering "".
  if (code >= 0 && code < kGeneralTypeCount && kGeneralTypeNames[code][0] != '\0') return kGeneralTypeNames[code];
  // Reached for gaps, for negative codes and for 132 upwards. Code 133 finds its name here, while
  // 116 and 500 end in the default case.
  return getKVGeneralFileTypeName(code);
}

// A result of -1 covers both a code outside the table and a code inside it without a general type;
// the caller cannot tell them apart. Zero is a valid result, so test for a negative value, not for
// zero.
int mapKVFileTypeToGeneralFileType(int kvCode) {
  // The upper bound is exclusive: 10046 passes and 10047 does not. The subtraction below runs only
  // after this test, so it stays within 0 to 46 and cannot overflow for extreme input.
  if (kvCode < kKVFirstCode || kvCode >= kKVFirstCode + kKVCodeCount) return -1;
  return kKVToGeneral[kvCode - kKVFirstCode];
}

// Expects a general code. The returned text is static, so the host must not free it and may keep
// the pointer while the library stays loaded.
extern "C" const char* getFileTypeName(int code) { return getGeneralFileTypeName(code); }

extern "C" const char* getFileClassName(int code) { return getGeneralFileClassName(code); }
