// kv_note_signature.cpp - encryption and signature answers of a note, and
// the name of its signer.
//
// A native MIME mail carries its S/MIME signature inside its MIME parts; the
// Domino note signature says nothing about it, so such a mail counts as not
// signed here.
#include <string.h>

#include "KvCommonUtil.h"
#include "KvNote.h"
#include "StringPool.h"
#include "notes/attach.h"

namespace {

constexpr DWORD kOpenRawMimeExpand = OPEN_RAW_MIME | OPEN_EXPAND;  // 0x3000004
constexpr size_t kMaxUserName = 256;                               // longest Domino user name + 1

}  // namespace

int KvNote::IsEncrypted() const {
  BOOL sealed = FALSE;
  return NSFNoteIsSignedOrSealed(m_note, nullptr, &sealed) && sealed ? 1 : 0;
}

int KvNote::IsSigned() const {
  if (HasItem(KV_MAIL_MIME_VERSION) || HasItem(KV_ITEM_IS_NATIVE_MIME)) {
    KvItem body;
    // A native MIME body carries its S/MIME signature inside the MIME parts;
    // Domino's note signature says nothing about it.
    if (body.Initialize(m_note, "Body", 0) == NOERROR && body.IsType(TYPE_MIME_PART)) return 0;
  }
  BOOL isSigned = FALSE;
  return NSFNoteIsSignedOrSealed(m_note, &isSigned, nullptr) && isSigned ? 1 : 0;
}

STATUS KvNote::GetSigner(std::string* signer) const {
  if (!IsSigned()) return NOERROR;
  NOTEHANDLE second = NULLHANDLE;
  STATUS status = NSFNoteOpenExt(m_db, m_noteId, kOpenRawMimeExpand, &second);
  if (status != NOERROR) {
    KvCommonUtil::LogDebugMessage(0, "%s:%d Can't open the note! error code[%d]",
                                  KvCommonUtil::SourceBaseName(__FILE__), __LINE__, status);
    return KV_ERR_SIGNER;
  }
  char name[kMaxUserName] = {0};
  status = NSFNoteVerifySignature(second, nullptr, nullptr, name, nullptr);
  NSFNoteClose(second);
  if (status != NOERROR) return KV_ERR_SIGNER;
  name[kMaxUserName - 1] = 0;
  if (signer) signer->assign(name);
  return NOERROR;
}
