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

#endif  // AGENT_HG_PRODUCTLIBRARY_H
