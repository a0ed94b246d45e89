// rfc822_item.cpp - RFC822-text items: writing and reading their layout.
//
// The value after the type word is the packed RFC822ITEMDESC and then the
// native text, the header name, the delimiter and the raw body. Values of
// this type that do not hold the layout (written by earlier versions of the
// stand-in as plain bytes) still read: their bytes are the text.
#include <cstring>

#include "notes/nsfitem.h"
#include "notes/ods.h"
#include "nsfitem_internal.h"

namespace notes_sa {

// Builds, stores and reads back item values that carry a header's native text next to its raw
// form. The setter checks the lengths, has the value built here and replaces the item; the reader
// asks the parser for pointers into the value and picks the native or the raw part by the storage
// flags. The lengths are cast to 16 bits here without a check, so a caller must bound them first,
// as the setter does.
std::string MakeRfc822TextValue(const std::string& headerName, const std::string& nativeText,
                                const std::string& rawValue) {
  std::string body = rawValue + "\r\n";
  RFC822ITEMDESC descriptor = {};
  descriptor.wVersion = RFC822_ITEM_VERSION;
  descriptor.dwFlags = RFC822_ITEM_FLAGS_NATIVE;
  descriptor.wNotesNativeLen = static_cast<WORD>(nativeText.size());
  descriptor.wNotesNameLen = static_cast<WORD>(headerName.size());
  descriptor.wNotesDelimLen = 2;
  descriptor.wBodyLen = static_cast<WORD>(body.size());
  std::string value(2 + ODSLength(_RFC822ITEMDESC), '\0');
  WORD type = TYPE_RFC822_TEXT;
  std::memcpy(&value[0], &type, 2);
  void* out = &value[2];
  ODSWriteMemory(&out, _RFC822ITEMDESC, &descriptor, 1);
  value += nativeText;
  value += headerName;
  value += ": ";
  value += body;
  return value;
}

bool Rfc822TextOf(const std::string& value, std::string* text) {
  if (TypeOfValue(value) != TYPE_RFC822_TEXT) return false;
  RFC822ITEMDESC descriptor;
  const char *native = nullptr, *name = nullptr, *delimiter = nullptr, *body = nullptr;
  // On success the four pointers lead into value and are not zero-terminated, so they are used
  // only with the descriptor's lengths and while value lives. On failure everything after the
  // two-byte type word is taken as the text.
  if (!NSFItemParseRFC822TextSA(value.data(), static_cast<DWORD>(value.size()), &descriptor, &native, &name, &delimiter,
                                &body)) {
    text->assign(value, 2, std::string::npos);
    return true;
  }
  if ((descriptor.dwFlags & RFC822_ITEM_STORAGE_MASK) == RFC822_ITEM_STORAGE_RAW) {
    size_t length = descriptor.wBodyLen;
    // Only one CR LF is cut, the one added when the value was built: a raw value ending in its own
    // line break keeps it. The length test keeps a body shorter than two bytes from being read
    // before its start.
    if (length >= 2 && body[length - 2] == '\r' && body[length - 1] == '\n') length -= 2;
    text->assign(body, length);
  } else {
    text->assign(native, descriptor.wNotesNativeLen);
  }
  return true;
}

}  // namespace notes_sa

using namespace notes_sa;

STATUS NSFItemSetRFC822TextSA(NOTEHANDLE hNote, const char* ItemName, const char* HeaderName, const char* NativeText,
                              WORD NativeLength, const char* RawValue, WORD RawLength) {
  if (!ItemName || !HeaderName || (!NativeText && NativeLength) || (!RawValue && RawLength)) {
    return ERR_SA_BAD_ARGUMENT;
  }
  std::string native = NativeText
                           ? std::string(NativeText, NativeLength == MAXWORD ? std::strlen(NativeText) : NativeLength)
                           : std::string();
  std::string raw =
      RawValue ? std::string(RawValue, RawLength == MAXWORD ? std::strlen(RawValue) : RawLength) : std::string();
  std::string name = HeaderName;
  // Every length of the descriptor is 16 bits; the body carries CR LF.
  size_t total = ODSLength(_RFC822ITEMDESC) + native.size() + name.size() + 2 + raw.size() + 2;
  // total is the value's size without the type word, which is also the length passed to the append
  // below. With a 7-byte name, 2 native and 2 raw bytes it is the descriptor plus 2 + 7 + 2 + 2 +
  // 2 = 15. The test comes before the delete, so refused input leaves the old item in place.
  if (native.size() > MAXWORD || name.size() > MAXWORD || raw.size() + 2 > MAXWORD || total > 65400) {
    return ERR_SA_BAD_ARGUMENT;
  }
  std::string value = MakeRfc822TextValue(name, native, raw);
  WORD nameLength = static_cast<WORD>(std::strlen(ItemName));
  // The old item goes first because an append does not replace one of the same name. Not finding
  // it is normal on the first write; any other error stops before the append.
  STATUS status = NSFItemDelete(hNote, ItemName, nameLength);
  if (status != NOERROR && ERR(status) != ERR_ITEM_NOT_FOUND) return status;
  return NSFItemAppend(hNote, ITEM_SUMMARY, ItemName, nameLength, TYPE_RFC822_TEXT, value.data() + 2,
                       static_cast<DWORD>(value.size() - 2));
}

// Each output is optional and is written only once the whole layout has been accepted, so a FALSE
// result leaves them untouched.
BOOL NSFItemParseRFC822TextSA(const void* Value, DWORD ValueLength, RFC822ITEMDESC* retDescriptor,
                              const char** retNative, const char** retName, const char** retDelimiter,
                              const char** retBody) {
  const char* bytes = static_cast<const char*>(Value);
  WORD descriptorLength = ODSLength(_RFC822ITEMDESC);
  if (!bytes || ValueLength < 2u + descriptorLength) return FALSE;
  WORD type;
  std::memcpy(&type, bytes, 2);
  if (type != TYPE_RFC822_TEXT) return FALSE;
  RFC822ITEMDESC descriptor;
  void* in = const_cast<char*>(bytes + 2);
  ODSReadMemory(&in, _RFC822ITEMDESC, &descriptor, 1);
  // The sum is taken in size_t, since four 16-bit lengths together can pass 65535 and would wrap
  // in a WORD.
  size_t expected = 2u + descriptorLength + descriptor.wNotesNativeLen + descriptor.wNotesNameLen +
                    descriptor.wNotesDelimLen + descriptor.wBodyLen;
  // The layout holds when the lengths add up to the value exactly.
  if (expected != ValueLength || descriptor.wNotesNameLen == 0) return FALSE;
  // The parts lie back to back, so each pointer is the previous one plus that part's length; the
  // steps must follow the order in which the value was built.
  const char* at = bytes + 2 + descriptorLength;
  if (retDescriptor) *retDescriptor = descriptor;
  if (retNative) *retNative = at;
  at += descriptor.wNotesNativeLen;
  if (retName) *retName = at;
  at += descriptor.wNotesNameLen;
  if (retDelimiter) *retDelimiter = at;
  at += descriptor.wNotesDelimLen;
  if (retBody) *retBody = at;
  return TRUE;
}
