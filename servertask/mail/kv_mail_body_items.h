// kv_mail_body_items.h - the "Body" items of an open mail note, as the
// disclaimer and the MIME part writers walk them.
#ifndef SERVERTASK_MAIL_KV_MAIL_BODY_ITEMS_H
#define SERVERTASK_MAIL_KV_MAIL_BODY_ITEMS_H

#include <utility>
#include <vector>

#include "notes/nsfdb.h"
#include "notes/osmem.h"

// Block ids of every "Body" item of the note, in note order; empty when the
// note has none.
std::vector<BLOCKID> KvMailBodyItems(NOTEHANDLE note);
// The same for the items of MIME parts only: a rich text or a text beside
// them is another reading of the mail, no part of its MIME.
std::vector<BLOCKID> KvMimePartItems(NOTEHANDLE note);

// The MIME part item blocks of one mail listed once and shared by the objects
// of its parts, so that a walk over thousands of parts does not list them
// again for each. A part that rewrites or removes "Body" items marks the
// list stale; a listed block the note no longer holds (another writer
// replaced the items) makes the next look list them again.
class KvMailBodyBlocks {
 public:
  explicit KvMailBodyBlocks(NOTEHANDLE note) : m_note(note) {}
  // The same with the blocks just listed by KvMimePartItems.
  KvMailBodyBlocks(NOTEHANDLE note, std::vector<BLOCKID> listed)
      : m_note(note), m_blocks(std::move(listed)), m_listed(true) {}
  // The block of the item at `index` among the MIME part items; false when
  // there are not that many.
  bool At(size_t index, BLOCKID* block);
  void MarkStale() { m_listed = false; }

 private:
  NOTEHANDLE m_note;
  std::vector<BLOCKID> m_blocks;
  bool m_listed = false;
};

#endif  // SERVERTASK_MAIL_KV_MAIL_BODY_ITEMS_H
