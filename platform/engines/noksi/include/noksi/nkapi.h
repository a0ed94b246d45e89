/*
 * nkapi.h - programming interface of the virus-scan engine (libnoksi) and of
 * the advanced-threat engine (libplom), which is the same library built a
 * second time with two more entry points.
 *
 * Both libraries are opened at run time (dlopen) by their users; this header
 * gives the records shared with the engine, the callback types, the status
 * codes and the prototype of every exported entry point, so that a binding can
 * declare its function pointers with decltype(&NKInit) and friends.
 *
 * Engine handles (contexts) are plain numbers (long); 0 is never a handle.
 * A handle is used by one thread at a time; different handles may scan at
 * once on different threads. Every callback runs on the thread that made the
 * engine call, before that call returns.
 */
#ifndef NOKSI_NKAPI_H
#define NOKSI_NKAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------ */
#define NK_OK 0
#define NK_ERR_FAIL (-1)            /* generic failure                                  */
#define NK_ERR_BAD_PARAM (-2)       /* null or malformed argument                       */
#define NK_ERR_PATTERN_CORRUPT (-3) /* newest file of a pattern is corrupt              */
#define NK_ERR_NO_PATTERN (-4)      /* no file of that pattern in the pattern folder    */
#define NK_ERR_NO_MEMORY (-5)
#define NK_ERR_IO (-6)                /* file could not be opened, read or written        */
#define NK_ERR_BAD_HANDLE (-7)        /* unknown engine handle or resource                */
#define NK_ERR_NO_PATTERN_LOADED (-8) /* scan asked of a handle without patterns          */
#define NK_ERR_SCAN (-9)              /* the signature matcher failed                     */
#define NK_ERR_STOPPED (-10)          /* a callback asked the engine to stop              */
#define NK_ERR_NOT_SUPPORTED (-99)    /* entry point exported but not offered by this engine */

/* Per-file statuses handed to the process-file callback (NKPFCB.status). */
#define NK_STATUS_CLEAN 0
#define NK_STATUS_VIRUS 1            /* > 0: a detection, name in NKPFCB.virusName       */
#define NK_ERR_SAME_FILE (-69)       /* repeats the finding of the last file             */
#define NK_ERR_SAME_CRC (-70)        /* archive members with the same CRC                */
#define NK_ERR_OFFICE_PASSWORD (-74) /* password-protected (encrypted) Office document   */
#define NK_ERR_EXTRACT_SIZE (-76)    /* decompressed size or member count over the limit */
#define NK_ERR_TOO_MANY_LAYERS (-78) /* archive nested deeper than the decompress layer  */
#define NK_ERR_ARCHIVE_DAMAGED (-82) /* archive could not be read to its end             */
#define NK_ERR_MEMBER_PASSWORD (-92) /* encrypted archive member: only its name is known */
#define NK_ERR_IGNORED (-93)

/* Process-file callback stages and actions. */
#define NK_STAGE_BEFORE 1
#define NK_STAGE_AFTER 2
#define NK_ACTION_NONE 0
#define NK_ACTION_PASS 1
#define NK_ACTION_RENAME 2
#define NK_ACTION_CLEAN 3
#define NK_ACTION_DELETE 4

/* Recommended actions of NKGetVirusInfo(-1). */
#define NK_RECOMMEND_PASS 0
#define NK_RECOMMEND_CLEAN 3
#define NK_RECOMMEND_DELETE 4
#define NK_RECOMMEND_QUARANTINE 5
#define NK_RECOMMEND_PASS_GRAYWARE 25

/* NKGetVirusInfo selectors. */
#define NK_VINFO_ACTION (-1)
#define NK_VINFO_CATEGORY_COUNT (-2)
#define NK_VINFO_CATEGORIES (-3)

/* NKGetVirusPropertyByName ids. */
#define NK_VPROP_DISPLAY_NAME 0u
#define NK_VPROP_CATEGORY 0x1000001u
#define NK_VPROP_SUBCATEGORY 0x1000002u

/* NKGetPatternProperty ids. */
#define NK_PTNPROP_VERSION 0x3000001u

/* NKSetConfig / NKSetConfigEx ids. */
#define NKCFG_PROCESS_ALL_LAYERS 0x2000001u /* 1: report every file and member             */
#define NKCFG_AFI_ENABLE 0x100FFFDu         /* value: AFI record type to enable (7: layer) */
#define NKCFG_HEURISTIC 0xFF000003u         /* 1: heuristic (HEUR_/EXPL_) detections on     */
#define NKCFG_AGGRESSIVE 0xFF000007u        /* 1: aggressive handling                       */
#define NKCFG_PLOM_RULE_FLAG 0x1010001u     /* NKSetConfigEx, value NKCONFIGEX_RULE*        */
#define NKCFG_PLOM_AGGRESSIVE_LEVEL 0x1010002u
/* Memory bound of one scan, in megabytes (16 - 4095, 256 by default): files
 * and members are read in windows and unpacked through temporary files, so
 * that a scan holds at most this much whatever the size of what it scans. */
