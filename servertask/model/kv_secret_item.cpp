// kv_secret_item.cpp - reading the secret items of the configuration
// documents (see KvSecretItem.h).
#include "KvSecretItem.h"

#include <string.h>
#include <strings.h>

#include <vector>

#include "KvCommonUtil.h"
#include "KvSealedSecret.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

// The settings documents' passwords and the sandbox API key.
const char* const kSecretItems[] = {"PXPassword", "HGPassword", "ProxyPassword", "QRPXProxyPassword", "APIKey"};

// Readers elsewhere hold the log for a moment only; a sealed value is
// stored whether or not its log empties in this time.
const DWORD kEmptyLogWaitMs = 5000;

}  // namespace

bool KvSecretItem::Holds(const char* itemName) {
  if (itemName == nullptr) return false;
  for (const char* secret : kSecretItems)
    if (strcasecmp(secret, itemName) == 0) return true;
  return false;
}

bool KvSecretItem::Read(NOTEHANDLE note, const char* itemName, std::string* clear) {
  clear->clear();
  WORD type = 0;
  if (NSFItemInfo(note, itemName, static_cast<WORD>(strlen(itemName)), nullptr, &type, nullptr, nullptr) != NOERROR)
    return true;
  if (type != TYPE_TEXT) return false;
  std::vector<char> buffer(MAXWORD, 0);
  WORD length = NSFItemGetText(note, itemName, buffer.data(), static_cast<WORD>(buffer.size()));
  std::string stored(buffer.data(), length < buffer.size() ? length : buffer.size() - 1);
  if (KvSealedSecret::IsSealed(stored)) {
    if (!KvSealedSecret::Open(stored, itemName, clear)) clear->clear();
    return true;
  }
  *clear = stored;
  if (!stored.empty()) SealInPlace(note, itemName, stored);
  return true;
}

// The sealed form replaces the clear text in the document; the update's
// freed pages are overwritten by the database, its log is emptied here.
// A failure leaves the clear text readable as before and is said.
void KvSecretItem::SealInPlace(NOTEHANDLE note, const char* itemName, const std::string& clear) {
  std::string sealed;
  if (!KvSealedSecret::Seal(clear, itemName, &sealed)) return;
  STATUS status = NSFItemSetText(note, itemName, sealed.c_str(), static_cast<WORD>(sealed.size()));
  if (status == NOERROR) status = NSFNoteUpdate(note, 0);
  if (status != NOERROR) {
    KVLOG0("Cannot store the sealed %s: error %u", itemName, static_cast<unsigned>(status));
    return;
  }
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  status = NotesSAEmptyDbLog(db, kEmptyLogWaitMs);
  if (status != NOERROR)
    KVLOG0("The sealed %s is stored; the database log keeps the replaced value until its next checkpoint (error %u)",
           itemName, static_cast<unsigned>(status));
}
