// CNoteDocument - opening and closing the one note a scope holds.
#include "CNoteDocument.h"

#include "notes/nsfnote.h"

STATUS CNoteDocument::Open(DWORD flags) {
  Close();
  m_status = NSFNoteOpenExt(m_hDb, m_noteId, flags, &m_hNote);
  if (m_status != NOERROR) m_hNote = NULLHANDLE;
  return m_status;
}

void CNoteDocument::Close() {
  if (m_hNote != NULLHANDLE) NSFNoteClose(m_hNote);
  m_hNote = NULLHANDLE;
}
