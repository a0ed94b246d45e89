// dynKORVI.h - run-time binding of the anti-spam engine libkorvi (17 entry points).
//
// One global function pointer per entry point, named dynamic_<entry>, filled
// by KORVI_dynamic_load and valid while the library stays open; nothing else in
// the tasks links to the engine. Load and unload run while no other thread
// calls into this engine; afterwards the pointers are only read.
#ifndef SERVERTASK_DYNKORVI_H
#define SERVERTASK_DYNKORVI_H

#include "KvEngineEntryPoints.h"
#include "korvi/korvi_api.h"

#define KV_KORVI_DECLARE(name) extern decltype(&::name) dynamic_##name;
KV_KORVI_ENTRY_POINTS(KV_KORVI_DECLARE)
#undef KV_KORVI_DECLARE

// Opens the library at path (a full file path) and binds every entry point:
// 0 bound; -1 the library cannot be opened or is refused (KvEngineBinding.h);
// -2 an entry point is missing (the library is closed again).
// A library already open is closed first, so a load always opens afresh.
int KORVI_dynamic_load(const char* path);
// Closes the library when it is open; the pointers keep their values.
int KORVI_dynamic_unload();
// True while the library is open.
bool KORVI_is_loaded();

#endif  // SERVERTASK_DYNKORVI_H
