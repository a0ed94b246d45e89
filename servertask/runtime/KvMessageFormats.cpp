// Conversion check of catalogue texts against their callers' arguments.
#include "KvMessageFormats.h"

#include <string.h>

#include "KvMessageSignatures.inc"

namespace {

// Decides whether a message text can be passed to printf with the arguments its callers supply.
// TextSignature reduces the text to one letter per conversion, Signature looks up the letters
// expected for the number, and Fits accepts the text when its letters begin the expected ones. The
// table is constant, so calls share no changing state.
struct SignatureEntry {
  int number;
  const char* signature;
};

const SignatureEntry kSignatures[] = {
#define KV_MESSAGE_SIGNATURE(number, signature) {number, signature},
    KV_MESSAGE_SIGNATURES
#undef KV_MESSAGE_SIGNATURE
};

const char kTemplateOnly[] = "*";

}  // namespace

const char* KvMessageFormats::Signature(int number) {
  for (const SignatureEntry& entry : kSignatures) {
    if (entry.number == number) return entry.signature;
  }
  // An unlisted number expects no arguments, so only a text without conversions fits it.
  return "";
}

// On false, out may hold the letters found so far.
bool KvMessageFormats::TextSignature(const char* text, std::string* out) {
  if (out) out->clear();
  if (text == nullptr) return true;
  for (const char* p = text; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    // Flags and a numeric width or precision are harmless; '*' would take an
    // argument and '$' would reorder them.
    while (*p && strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == '*' || *p == '$') return false;
    bool isLong = false;
    if (*p == 'l') {
      isLong = true;
      ++p;
    } else if (*p == 'h') {
      ++p;
      if (*p == 'h') ++p;
    }
    char letter;
    switch (*p) {
      case 's':
        letter = 's';
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'c':
        // Short types are promoted to int when passed, so 'h' changes nothing, while a long needs
        // its own letter.
        letter = isLong ? 'l' : 'd';
        break;
      case 'f':
      case 'g':
      case 'e':
      case 'G':
      case 'E':
        letter = 'f';
        break;
      default:
        return false;  // %n, %p, a cut conversion at the end, or anything unknown
    }
    if (letter == 's' && isLong) return false;
    if (out) out->push_back(letter);
  }
  return true;
}

bool KvMessageFormats::Fits(int number, const char* text) {
  std::string expected = Signature(number);
  if (expected == kTemplateOnly) return true;
  std::string conversions;
  if (!TextSignature(text, &conversions)) return false;
  // Unused trailing arguments are harmless to printf: for "sd", the letters "s" fit, but "ds" and
  // "sdd" do not.
  return expected.compare(0, conversions.size(), conversions) == 0 && conversions.size() <= expected.size();
}