#define NKCFG_MEMORY_BOUND_MB 0x2000002u

/* Resource kinds (NKOpenResource, RESOURCE.kind). */
#define NK_RESOURCE_FILE 0
#define NK_RESOURCE_MEMORY 0x20

/* Character environments of NKSetCharacterEnvType. */
#define NK_CHARENV_DEFAULT 0
#define NK_CHARENV_CHINESE 1
#define NK_CHARENV_JAPANESE 2

/* Engine data types (NKDTYPE.type) the system tests; see nk_filetype.cpp. */
#define NKDT_UNKNOWN 0
#define NKDT_PPT 2
#define NKDT_XLS 4
#define NKDT_COM 5
#define NKDT_EXE 7
#define NKDT_CPIO 11
#define NKDT_LHA 13
#define NKDT_AR 14
#define NKDT_TEXT 18
#define NKDT_TAR 20
#define NKDT_RAR 25
#define NKDT_HTML 28
#define NKDT_MPEG 33
#define NKDT_JAVA_ARCHIVE 4049
#define NKDT_BZIP2 121
#define NKDT_7Z 202
#define NKDT_ACE 125
#define NKDT_ARJ 2000
#define NKDT_BMP 2001
#define NKDT_GZIP 2003
#define NKDT_LZW 2004
#define NKDT_ZIP 4003
#define NKDT_JPEG 4002
#define NKDT_WAVE 4020
#define NKDT_TIFF 4024
#define NKDT_DOC 4029
#define NKDT_CAB 4030
#define NKDT_MP3 4031
#define NKDT_CHM 4039
#define NKDT_OFFICE2007 4045
#define NKDT_OPENDOCUMENT 4048
#define NKDT_BINHEX 6002
#define NKDT_GIF 6005
#define NKDT_POSTSCRIPT 6007
#define NKDT_RTF 6008
#define NKDT_MIME 6010
#define NKDT_PDF 6015
#define NKDT_XZ 6100      /* engine's own: xz stream            */
#define NKDT_ISO9660 6101 /* engine's own: ISO 9660 image        */
#define NKDT_PNG 6102     /* engine's own                        */
#define NKDT_ELF 6103     /* engine's own: ELF executable        */

/* Subtypes of NKDT_EXE and NKDT_OFFICE2007. */
#define NKDT_EXE_DOS 0
#define NKDT_EXE_WIN16 1
#define NKDT_EXE_WIN32 2
#define NKDT_EXE_WIN32_DLL 5
#define NKDT_EXE_SFX_ZIP 12
#define NKDT_EXE_UPX 17
#define NKDT_EXE_MSIL 18
#define NKDT_EXE_AMD64 26
#define NKDT_EXE_AMD64_DLL 27
#define NKDT_OFFICE2007_OTHER 0
#define NKDT_OFFICE2007_WORD 1
#define NKDT_OFFICE2007_EXCEL 2
#define NKDT_OFFICE2007_POWERPOINT 3
#define NKDT_OFFICE2007_XPS 4

/* Advanced-file-information record types (_NKAFIH.type); 24 of them. */
#define AFI_BASIC_ID 0
#define AFI_PE_SECTION_ID 1
#define AFI_PE_IMPORT_ID 2
#define AFI_PE_EXPORT_ID 3
#define AFI_PE_RESOURCE_ID 4
#define AFI_SCRIPT_ID 5
#define AFI_ARCHIVE_ID 6
#define AFI_LAYER_BGN_ID 7
#define AFI_LAYER_END_ID 8
#define AFI_EMBED_ID 9
#define AFI_MACRO_INFO_ID 23
#define AFI_TYPE_COUNT 24
#define AFI_FILETYPE_OTHER 0
#define AFI_FILETYPE_EXECUTABLE 7
#define AFI_STATUS_VALID 1

/* ---- Records ------------------------------------------------------------ */
typedef long NKCONTEXT; /* engine handle from NKInit; 0 = none */

/* An opened resource (file or memory). Type and subtype are at bytes 56 and
 * 58 after NKDataTypeFD; the rest is the engine's. */
