// acl.cpp - database access control lists.
//
// A database's ACL is its default note of class NOTE_CLASS_ACL, with one
// text list "$ACLEntries" whose entries read "<level>;<flags>;<name>"
// (decimal level, hexadecimal flags). In memory an ACL is a block of
// entries: u16 level, u16 flags, the privilege bits, u16 name length, name.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "notes/acl.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"
#include "nsfdb_internal.h"

namespace notes_sa {
namespace {

const char kEntriesItem[] = "$ACLEntries";

// An entry starts with its privilege bits zeroed, and they stay zero when NSFDbReadACL fills it
// from the note's text or ACLAddEntry gets a null Privileges.
struct AclEntry {
  WORD level = 0;
  WORD flags = 0;
  ACL_PRIVILEGES privileges = {};
  std::string name;
};

void PutWord(std::string* out, WORD word) { out->append(reinterpret_cast<const char*>(&word), 2); }

// Builds the whole block afresh: the entry count first, then the entries back to back with no
// padding or terminators. A single entry named "Bob" takes 2 + 2 + 2 + sizeof privileges + 2 + 3
// bytes; an empty list is just the 2-byte count. Any change to the order here must be made in
// Unpack as well.
std::string Pack(const std::vector<AclEntry>& entries) {
  std::string out;
  PutWord(&out, static_cast<WORD>(entries.size()));
  for (const AclEntry& e : entries) {
    PutWord(&out, e.level);
    PutWord(&out, e.flags);
    out.append(reinterpret_cast<const char*>(&e.privileges), sizeof e.privileges);
    PutWord(&out, static_cast<WORD>(e.name.size()));
    out += e.name;
  }
  return out;
}

// Reads what Pack wrote, checking each length against size before it copies. On false, entries may
// already hold the ones read before the damage, so callers use the list only after true.
bool Unpack(const char* bytes, size_t size, std::vector<AclEntry>* entries) {
  auto word = [&](size_t at, WORD* w) {
    if (at + 2 > size) return false;
    std::memcpy(w, bytes + at, 2);
    return true;
  };
  WORD count = 0;
  if (!word(0, &count)) return false;
  size_t at = 2;
  for (WORD i = 0; i < count; ++i) {
    AclEntry e;
    WORD length = 0;
    if (!word(at, &e.level) || !word(at + 2, &e.flags)) return false;
    at += 4;
    if (at + sizeof e.privileges > size) return false;
    std::memcpy(&e.privileges, bytes + at, sizeof e.privileges);
    at += sizeof e.privileges;
    // The order of the tests matters: length is meaningful only once word() has succeeded, and
    // only then can it be used to check that the name fits.
    if (!word(at, &length) || at + 2 + length > size) return false;
    e.name.assign(bytes + at + 2, length);
    at += 2 + length;
    entries->push_back(std::move(e));
  }
  // Bytes left over count as damage too, so a block must be exactly as long as its packed form.
  // That is why WriteBlock and NewBlock size the memory to packed.size().
  return at == size;
}

// Copies the entries out and unlocks before judging them, so the lock is released for a damaged
// block too and callers hold no pointer into the block when they resize it.
STATUS ReadBlock(DHANDLE hACL, std::vector<AclEntry>* entries) {
  const char* bytes = static_cast<const char*>(OSLockObject(hACL));
  if (!bytes) return ERR_SA_INVALID_HANDLE;
  bool ok = Unpack(bytes, OSMemGetSize(hACL), entries);
  OSUnlockObject(hACL);
  return ok ? NOERROR : ERR_SA_ACL_CORRUPT;
}

// Resizes the caller's block in place of making a new one, so hACL goes on naming the ACL after an
// entry is added. If the resize fails, nothing is copied.
STATUS WriteBlock(DHANDLE hACL, const std::vector<AclEntry>& entries) {
  std::string packed = Pack(entries);
  STATUS status = OSMemRealloc(hACL, static_cast<DWORD>(packed.size()));
  if (status != NOERROR) return status;
  std::memcpy(OSLockObject(hACL), packed.data(), packed.size());
  OSUnlockObject(hACL);
  return NOERROR;
}

// On success the new handle belongs to the caller.
STATUS NewBlock(const std::vector<AclEntry>& entries, DHANDLE* handle) {
  std::string packed = Pack(entries);
  STATUS status = OSMemAlloc(0, static_cast<DWORD>(packed.size()), handle);
  if (status != NOERROR) return status;
  std::memcpy(OSLockObject(*handle), packed.data(), packed.size());
  OSUnlockObject(*handle);
  return NOERROR;
}

// The ACL note's id, 0 when the database has none.
STATUS AclNoteId(DBHANDLE hDB, NOTEID* id) {
  STATUS status = NSFDbGetSpecialNoteID(hDB, SPECIAL_ID_NOTE | NOTE_CLASS_ACL, id);
  // A database without an ACL note is no error here: id 0 makes NSFDbReadACL return an empty ACL
  // and NSFDbStoreACL create the note. Other failures are passed on.
  if (ERR(status) == ERR_NO_SUCH_SPECIAL_NOTE) {
    *id = 0;
    return NOERROR;
  }
  return status;
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

STATUS ACLCreate(DHANDLE* rethACL) {
  if (!rethACL) return ERR_SA_BAD_ARGUMENT;
  return NewBlock({}, rethACL);
}

STATUS ACLAddEntry(DHANDLE hACL, const char* Name, WORD AccessLevel, const ACL_PRIVILEGES* Privileges,
                   WORD AccessFlags) {
  // The semicolon separates the fields of a stored entry, so names may not contain it. The length
  // limit keeps the text within the buffers of NSFDbReadACL and NSFDbStoreACL.
  if (!Name || !*Name || std::strlen(Name) > MAXUSERNAME || AccessLevel > ACL_LEVEL_MANAGER || std::strchr(Name, ';')) {
    return ERR_SA_BAD_ARGUMENT;
  }
  std::vector<AclEntry> entries;
  STATUS status = ReadBlock(hACL, &entries);
  if (status != NOERROR) return status;
  for (const AclEntry& e : entries) {
    // Names are unique without regard to ASCII case: with "Jane Doe" present, "JANE DOE" is
    // refused and the block stays untouched.
    if (strcasecmp(e.name.c_str(), Name) == 0) return ERR_SA_ACL_ENTRY_EXISTS;
  }
  AclEntry entry;
  entry.level = AccessLevel;
  entry.flags = AccessFlags;
  if (Privileges) entry.privileges = *Privileges;
  entry.name = Name;
  entries.push_back(entry);
  return WriteBlock(hACL, entries);
}

STATUS ACLEnumEntries(DHANDLE hACL, ACLENTRYENUMFUNC EnumFunc, void* EnumFuncParam) {
  if (!EnumFunc) return ERR_SA_BAD_ARGUMENT;
  std::vector<AclEntry> entries;
  STATUS status = ReadBlock(hACL, &entries);
  if (status != NOERROR) return status;
  // The callback works on a private copy with the block unlocked. Its name and privilege pointers
  // die with this call, and what it writes through them does not reach hACL.
  for (AclEntry& e : entries) EnumFunc(EnumFuncParam, &e.name[0], e.level, &e.privileges, e.flags);
  return NOERROR;
}

// Finds an entry by its full name, ignoring ASCII case, with no fallback to a group or default
// entry. Either result pointer may be null; without a match both results are left as they were.
STATUS ACLLookupAccessSA(DHANDLE hACL, const char* Name, WORD* retAccessLevel, WORD* retAccessFlags) {
  if (!Name) return ERR_SA_BAD_ARGUMENT;
  std::vector<AclEntry> entries;
  STATUS status = ReadBlock(hACL, &entries);
  if (status != NOERROR) return status;
  for (const AclEntry& e : entries) {
    if (strcasecmp(e.name.c_str(), Name) != 0) continue;
    if (retAccessLevel) *retAccessLevel = e.level;
    if (retAccessFlags) *retAccessFlags = e.flags;
    return NOERROR;
  }
  return ERR_SA_NOTE_NOT_FOUND;
}

STATUS NSFDbReadACL(DBHANDLE hDB, DHANDLE* rethACL) {
  if (!rethACL) return ERR_SA_BAD_ARGUMENT;
  *rethACL = NULLHANDLE;
  NOTEID id = 0;
  STATUS status = AclNoteId(hDB, &id);
  if (status != NOERROR) return status;
  std::vector<AclEntry> entries;
  if (id) {
    NOTEHANDLE note = NULLHANDLE;
    status = NSFNoteOpen(hDB, id, 0, &note);
    if (status != NOERROR) return status;
    WORD count = NSFItemGetTextListEntries(note, kEntriesItem);
    for (WORD i = 0; i < count; ++i) {
      char text[MAXUSERNAME + 32];
      NSFItemGetTextListEntry(note, kEntriesItem, i, text, sizeof text);
      char* level = text;
      // Cuts at the first two semicolons: "6;21;Jane Doe" gives level 6, flags 0x21 and the name
      // "Jane Doe".
      char* flags = std::strchr(level, ';');
      char* name = flags ? std::strchr(flags + 1, ';') : nullptr;
      if (!name) {
        LogDbError("ACL: entry %u of the database's ACL is damaged and skipped", static_cast<unsigned>(i));
        continue;
      }
      AclEntry e;
      e.level = static_cast<WORD>(std::strtoul(level, nullptr, 10));
      e.flags = static_cast<WORD>(std::strtoul(flags + 1, nullptr, 16));
      e.name = name + 1;
      entries.push_back(std::move(e));
    }
    NSFNoteClose(note);
  }
  return NewBlock(entries, rethACL);
}

STATUS NSFDbStoreACL(DBHANDLE hDB, DHANDLE hACL, DWORD, WORD) {
  // The block is unpacked before the database is touched, so a bad handle or damaged block leaves
  // the stored ACL alone.
  std::vector<AclEntry> entries;
  STATUS status = ReadBlock(hACL, &entries);
  if (status != NOERROR) return status;
  NOTEID id = 0;
  status = AclNoteId(hDB, &id);
  if (status != NOERROR) return status;
  NOTEHANDLE note = NULLHANDLE;
  if (id) {
    status = NSFNoteOpen(hDB, id, 0, &note);
  } else {
    status = NSFNoteCreate(hDB, &note);
    if (status == NOERROR) {
      // Both bits are needed for the note to be the default note of the ACL class, which AclNoteId
      // asks for next time.
      WORD noteClass = NOTE_CLASS_ACL | NOTE_CLASS_DEFAULT;
      NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    }
  }
  if (status != NOERROR) return status;
  // The old list goes first, since appending would otherwise add to it. The length leaves out the
  // terminating zero.
  NSFItemDelete(note, kEntriesItem, static_cast<WORD>(sizeof kEntriesItem - 1));
  for (const AclEntry& e : entries) {
    // Level takes at most 5 digits, flags 4, plus two separators and the terminator, so 12 bytes
    // beyond the name; 32 are spare.
    char text[MAXUSERNAME + 32];
    std::snprintf(text, sizeof text, "%u;%X;%s", static_cast<unsigned>(e.level), static_cast<unsigned>(e.flags),
                  e.name.c_str());
    // After a failed append the remaining ones and the update are skipped, so a half-built list is
    // not saved; the note is still closed.
    if (status == NOERROR) status = NSFItemAppendTextList(note, kEntriesItem, text, MAXWORD, TRUE);
  }
  if (entries.empty() && status == NOERROR) {
    // Keeps the item on the note even when the ACL has no entries.
    status = NSFItemSetText(note, kEntriesItem, "", 0);
  }
  if (status == NOERROR) status = NSFNoteUpdate(note, 0);
  NSFNoteClose(note);
  return status;
}
