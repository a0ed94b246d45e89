// File class and general file type names, and the KV file-type numbering.
// Every name is a constant with static storage; an unknown code is "".
#include "varnexapi/file_type_names.h"

namespace {

// The combined result of the general table and its fall-back to the KV
// name table (105 and 132 to 135 are named only through the latter).
const char* const kGeneralTypeNames[136] = {
    "QF_FILE_TYPE_UNKNOWN", "QF_FILE_TYPE_ASCII_TEXT",  // 0
    "QF_FILE_TYPE_MSDOS_BATCH", "QF_FILE_TYPE_BMP",  // 2
    "QF_FILE_TYPE_COREL_DRAW", "QF_FILE_TYPE_MICROGRAFX_DRAW",  // 4
    "QF_FILE_TYPE_EPSF", "QF_FILE_TYPE_MS_EXE",  // 6
    "QF_FILE_TYPE_GIF", "QF_FILE_TYPE_GEM_IMAGE",  // 8
    "QF_FILE_TYPE_AMI_PRO", "QF_FILE_TYPE_MACPAINT",  // 10
    "QF_FILE_TYPE_MS_RTF", "QF_FILE_TYPE_MS_WORD",  // 12
    "QF_FILE_TYPE_OFFICE_WRITER", "QF_FILE_TYPE_PC_PAINTBRUSH",  // 14
    "QF_FILE_TYPE_POSTSCRIPT", "QF_FILE_TYPE_SMARTWARE_II",  // 16
    "QF_FILE_TYPE_TIFF", "QF_FILE_TYPE_WORDPERFECT",  // 18
    "QF_FILE_TYPE_WORDSTAR", "QF_FILE_TYPE_DIF_SPREADSHEET",  // 20
    "QF_FILE_TYPE_POWERPOINT", "QF_FILE_TYPE_PAGEMAKER",  // 22
    "QF_FILE_TYPE_MS_WORKS", "QF_FILE_TYPE_PC_LIBRARY",  // 24
    "QF_FILE_TYPE_MACWRITE", "QF_FILE_TYPE_FREEHAND",  // 26
    "QF_FILE_TYPE_FRAMEMAKER", "QF_FILE_TYPE_MAKER_MARKUP_LANGUAGE",  // 28
    "QF_FILE_TYPE_JPEG", "QF_FILE_TYPE_REFLEX",  // 30
    "QF_FILE_TYPE_PARADOX", "QF_FILE_TYPE_MS_WINDOWS_WRITE",  // 32
    "QF_FILE_TYPE_QUATTRO_PRO", "QF_FILE_TYPE_WINDOWS_ICON",  // 34
    "QF_FILE_TYPE_MS_PROJECT", "QF_FILE_TYPE_ZIP",  // 36
    "QF_FILE_TYPE_QUARK_XPRESS", "QF_FILE_TYPE_ARC_PAK_ARCHIVE",  // 38
    "QF_FILE_TYPE_MS_PUBLISHER", "QF_FILE_TYPE_PLANPERFECT",  // 40
    "QF_FILE_TYPE_MS_WAVE_AUDIO", "QF_FILE_TYPE_MIDI_AUDIO",  // 42
    "QF_FILE_TYPE_AUTOCAD", "QF_FILE_TYPE_DBASE",  // 44
    "QF_FILE_TYPE_WINDOWS_HELP", "QF_FILE_TYPE_CSV",  // 46
    "QF_FILE_TYPE_UNIX_EXE", "QF_FILE_TYPE_UNIX_OBJ",  // 48
    "QF_FILE_TYPE_AU_AUDIO", "QF_FILE_TYPE_CPIO",  // 50
    "QF_FILE_TYPE_UUENCODED", "QF_FILE_TYPE_PC_OBJ",  // 52
    "QF_FILE_TYPE_WINDOWS_GROUP", "QF_FILE_TYPE_WINDOWS_PIF",  // 54
    "QF_FILE_TYPE_WPS", "QF_FILE_TYPE_UNIX_SHAR",  // 56
    "QF_FILE_TYPE_COMPRESS", "QF_FILE_TYPE_GZ",  // 58
    "QF_FILE_TYPE_TAR", "QF_FILE_TYPE_PDF",  // 60
    "QF_FILE_TYPE_SMTP", "QF_FILE_TYPE_MIME",  // 62
    "QF_FILE_TYPE_SGML", "QF_FILE_TYPE_HTML",  // 64
    "QF_FILE_TYPE_PNG", "QF_FILE_TYPE_MS_VIDEO",  // 66
    "QF_FILE_TYPE_MPEG", "QF_FILE_TYPE_QUICKTIME",  // 68
    "QF_FILE_TYPE_AIFF", "QF_FILE_TYPE_AMIGA",  // 70
    "QF_FILE_TYPE_CREATIVE_VOICE_AUDIO", "QF_FILE_TYPE_VRML",  // 72
    "QF_FILE_TYPE_PGP", "QF_FILE_TYPE_AUTODESK_DWG",  // 74
    "QF_FILE_TYPE_MACROMEDIA_DIRECTOR", "QF_FILE_TYPE_REAL_AUDIO",  // 76
    "QF_FILE_TYPE_MSDOS_DEVICE_DRIVER", "QF_FILE_TYPE_SVF",  // 78
    "QF_FILE_TYPE_MS_ACCESS", "QF_FILE_TYPE_MS_OFFICE",  // 80
    "QF_FILE_TYPE_XML", "QF_FILE_TYPE_DEVICE_INDEPENDENT",  // 82
    "QF_FILE_TYPE_UNICODE", "QF_FILE_TYPE_LOTUS",  // 84
    "QF_FILE_TYPE_FREELANCE", "QF_FILE_TYPE_EXCEL",  // 86
    "QF_FILE_TYPE_COREL_PRESENTATIONS", "QF_FILE_TYPE_HARVARD_GRAPHICS",  // 88
    "QF_FILE_TYPE_MS_DIB", "QF_FILE_TYPE_MS_VISIO",  // 90
    "QF_FILE_TYPE_MS_OUTLOOKPST", "QF_FILE_TYPE_ELF_RELOCATABLE",  // 92
    "QF_FILE_TYPE_ELF_EXECUTABLE", "QF_FILE_TYPE_ELF_DYNAMIC_LIB",  // 94
    "QF_FILE_TYPE_RAR", "QF_FILE_TYPE_MACROMEDIA_FLASH",  // 96
    "QF_FILE_TYPE_LZH", "QF_FILE_TYPE_CADAM_DRAWING",  // 98
    "QF_FILE_TYPE_ASF", "QF_FILE_TYPE_WMA",  // 100
    "QF_FILE_TYPE_WMV", "QF_FILE_TYPE_BINARY",  // 102
    "QF_FILE_TYPE_MS_WRITE", "QF_FILE_TYPE_MS_DBX",  // 104
    "QF_FILE_TYPE_7Z", "QF_FILE_TYPE_ARJ",  // 106
    "QF_FILE_TYPE_BZ2", "QF_FILE_TYPE_RPM",  // 108
    "QF_FILE_TYPE_CHM", "QF_FILE_TYPE_OLE",  // 110
    "QF_FILE_TYPE_SOLIDWORKS", "QF_FILE_TYPE_UG_PART",  // 112
    "QF_FILE_TYPE_CATPART", "QF_FILE_TYPE_DOCUWORKS",  // 114
    "", "QF_FILE_TYPE_KIRI",  // 116
    "QF_FILE_TYPE_ICHITARO", "",  // 118
    "QF_FILE_TYPE_SAS", "",  // 120
    "", "",  // 122
    "", "QF_FILE_TYPE_MS_OUTLOOK",  // 124
    "QF_FILE_TYPE_DICOM", "QF_FILE_TYPE_GDS",  // 126
    "QF_FILE_TYPE_UNKNOWN", "QF_FILE_TYPE_PROE",  // 128
    "QF_FILE_TYPE_ROMAX", "QF_FILE_TYPE_OPENOFFICE",  // 130
    "QF_FILE_TYPE_ATTR", "QF_FILE_TYPE_SGFX",  // 132
    "QF_FILE_TYPE_SSHT", "QF_FILE_TYPE_CDB",  // 134
};

// General code of each KV code 10000..10046 (-1: none).
const int kKVToGeneral[47] = {0, 74, 82, 12, 61, 19, 6, 16, 92, 103, 104, 105, 111, 13, 106, 107, 108, 51, 59, -1, 96, 109, 60, 58, 37, 110, 98, 39, 112, 113, 114, 91, 75, 44, 129, 130, 115, 117, 120, 126, 127, 45, -1, 132, 133, 134, 135};

}  // namespace

