// engine_stub.cpp - stand-in engine libraries for the binding tests: they
// export entry-point names only (each answers 0), so the binding can be
// tested against complete and incomplete name sets. What is exported is
// chosen at compile time:
//   STUB_NOKSI        the 256 libnoksi names (and NKSetOleEmbedCallBackFunc)
//   STUB_PLOM_EXTRA   the two entry points of libplom
//   STUB_KORVI        the 17 libkorvi names
//   STUB_RENAME_<name> that one exported under another name (missing)
#include "KvEngineEntryPoints.h"

#define STUB(name) \
  extern "C" __attribute__((visibility("default"))) int name(void) { return 0; }

#if defined(STUB_RENAME_NKScanResource)
#define NKScanResource NKScanResource_renamed
#endif
#if defined(STUB_RENAME_KV_AS_cleanMeta)
#define KV_AS_cleanMeta KV_AS_cleanMeta_renamed
#endif

#ifdef STUB_NOKSI
KV_NOKSI_ENTRY_POINTS(STUB)
STUB(NKSetOleEmbedCallBackFunc)
#endif
#ifdef STUB_PLOM_EXTRA
KV_PLOM_EXTRA_ENTRY_POINTS(STUB)
#endif
#ifdef STUB_KORVI
KV_KORVI_ENTRY_POINTS(STUB)
#endif
