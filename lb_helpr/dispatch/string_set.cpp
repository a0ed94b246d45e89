// Comma-separated lists to sets of texts.
#include "lumbrin/dispatch/string_set.h"

// Adds the trimmed pieces of a comma-separated list to the set, keeping what it already holds.
// Empty pieces are dropped and duplicates merge: " a, ,b,a" adds "a" and "b".
void ConvertStringToStringSet(const std::string& text, std::set<std::string>& out) {
  static const char* const kBlanks = " \t\r\n";
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = text.substr(start, comma - start);
    size_t a = piece.find_first_not_of(kBlanks);
    if (a != std::string::npos) {
      size_t b = piece.find_last_not_of(kBlanks);
      out.insert(piece.substr(a, b - a + 1));
    }
    start = comma + 1;
  }
}
