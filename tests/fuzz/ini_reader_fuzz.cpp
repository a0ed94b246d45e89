// Fuzz target: any bytes as an ini file of the installer and the patch
// library, loaded by the ini reader and looked up.
//
// What every load must give: names and keys of at most 63 characters,
// keys without "=", values of at most 1023 characters, nothing with a
// line end left at its end; every key of the first section of a name is
// found (the first of its name), and a look-up into a small
// buffer is cut and terminated; a key only in a later section of the same
// name is not found.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KvIniReader.h"
#include "fuzz_data_dir.h"

namespace {

void CheckAt(bool condition, int line) {
  if (condition) return;
  fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}
#define Check(condition) CheckAt((condition), __LINE__)

const IDD_Value* FirstMatch(const KvIniReader& reader, const char* section, const char* key) {
  for (const IDD_Section& candidate : reader.sections()) {
    if (strcasecmp(candidate.name, section) != 0) continue;
    for (const IDD_Value& value : candidate.values) {
      if (strcasecmp(value.key, key) == 0) return &value;
    }
    return nullptr;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzDataDir::Get().WriteFile("fuzz.ini", "", 0);
  FuzzDataDir::Get().WriteFile("fuzz.ini", data, size);
  KvIniReader reader;
  Check(reader.open(path.c_str()) == IDD_ERR_ZERO);
  for (const IDD_Section& section : reader.sections()) {
    Check(strlen(section.name) <= 63);
    for (const IDD_Value& value : section.values) {
      size_t keyLength = strlen(value.key), valueLength = strlen(value.value);
      Check(keyLength <= 63 && valueLength <= 1023);
      Check(strchr(value.key, '=') == nullptr);
      if (valueLength > 0) Check(value.value[valueLength - 1] != '\n');
      char buffer[1100];
      int length = sizeof buffer;
      int found = reader.getValue(section.name, value.key, buffer, length);
      // A key of a later section of a name is not found: only the first
      // section of the name is searched.
      const IDD_Value* first = FirstMatch(reader, section.name, value.key);
      if (first == nullptr) {
        Check(found == IDD_ERR_VALUE_NOTFOUND && length == static_cast<int>(sizeof buffer));
        continue;
      }
      Check(found == IDD_ERR_ZERO && strcmp(buffer, first->value) == 0);
      Check(length == static_cast<int>(strlen(first->value)));
      char small[4];
      length = sizeof small;
      Check(reader.getValue(section.name, value.key, small, length) == IDD_ERR_ZERO);
      Check(length <= 3 && small[length] == 0 && strncmp(small, first->value, static_cast<size_t>(length)) == 0);
    }
  }
  return 0;
}
