// global.h - basic types, handles and status words of the Domino C API stand-in.
//
// Every header of the stand-in includes this one. Values are little-endian
// x86-64 and records are copied by value. Handles are 32-bit numbers valid only
// in the process that got them. Results are 16-bit STATUS words: 0 is success,
// the low 14 bits carry the error number (callers mask with ERR()).
#ifndef NOTES_GLOBAL_H
#define NOTES_GLOBAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define NOTES_EXTERN_C extern "C"
#define NOTES_BEGIN_C extern "C" {
#define NOTES_END_C }
#else
#define NOTES_EXTERN_C
#define NOTES_BEGIN_C
#define NOTES_END_C
#endif

#define NOTES_API NOTES_EXTERN_C __attribute__((visibility("default")))
#define LNPUBLIC

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int16_t SWORD;
typedef int BOOL;
typedef double NUMBER;
typedef WORD STATUS;
typedef DWORD DHANDLE;  // memory, database, note, queue, ID table, compound text, compute
typedef DWORD HANDLE;
typedef DWORD NOTEID;
typedef DWORD MQHANDLE;
typedef WORD BLOCK;
typedef WORD HCOMPOUNDTEXT_UNUSED;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define NULLHANDLE ((DHANDLE)0)
#define NULLBLOCK ((BLOCK)0)

// The error number of a status: callers compare and look up texts with it.
#define ERR_MASK 0x3FFF
#define ERR(status) ((STATUS)((status)&ERR_MASK))
#define NOERROR ((STATUS)0)

// 8-byte time: Innards[0] holds hundredths of a second since midnight GMT,
// Innards[1] the Julian day number in its low 24 bits and the zone in the
// upper bits (timedate.h). Only the stand-in's own calls read the bytes.
typedef struct {
  DWORD Innards[2];
} TIMEDATE;

typedef struct {
  TIMEDATE Lower;
  TIMEDATE Upper;
} TIMEDATE_PAIR;

typedef TIMEDATE DBID;

// Universal note id: the File and Note parts of the originator id.
typedef struct {
  DBID File;
  TIMEDATE Note;
} UNIVERSALNOTEID, UNID;

typedef struct {
  DBID File;
  TIMEDATE Note;
  DWORD Sequence;
  TIMEDATE SequenceTime;
} ORIGINATORID, OID;

// A block of a memory pool: the item and value addresses of an open note.
typedef struct {
  DHANDLE pool;
  BLOCK block;
} BLOCKID;

#define NULLBLOCKID_INIT \
  { NULLHANDLE, NULLBLOCK }
#define ISNULLBLOCKID(b) ((b).pool == NULLHANDLE)

// --- Status words the product tests (error numbers, before masking) -------
#define ERR_ITEM_NOT_FOUND 546
#define ERR_NO_SUCH_SPECIAL_NOTE 578
#define ERR_NOTE_NOT_ENCRYPTED 610
#define ERR_EM_CONTINUE 725
#define ERR_END_OF_TEXT_LIST 785
#define ERR_NO_MODIFIED_NOTES 0x23C
#define ERR_MQ_SCAN_STOPPED 1120
#define ERR_MQ_EXISTS 1121
#define ERR_MQ_EMPTY 1124
#define ERR_MQ_QUITTING 1126
#define ERR_MQ_DELETE_MSG 1130
#define ERR_CONSOLE_COMMAND_HANDED_OVER 2483
#define ERR_DATABASE_IN_USE 5098

// --- Status words of the stand-in itself (not tested by the product) ------
#define ERR_SA_BASE 0x3000
#define ERR_SA_BAD_ARGUMENT (ERR_SA_BASE + 1)    // a null or out-of-range argument
#define ERR_SA_INVALID_HANDLE (ERR_SA_BASE + 2)  // a handle this process does not hold
#define ERR_SA_NO_MEMORY (ERR_SA_BASE + 3)
#define ERR_SA_NOT_INITIALIZED (ERR_SA_BASE + 4)    // the runtime was not started
#define ERR_SA_NO_DATA_DIRECTORY (ERR_SA_BASE + 5)  // data directory missing or not set up
#define ERR_SA_FILE_NOT_FOUND (ERR_SA_BASE + 6)     // database or file does not exist
#define ERR_SA_DATABASE_CORRUPT (ERR_SA_BASE + 7)   // not a database file of the stand-in
#define ERR_SA_NOTE_NOT_FOUND (ERR_SA_BASE + 8)     // note id or UNID not in the database
#define ERR_SA_NOTE_DELETED (ERR_SA_BASE + 9)
#define ERR_SA_UNKNOWN_ITEM_TYPE (ERR_SA_BASE + 10)
#define ERR_SA_BAD_VALUE_LAYOUT (ERR_SA_BASE + 11)  // a value whose bytes do not fit its type
#define ERR_SA_FORMULA_SYNTAX (ERR_SA_BASE + 12)
#define ERR_SA_FORMULA_UNKNOWN_FUNCTION (ERR_SA_BASE + 13)
#define ERR_SA_MQ_RECORD_TOO_BIG (ERR_SA_BASE + 14)  // a put larger than a queue record
#define ERR_SA_MQ_MSG_TRUNCATED (ERR_SA_BASE + 15)   // a message larger than the get buffer (taken off)
#define ERR_SA_MQ_NOT_FOUND (ERR_SA_BASE + 16)       // no queue of that name
#define ERR_SA_NO_SERVER (ERR_SA_BASE + 17)          // no simulated server runs on this data directory
#define ERR_SA_IO (ERR_SA_BASE + 18)                 // an operating-system call failed
#define ERR_SA_NOT_SUPPORTED (ERR_SA_BASE + 19)
#define ERR_SA_LOCKED (ERR_SA_BASE + 20)  // the database is busy beyond the wait
#define ERR_SA_BUFFER_TOO_SMALL (ERR_SA_BASE + 21)
#define ERR_SA_DISK_FULL (ERR_SA_BASE + 22)  // the file system has no room for the write
#define ERR_SA_INI_UNREADABLE (ERR_SA_BASE + 23)  // notes.ini is there but cannot be read
#define ERR_SA_DATABASE_EXISTS (ERR_SA_BASE + 0x40)        // NSFDbCreate without force over a file
#define ERR_SA_NOT_A_DATABASE_HANDLE (ERR_SA_BASE + 0x41)  // a folder handle where a database is needed
#define ERR_SA_DATABASE_OFFLINE (ERR_SA_BASE + 0x42)       // the database was taken offline

// 10240 from a task's MainEntryPoint asks the task loader for a restart.
#define ADDIN_RESTART_REQUEST 10240

#endif  // NOTES_GLOBAL_H