typedef struct _NKHANDLE {
  uint32_t magic;       /* 0  engine's check word                    */
  uint32_t kind;        /* 4  NK_RESOURCE_FILE or NK_RESOURCE_MEMORY  */
  const uint8_t* data;  /* 8  mapped or caller's bytes               */
  uint64_t size;        /* 16                                        */
  uint64_t position;    /* 24 read position of NKReadResource         */
  char* path;           /* 32 file path (engine's copy), or null      */
  void* owner;          /* 40 engine-private                          */
  int32_t fd;           /* 48 -1 for memory                           */
  uint32_t flags;       /* 52                                        */
  uint16_t dataType;    /* 56 filled by NKDataTypeFD                  */
  uint16_t dataSubtype; /* 58                                        */
  uint32_t reserved;    /* 60                                        */
} NKHANDLE;

/* The caller's description of what to scan or unpack. For a file: path (and
 * handle null or from NKOpenResource); for memory: path is a placeholder text
 * and handle comes from NKOpenResource. Extracted members handed to the
 * post-extract callback are RESOURCEs owned by the engine. */
typedef struct RESOURCE {
  char* path;       /* file path, or a placeholder for memory     */
  char* name;       /* display name                               */
  NKHANDLE* handle; /* opened resource, or null                   */
  uint32_t kind;    /* NK_RESOURCE_FILE / NK_RESOURCE_MEMORY       */
  uint32_t reserved;
} RESOURCE;

typedef struct NKDTYPE {
  uint16_t type;
  uint16_t subtype;
} NKDTYPE;

/* Process-file block: one file or archive member. */
typedef struct NKPFCB {
  int32_t status;         /* 0   0 clean, > 0 virus, < 0 engine code     */
  uint32_t layer;         /* 4   0 top level, > 0 depth inside archives  */
  void* userData;         /* 8   the user argument of the scan call      */
  char virusName[120];    /* 16  detection name when status > 0          */
  const char* memberName; /* 136 path inside the top-level file ("a.zip/b.exe"); top level: its name */
  const char* topName;    /* 144 display name of the top-level resource  */
  int32_t action;         /* 152 stage 2: action taken                    */
  uint16_t dataType;      /* 156 true type of the file or member          */
  uint16_t dataSubtype;   /* 158                                         */
  uint64_t fileSize;      /* 160                                         */
  char reserved[96];      /* 168                                         */
  const char* fileName;   /* 264 file name (same text as memberName)      */
} NKPFCB;

/* OLE-embedded object handed to the OLE-embed callback. */
typedef struct NK_OEI {
  uint32_t layer; /* embedding depth, 1 = directly in the document */
  uint16_t type;
  uint16_t subtype;
  RESOURCE* resource; /* the object's data, or null                    */
} NK_OEI;

/* Advanced-file-information record (libplom); a chain through next. */
typedef struct _NKAFIH {
  uint32_t type;    /* AFI_*_ID                                    */
  uint32_t version; /* 1                                           */
  uint32_t status;  /* AFI_STATUS_VALID                            */
  uint32_t size;    /* sizeof(_NKAFIH)                             */
  struct _NKAFIH* next;
  uint32_t fileType; /* AFI_FILETYPE_*                              */
  uint32_t layer;
  const char* fileName;
} _NKAFIH;

typedef struct NKVERSION {
  int32_t major;
  int32_t minor;
  int32_t revision;
  int32_t build;
  char text[32]; /* "major.minor.revision.build"                */
} NKVERSION;

typedef struct NKPtnCheckInfo {
  char fileName[256];  /* newest file of the pattern, no folder        */
  uint32_t version;    /* pattern version from the file's header       */
  uint32_t fileNumber; /* the <nnn> of the file name                   */
  char reserved[56];
} NKPtnCheckInfo;

/* NKGetNKCInfo: the caller puts the handle into the first 8 bytes. */
typedef struct NKCInfo {
  NKCONTEXT context;    /* 0 */
  char reserved[17];    /* 8 */
  char versionText[71]; /* 25 */
} NKCInfo;

typedef struct NKVirusInfo {
  const char* virusName; /* in: the detection (first record)            */
  int32_t action;        /* out (-1): recommended action                */
  char text[20];         /* out (-3): category text                     */
} NKVirusInfo;

typedef struct NKPropertyBuffer {
  uint32_t size; /* bytes available in buffer                    */
  char* buffer;
} NKPropertyBuffer;

typedef struct NKCONFIGEX_RULE {
  const char* name; /* e.g. "HEUR_HAS_MACRO"                        */
  int32_t value;
} NKCONFIGEX_RULE;

typedef struct NKPatternNode {
  struct NKPatternNode* next;
  char fileName[256];
  uint32_t version;
  uint32_t fileNumber;
} NKPatternNode;

