// attach_internal.h - "$FILE" object values shared by the attachment and
// OLE-object calls.
#ifndef NOTES_SRC_ATTACH_INTERNAL_H
#define NOTES_SRC_ATTACH_INTERNAL_H

#include <string>

#include "notes/attach.h"

namespace notes_sa {

// Reads the FILEOBJECT, the stored name and the offset of the bytes of a
// whole "$FILE" value (type word first); false for a malformed value.
bool ParseFileObject(const std::string& value, FILEOBJECT* object, std::string* name, size_t* dataOffset);
// True when the value still holds the object's bytes (not detached).
bool HasObjectBytes(const std::string& value, const FILEOBJECT& object, size_t dataOffset);
std::string MakeFileObjectValue(const FILEOBJECT& object, const std::string& name, const std::string& bytes);

STATUS ReadFileBytes(const char* path, std::string* bytes);
// Creates (0600, no link followed) or truncates path and writes the bytes.
STATUS WriteFileBytes(const char* path, const char* bytes, size_t size);

STATUS ObjectValueOf(NOTEHANDLE hNote, BLOCKID bhItem, std::string* value);
STATUS ReplaceObjectValue(NOTEHANDLE hNote, BLOCKID bhItem, const std::string& value);
// Appends a "$FILE"-style object item; a stored name already in use (or an
// empty one) becomes "ATT" and the object id in hexadecimal.
STATUS AppendFileObject(NOTEHANDLE hNote, const std::string& itemName, const std::string& wantedName, WORD hostType,
                        WORD compression, const std::string& bytes, std::string* storedName = nullptr);
// The same for bytes of the caller's, copied once into the item.
STATUS AppendFileObject(NOTEHANDLE hNote, const std::string& itemName, const std::string& wantedName, WORD hostType,
                        WORD compression, const char* bytes, size_t size, std::string* storedName);
// The bytes of the "$FILE" object stored as storedName (names compare
// exactly); ERR_SA_OLE_NOT_FOUND without one, ERR_SA_OBJECT_DETACHED when its
// bytes were detached.
STATUS ObjectBytesByName(NOTEHANDLE hNote, const std::string& storedName, std::string* bytes);
// Where those bytes are: the item (its BLOCKID pool), their offset in the
// value and their number; the same answers as ObjectBytesByName.
STATUS ObjectLocationByName(NOTEHANDLE hNote, const std::string& storedName, DHANDLE* itemId, size_t* offset,
                            DWORD* size);
// The "$FILE" item whose stored name is storedName.
STATUS FindObjectByName(NOTEHANDLE hNote, const std::string& storedName, BLOCKID* item);

}  // namespace notes_sa

#endif  // NOTES_SRC_ATTACH_INTERNAL_H
