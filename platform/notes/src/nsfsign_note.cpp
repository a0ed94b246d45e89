// nsfsign_note.cpp - signatures and encryption of notes in the stand-in.
//
// Signing stores "$Signature" (TYPE_SIGNATURE): the signer's name, a zero
// byte and a 64-bit FNV-1a digest over every other item's name, flags and
// value in note order, so a change made after signing is detected by
// NSFNoteVerifySignature. A note is encrypted while it holds "$Seal";
// NSFNoteDecrypt removes the mark.
#include <cstring>
#include <string>

#include "notes/attach.h"
#include "notes/console.h"
#include "notes/nsfitem.h"
#include "nsfdb_internal.h"

using namespace notes_sa;

namespace {

// Signs, verifies and marks notes through items held on the open note. DigestOf hashes the items
// in note order, leaving out the signature item so that the result can be stored in the note it
// covers; names are lower-cased first, so a change of case alone does not alter it. NSFNoteSign
// writes that digest behind the signer's name, and NSFNoteVerifySignature takes the value apart
// and computes the digest again. Sealing and decrypting only add or remove the seal item, and each
// of them works under the note's mutex.
uint64_t DigestOf(const OpenNote& note) {
  uint64_t hash = 1469598103934665603ULL;
  auto mix = [&hash](const std::string& bytes) {
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 1099511628211ULL;
    }
    hash ^= 0xFF;  // separator, so "ab"+"c" differs from "a"+"bc"
    hash *= 1099511628211ULL;
  };
  for (const NoteItem& item : note.items) {
    if (SameItemName(item.name, ITEM_NAME_SIGNATURE)) continue;
    std::string lower;
    for (char c : item.name) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    mix(lower);
    mix(note.ValueOf(item));
  }
  return hash;
}

}  // namespace

STATUS NSFNoteSign(NOTEHANDLE hNote) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  // The name is fetched before the note is touched, so a failure here leaves an earlier signature
  // in place.
  char signer[MAXUSERNAME] = "";
  STATUS status = SECKFMGetUserName(signer);
  if (status != NOERROR) return status;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  // Removing the old item first means that signing again replaces the signature instead of adding
  // a second one.
  note->RemoveItems(ITEM_NAME_SIGNATURE);
  uint64_t digest = DigestOf(*note);
  // The value is the two-byte type word (low byte first), the name, a zero byte and 8 digest
  // bytes: signer "Ann" gives 2 + 3 + 1 + 8 = 14 bytes.
  std::string value(2, '\0');
  value[0] = static_cast<char>(TYPE_SIGNATURE);
  value += signer;
  value.push_back('\0');
  value.append(reinterpret_cast<const char*>(&digest), sizeof digest);
  return note->AddItem(0, ITEM_NAME_SIGNATURE, value.data(), static_cast<DWORD>(value.size()));
}

// Tests only that the items are present; whether the signature still matches is for
// NSFNoteVerifySignature to say. Either result pointer may be null.
BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE hNote, BOOL* retfSigned, BOOL* retfSealed) {
  BOOL isSigned = NSFItemIsPresent(hNote, ITEM_NAME_SIGNATURE, static_cast<WORD>(strlen(ITEM_NAME_SIGNATURE)));
  BOOL isSealed = NSFItemIsPresent(hNote, ITEM_NAME_SEAL, static_cast<WORD>(strlen(ITEM_NAME_SEAL)));
  if (retfSigned) *retfSigned = isSigned;
  if (retfSealed) *retfSealed = isSealed;
  return isSigned || isSealed;
}

STATUS NSFNoteVerifySignature(NOTEHANDLE hNote, void*, TIMEDATE* retWhenSigned, char* retSigner, char* retCertifier) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  // Outputs are cleared before the checks, so a note that is unsigned or fails them leaves an
  // empty signer. The certifier and the time stay empty on success too.
  if (retSigner) retSigner[0] = '\0';
  if (retCertifier) retCertifier[0] = '\0';
  if (retWhenSigned) *retWhenSigned = TIMEDATE{};
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  int index = note->FindItem(ITEM_NAME_SIGNATURE);
  if (index < 0) return ERR_SA_NOTE_NOT_SIGNED;
  std::string value = note->ValueOf(note->items[static_cast<size_t>(index)]);
  // The search starts behind the type word, whose high byte is itself zero. For "Ann" it finds
  // index 5, and the size must then be exactly 5 + 1 + 8.
  size_t zero = value.find('\0', 2);
  uint64_t stored = 0;
  if (zero == std::string::npos || value.size() != zero + 1 + sizeof stored) return ERR_SA_SIGNATURE_INVALID;
  // The digest follows a name of any length and may be unaligned, hence memcpy.
  std::memcpy(&stored, value.data() + zero + 1, sizeof stored);
  if (stored != DigestOf(*note)) return ERR_SA_SIGNATURE_INVALID;
  std::string signer = value.substr(2, zero - 2);
  if (retSigner) {
    // A longer name is cut; retSigner must have room for MAXUSERNAME bytes.
    size_t n = signer.size() < MAXUSERNAME - 1 ? signer.size() : MAXUSERNAME - 1;
    std::memcpy(retSigner, signer.data(), n);
    retSigner[n] = '\0';
  }
  return NOERROR;
}

// Only checks the handle; the note is left as it is.
STATUS NSFNoteContract(NOTEHANDLE hNote) { return OpenNotes().Get(hNote) ? NOERROR : ERR_SA_INVALID_HANDLE; }

// The key arguments are ignored; a note without the seal item gives ERR_NOTE_NOT_ENCRYPTED.
STATUS NSFNoteDecrypt(NOTEHANDLE hNote, WORD, ENCRYPTION_KEY*) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  return note->RemoveItems(ITEM_NAME_SEAL) > 0 ? NOERROR : ERR_NOTE_NOT_ENCRYPTED;
}

STATUS NSFNoteEncryptSA(NOTEHANDLE hNote) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  // Sealing twice succeeds and keeps a single mark.
  if (note->FindItem(ITEM_NAME_SEAL) >= 0) return NOERROR;
  const char value[2] = {static_cast<char>(TYPE_SEAL), 0};
  return note->AddItem(0, ITEM_NAME_SEAL, value, 2);
}
