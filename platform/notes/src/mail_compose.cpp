// mail_compose.cpp - composing a mail note: header items, a body of lines, attachments.
#include "notes/mailcalls.h"

STATUS MailCreateMessage(DBHANDLE, NOTEHANDLE*) { return ERR_SA_NOT_SUPPORTED; }
STATUS MailAddHeaderItem(NOTEHANDLE, const char*, const void*, WORD) { return ERR_SA_NOT_SUPPORTED; }
STATUS MailCreateBodyItem(DHANDLE*, DWORD*) { return ERR_SA_NOT_SUPPORTED; }
STATUS MailAppendBodyItemLine(DHANDLE, DWORD*, const char*, WORD) { return ERR_SA_NOT_SUPPORTED; }
STATUS MailAddBodyItemExt(NOTEHANDLE, DHANDLE, DWORD, void*) { return ERR_SA_NOT_SUPPORTED; }
STATUS MailAddMessageAttachment(NOTEHANDLE, const char*, const char*) { return ERR_SA_NOT_SUPPORTED; }
