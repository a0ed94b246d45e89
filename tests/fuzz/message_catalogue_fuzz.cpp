// Fuzz target: the message catalogue: its text file built into
// zrn/zrmsg.nsf as a new data directory gets it, then loaded by the server
// tasks' catalogue and every loaded text used as its callers use it (a
// printf format with the number's arguments).
//
// Input: the catalogue text ("<number><TAB><text>" lines, "\n" a line break).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "KvI18NMessage.h"
#include "KvMessageFormats.h"
#include "fuzz_data_dir.h"
#include "message_catalogue_setup.h"

namespace {

// Formats a loaded text with arguments of its number's signature, for the
// signatures whose arguments are all texts or all ints.
void UseAsFormat(int number, const char* text) {
  std::string signature = KvMessageFormats::Signature(number);
  char out[1024];
  if (signature.find_first_not_of('s') == std::string::npos) {
    std::snprintf(out, sizeof out, text, "a", "b", "c", "d", "e", "f", "g", "h");
  } else if (signature.find_first_not_of('d') == std::string::npos) {
    std::snprintf(out, sizeof out, text, 1, 2, 3, 4, 5, 6, 7, 8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzDataDir& dir = FuzzDataDir::Get();
  std::string textFile = dir.WriteFile("messages.txt", data, size);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::remove((dir.path() + "/zrn/zrmsg.nsf" + suffix).c_str());
  }
  std::string error;
  if (!domsim::MessageCatalogueSetup::Build(textFile, &error)) return 0;
  KvI18NMessage::Release();
  if (KvI18NMessage::Init() != 0) return 0;
  std::set<int> numbers;
  for (int i = 0; i < KvI18NMessage::iMsgNum; ++i) numbers.insert(KvI18NMessage::ZRNMsgs[i].number);
  for (int number : numbers) {
    const char* text = KvI18NMessage::GetMessage(number);
    if (std::strlen(text) >= KV_I18N_MAX_TEXT) std::abort();
    UseAsFormat(number, text);
  }
  KvI18NMessage::Release();
  return 0;
}
