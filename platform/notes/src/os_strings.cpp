// os_strings.cpp - OSLoadString: the texts of the status words.
//
// Callers only print these texts, so every status gets one: the words the
// product tests and the stand-in's own codes have a fixed text, anything
// else reads "Error code <n>".
#include <cstdio>
#include <cstring>

#include "notes/osenv.h"

namespace {

struct StatusText {
  STATUS status;
  const char* text;
};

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
};

}  // namespace

WORD OSLoadString(DHANDLE, STATUS status, char* retBuf, WORD bufSize) {
  if (!retBuf || bufSize == 0) return 0;
  STATUS error = ERR(status);
  char fallback[32];
  const char* text = nullptr;
  for (const StatusText& entry : kStatusTexts) {
    if (entry.status == error) text = entry.text;
  }
  if (!text) {
    std::snprintf(fallback, sizeof fallback, "Error code %u", static_cast<unsigned>(error));
    text = fallback;
  }
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(bufSize - 1)) n = bufSize - 1u;
  std::memcpy(retBuf, text, n);
  retBuf[n] = '\0';
  return static_cast<WORD>(n);
}
