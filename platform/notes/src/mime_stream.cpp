// mime_stream.cpp - native MIME tests and the read stream over a note's MIME parts.
#include "notes/mime.h"

BOOL NSFNoteHasMIME(NOTEHANDLE) { return FALSE; }
BOOL NSFNoteHasMIMEPart(NOTEHANDLE) { return FALSE; }
STATUS MIMEStreamOpen(NOTEHANDLE, const char*, WORD, DWORD, HMIMESTREAM* rethStream) {
  if (rethStream) *rethStream = NULLHANDLE;
  return ERR_SA_NOT_SUPPORTED;
}
WORD MIMEStreamRead(char*, DWORD* pdwLength, DWORD, HMIMESTREAM) {
  if (pdwLength) *pdwLength = 0;
  return MIME_STREAM_IO;
}
void MIMEStreamClose(HMIMESTREAM) {}
