// sa_faults.h - stand-in only: make chosen calls fail on purpose, so that
// tests can check that no mail is lost when a copy, a save or a stream
// fails halfway.
//
// A failure is armed for one call name: after Skip more calls that go
// through, the next Count calls answer Status without doing anything (a
// stream read answers MIME_STREAM_IO). Calls that can be made to fail:
// NSFDbCopyNote, NSFNoteUpdate (also NSFNoteUpdateExtended), NSFNoteDelete,
// NSFNoteHardDelete, NSFNoteAttachFile, MIMEStreamOpen, MIMEStreamRead,
// MailAddMessageAttachment. One more name stands for a process that dies
// at a chosen moment: when "NSFTransactionCommitEvents" fails, the process
// is killed (SIGKILL) right after a transaction's commit, before the
// commit's after-events reach the Extension Manager hooks (whatever the
// Status). The environment variable NOTES_SA_FAIL arms
// failures for a whole process (a task under test) when the runtime starts:
// "<call>:<skip>:<count>:<status>[,...]" with a decimal status.
#ifndef NOTES_SA_FAULTS_H
#define NOTES_SA_FAULTS_H

#include "notes/global.h"

NOTES_BEGIN_C

// ERR_SA_BAD_ARGUMENT for a name that cannot be made to fail or a Status 0.
// Count 0 disarms the call.
NOTES_API STATUS NotesSAFailCall(const char* CallName, DWORD Skip, DWORD Count, STATUS Status);
NOTES_API void NotesSAClearFailures(void);

NOTES_END_C

#endif  // NOTES_SA_FAULTS_H
