// kv_mail_message_properties.cpp - the mail's properties for the
// message-property checks, read once while the mail stays as it is, and the
// scanning mark whose state their sizes depend on.
#include "KvMailHold.h"
#include "KvMailMessage.h"
#include "StringPool.h"
#include "notes/nsfitem.h"

STATUS KvMailMessage::SetScanMark(bool save) {
  STATUS status = AddCrashSampleTag(m_note, save ? 1 : 0);
  // A save that waited went with this one, as a save before it would have
  // been tried once.
  if (save) m_savePending = false;
  if (status != NOERROR) {
    // Whatever the failed write left: nothing known of the note holds.
    m_properties.Forget();
    return status;
  }
  if (save) {
    // The save may have written items of its own on the open note.
    m_properties.Forget();
    m_crashMarkStored = true;
  }
  m_properties.SetMark(KvMailProperties::Mark::kSet);
  return NOERROR;
}

STATUS KvMailMessage::RemoveScanMark() {
  STATUS status = NOERROR;
  if (m_properties.GetMark() == KvMailProperties::Mark::kSet) {
    // Set by SetScanMark and nothing written since: no need to look first.
    status = NSFItemDelete(m_note, KV_ZRN_SKIP_MAIL, static_cast<WORD>(KV_ZRN_SKIP_MAIL_LEN));
  } else {
    status = RemoveCrashSampleTag(m_note, 0);
  }
  if (status != NOERROR) {
    m_properties.Forget();
    return status;
  }
  m_properties.SetMark(KvMailProperties::Mark::kRemoved);
  return NOERROR;
}

DWORD KvMailMessage::GetPropertySize() {
  DWORD size = 0;
  if (m_properties.FindSize(&size)) return size;
  size = GetSize();
  m_properties.KeepSize(size);
  return size;
}

bool KvMailMessage::IsPropertyEncrypted() {
  if (const bool* known = m_properties.FindEncrypted()) return *known;
  bool encrypted = IsEncrypted() != 0;
  m_properties.KeepEncrypted(encrypted);
  return encrypted;
}

bool KvMailMessage::IsPropertyMime() {
  if (const bool* known = m_properties.FindMime()) return *known;
  bool mime = IsRFC822Message() != 0;
  m_properties.KeepMime(mime);
  return mime;
}