/* ---- Callbacks ----------------------------------------------------------- */
typedef int (*NKPROCESSFILECB)(NKCONTEXT h, NKPFCB* block, int stage, int* action);
typedef int (*NKPREEXTRACTCB)(NKCONTEXT h, RESOURCE* archive, void* user, int* status);
typedef int (*NKPOSTEXTRACTCB)(NKCONTEXT h, RESOURCE* member, void* user);
typedef int (*NKOLEEMBEDCB)(NKCONTEXT h, NK_OEI* object, void* user);
typedef int (*NKAFICB)(NKCONTEXT h, _NKAFIH* records, void* user);
typedef int (*NKGENERICCB)(void);

#define NK_API __attribute__((visibility("default")))

/* ---- Engine handles, patterns, versions --------------------------------- */
NK_API int NKInit(int reserved, const char* productId, NKCONTEXT parent, NKCONTEXT* out);
NK_API int NKQuit(NKCONTEXT h);
NK_API int NKGetNKCInfo(NKCInfo* info);
NK_API int NKSetNKCInfo(NKCInfo* info);
NK_API int NKGetVersion(NKVERSION* version);
NK_API int NKIsNewerEngine(const NKVERSION* version);
NK_API int NKSetPatternPath(NKCONTEXT h, const char* folder);
NK_API int NKGetPatternPath(NKCONTEXT h, char* buf, int size);
NK_API int NKReadVirusPattern(NKCONTEXT h, NKCONTEXT shareFrom, const char* prefix, void* reserved);
NK_API int NKGetLastPattern(const char* folder, const char* prefix, NKPtnCheckInfo* info, int reserved);
NK_API int NKFindNewestPattern(const char* folder, const char* prefix, char* fileName, int size);
NK_API int NKGetPatternProperty(NKCONTEXT h, uint32_t id, const char* prefix, uint32_t* value);
NK_API int NKGetCurrentPatternFileInternalVersion(NKCONTEXT h, unsigned long* version);
NK_API int NKGetCurrentPatternFileVersion(NKCONTEXT h, uint32_t* version);
NK_API int NKGetPatternInternalVersion(const char* path, uint32_t* version);
NK_API int NKCheckPatternFile(const char* path);
NK_API int NKDeleteUnusedPattern(const char* folder, const char* prefix, int keep);
NK_API int NKGetPatternList(const char* folder, const char* prefix, NKPatternNode** list);
NK_API int NKFreePatternList(NKPatternNode* list);
NK_API int NKFreePatternNode(NKPatternNode* node);
NK_API int NKPatternVersionToString(uint32_t version, char* buf, int size);
NK_API int NKStringToPatternVersion(const char* text, uint32_t* version);
NK_API int NKGetDetectableVirusNumber(NKCONTEXT h, uint32_t* count);
NK_API int NKGetVirusPatternInfo(NKCONTEXT h, NKPtnCheckInfo* info);
NK_API int NKGetVirusPatternInformation(NKCONTEXT h, const char* prefix, NKPtnCheckInfo* info);
NK_API int NKGetMultiPatternFilesInfo(NKCONTEXT h, NKPtnCheckInfo* infos, int count);
NK_API int NKGetPatternHandle(NKCONTEXT h, void** pattern);
NK_API int NKReadPattern(NKCONTEXT h, const char* path);
NK_API int NKReadPatternInFile(NKCONTEXT h, const char* path, const char* prefix);
NK_API int NKDisablePattern(NKCONTEXT h, const char* prefix);
NK_API int NKSetDefaultPatternFile(const char* name);
NK_API int NKGetDefaultPatternFile(char* buf, int size);
NK_API int NKSetDefaultPatternPath(const char* folder);
NK_API int NKGetDefaultPatternPath(char* buf, int size);

