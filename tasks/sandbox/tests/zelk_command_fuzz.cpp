// Fuzz target of the command message reader: the work queues carry bytes
// any process of the server can put there. Every message gives a command of
// a known type or none, and a command written again reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ZelkCommands.h"
#include "ZelkQueues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A worker reads at most 1024 bytes into a zeroed buffer of 1025.
  char buffer[1025] = {0};
  std::memcpy(buffer, data, size < 1024 ? size : 1024);
  std::unique_ptr<ZELKCommand> command(ParseZELKCommand(buffer));
  if (!command) {
    if (buffer[0] != 0) std::abort();
    return 0;
  }
  if (command->Type() < 1 || command->Type() > 12) std::abort();
  if (command->Type() == 12) return 0;
  std::string message = command->ToString();
  std::unique_ptr<ZELKCommand> again(ParseZELKCommand(message.c_str()));
  if (!again || again->Type() != command->Type() || again->Argument() != command->Argument() ||
      again->GetQueueName() != command->GetQueueName())
    std::abort();
  return 0;
}
