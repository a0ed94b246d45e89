// nsfdb.h - databases of the Domino C API stand-in.
//
// A database is an SQLite file under the data directory. A path is relative
// to the data directory ("/" or "\\" separators), absolute, "server!!path"
// (the local server only) or a folder ("." or a folder name), which gives a
// directory handle usable only with NSFSearch(SEARCH_FILETYPE) and
// NSFDbModeGet / NSFDbPathGet / NSFDbClose. Several processes may open one
// database at once: a writer waits for another writer, it never fails early.
#ifndef NOTES_NSFDB_H
#define NOTES_NSFDB_H

#include "notes/global.h"

typedef DHANDLE DBHANDLE;
typedef DHANDLE NOTEHANDLE;

#define MAXPATH 256
#define MAXUSERNAME 256

// Note classes. NOTE_CLASS_DEFAULT on a stored class marks the default note
// of that class (the default view: special id 0x8008).
#define NOTE_CLASS_DOCUMENT 0x0001
#define NOTE_CLASS_DATA NOTE_CLASS_DOCUMENT
#define NOTE_CLASS_INFO 0x0002
#define NOTE_CLASS_FORM 0x0004
#define NOTE_CLASS_VIEW 0x0008
#define NOTE_CLASS_ICON 0x0010
#define NOTE_CLASS_DESIGN 0x0020
#define NOTE_CLASS_ACL 0x0040
#define NOTE_CLASS_HELP_INDEX 0x0080
#define NOTE_CLASS_HELP 0x0100
#define NOTE_CLASS_FILTER 0x0200
#define NOTE_CLASS_FIELD 0x0400
#define NOTE_CLASS_REPLFORMULA 0x0800
#define NOTE_CLASS_PRIVATE 0x1000
#define NOTE_CLASS_DEFAULT 0x8000
#define NOTE_CLASS_NOTIFYDELETION NOTE_CLASS_DEFAULT  // in search matches: a deletion
#define NOTE_CLASS_ALL 0x7FFF
#define NOTE_CLASS_ALLNONDATA 0x7FFE
#define NOTE_CLASS_NONE 0x0000

// Special note ids (NSFDbGetSpecialNoteID): SPECIAL_ID_NOTE plus a class.
#define SPECIAL_ID_NOTE 0x8000
// Top bit of a note id in modified-note tables: the note was deleted.
#define RRV_DELETED 0x80000000UL
#define NOTEID_CATEGORY 0x80000000UL

// Database classes of NSFDbCreate (recorded only).
#define DBCLASS_NOTEFILE 0xFF00
#define DBCLASS_NSFTEMPLATE 0xFF01

// Database quota of NSFDbQuotaGet / NSFDbQuotaSetExt, every field in KB.
// A size limit of 0 means no limit. While a database is larger than its
// size limit, every note write to it is refused with ERR_SA_QUOTA_EXCEEDED.
typedef struct {
  DWORD WarningThreshold;  // size at which the server warns; 0: none
  DWORD SizeLimit;         // largest size notes may be written at; 0: none
  DWORD CurrentDbSize;     // the database's size now (read only)
  DWORD MaxDbSize;         // largest size the database format allows
} DBQUOTAINFO;
// NSFDbQuotaSetExt leaves a field of this value as it is.
#define DBQUOTA_KEEP 0xFFFFFFFFUL
#define ERR_SA_QUOTA_EXCEEDED (ERR_SA_BASE + 0x43)  // a note write to a database over its size limit

// NSFDbModeGet answers.
#define DB_LOADED 1
#define DB_DIRECTORY 2

// NSFDbCreateAndCopy flags are recorded only.
#define DBCOPY_NO_ACL 0x0002

NOTES_BEGIN_C

// Creates an empty database; with ForceCreation an existing file is replaced,
// otherwise an existing file gives ERR_SA_DATABASE_EXISTS. Missing folders
// below the data directory are created.
NOTES_API STATUS NSFDbCreate(const char* PathName, WORD DbClass, BOOL ForceCreation);
// Deletes a database file (and its SQLite side files).
NOTES_API STATUS NSFDbDelete(const char* PathName);
// Opens a database or a folder. ERR_SA_FILE_NOT_FOUND when it does not exist,
// ERR_SA_DATABASE_CORRUPT when the file is not a database of the stand-in,
// ERR_SA_DATABASE_OFFLINE while it is offline (NSFTakeDatabaseOffline).
NOTES_API STATUS NSFDbOpen(const char* PathName, DBHANDLE* rethDB);
NOTES_API STATUS NSFDbClose(DBHANDLE hDB);
// A second, independent handle on the same database (for another thread).
NOTES_API STATUS NSFDbReopen(DBHANDLE hDB, DBHANDLE* rethDB);
// DB_LOADED for a database, DB_DIRECTORY for a folder handle.
NOTES_API STATUS NSFDbModeGet(DBHANDLE hDB, WORD* retMode);
// Canonical path (relative to the data directory, "/" separators, or the
// absolute path of a database outside it) and the native absolute path;
// either buffer (MAXPATH bytes) may be null.
NOTES_API STATUS NSFDbPathGet(DBHANDLE hDB, char* retCanonicalPathName, char* retExpandedPathName);
// The user the database was opened for: the name this process acts as (see
// NotesSASetUserName), else the server's own name (notes.ini ServerName),
// else the process's login name.
NOTES_API STATUS NSFDbUserNameGet(DBHANDLE hDB, char* retUserName, WORD BufferLength);
// Stand-in only: makes this process open databases on behalf of another user
// or server (a client or a replicating server); null or "" acts as the
// server again. The environment variable NOTES_SA_USER_NAME sets the name
// for a whole process at its first use.
NOTES_API STATUS NotesSASetUserName(const char* UserName);
// Stand-in only: the database's write-ahead log (the "-wal" side file of
// its storage) is folded into the file and emptied, waiting at most
// WaitTime milliseconds for other handles' reads and writes. What an
// update replaced (a secret written again in its sealed form) then stays
// in no side file; the file itself overwrites what it frees.
// ERR_SA_LOCKED when another handle kept the log in use; the log then
// empties at a later checkpoint.
NOTES_API STATUS NotesSAEmptyDbLog(DBHANDLE hDB, DWORD WaitTime);
// Stand-in only: a mark of the database's last note change, exact where
// NSFDbModifiedTime rounds to hundredths (two changes can share one). Every
// note write and deletion leaves another mark, whichever process made it,
// so a reader that kept what it read with the mark it saw before reading
// knows it is still current while the mark is the same.
NOTES_API STATUS NotesSADbChangeMark(DBHANDLE hDB, unsigned long long* retMark);
// A fresh originator id (new UNID, sequence 0).
NOTES_API STATUS NSFDbGenerateOID(DBHANDLE hDB, ORIGINATORID* retOID);
// The database id (the File part of every UNID made in it).
NOTES_API STATUS NSFDbIDGet(DBHANDLE hDB, DBID* retDbID);
NOTES_API STATUS NSFDbGetNoteInfo(DBHANDLE hDB, NOTEID NoteID, ORIGINATORID* retNoteOID, TIMEDATE* retModified,
                                  WORD* retNoteClass);