/* ---- Settings (handle, value); negative = error -------------------------- */
NK_API int NKSetTempPath(NKCONTEXT h, const char* folder);
NK_API int NKGetTempPath(NKCONTEXT h, char* buf, int size);
NK_API int NKSetDefaultTempPath(const char* folder);
NK_API int NKGetDefaultTempPath(char* buf, int size);
NK_API int NKSetExtractPath(NKCONTEXT h, const char* folder);
NK_API int NKGetExtractPath(NKCONTEXT h, char* buf, int size);
NK_API int NKSetExtractFileSizeLimit(NKCONTEXT h, uint32_t bytes);
NK_API int NKGetExtractFileSizeLimit(NKCONTEXT h);
NK_API int NKSetExtractFileCountLimit(NKCONTEXT h, uint32_t count);
NK_API int NKGetExtractFileCountLimit(NKCONTEXT h);
NK_API int NKSetExtractFileRatioLimit(NKCONTEXT h, uint32_t ratio);
NK_API int NKGetExtractFileRatioLimit(NKCONTEXT h);
NK_API int NKSetDecompressLayer(NKCONTEXT h, int layers);
NK_API int NKGetDecompressLayer(NKCONTEXT h);
NK_API int NKSetExtractArchiveFlag(NKCONTEXT h, int flag);
NK_API int NKGetExtractArchiveFlag(NKCONTEXT h);
NK_API int NKSetSmartDecompressFlag(NKCONTEXT h, int flag);
NK_API int NKGetSmartDecompressFlag(NKCONTEXT h);
NK_API int NKSetKeepDecompressFileFlag(NKCONTEXT h, int flag);
NK_API int NKGetKeepDecompressFileFlag(NKCONTEXT h);
NK_API int NKSetMemoryDecompressSize(NKCONTEXT h, uint32_t bytes);
NK_API int NKGetMemoryDecompressSize(NKCONTEXT h);
NK_API int NKSetCountFileFlag(NKCONTEXT h, int flag);
NK_API int NKSetProcessAllFileInArcFlag(NKCONTEXT h, int flag);
NK_API int NKGetProcessAllFileInArcFlag(NKCONTEXT h);
NK_API int NKSetProcessAllFileFlag(NKCONTEXT h, int flag);
NK_API int NKGetProcessAllFileFlag(NKCONTEXT h);
NK_API int NKSetProcessAllSubDirFlag(NKCONTEXT h, int flag);
NK_API int NKGetProcessAllSubDirFlag(NKCONTEXT h);
NK_API int NKSetCleanZipFlag(NKCONTEXT h, int flag);
NK_API int NKGetCleanZipFlag(NKCONTEXT h);
NK_API int NKSetStripMacroFlag(NKCONTEXT h, int flag);
NK_API int NKGetStripMacroFlag(NKCONTEXT h);
NK_API int NKSetScanMacroFlag(NKCONTEXT h, int flag);
NK_API int NKGetScanMacroFlag(NKCONTEXT h);
NK_API int NKSetScanGenericMacroFlag(NKCONTEXT h, int flag);
NK_API int NKGetScanGenericMacroFlag(NKCONTEXT h);
NK_API int NKSetHeuristicLevel(NKCONTEXT h, uint16_t level);
NK_API int NKGetHeuristicLevel(NKCONTEXT h);
NK_API int NKSetOleEmbedScanLayer(NKCONTEXT h, int layers);
NK_API int NKGetOleEmbedScanLayer(NKCONTEXT h);
NK_API int NKSetMsgScanLayer(NKCONTEXT h, int layers);
NK_API int NKGetMsgScanLayer(NKCONTEXT h);
NK_API int NKSetRTFScanLayer(NKCONTEXT h, int layers);
NK_API int NKGetRTFScanLayer(NKCONTEXT h);
NK_API int NKSetVirusAction(NKCONTEXT h, int action);
NK_API int NKGetVirusAction(NKCONTEXT h);
NK_API int NKSetCharacterEnvType(int type);
NK_API int NKGetCharacterEnvType(void);
NK_API int NKSetConfig(NKCONTEXT h, uint32_t id, uint32_t value, uint32_t* out);
NK_API int NKSetConfigEx(NKCONTEXT h, uint32_t id, void* value, void* out); /* libplom */
NK_API int NKGetConfChangeFlag(NKCONTEXT h);
NK_API int NKResetConfChangeFlag(NKCONTEXT h);
NK_API int NKSetScanMemoryFlag(NKCONTEXT h, int flag);
NK_API int NKGetScanMemoryFlag(NKCONTEXT h);
NK_API int NKSetScanBPFlag(NKCONTEXT h, int flag);
NK_API int NKGetScanBPFlag(NKCONTEXT h);
NK_API int NKSetScanJavaFlag(NKCONTEXT h, int flag);
NK_API int NKGetScanJavaFlag(NKCONTEXT h);
NK_API int NKSetScriptTrapFlag(NKCONTEXT h, int flag);
NK_API int NKGetScriptTrapFlag(NKCONTEXT h);
NK_API int NKSetRedAlertFlag(NKCONTEXT h, int flag);
NK_API int NKGetRedAlertFlag(NKCONTEXT h);
NK_API int NKSetBrandelFlag(NKCONTEXT h, int flag);
NK_API int NKGetBrandelFlag(NKCONTEXT h);
NK_API int NKSetExpandLiteFlag(NKCONTEXT h, int flag);
NK_API int NKGetExpandLiteFlag(NKCONTEXT h);
NK_API int NKSetExtractAmgFlag(NKCONTEXT h, int flag);
NK_API int NKGetExtractAmgFlag(NKCONTEXT h);
NK_API int NKSetEncryptTempFileFlag(NKCONTEXT h, int flag);
NK_API int NKGetEncryptTempFileFlag(NKCONTEXT h);
NK_API int NKSetDecodeFlag(NKCONTEXT h, int flag);
NK_API int NKGetDecodeFlag(NKCONTEXT h);
NK_API int NKSetCleanBackupFlag(NKCONTEXT h, int flag);
NK_API int NKGetCleanBackupFlag(NKCONTEXT h);
NK_API int NKSetBackupEncodeFlag(NKCONTEXT h, int flag);
NK_API int NKGetBackupEncodeFlag(NKCONTEXT h);
NK_API int NKSetEncodeAction(NKCONTEXT h, int action);
NK_API int NKSetLogFlag(NKCONTEXT h, int flag);
NK_API int NKGetLogFlag(NKCONTEXT h);
NK_API int NKSetLogFilePath(NKCONTEXT h, const char* path);
NK_API int NKGetLogFilePath(NKCONTEXT h, char* buf, int size);
NK_API int NKSetDebug(int level);
NK_API int NKGetDebug(void);
NK_API int NKSetNKDebug(NKCONTEXT h, int level);
NK_API int NKGetNKDebug(NKCONTEXT h);
NK_API int NKSetVerboseLevel(int level);
NK_API int NKGetVerboseLevel(void);
NK_API int NKSetNKVerboseLevel(NKCONTEXT h, int level);
NK_API int NKGetNKVerboseLevel(NKCONTEXT h);
NK_API int NKSetVirusHospitalPath(NKCONTEXT h, const char* folder);
NK_API int NKGetVirusHospitalPath(NKCONTEXT h, char* buf, int size);
NK_API int NKSetDefaultHospitalPath(const char* folder);
NK_API int NKGetDefaultHospitalPath(char* buf, int size);
NK_API int NKSetVolume(NKCONTEXT h, const char* volume);
NK_API int NKGetVolume(NKCONTEXT h, char* buf, int size);
NK_API int NKGetUserName(char* buf, int size);
NK_API int NKSetDataTypeInfo(NKCONTEXT h, const NKDTYPE* type, int flag);
NK_API int NKGetDataTypeInfo(NKCONTEXT h, const NKDTYPE* type, char* buf, int size);
NK_API int NKAddDataType(NKCONTEXT h, const NKDTYPE* type);
NK_API int NKDelDataType(NKCONTEXT h, const NKDTYPE* type);

