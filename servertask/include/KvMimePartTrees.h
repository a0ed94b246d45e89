// KvMimePartTrees.h - the parsed trees of one mail's MIME parts, kept for
// the next scanner that reads the same part: the virus scan, the filters,
// the content walk and the URL scan each walk every part, and parsing the
// same bytes again for each of them was most of a many-part mail's cost.
//
// A tree is lent, never shared. A part takes the tree parsed from exactly
// the bytes it holds now (the whole bytes compare: a part that any writer
// changed since - a clean, a removed attachment, a disclaimer - finds none
// and is parsed afresh), uses it alone, and gives it back only when nothing
// changed the tree (KvMsgMessage::IsChanged) and its error text is still
// the one of its parse; anything else is deleted. So a reader sees what a
// fresh parse of the part's current bytes gives. The lock guards the shelf
// only: a lent tree belongs to its borrower until it is given back, so
// trees may be lent on any thread.
#ifndef SERVERTASK_KVMIMEPARTTREES_H
#define SERVERTASK_KVMIMEPARTTREES_H

#include <stddef.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

class KvMsgMessage;

class KvMimePartTrees {
 public:
  // What the kept trees of one mail may cost: each counts twice its source
  // bytes (the key and the parsed copy) and kTreeCost for its objects (about
  // what a small part's tree takes). Past it a tree given back is deleted
  // and the next reader parses the part again; a mail of 10,000 small parts
  // stays within it.
  static constexpr size_t kBudget = size_t{64} << 20;
  static constexpr size_t kTreeCost = 4096;
  // What the trees handed over by finished mails may cost in the shelf
  // that takes them (HandOver).
  static constexpr size_t kHandedOverKept = size_t{16} << 20;

  KvMimePartTrees() = default;
  ~KvMimePartTrees();
  KvMimePartTrees(const KvMimePartTrees&) = delete;
  KvMimePartTrees& operator=(const KvMimePartTrees&) = delete;

  // The tree parsed from these bytes, now the caller's (given back with
  // GiveBack or deleted with KvMsg_DeleteMailMessage), or null.
  KvMsgMessage* Take(const std::string& bytes) { return Take(bytes, HashOf(bytes)); }
  // Keeps a tree parsed from `bytes` and unchanged since, or deletes it when
  // the budget is spent. The shelf owns it either way.
  void GiveBack(std::string bytes, KvMsgMessage* message) {
    const size_t hash = HashOf(bytes);
    GiveBack(std::move(bytes), hash, message);
  }
  // The same with the bytes' HashOf computed once by a borrower for its
  // Take and its GiveBack (a part's bytes are hashed once, not twice). A
  // tree is still found only by bytes equal to those it was parsed from.
  static size_t HashOf(const std::string& bytes) { return std::hash<std::string>{}(bytes); }
  KvMsgMessage* Take(const std::string& bytes, size_t hash);
  void GiveBack(std::string bytes, size_t hash, KvMsgMessage* message);
  // Trees kept now.
  size_t Size() const;
  // True while the shelf is as made: no tree, no document counted, no
  // source (a new mail may take it in place of a new one).
  bool Unused() const;
  // Deletes every kept tree (the mail's note was bound again).
  void Clear();
  // For a shelf lent to one document after another (the copies of one mail
  // share their parts' bytes, and the copies of a few mails come mixed):
  // NextDocument counts a document begun; DropOldest, once the kept trees
  // cost more than `cost`, deletes those given back in the earliest
  // documents until the rest cost at most three quarters of it.
  void NextDocument();
  void DropOldest(size_t cost);
  // A shelf asked when this one holds no tree of the bytes wanted (a
  // database-event thread's shelf asks the trees the mail threads left):
  // what it lends is taken out of it and given back here. Null: none.
  void SetSource(std::shared_ptr<KvMimePartTrees> source);
  // Moves every tree kept here to `heir` as one document of its, then drops
  // its oldest ones past `heirCost` (a mail's trees outlive its scan for the
  // rescan of the copy the router delivers). Nothing is kept here after.
  void HandOver(KvMimePartTrees* heir, size_t heirCost);

 private:
  static size_t CostOf(const std::string& bytes) { return 2 * bytes.size() + kTreeCost; }

  mutable std::mutex m_lock;
  struct Kept {
    std::string bytes;  // what the tree was parsed from
    KvMsgMessage* message;
    unsigned long document;  // m_document when given back
  };
  std::unordered_multimap<size_t, Kept> m_trees;  // by HashOf(bytes)
  size_t m_cost = 0;
  unsigned long m_document = 0;
  std::shared_ptr<KvMimePartTrees> m_source;  // set before the shelf is lent
};

#endif  // SERVERTASK_KVMIMEPARTTREES_H