NOTES_API STATUS NSFDbGetNoteInfoByUNID(DBHANDLE hDB, const UNID* pUNID, NOTEID* retNoteID, ORIGINATORID* retOID,
                                        TIMEDATE* retModified, WORD* retNoteClass);
// SPECIAL_ID_NOTE | class: the default note of the class (0x8008 default
// view, 0x8100 help note); ERR_NO_SUCH_SPECIAL_NOTE when there is none.
NOTES_API STATUS NSFDbGetSpecialNoteID(DBHANDLE hDB, WORD Index, NOTEID* retNoteID);
// Notes of the classes in NoteClassMask modified after Since (a zero Since
// means "from the beginning"); deletions carry RRV_DELETED. *retUntil is the
// time to pass as Since next. ERR_NO_MODIFIED_NOTES when nothing changed.
NOTES_API STATUS NSFDbGetModifiedNoteTable(DBHANDLE hDB, WORD NoteClassMask, TIMEDATE Since, TIMEDATE* retUntil,
                                           DHANDLE* rethTable);
// When the database last changed, without a write of its own: one time for
// data and design notes alike (either pointer may be null), rounded up to
// the hundredth, so that a change after an until time of
// NSFDbGetModifiedNoteTable is always later than it. A zero time for a
// database that never changed.
NOTES_API STATUS NSFDbModifiedTime(DBHANDLE hDB, TIMEDATE* retDataModified, TIMEDATE* retNonDataModified);
// Copies a stored note into another database: a new note id there, the
// source's UNID kept. A live note of that UNID in the target is replaced: it
// keeps its note id and takes the source's class and items. Ids and replica
// ids of the arguments are not needed.
NOTES_API STATUS NSFDbCopyNote(DBHANDLE hSrcDB, DBID* SrcDbID, DBID* SrcReplicaID, NOTEID SrcNoteID, DBHANDLE hDstDB,
                               DBID* DstDbID, DBID* DstReplicaID, NOTEID* retDstNoteID, WORD* retNoteClass);
// Creates DstDb from SrcDb with the notes of NoteClassMask (UNIDs kept).
NOTES_API STATUS NSFDbCreateAndCopy(const char* SrcDb, const char* DstDb, WORD NoteClassMask, WORD Limit, DWORD Flags,
                                    DBHANDLE* rethDstDb);
// The quota of the database at PathName (ERR_SA_FILE_NOT_FOUND when there
// is none). A new database has no warning threshold and no size limit.
NOTES_API STATUS NSFDbQuotaGet(const char* PathName, DBQUOTAINFO* retQuotaInfo);
// Sets the warning threshold, size limit and maximum size; DBQUOTA_KEEP
// keeps a field, CurrentDbSize is never set. Takes effect for every handle
// and process at its next note write.
NOTES_API STATUS NSFDbQuotaSetExt(const char* PathName, DBQUOTAINFO* QuotaInfo);
// A transaction over several writes through one database handle: the notes
// updated, copied in or deleted between begin and commit are stored with
// one durable commit, or none of them after a rollback. One transaction per
// handle at a time; flags are recorded only. Other handles (and processes)
// wait for a writing transaction, so keep it short.
NOTES_API STATUS NSFTransactionBegin(DBHANDLE hDB, DWORD Flags);
NOTES_API STATUS NSFTransactionCommit(DBHANDLE hDB, DWORD Flags);
NOTES_API STATUS NSFTransactionRollback(DBHANDLE hDB);

// Takes a database offline: while it is offline every NSFDbOpen of it
// (in any process) answers ERR_SA_DATABASE_OFFLINE and its file may be
// replaced. ERR_DATABASE_IN_USE while any handle of any process (this one
// included) holds it open; ERR_SA_FILE_NOT_FOUND when there is no such
// database. The stand-in answers at once: WaitTime (milliseconds) and
// Options are recorded only. A database stays offline until this process
// brings it online or ends; taking it offline again is no error.
NOTES_API STATUS NSFTakeDatabaseOffline(const char* DbPath, DWORD WaitTime, DWORD Options);
// Brings a database this process took offline online again; NOERROR also
// for a database that was not offline (or not through this process).
NOTES_API STATUS NSFBringDatabaseOnline(const char* DbPath, DWORD Options);

NOTES_END_C

#endif  // NOTES_NSFDB_H
