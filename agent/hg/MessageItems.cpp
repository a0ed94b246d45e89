// Reading the items of a command (see MessageItems.h).
#include "MessageItems.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <vector>

#include "qn/Qn_Utility.h"

namespace {

// The list ends at its first 0, so 0 itself can never be wanted; a null list wants nothing.
bool Wanted(uint32_t id, const uint32_t* wanted) {
  for (const uint32_t* w = wanted; w != nullptr && *w != 0; ++w) {
    if (*w == id) return true;
  }
  return false;
}

bool PopOne(void* message, uint32_t* id, uint32_t* type, void** value, uint32_t* size) {
  *value = nullptr;
  *size = 0;
  // The outputs are cleared before each pop, so no value of the item before can show through. Only
  // QN_ERR_NO_ITEM ends the callers' loops; another result is treated as an item.
  return Qn_Msg_Pop_Blob(message, id, type, value, size) != QN_ERR_NO_ITEM;
}

}  // namespace

// The first item with an id wins: a later one is ignored and gives 0, as does an unwanted id.
// Pro_PopAllData stores differently and lets the last one win.
int AddItemInMapTable(uint32_t id, uint32_t type, const void* value, uint32_t size, const uint32_t* wanted,
                      ItemMap& map) {
  if (!Wanted(id, wanted)) return 0;
  if (map.find(static_cast<int>(id)) != map.end()) return 0;
  map[static_cast<int>(id)] = CItem(id, type, value, size);
  return 1;
}

// Flattens the message: group markers are dropped and wanted items are taken from any depth, a
// repeated id replacing the earlier one.
int Pro_PopAllData(const uint32_t* wanted, ItemMap& map, void* message) {
  uint32_t id = 0, type = 0, size = 0;
  void* value = nullptr;
  while (PopOne(message, &id, &type, &value, &size)) {
    if (type == QN_ITEM_GROUP_START || type == QN_ITEM_GROUP_END) continue;
    if (Wanted(id, wanted)) map[static_cast<int>(id)] = CItem(id, type, value, size);
  }
  return 0;
}

// Called once the group's start marker has been popped. Nested groups are read by recursion into
// the same map, so their items are not kept apart. Returns 0 at the matching end marker and 2 when
// the message runs out before it.
int Pro_OPS_ParseGroupData(void* message, const uint32_t* wanted, ItemMap& map) {
  uint32_t id = 0, type = 0, size = 0;
  void* value = nullptr;
  while (PopOne(message, &id, &type, &value, &size)) {
    if (type == QN_ITEM_GROUP_END) return 0;
    if (type == QN_ITEM_GROUP_START) {
      int nested = Pro_OPS_ParseGroupData(message, wanted, map);
      if (nested != 0) return nested;
      continue;
    }
    AddItemInMapTable(id, type, value, size, wanted, map);
  }
  return 2;
}

void Pro_OPS_SkipGroupData(void* message) {
  uint32_t id = 0, type = 0, size = 0;
  void* value = nullptr;
  // Starts at 1 for the group whose start was already popped. A nested start, its end and the
  // outer end take it through 2 and 1 to 0.
  int depth = 1;
  while (depth > 0 && PopOne(message, &id, &type, &value, &size)) {
    if (type == QN_ITEM_GROUP_START) ++depth;
    if (type == QN_ITEM_GROUP_END) --depth;
  }
}

// Collects wanted items from the top level and from groups with groupId, then checks that each
// wanted id has a value. Returns 0 when all do and 1 at the first that does not.
int Pro_OPS_PopRequiredData(uint32_t groupId, const uint32_t* wanted, void* message, ItemMap& map) {
  uint32_t id = 0, type = 0, size = 0;
  void* value = nullptr;
  while (PopOne(message, &id, &type, &value, &size)) {
    if (type == QN_ITEM_GROUP_START) {
      if (id == groupId) {
        // A message that ends inside the group: what was read counts.
        if (Pro_OPS_ParseGroupData(message, wanted, map) == 2) break;
      } else {
        // Another group is skipped whole, so neither wanted items nor a groupId group inside it
        // are seen.
        Pro_OPS_SkipGroupData(message);
      }
      continue;
    }
    AddItemInMapTable(id, type, value, size, wanted, map);
  }
  for (const uint32_t* w = wanted; w != nullptr && *w != 0; ++w) {
    auto found = map.find(static_cast<int>(*w));
    if (found == map.end() || found->second.value == nullptr) {
      // Only the first missing id gets an empty entry, since the check stops there.
      if (found == map.end()) map[static_cast<int>(*w)] = CItem();
      return 1;
    }
  }
  return 0;
}

// An entry without a value counts as absent, so the readers below need not tell the two apart.
const CItem* ItemReader::Find(int id) const {
  auto found = map_.find(id);
  if (found == map_.end() || found->second.value == nullptr) return nullptr;
  return &found->second;
}

bool ItemReader::Has(int id) const { return Find(id) != nullptr; }

std::wstring ItemReader::Wide(int id) const {
  const CItem* item = Find(id);
  if (item == nullptr) return std::wstring();
  if (item->type == QN_ITEM_WSTRING) {
    const wchar_t* text = static_cast<const wchar_t*>(item->value);
    // size is in bytes and the text need not be terminated: 12 bytes hold at most three four-byte
    // characters, fewer if a zero comes first.
    return std::wstring(text, wcsnlen(text, item->size / sizeof(wchar_t)));
  }
  if (item->type == QN_ITEM_STRING) {
    const char* text = static_cast<const char*>(item->value);
    std::string narrow(text, strnlen(text, item->size));
    // A multibyte text never yields more wide characters than it has bytes, so one extra place for
    // the terminator is enough.
    std::vector<wchar_t> wide(narrow.size() + 1, 0);
    size_t n = mbstowcs(wide.data(), narrow.c_str(), wide.size());
    if (n == static_cast<size_t>(-1)) return std::wstring();
    return std::wstring(wide.data(), n);
  }
  return std::wstring();
}

// limit includes a terminator: 5 allows four bytes. wcstombs does not split a multibyte character
// at the limit; a character the locale cannot express makes the whole result empty.
std::string ItemReader::Narrow(int id, size_t limit) const {
  std::wstring wide = Wide(id);
  if (limit == 0) return std::string();
  std::vector<char> out(limit, 0);
  size_t n = wcstombs(out.data(), wide.c_str(), limit - 1);
  if (n == static_cast<size_t>(-1)) return std::string();
  return std::string(out.data(), n);
}

// Widens to 64 bits so that large unsigned values stay positive. Absent items and text also give
// 0; Has tells a missing item from a stored 0.
int64_t ItemReader::Number(int id) const {
  const CItem* item = Find(id);
  if (item == nullptr) return 0;
  switch (item->type) {
    // Copied bytewise because the value pointer need not be aligned for the type.
    case QN_ITEM_INT16: { int16_t v; memcpy(&v, item->value, 2); return v; }
    case QN_ITEM_UINT16: { uint16_t v; memcpy(&v, item->value, 2); return v; }
    case QN_ITEM_INT32: { int32_t v; memcpy(&v, item->value, 4); return v; }
    case QN_ITEM_UINT32: { uint32_t v; memcpy(&v, item->value, 4); return v; }
    default: return 0;
  }
}
