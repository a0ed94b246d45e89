// dynPLOM.h - run-time binding of the advanced-threat engine libplom: the
// libnoksi interface and two entry points of its own (258).
//
// One global function pointer per entry point, named plom_<entry>, filled
// by PLOM_load and valid while the library stays open; nothing else in
// the tasks links to the engine. Load and unload run while no other thread
// calls into this engine; afterwards the pointers are only read.
#ifndef SERVERTASK_DYNPLOM_H
#define SERVERTASK_DYNPLOM_H

#include "KvEngineEntryPoints.h"
#include "noksi/nkapi.h"

#define KV_PLOM_DECLARE(name) extern decltype(&::name) plom_##name;
KV_NOKSI_ENTRY_POINTS(KV_PLOM_DECLARE)
KV_PLOM_EXTRA_ENTRY_POINTS(KV_PLOM_DECLARE)
#undef KV_PLOM_DECLARE

// Opens the library at path (a full file path) and binds every entry point:
// 0 bound; -1 the library cannot be opened or is refused (KvEngineBinding.h);
// -2 an entry point is missing (the library is closed again).
// A library already open is closed first, so a load always opens afresh.
int PLOM_load(const char* path);
// The binding step of PLOM_load: 0, or -2 with the library closed.
int PLOM_mapfunctions();
// Closes the library when it is open; the pointers keep their values.
int PLOM_unload();
// True while the library is open.
bool PLOM_is_loaded();

#endif  // SERVERTASK_DYNPLOM_H
