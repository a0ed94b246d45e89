// Fuzz target: a management command as it arrives on the wire, read the
// ways the command handlers read it.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "MessageItems.h"
#include "qn/QnAgentHost.h"
#include "qn/QnWire.h"

// Decodes the input into items and reads them through both collectors: first
// Pro_OPS_PopRequiredData with group 155, as narrow texts and numbers, then Pro_PopAllData, as
// wide texts. Input that doesn't decode ends early. The id list must end in 0, which stops the
// loops here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<qn::Item> items;
  std::string error;
  if (!qn::Wire::Decode(data, size, &items, &error)) return 0;
  const uint32_t wanted[] = {1001, 11, 12, 1062, 1068, 1073, 1071, 1179, 1178, 1177, 1077, 1069, 1070,
                             1048, 1049, 1008, 1005, 1002, 0};
  {
    qn::Message message(items);
    ItemMap map;
    Pro_OPS_PopRequiredData(155, wanted, &message, map);
    ItemReader reader(map);
    for (const uint32_t* id = wanted; *id != 0; ++id) {
      reader.Narrow(static_cast<int>(*id), 256);
      reader.Number(static_cast<int>(*id));
    }
  }
  // Popping uses a message up, so the second reading needs a new one.
  qn::Message message(items);
  ItemMap map;
  Pro_PopAllData(wanted, map, &message);
  ItemReader reader(map);
  for (const uint32_t* id = wanted; *id != 0; ++id) reader.Wide(static_cast<int>(*id));
  return 0;
}
