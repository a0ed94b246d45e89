// dynNOKSI.h - run-time binding of the virus-scan engine libnoksi (256 entry points).
//
// One global function pointer per entry point, named dynamic_<entry>, filled
// by NOKSI_dynamic_load and valid while the library stays open; nothing else in
// the tasks links to the engine. Load and unload run while no other thread
// calls into this engine; afterwards the pointers are only read.
#ifndef SERVERTASK_DYNNOKSI_H
#define SERVERTASK_DYNNOKSI_H

#include "KvEngineEntryPoints.h"
#include "noksi/nkapi.h"

#define KV_NOKSI_DECLARE(name) extern decltype(&::name) dynamic_##name;
KV_NOKSI_ENTRY_POINTS(KV_NOKSI_DECLARE)
#undef KV_NOKSI_DECLARE

// Opens the library at path (a full file path) and binds every entry point:
// 0 bound; -1 the library cannot be opened or is refused (KvEngineBinding.h);
// -2 an entry point is missing (the library is closed again).
// A library already open is closed first, so a load always opens afresh.
int NOKSI_dynamic_load(const char* path);
// The binding step of NOKSI_dynamic_load: 0, or -2 with the library closed.
int NOKSI_dynamic_mapfunctions();
// Closes the library when it is open; the pointers keep their values.
int NOKSI_dynamic_unload();
// True while the library is open.
bool NOKSI_is_loaded();

#endif  // SERVERTASK_DYNNOKSI_H
