// Fuzz target: any bytes as the hotfix description zrnpatch.ini, read as
// the patch library reads it.
//
// A read succeeds exactly when section Config holds Files and
// BuildNumber; the lists it gives join back into the values as written
// (less one comma at the very end).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KvIniReader.h"
#include "PatchConfiguration.h"
#include "fuzz_data_dir.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i ? "," : "") + names[i];
  return text;
}

// The value as the list should join back: one comma at the very end dropped.
std::string Expected(const KvIniReader& reader, const char* key) {
  char value[4096];
  int length = sizeof value;
  if (reader.getValue("Config", key, value, length) != IDD_ERR_ZERO) return "";
  std::string text(value);
  if (!text.empty() && text.back() == ',') text.pop_back();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzDataDir::Get().WriteFile("zrnpatch.ini", "", 0);
  FuzzDataDir::Get().WriteFile("zrnpatch.ini", data, size);
  KvIniReader reader;
  Check(reader.open(path.c_str()) == IDD_ERR_ZERO);
  char value[4096];
  int length = sizeof value;
  bool complete = reader.getValue("Config", "Files", value, length) == IDD_ERR_ZERO;
  length = sizeof value;
  complete = complete && reader.getValue("Config", "BuildNumber", value, length) == IDD_ERR_ZERO;

  PatchSetting setting;
  int result = ReadPatchFile(path.c_str(), setting);
  Check((result == 0) == complete);
  if (result != 0) return 0;
  Check(Joined(setting.Files) == Expected(reader, "Files"));
  Check(Joined(setting.Databases) == Expected(reader, "Databases"));
  Check(setting.UpdateExt <= 1 && setting.SkipDbSign <= 1);
  Check(setting.BuildNumber == static_cast<int>(strtol(value, nullptr, 10)));
  return 0;
}
