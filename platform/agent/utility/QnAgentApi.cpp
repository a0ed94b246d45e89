// The agent calls of libQn_Utility: they reach the host object behind the
// host handle.
#include "qn/QnAgentHost.h"
#include "qn/Qn_Utility.h"

extern "C" {

int Qn_Agent_DoAction(QN_HOST host, int action, int, int, QN_ACTION_CALLBACK callback, void* context) {
  if (host == nullptr) return QN_ERR_BAD_ARGUMENT;
  return static_cast<qn::AgentHost*>(host)->DoAction(action, callback, context);
}

int Qn_Agent_GetInfo(QN_HOST host, int id, void* buffer, int* size) {
  if (host == nullptr) return QN_ERR_BAD_ARGUMENT;
  return static_cast<qn::AgentHost*>(host)->GetInfo(id, buffer, size);
}

int Qn_Agent_SetInfo(QN_HOST host, int id, const void* value, int size) {
  if (host == nullptr) return QN_ERR_BAD_ARGUMENT;
  return static_cast<qn::AgentHost*>(host)->SetInfo(id, value, size);
}

}  // extern "C"
