// QnPlugin.h - what the agent host asks of a plug-in library: one exported
// function, PL_ProLibInfo, which keeps the host handle and fills a ProLibInfo
// with the plug-in's callbacks.
//
// The host calls PL_ProLibInfo first, then the module-state callback with
// the states 0 attach, 1 init, 2 active (lasting while the plug-in is
// active), 3 de-init and 4 detach in turn, and the command callback once per
// command of the management server, from several threads at once.
#ifndef PLATFORM_AGENT_QNPLUGIN_H
#define PLATFORM_AGENT_QNPLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long (*QN_MODULE_STATE_PROC)(uint16_t state, void* argument);
typedef int (*QN_COMMAND_PROC)(uint32_t commandId, void* message, void* reply);

typedef struct ProLibInfo {
  QN_MODULE_STATE_PROC modMain;  // the module-state callback
  const uint32_t* commandTable;  // command ids the plug-in announces, 0-terminated
  QN_COMMAND_PROC cmdHandler;    // the command callback
  void* reserved;                // always null
} ProLibInfo;

typedef long (*QN_PROLIBINFO_PROC)(void* hostHandle, ProLibInfo* info);

enum QnModuleState { QN_STATE_ATTACH = 0, QN_STATE_INIT = 1, QN_STATE_ACTIVE = 2, QN_STATE_DEINIT = 3, QN_STATE_DETACH = 4 };

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_AGENT_QNPLUGIN_H