/* ---- Callbacks ------------------------------------------------------------ */
NK_API int NKSetProcessFileCallBackFunc(NKCONTEXT h, NKPROCESSFILECB cb);
NK_API int NKSetPreExtractArchFunc(NKCONTEXT h, NKPREEXTRACTCB cb);
NK_API int NKSetPostExtractArchFunc(NKCONTEXT h, NKPOSTEXTRACTCB cb);
NK_API int NKSetOleEmbedCallBackFunc(NKCONTEXT h, NKOLEEMBEDCB cb);
NK_API int NKSetAdvFileInfoCallBackFunc(NKCONTEXT h, NKAFICB cb); /* libplom */
NK_API int NKSetAskActionFunc(NKCONTEXT h, NKGENERICCB cb);
NK_API int NKSetRenameFileNameFunc(NKCONTEXT h, NKGENERICCB cb);
NK_API int NKSetUserDecodeFunc(NKCONTEXT h, NKGENERICCB cb);
NK_API int NKDelUserDecodeFunc(NKCONTEXT h);
NK_API int NKSetUserLogFunc(NKCONTEXT h, NKGENERICCB cb);
NK_API int NKSetLogFilePathFunc(NKCONTEXT h, NKGENERICCB cb);

/* ---- Resources ------------------------------------------------------------- */
NK_API int NKOpenResource(const void* dataOrPath, short kind, short reserved1, long reserved2, long length,
                          NKHANDLE** out);
NK_API int NKCloseResource(NKHANDLE* res);
NK_API long NKResourceSize(NKHANDLE* res);
NK_API long NKLseekResource(NKHANDLE* res, long offset, int whence);
NK_API int NKReadResource(NKHANDLE* res, void* buf, uint32_t size, uint32_t* got);
NK_API int NKWriteResource(NKHANDLE* res, const void* buf, uint32_t size, uint32_t* written);

