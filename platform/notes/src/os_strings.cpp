// os_strings.cpp - OSLoadString: the texts of the status words.
//
// Callers only print these texts, so every status gets one: the words the
// product tests and the stand-in's own codes have a fixed text, anything
// else reads "Error code <n>".
#include <cstdio>
#include <cstring>

#include "notes/acl.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/mailcalls.h"
#include "notes/mime.h"
#include "notes/names.h"
#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

namespace {

struct StatusText {
  STATUS status;
  const char* text;
};

// Rows are compared with the value that ERR() leaves, so a status with further bits set would
// never match here. Order matters only if two rows share a code.
const StatusText kStatusTexts[] = {
    {NOERROR, "No error"},
    {ERR_ITEM_NOT_FOUND, "Note item not found"},
    {ERR_NO_SUCH_SPECIAL_NOTE, "Special database object cannot be located"},
    {ERR_NOTE_NOT_ENCRYPTED, "Document is not encrypted"},
    {ERR_EM_CONTINUE, "Extension Manager: continue the operation"},
    {ERR_END_OF_TEXT_LIST, "End of text list"},
    {ERR_NO_MODIFIED_NOTES, "No documents have been modified since the given time"},
    {ERR_MQ_SCAN_STOPPED, "Message queue scan stopped"},
    {ERR_MQ_EXISTS, "Message queue already exists"},
    {ERR_MQ_EMPTY, "Message queue is empty"},
    {ERR_MQ_QUITTING, "Message queue is quitting"},
    {ERR_MQ_DELETE_MSG, "Delete the current queue message"},
    {ERR_CONSOLE_COMMAND_HANDED_OVER, "Console command handed over to the server"},
    {ERR_DATABASE_IN_USE, "Database is in use"},
    {ERR_SA_BAD_ARGUMENT, "Invalid argument"},
    {ERR_SA_INVALID_HANDLE, "Invalid handle"},
    {ERR_SA_NO_MEMORY, "Insufficient memory"},
    {ERR_SA_NOT_INITIALIZED, "Notes runtime not initialized"},
    {ERR_SA_NO_DATA_DIRECTORY, "Data directory not found"},
    {ERR_SA_FILE_NOT_FOUND, "File does not exist"},
    {ERR_SA_DATABASE_CORRUPT, "Database is corrupt"},
    {ERR_SA_NOTE_NOT_FOUND, "Document not found"},
    {ERR_SA_NOTE_DELETED, "Document has been deleted"},
    {ERR_SA_UNKNOWN_ITEM_TYPE, "Unknown item data type"},
    {ERR_SA_BAD_VALUE_LAYOUT, "Item value is damaged"},
    {ERR_SA_FORMULA_SYNTAX, "Formula syntax error"},
    {ERR_SA_FORMULA_UNKNOWN_FUNCTION, "Unknown formula function"},
    {ERR_SA_MQ_RECORD_TOO_BIG, "Message is larger than a queue record"},
    {ERR_SA_MQ_MSG_TRUNCATED, "Message larger than the buffer was discarded"},
    {ERR_SA_MQ_NOT_FOUND, "No such message queue"},
    {ERR_SA_NO_SERVER, "Server not responding"},
    {ERR_SA_IO, "File system error"},
    {ERR_SA_NOT_SUPPORTED, "Operation not supported"},
    {ERR_SA_LOCKED, "Database is locked"},
    {ERR_SA_BUFFER_TOO_SMALL, "Buffer too small"},
    {ERR_SA_DISK_FULL, "Not enough disk space"},
    {ERR_SA_INI_UNREADABLE, "notes.ini cannot be read"},
    {ERR_SA_DATABASE_OFFLINE, "Database is offline"},
    {ERR_SA_QUOTA_EXCEEDED, "Database is over its size limit"},
};

// The stand-in's own status words, each of which a caller must be able to
// tell from every other (two once shared a value: an over-quota write read
// as an offline database).
constexpr STATUS kOwnStatuses[] = {
    ERR_SA_BAD_ARGUMENT, ERR_SA_INVALID_HANDLE, ERR_SA_NO_MEMORY, ERR_SA_NOT_INITIALIZED, ERR_SA_NO_DATA_DIRECTORY,
    ERR_SA_FILE_NOT_FOUND, ERR_SA_DATABASE_CORRUPT, ERR_SA_NOTE_NOT_FOUND, ERR_SA_NOTE_DELETED,
    ERR_SA_UNKNOWN_ITEM_TYPE, ERR_SA_BAD_VALUE_LAYOUT, ERR_SA_FORMULA_SYNTAX, ERR_SA_FORMULA_UNKNOWN_FUNCTION,
    ERR_SA_MQ_RECORD_TOO_BIG, ERR_SA_MQ_MSG_TRUNCATED, ERR_SA_MQ_NOT_FOUND, ERR_SA_NO_SERVER, ERR_SA_IO,
    ERR_SA_NOT_SUPPORTED, ERR_SA_LOCKED, ERR_SA_BUFFER_TOO_SMALL, ERR_SA_DISK_FULL, ERR_SA_INI_UNREADABLE,
    ERR_SA_DATABASE_EXISTS, ERR_SA_NOT_A_DATABASE_HANDLE, ERR_SA_DATABASE_OFFLINE, ERR_SA_QUOTA_EXCEEDED,
    ERR_SA_NOTE_INCOMPLETE, ERR_SA_CD_CORRUPT, ERR_SA_OBJECT_DETACHED, ERR_SA_NOT_AN_OBJECT,
    ERR_SA_NOTE_NOT_SIGNED, ERR_SA_SIGNATURE_INVALID, ERR_SA_OLE_NOT_FOUND, ERR_SA_NO_MIME,
    ERR_SA_MIME_PART_CORRUPT, ERR_SA_MIME_OBJECT_MISSING, ERR_SA_NO_SUCH_VIEW, ERR_SA_ACL_ENTRY_EXISTS,
    ERR_SA_ACL_CORRUPT, ERR_SA_USER_NOT_FOUND};

// Compares each pair once, as j starts behind i: three values take three comparisons. An empty or
// one-element list counts as distinct. Being constexpr, it can run inside the static_assert below.
constexpr bool AllDistinct(const STATUS* values, size_t count) {
  for (size_t i = 0; i < count; ++i)
    for (size_t j = i + 1; j < count; ++j)
      if (values[i] == values[j]) return false;
  return true;
}
// Stops the build when two codes collide. It covers only what kOwnStatuses lists, so a new status
// word must be added there to be checked; the text table is not looked at.
static_assert(AllDistinct(kOwnStatuses, sizeof(kOwnStatuses) / sizeof(kOwnStatuses[0])),
              "two of the stand-in's status words share a value");

}  // namespace

