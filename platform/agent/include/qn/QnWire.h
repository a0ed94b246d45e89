// QnWire.h - the wire form of a management message: the items one after the
// other, each a 12-byte head {u32 id; u32 type; u32 value size} in
// little-endian order followed by the value bytes. Group markers (types 100
// and 101) carry the group id and no value.
//
// The reader accepts only what a reader of the values may rely on: a known
// type; 16-bit numbers of 2 bytes and 32-bit numbers of 4; narrow texts that
// end with their zero byte; wide texts of whole 4-byte characters ending
// with a zero character; group markers without a value; at most kMaxItems
// items and kMaxBytes bytes. Groups need not be balanced: a message that
// ends inside a group is a message its reader must cope with.
#ifndef PLATFORM_AGENT_QNWIRE_H
#define PLATFORM_AGENT_QNWIRE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qn {

struct Item {
  uint32_t id = 0;
  uint32_t type = 0;
  std::string value;  // the value bytes as they travel (wide texts as wchar_t)
};

class Wire {
 public:
  static constexpr size_t kMaxItems = 65536;
  static constexpr size_t kMaxBytes = 16u << 20;

  static std::string Encode(const std::vector<Item>& items);
  // False with `error` for a malformed message; `items` then holds nothing.
  static bool Decode(const void* data, size_t size, std::vector<Item>* items, std::string* error);

  // Builders of single items.
  static Item Text(uint32_t id, const std::string& text);
  static Item WideText(uint32_t id, const std::wstring& text);
  static Item Bytes(uint32_t id, const std::string& bytes);
  static Item Int16(uint32_t id, int16_t value);
  static Item UInt16(uint32_t id, uint16_t value);
  static Item Int32(uint32_t id, int32_t value);
  static Item UInt32(uint32_t id, uint32_t value);
  static Item GroupStart(uint32_t id);
  static Item GroupEnd(uint32_t id);

  // Readers: a text item (narrow, or wide narrowed character by character
  // to UTF-8) as text; a number item as a number (0 for other types).
  static std::string TextOf(const Item& item);
  // A wide text as UTF-8.
  static std::string Utf8(const std::wstring& text);
  static int64_t NumberOf(const Item& item);
};

}  // namespace qn

#endif  // PLATFORM_AGENT_QNWIRE_H
