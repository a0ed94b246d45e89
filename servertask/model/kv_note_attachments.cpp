// kv_note_attachments.cpp - collecting a note's file attachments and OLE
// objects into their collections.
#include <string.h>

#include "KvAttachment.h"
#include "KvNote.h"
#include "KvOleObj.h"
#include "StringPool.h"

STATUS KvNote::GetAttachments(KvAttachments* attachments) {
  if (!attachments || attachments->Initialize(m_note) != NOERROR) return KV_ERR_ATTACHMENTS;
  return NOERROR;
}

STATUS KvNote::GetOleObjs(KvOleObjs* objects) {
  if (!objects) return KV_ERR_OLE_INFO;
  // A note without OLE object descriptions simply has none.
  if (!HasItem(KV_OLE_OBJECT_ITEM)) return NOERROR;
  if (objects->Initialize(m_note, KV_OLE_OBJECT_ITEM, nullptr, 0) != NOERROR) return KV_ERR_OLE_INFO;
  return NOERROR;
}
