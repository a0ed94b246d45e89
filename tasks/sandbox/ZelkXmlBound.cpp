// ZelkXmlBound - see the header.
#include "ZelkXmlBound.h"

#include <string.h>

// Counts each "<" with strchr and stops at the first past the limit; null passes as empty.
bool ZelkXmlBound::Within(const char* text) {
  size_t markup = 0;
  for (const char* at = text != nullptr ? strchr(text, '<') : nullptr; at != nullptr; at = strchr(at + 1, '<')) {
    if (++markup > kMaxMarkup) return false;
  }
  return true;
}
