// console.h - console commands to the running simulated server, and the
// server's own name.
#ifndef NOTES_CONSOLE_H
#define NOTES_CONSOLE_H

#include "notes/global.h"

NOTES_BEGIN_C

// Sends command to the server running on this data directory: connects to
// the Unix socket "<data directory>/.console.sock", writes the command and
// "\n", and reads the answer until the server closes the connection. The
// answer comes back in a new memory handle (OSMemAlloc, zero-terminated; the
// caller frees it with OSMemFree); hResponse may be null. server names the
// server (null or empty: this one; only the own server is reachable).
// ERR_SA_NO_SERVER when no server listens; ERR_SA_BAD_ARGUMENT for a null
// command or one holding a line break.
NOTES_API STATUS NSFRemoteConsole(const char* server, const char* command, DHANDLE* hResponse);

// The server's name as notes.ini "ServerName" holds it (canonical
// "CN=.../O=..."), at most MAXUSERNAME - 1 bytes (retName holds MAXUSERNAME
// bytes). ERR_SA_FILE_NOT_FOUND when ServerName is not set.
NOTES_API STATUS SECKFMGetUserName(char* retName);

NOTES_END_C

#endif  // NOTES_CONSOLE_H
