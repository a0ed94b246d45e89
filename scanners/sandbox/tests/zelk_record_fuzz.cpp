// Fuzz target of the sandbox hand-off record reader: records come from items
// of a note that travelled between tasks, so every reader must refuse or read
// any text without leaving it, and a record it reads must write back to a
// text that reads to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KvZELKHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The readers take C strings, as the items of a note give them.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* input = text.c_str();

  std::string item;
  KvZELKHelper::DeSerializeItem(input, &item);
  KvZELKHelper::TriggeredFileInfo file;
  KvZELKHelper::DeSerializeTriggeredFileInfo(input, &file);
  std::vector<KvZELKHelper::TriggeredFileInfo> files;
  KvZELKHelper::DeSerializeVecTriggeredFileInfo(input, &files);
  std::string name;
  int32_t fileSize = 0;
  DecodeFileName(input, &name, &fileSize);

  KvZELKHelper::SCAN_INFO info;
  if (KvZELKHelper::DeSerializeScanInfo(input, &info) == 0) {
    KvZELKHelper helper;
    KvZELKHelper::SCAN_INFO again;
    if (KvZELKHelper::DeSerializeScanInfo(helper.SerializeScanInfo(info).Output().c_str(), &again) != 0 ||
        !(again == info))
      std::abort();
  }
  return 0;
}
