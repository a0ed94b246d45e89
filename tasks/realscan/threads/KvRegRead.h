// KvRegRead - small readers of configuration values (texts, switches, text
// lists, numbers) for the scan task's own sources.
#ifndef REALSCAN_THREADS_KVREGREAD_H
#define REALSCAN_THREADS_KVREGREAD_H

#include <string>
#include <vector>

class KvRegKey;

class KvRegRead {
 public:
  // The text value; false when the key or the value is missing.
  static bool Text(const KvRegKey* key, const char* name, std::string* out);
  // A text value that begins with 'Y' or '1'.
  static bool Switch(const KvRegKey* key, const char* name);
  // The (non-empty) entries of a text-list value; false when missing.
  static bool TextList(const KvRegKey* key, const char* name, std::vector<std::string>* out);
  // A number (or numeric text) value; false when missing.
  static bool Number(const KvRegKey* key, const char* name, int* out);
  // The subkey at path ("a/b/c"); null when any part is missing.
  static KvRegKey* Subkey(const KvRegKey* key, const char* path);
};

#endif  // REALSCAN_THREADS_KVREGREAD_H
