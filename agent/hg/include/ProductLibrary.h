// ProductLibrary.h - the plug-in's entry and callbacks (the host knows only
// PL_ProLibInfo; the others are reached through the record it fills).
#ifndef AGENT_HG_PRODUCTLIBRARY_H
#define AGENT_HG_PRODUCTLIBRARY_H

#include <stdint.h>

#include "qn/QnPlugin.h"

extern "C" {
long PL_ProLibInfo(void* hostHandle, ProLibInfo* info);
long Mod_Main(uint16_t state, void* argument);
int Cmd_Handler(uint32_t command, void* message, void* reply);
}

// Cuts a command line in place into at most 4 tokens (double quotes keep
// spaces; two spaces give an empty token); the number stored.
int ParseArgument(char* line, char** tokens);

// Opens the agent framework's debug log <data>/zrntemp/zrnhg.dbg when
// notes.ini HGDebug is above 0, at framework level HGDebug - 1 (at most 3);
// the level set, or -1 when no log was opened.
int OpenFrameworkDebugLog(const char* dataDirectory);

#endif  // AGENT_HG_PRODUCTLIBRARY_H
