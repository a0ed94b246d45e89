// ComponentStore - re-creation of the component store zrn/zrency.nsf of
// the old layout (a pattern document whose internal version is a plain
// number) from its template zrn/zrency.ntf, keeping its ACL and giving it
// the store's fixed replica ID.
#ifndef INSTALL_PATCH_COMPONENTSTORE_H
#define INSTALL_PATCH_COMPONENTSTORE_H

#include "notes/global.h"
#include "notes/nsfsearch.h"

// 0 when nothing was to be done or the store was created anew; otherwise
// the status of the failing step, with the old store left in place.
STATUS UpdateZrency();
// Search action: sets the old-layout flag when a pattern document's
// InternalPVer has no dot (context: ZrencyCheck).
STATUS CheckPatternVersionFormat(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);

struct ZrencyCheck {
  DBHANDLE db;
  bool oldLayout;
};

#endif  // INSTALL_PATCH_COMPONENTSTORE_H