// The module handle is ignored. bufSize includes the terminator, while the returned length does
// not. With a null buffer or size 0 nothing is written and 0 is returned; size 1 gives an empty
// string and also 0.
WORD OSLoadString(DHANDLE, STATUS status, char* retBuf, WORD bufSize) {
  if (!retBuf || bufSize == 0) return 0;
  // Flag bits outside the error code are dropped, so a status carrying them finds the same text as
  // the plain code.
  STATUS error = ERR(status);
  // Declared outside the branch that fills it because text may point into it until the copy at the
  // end. 32 bytes are enough: "Error code " takes 11, a 32-bit number at most 10, and the
  // terminator 1.
  char fallback[32];
  const char* text = nullptr;
  // The loop runs to the end without stopping at a match, so the last of several rows with the
  // same code would win.
  for (const StatusText& entry : kStatusTexts) {
    if (entry.status == error) text = entry.text;
  }
  if (!text) {
    std::snprintf(fallback, sizeof fallback, "Error code %u", static_cast<unsigned>(error));
    text = fallback;
  }
  size_t n = std::strlen(text);
  // Cuts the text to leave room for the terminator: "No error" has 8 characters, so bufSize 8
  // gives n = 7 and "No erro". The caller is not told of the cut.
  if (n > static_cast<size_t>(bufSize - 1)) n = bufSize - 1u;
  std::memcpy(retBuf, text, n);
  retBuf[n] = '\0';
  return static_cast<WORD>(n);
}
