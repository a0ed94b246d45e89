// GUIDs of the agent framework, made by libuuid.
#include <uuid/uuid.h>

#include "qn/Qn_Utility.h"

extern "C" int Qn_GenerateGuid(char* buffer, int size) {
  if (buffer == nullptr) return QN_ERR_BAD_ARGUMENT;
  if (size < 37) return QN_ERR_TOO_SMALL;
  uuid_t id;
  uuid_generate_random(id);
  uuid_unparse_upper(id, buffer);
  return 0;
}