/* ---- Scanning and unpacking -------------------------------------------------- */
NK_API int NKScanResource(NKCONTEXT h, RESOURCE* res, void* user);
NK_API int NKProcessFile(NKCONTEXT h, RESOURCE* res, int reserved, void* user);
NK_API int NKDecompress(NKCONTEXT h, RESOURCE* res, const char* folder, int reserved, void* user);
NK_API int NKDecompressFile(NKCONTEXT h, const char* path, const char* folder, void* user);
NK_API int NKScanFile(NKCONTEXT h, const char* path, void* user);
NK_API int NKScanFileFD(NKCONTEXT h, int fd, const char* name, void* user);
NK_API int NKVirusScan(NKCONTEXT h, const char* path, void* user);
NK_API int NKVirusScanFile(NKCONTEXT h, const char* path, void* user);
NK_API int NKVirusScanFileWithoutFNFilter(NKCONTEXT h, const char* path, void* user);
NK_API int NKScanDir(NKCONTEXT h, const char* folder, void* user);
NK_API int NKProcessDir(NKCONTEXT h, const char* folder, void* user);
NK_API int NKScanBP(NKCONTEXT h, const char* path, void* user);
NK_API int NKActOnFile(NKCONTEXT h, const char* path, int action);
NK_API int NKCleanVirus(NKCONTEXT h, const char* path, const char* virusName);
NK_API int NKCleanEncryptedVirus(NKCONTEXT h, const char* path, const char* virusName);
NK_API int NKUpdateZip(NKCONTEXT h, const char* zipPath, const char* member, const char* newData);
NK_API int NKGetScanTask(NKCONTEXT h, void** task);
NK_API int NKGetScanTaskStatus(NKCONTEXT h, int* status);
NK_API int NKResetScanCounter(NKCONTEXT h);
NK_API int NKRemoveAllTempFile(NKCONTEXT h);
NK_API int NKBackupFile(NKCONTEXT h, const char* path, char* backupPath, int size);
NK_API int NKEncBackupFile(NKCONTEXT h, const char* path, char* backupPath, int size);
NK_API int NKRestoreFile(NKCONTEXT h, const char* backupPath, const char* path);
NK_API int NKGetBackupFileInfo(NKCONTEXT h, const char* backupPath, char* originalPath, int size);
NK_API int NKBackupNKCData(NKCONTEXT h);
NK_API int NKStoreNKCData(NKCONTEXT h);
NK_API int NKGetGenericVirusReport(NKCONTEXT h, char* buf, int size);
NK_API int NKLog(NKCONTEXT h, const char* text);
NK_API int NKReadLog(NKCONTEXT h, char* buf, int size);

/* ---- Detections ---------------------------------------------------------------- */
NK_API int NKGetVirusInfo(NKCONTEXT h, int selector, NKVirusInfo* records, int reserved);
NK_API int NKGetVirusPropertyByName(NKCONTEXT h, const char* virusName, uint32_t id, void* reserved,
                                    NKPropertyBuffer* out);
NK_API int NKGetVirusNameInfo(NKCONTEXT h, const char* virusName, char* buf, int size);
NK_API int NKGetVirusNameInfoEx(NKCONTEXT h, const char* virusName, uint32_t id, char* buf, int size);
/* Internal signature feature. */
NK_API int NKSigEnable(NKCONTEXT h, int enable);
NK_API int NKSigGetDetectionInfo(NKCONTEXT h, const char* virusName, char* buf, int size);
NK_API int NKSigGetDetectionInfoEx(NKCONTEXT h, const char* virusName, uint32_t id, char* buf, int size);

/* ---- True file types --------------------------------------------------------------- */
NK_API int NKDataType(NKCONTEXT h, const void* data, int length, NKDTYPE* out);
NK_API int NKResourceDataType(NKCONTEXT h, const char* path, int kind, long reserved, long length, NKDTYPE* out);
NK_API int NKDataTypeFD(NKCONTEXT h, NKHANDLE* res);
NK_API int NKDCIsCompressed(const NKDTYPE* type, int reserved);
/* 1 when NKProcessFile and NKDecompress take a file of the type apart or look
   into it for an archive an unpacker opens (every type but text, HTML and
   MIME; Office 2007 and OpenDocument files are not unpacked), else 0. */
NK_API int NKDCIsUnpackable(const NKDTYPE* type, int reserved);
NK_API int NKFileType(NKCONTEXT h, const char* path, NKDTYPE* out);

