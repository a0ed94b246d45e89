// addin.h - the add-in task runtime: quit detection, idle calls, status
// lines and the console log.
//
// A task is told to quit in two ways: the process gets SIGTERM or SIGINT
// (the runtime installs a handler at start where the signal still has its
// default action; a second such signal ends the process as before), or a
// quit is put on the task's console queue "MQ$" followed by the upper-cased
// task name. The task name is the base name of argv[0] given to
// NotesInitExtended, or what AddInSetTaskName set.
//
// Status lines are published in "<data directory>/.status/<pid>", one line
// per status line: task name, a tab, the status text (tabs and line breaks
// in either are written as blanks), so the server's "show tasks" can list
// them. The file is replaced whole on every change and removed when the
// process has no status line left.
#ifndef NOTES_ADDIN_H
#define NOTES_ADDIN_H

#include "notes/global.h"
#include "notes/oslib.h"

NOTES_BEGIN_C

// Yields the processor briefly (about a millisecond) and answers TRUE once
// the task was told to quit. A thread whose gets without waiting found its
// one work queue empty since its last idle point yields until a record is
// put there, for at most 10 ms.
NOTES_API BOOL AddInIdle(void);
// Waits delayMs milliseconds, or less when a quit arrives; TRUE on quit.
NOTES_API BOOL AddInIdleDelay(DWORD delayMs);
// TRUE when seconds have passed since it last answered TRUE (counted from
// runtime start for the first answer). One clock per process.
NOTES_API BOOL AddInSecondsHaveElapsed(WORD seconds);
// TRUE once the task was told to quit (no yield).
NOTES_API BOOL AddInShouldTerminate(void);

// Names the task for its console queue ("MQ$" + upper-cased name) and as
// the default task name of status lines; replaces the name from argv[0].
NOTES_API STATUS AddInSetTaskName(const char* taskName);

// Status lines. AddInCreateStatusLine answers 0 on failure.
NOTES_API DHANDLE AddInCreateStatusLine(const char* taskName);
NOTES_API void AddInDeleteStatusLine(DHANDLE statusLine);
NOTES_API void AddInSetStatusLine(DHANDLE statusLine, const char* text);
// Sets the text of the default status line (see AddInSetDefaults).
NOTES_API void AddInSetStatusText(const char* text);
NOTES_API void AddInQueryDefaults(HMODULE* retModule, DHANDLE* retStatusLine);
NOTES_API void AddInSetDefaults(HMODULE module, DHANDLE statusLine);

// Writes one line to the server console log ("<data>/console.log"):
// "MM/DD/YYYY HH:MM:SS  <text>", text being format filled printf-style with
// the arguments that follow status (at most 4095 bytes). A non-zero status
// appends ": " and the status's text (OSLoadString). Line breaks in the text
// become blanks. ERR_SA_BAD_ARGUMENT for a null format; ERR_SA_NOT_INITIALIZED
// before runtime start.
NOTES_API STATUS AddInLogMessageText(const char* format, STATUS status, ...) __attribute__((format(printf, 1, 3)));

NOTES_END_C

#endif  // NOTES_ADDIN_H
