// kv_flow_mark_watch.cpp - whether a mail's scan mark is left on its stored
// note when the flow is done with it (see FlowMarkWatch).
#include <string.h>

#include "StringPool.h"
#include "flow_internal.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

FlowMarkWatch::FlowMarkWatch(KvMailMessage* mail, KvScanThreadContext* context, DBHANDLE db, NOTEID noteId)
    : m_mail(mail),
      m_context(context),
      m_db(db),
      m_noteId(noteId),
      m_markedWhenOpened(CarriesScanMark(mail->GetNotehandle())) {}

FlowMarkWatch::~FlowMarkWatch() {
  bool left = m_mail->IsCrashMarkStored();
  // Only a mail opened with the mark is looked up again: no save of this
  // scan may have gone through to take it off.
  if (!left && m_markedWhenOpened) left = StoredNoteCarriesScanMark();
  m_context->lastMailMarkLeft = left;
}

bool FlowMarkWatch::CarriesScanMark(NOTEHANDLE note) {
  if (note == NULLHANDLE || !NSFItemIsPresent(note, KV_ZRN_SKIP_MAIL, static_cast<WORD>(KV_ZRN_SKIP_MAIL_LEN)))
    return false;
  char text[64] = {0};
  NSFItemGetText(note, KV_ZRN_SKIP_MAIL, text, sizeof(text));
  return strcmp(text, KV_ZRN_SKIP_MAIL_HANDED_OVER) != 0;
}

bool FlowMarkWatch::StoredNoteCarriesScanMark() const {
  NOTEHANDLE stored = NULLHANDLE;
  // A note that is gone (moved, deleted) carries nothing.
  if (m_db == NULLHANDLE || NSFNoteOpenExt(m_db, m_noteId, 0, &stored) != NOERROR) return false;
  bool marked = CarriesScanMark(stored);
  NSFNoteClose(stored);
  return marked;
}
