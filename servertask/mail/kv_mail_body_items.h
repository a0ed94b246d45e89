// kv_mail_body_items.h - the "Body" items of an open mail note, as the
// disclaimer and the MIME part writers walk them.
#ifndef SERVERTASK_MAIL_KV_MAIL_BODY_ITEMS_H
#define SERVERTASK_MAIL_KV_MAIL_BODY_ITEMS_H

#include <vector>

#include "notes/nsfdb.h"
#include "notes/osmem.h"

// Block ids of every "Body" item of the note, in note order; empty when the
// note has none.
std::vector<BLOCKID> KvMailBodyItems(NOTEHANDLE note);

#endif  // SERVERTASK_MAIL_KV_MAIL_BODY_ITEMS_H
