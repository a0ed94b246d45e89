// MessageItems.h - reading the items of a command of the management server.
//
// An inbound command is a stream of typed, numbered items popped one by one
// (Qn_Msg_Pop_Blob). A handler names the items it needs in a zero-terminated
// wanted list and collects them into an item map: Pro_PopAllData takes them
// from anywhere in the stream (the last occurrence wins);
// Pro_OPS_PopRequiredData takes them from the top level and from one
// selected group, skipping every other group (the first occurrence wins).
// A held item points into the message: the map lives within the handler.
#ifndef AGENT_HG_MESSAGEITEMS_H
#define AGENT_HG_MESSAGEITEMS_H

#include <stdint.h>

#include <map>
#include <string>

class CItem {
 public:
  CItem() = default;
  CItem(uint32_t id, uint32_t type, const void* value, uint32_t size) : id(id), type(type), size(size), value(value) {}
  virtual ~CItem() = default;
  CItem(const CItem&) = default;
  CItem& operator=(const CItem&) = default;

  uint32_t id = 0;
  uint32_t type = 0;
  uint32_t size = 0;
  const void* value = nullptr;
};

typedef std::map<int, CItem> ItemMap;

// 0 always.
int Pro_PopAllData(const uint32_t* wanted, ItemMap& map, void* message);
// 0 when every wanted item is present with a value, 1 otherwise.
int Pro_OPS_PopRequiredData(uint32_t groupId, const uint32_t* wanted, void* message, ItemMap& map);
// Reads the group whose start was just popped: 0 at its end, 2 when the
// message ended first.
int Pro_OPS_ParseGroupData(void* message, const uint32_t* wanted, ItemMap& map);
void Pro_OPS_SkipGroupData(void* message);
// 1 when the item was taken (wanted and not yet in the map).
int AddItemInMapTable(uint32_t id, uint32_t type, const void* value, uint32_t size, const uint32_t* wanted,
                      ItemMap& map);

// Values of a map: an absent item reads as an empty text or 0.
class ItemReader {
 public:
  explicit ItemReader(const ItemMap& map) : map_(map) {}
  // A wide (or narrow, widened) text.
  std::wstring Wide(int id) const;
  // The text narrowed with wcstombs into at most limit - 1 bytes.
  std::string Narrow(int id, size_t limit = 256) const;
  // A 16- or 32-bit number.
  int64_t Number(int id) const;
  // Present with a value.
  bool Has(int id) const;

 private:
  const CItem* Find(int id) const;
  const ItemMap& map_;
};

#endif  // AGENT_HG_MESSAGEITEMS_H