/* ---- File-name tables (which files are processed / opened as archives) ---------- */
NK_API int NKAddProcessExtName(NKCONTEXT h, const char* ext);
NK_API int NKDeleteProcessExtName(NKCONTEXT h, const char* ext);
NK_API int NKClearProcessExtNameTable(NKCONTEXT h);
NK_API int NKGetProcessExtNumber(NKCONTEXT h);
NK_API int NKGetProcessExtName(NKCONTEXT h, int index, char* buf, int size);
NK_API int NKGetProcessExtTableSize(NKCONTEXT h);
NK_API int NKAddProcessExcludeExtName(NKCONTEXT h, const char* ext);
NK_API int NKDeleteProcessExcludeExtName(NKCONTEXT h, const char* ext);
NK_API int NKClearProcessExcludeExtNameTable(NKCONTEXT h);
NK_API int NKGetProcessExcludeExtNumber(NKCONTEXT h);
NK_API int NKGetProcessExcludeExtName(NKCONTEXT h, int index, char* buf, int size);
NK_API int NKSearchProcessExcludeExtName(NKCONTEXT h, const char* ext);
NK_API int NKAddArchProcessExtName(NKCONTEXT h, const char* ext);
NK_API int NKDeleteArchProcessExtName(NKCONTEXT h, const char* ext);
NK_API int NKClearArchProcessExtNameTable(NKCONTEXT h);
NK_API int NKGetArchProcessExtNumber(NKCONTEXT h);
NK_API int NKGetArchProcessExtName(NKCONTEXT h, int index, char* buf, int size);
NK_API int NKGetArchProcessExtTableSize(NKCONTEXT h);
NK_API int NKSearchArchProcessExtName(NKCONTEXT h, const char* ext);
NK_API int NKAddArchProcessExcludeExtName(NKCONTEXT h, const char* ext);
NK_API int NKDeleteArchProcessExcludeExtName(NKCONTEXT h, const char* ext);
NK_API int NKClearArchProcessExcludeExtNameTable(NKCONTEXT h);
NK_API int NKGetArchProcessExcludeExtNumber(NKCONTEXT h);
NK_API int NKGetArchProcessExcludeExtName(NKCONTEXT h, int index, char* buf, int size);
NK_API int NKSearchArchProcessExcludeExtName(NKCONTEXT h, const char* ext);
NK_API int NKFileNeedProcess(NKCONTEXT h, const char* name);
NK_API int NKArchFileNeedProcess(NKCONTEXT h, const char* name);
NK_API int NKGetDefaultExtList(char* buf, int size);
NK_API int NKGetDefaultExtListSize(void);
NK_API int NKGetDefaultExcludeExtList(char* buf, int size);
NK_API int NKGetDefaultExcludeExtListSize(void);

/* ---- Plain utilities ------------------------------------------------------------------ */
NK_API uint32_t NKCalculateCRC(uint32_t crc, const void* data, uint32_t length);
NK_API uint32_t NKCrc32(const void* data, uint32_t length);
NK_API int NKStricmp(const char* a, const char* b);
NK_API int NKStrnicmp(const char* a, const char* b, int n);
NK_API char* NKToLowerString(char* text);
NK_API char* NKToUpperString(char* text);
NK_API char* NKStrip(char* text);
NK_API char* NKRemoveWhiteChar(char* text);
NK_API int NKCharType(int c);
NK_API int NKIsTwoByteWord(const char* text);
NK_API int NKConvertCharacter(const char* from, char* to, int size);
NK_API int NKMatch(const char* pattern, const char* name);
NK_API const char* NKBaseName(const char* path);
NK_API int NKIsFullPathName(const char* path);
NK_API int NKNoVolumeName(const char* path);
NK_API int NKIsDir(const char* path);
NK_API int NKMkdir(const char* path);
NK_API int NKCreateDirectoryTree(const char* path);
NK_API int NKMergeDir(const char* folder, const char* name, char* out, int size);
NK_API long NKSizeOfFile(const char* path);
NK_API int NKCopyFile(const char* from, const char* to);
NK_API int NKCopyFileFD(int from, int to);
NK_API int NKOpenFile(const char* path, int flags);
NK_API int NKCloseFile(int fd);
NK_API long NKReadFile(int fd, void* buf, long size);
NK_API long NKWriteFile(int fd, const void* buf, long size);
NK_API long NKSeekFile(int fd, long offset, int whence);
NK_API int NKFindFirst(const char* folder, const char* pattern, char* name, int size, void** find);
NK_API int NKFindNext(void* find, char* name, int size);
NK_API int NKFormatDate(long time, char* buf, int size);
NK_API int NKFormatDateTime(long time, char* buf, int size);
NK_API uint16_t NKSwapShort(uint16_t value);
NK_API uint32_t NKSwapLong(uint32_t value);
NK_API int NKSwapShortTable(uint16_t* values, int count);
NK_API int NKSwapLongTable(uint32_t* values, int count);

#ifdef __cplusplus
}
#endif

#endif /* NOKSI_NKAPI_H */