const char* getGeneralFileClassName(int code) {
  static const char* const kNames[7] = {"QF_FILE_CLASS_NOCLASS",
                                        "QF_FILE_CLASS_SIMPLE",
                                        "QF_FILE_CLASS_CONTAINER",
                                        "QF_FILE_CLASS_ARCHIVE",
                                        "QF_FILE_CLASS_OBFUSCATED_ARCHIVE",
                                        "QF_FILE_CLASS_OBFUSCATED_CONTAINER",
                                        "QF_FILE_CLASS_BINARY"};
  return code >= 0 && code < 7 ? kNames[code] : "";
}

const char* getGeneralFileTypeName(int code) { return code >= 0 && code < 136 ? kGeneralTypeNames[code] : ""; }

const char* getKVGeneralFileTypeName(int code) {
  switch (code) {
    case 6: return "QF_FILE_TYPE_EPSF";
    case 12: return "QF_FILE_TYPE_MS_RTF";
    case 13: return "QF_FILE_TYPE_MS_WORD";
    case 16: return "QF_FILE_TYPE_POSTSCRIPT";
    case 19: return "QF_FILE_TYPE_WORDPERFECT";
    case 37: return "QF_FILE_TYPE_ZIP";
    case 39: return "QF_FILE_TYPE_ARC_PAK_ARCHIVE";
    case 44: return "QF_FILE_TYPE_AUTOCAD";
    case 45: return "QF_FILE_TYPE_DBASE";
    case 51: return "QF_FILE_TYPE_CPIO";
    case 58: return "QF_FILE_TYPE_COMPRESS";
    case 59: return "QF_FILE_TYPE_GZ";
    case 60: return "QF_FILE_TYPE_TAR";
    case 61: return "QF_FILE_TYPE_PDF";
    case 74: return "QF_FILE_TYPE_PGP";
    case 75: return "QF_FILE_TYPE_AUTODESK_DWG";
    case 82: return "QF_FILE_TYPE_XML";
    case 91: return "QF_FILE_TYPE_MS_VISIO";
    case 92: return "QF_FILE_TYPE_MS_OUTLOOKPST";
    case 96: return "QF_FILE_TYPE_RAR";
    case 98: return "QF_FILE_TYPE_LZH";
    case 103: return "QF_FILE_TYPE_BINARY";
    case 104: return "QF_FILE_TYPE_MS_WRITE";
    case 105: return "QF_FILE_TYPE_MS_DBX";
    case 106: return "QF_FILE_TYPE_7Z";
    case 107: return "QF_FILE_TYPE_ARJ";
    case 108: return "QF_FILE_TYPE_BZ2";
    case 109: return "QF_FILE_TYPE_RPM";
    case 110: return "QF_FILE_TYPE_CHM";
    case 111: return "QF_FILE_TYPE_OLE";
    case 112: return "QF_FILE_TYPE_SOLIDWORKS";
    case 113: return "QF_FILE_TYPE_UG_PART";
    case 114: return "QF_FILE_TYPE_CATPART";
    case 115: return "QF_FILE_TYPE_DOCUWORKS";
    case 117: return "QF_FILE_TYPE_KIRI";
    case 120: return "QF_FILE_TYPE_SAS";
    case 126: return "QF_FILE_TYPE_DICOM";
    case 127: return "QF_FILE_TYPE_GDS";
    case 129: return "QF_FILE_TYPE_PROE";
    case 130: return "QF_FILE_TYPE_ROMAX";
    case 132: return "QF_FILE_TYPE_ATTR";
    case 133: return "QF_FILE_TYPE_SGFX";
    case 134: return "QF_FILE_TYPE_SSHT";
    case 135: return "QF_FILE_TYPE_CDB";
    default: return "";
  }
}

int mapKVFileTypeToGeneralFileType(int kvCode) {
  return kvCode >= 10000 && kvCode <= 10046 ? kKVToGeneral[kvCode - 10000] : -1;
}

extern "C" const char* getFileTypeName(int code) { return getGeneralFileTypeName(code); }

extern "C" const char* getFileClassName(int code) { return getGeneralFileClassName(code); }
