// The wire form of management messages (see QnWire.h).
#include "qn/QnWire.h"

#include <string.h>

namespace qn {
namespace {

// Turns lists of items into bytes and back. On the wire an item is a 12-byte head of id, type and
// value length, each a 32-bit number with its lowest byte first (0x01020304 becomes 04 03 02 01),
// followed by the value. Encode writes items as they are, while Decode checks limits, lengths and
// the form of each value before it hands anything over. The builders produce the forms Decode
// accepts, and TextOf and NumberOf read them back. Numbers and wide characters inside values are
// copied in the machine's own byte order, unlike the head.
void PutU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const unsigned char* p) {
  // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not
  // fit after a shift by 24. The caller must ensure 4 readable bytes.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

template <typename T>
Item Number(uint32_t id, uint32_t type, T value) {
  Item item;
  item.id = id;
  item.type = type;
  // The size comes from T, so the parameter type of each wrapper below decides between 2 and 4
  // bytes and must match its type number.
  item.value.assign(reinterpret_cast<const char*>(&value), sizeof value);
  return item;
}

// Why the value does not fit its type, or null when it does.
const char* ValueFault(uint32_t type, const std::string& value) {
  switch (type) {
    case 1:
      // Even an empty text needs one byte, its zero. This check lets TextOf use c_str() without
      // losing or adding anything at the end.
      return value.empty() || value.back() != '\0' ? "narrow text without its terminating zero" : nullptr;
    case 2:
      if (value.size() < 4 || value.size() % 4 != 0) return "wide text of broken characters";
      return memcmp(value.data() + value.size() - 4, "\0\0\0\0", 4) != 0 ? "wide text without its terminating zero"
                                                                          : nullptr;
    case 3:
      return nullptr;
    case 4:
    case 5:
      return value.size() != 2 ? "16-bit number of another size" : nullptr;
    case 6:
    case 7:
      return value.size() != 4 ? "32-bit number of another size" : nullptr;
    case 100:
    case 101:
      return value.empty() ? nullptr : "group marker with a value";
    default:
      return "unknown item type";
  }
}

}  // namespace

std::string Wire::Encode(const std::vector<Item>& items) {
  std::string out;
  for (const Item& item : items) {
    PutU32(&out, item.id);
    PutU32(&out, item.type);
    PutU32(&out, static_cast<uint32_t>(item.value.size()));
    out += item.value;
  }
  return out;
}

bool Wire::Decode(const void* data, size_t size, std::vector<Item>* items, std::string* error) {
  items->clear();
  // Checked before any byte is read; the caller's list is already empty by then, so each failure
  // leaves it empty.
  if (size > kMaxBytes) {
    *error = "message larger than the limit";
    return false;
  }
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t at = 0;
  std::vector<Item> read;
  while (at < size) {
    // at never passes size, so this subtraction cannot wrap around.
    if (size - at < 12) {
      *error = "item head cut short";
      return false;
    }
    if (read.size() >= kMaxItems) {
      *error = "more items than the limit";
      return false;
    }
    Item item;
    item.id = GetU32(p + at);
    item.type = GetU32(p + at + 4);
    uint32_t length = GetU32(p + at + 8);
    at += 12;
    // Compares with the bytes left instead of adding length to at, which rules out overflow. In a
    // message of 20 bytes with one head read, 8 are left and a length of 9 is refused.
    if (length > size - at) {
      *error = "item value runs past the message";
      return false;
    }
    item.value.assign(reinterpret_cast<const char*>(p + at), length);
    at += length;
    if (const char* fault = ValueFault(item.type, item.value)) {
      *error = fault;
      return false;
    }
    read.push_back(std::move(item));
  }
  // Items reach the caller only after the whole message has passed, never as a partial list.
  items->swap(read);
  return true;
}

Item Wire::Text(uint32_t id, const std::string& text) {
  Item item;
  item.id = id;
  item.type = 1;
  // The extra byte is the terminating zero: "ab" gives a value of 3 bytes.
  item.value.assign(text.c_str(), text.size() + 1);
  return item;
}

Item Wire::WideText(uint32_t id, const std::wstring& text) {
  Item item;
  item.id = id;
  item.type = 2;
  // With 4-byte characters, "ab" gives 12 bytes, the terminator included.
  item.value.assign(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
  return item;
}

Item Wire::Bytes(uint32_t id, const std::string& bytes) {
  Item item;
  item.id = id;
  item.type = 3;
  item.value = bytes;
  return item;
}

Item Wire::Int16(uint32_t id, int16_t value) { return Number(id, 4, value); }
Item Wire::UInt16(uint32_t id, uint16_t value) { return Number(id, 5, value); }
Item Wire::Int32(uint32_t id, int32_t value) { return Number(id, 6, value); }
Item Wire::UInt32(uint32_t id, uint32_t value) { return Number(id, 7, value); }

Item Wire::GroupStart(uint32_t id) {
  Item item;
  item.id = id;
  item.type = 100;
  return item;
}

Item Wire::GroupEnd(uint32_t id) {
  Item item;
  item.id = id;
  item.type = 101;
  return item;
}

std::string Wire::TextOf(const Item& item) {
  if (item.type == 1) return std::string(item.value.c_str());
  // Other types give an empty text, so check the type where an empty text has a meaning of its
  // own.
  if (item.type != 2) return "";
  std::wstring wide;
  for (size_t i = 0; i + 4 <= item.value.size(); i += 4) {
    wchar_t c = 0;
    // Copied because the bytes of a string need not be aligned for a wchar_t.
    memcpy(&c, item.value.data() + i, 4);
    if (c == 0) break;
    wide.push_back(c);
  }
  return Utf8(wide);
}

std::string Wire::Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Values beyond the Unicode range become the replacement character. A negative wchar_t turns
    // into a large number in the cast and ends here too.
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // The lead byte holds the high bits and each following byte six more: 0xE9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Three bytes: 0x20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The 64-bit result holds both 32-bit ranges: four FF bytes give -1 as type 6 and 4294967295 as
// type 7. The value must have its type's length, as the copies do not check it; Decode and the
// number builders ensure that.
int64_t Wire::NumberOf(const Item& item) {
  switch (item.type) {
    case 4: {
      int16_t v;
      memcpy(&v, item.value.data(), 2);
      return v;
    }
    case 5: {
      uint16_t v;
      memcpy(&v, item.value.data(), 2);
      return v;
    }
    case 6: {
      int32_t v;
      memcpy(&v, item.value.data(), 4);
      return v;
    }
    case 7: {
      uint32_t v;
      memcpy(&v, item.value.data(), 4);
      return v;
    }
    default:
      // An item that is no number cannot be told from a real zero by the result alone.
      return 0;
  }
}

}  // namespace qn
