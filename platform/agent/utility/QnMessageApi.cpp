// Message handles of libQn_Utility: building, popping and sending items.
#include <string.h>

#include <memory>

#include "QnDebugLog.h"
#include "qn/QnAgentHost.h"
#include "qn/Qn_Utility.h"

using qn::Item;
using qn::Message;
using qn::Wire;

namespace qn {

// Gives C callers message handles for building, sending and reading lists of items. An outgoing
// message is created, filled by the push functions in order and passed to Qn_Msg_Send; sending
// does not close the handle here. An incoming one is made by FromWire, which returns null and sets
// the error when decoding fails, and is read item by item through Qn_Msg_Pop_Blob. Pushed items
// and popped items are separate: Pop reads only the decoded list.
std::unique_ptr<Message> Message::FromWire(const std::string& bytes, std::string* error) {
  std::vector<Item> items;
  if (!Wire::Decode(bytes.data(), bytes.size(), &items, error)) return nullptr;
  return std::unique_ptr<Message>(new Message(std::move(items)));
}

bool Message::Pop(const Item** item) {
  // The position only moves forward, so each item is delivered once, in wire order. The pointer
  // handed out refers to the message's own list, not to a copy.
  if (next_ >= inbound_.size()) return false;
  *item = &inbound_[next_++];
  return true;
}

}  // namespace qn

namespace {

// All push functions end here, so the null check on the handle is made in one place.
int Push(QN_MSG message, Item item) {
  if (message == nullptr) return QN_ERR_BAD_ARGUMENT;
  static_cast<Message*>(message)->Push(std::move(item));
  return 0;
}

}  // namespace

extern "C" {

int Qn_Msg_CreateHandle(QN_MSG* message) {
  if (message == nullptr) return QN_ERR_BAD_ARGUMENT;
  *message = new Message();
  return 0;
}

int Qn_Msg_CloseHandle(QN_MSG message) {
  delete static_cast<Message*>(message);
  return 0;
}

int Qn_Msg_Push_UInt16(QN_MSG message, uint32_t id, uint16_t value) { return Push(message, Wire::UInt16(id, value)); }
int Qn_Msg_Push_Int16(QN_MSG message, uint32_t id, int16_t value) { return Push(message, Wire::Int16(id, value)); }
int Qn_Msg_Push_UInt32(QN_MSG message, uint32_t id, uint32_t value) { return Push(message, Wire::UInt32(id, value)); }
int Qn_Msg_Push_Int32(QN_MSG message, uint32_t id, int32_t value) { return Push(message, Wire::Int32(id, value)); }

int Qn_Msg_Push_String(QN_MSG message, uint32_t id, const char* text) {
  // A null text is sent as an empty one, which still carries its terminating zero: 1 byte here,
  // one wide character in the wide form.
  return Push(message, Wire::Text(id, text != nullptr ? text : ""));
}

int Qn_Msg_Push_WString(QN_MSG message, uint32_t id, const wchar_t* text) {
  return Push(message, Wire::WideText(id, text != nullptr ? text : L""));
}

int Qn_Msg_Push_Byte(QN_MSG message, uint32_t id, const void* bytes, uint32_t size) {
  // A null pointer is accepted only together with size 0.
  if (bytes == nullptr && size != 0) return QN_ERR_BAD_ARGUMENT;
  return Push(message, Wire::Bytes(id, std::string(static_cast<const char*>(bytes), size)));
}

int Qn_Msg_PushGroup(QN_MSG message, uint32_t groupId, int open) {
  // Any nonzero open gives the start marker and zero the end marker; both carry the group's id and
  // no value.
  return Push(message, open ? Wire::GroupStart(groupId) : Wire::GroupEnd(groupId));
}

int Qn_Msg_Send(QN_HOST host, QN_MSG message, int sendClass, int subtype) {
  if (host == nullptr || message == nullptr) return QN_ERR_BAD_ARGUMENT;
  int result = static_cast<qn::AgentHost*>(host)->Send(static_cast<Message*>(message), sendClass, subtype);
  // Logged at level 2, so a log set to level 1 leaves out sends but keeps the settings test.
  qn::DebugLog::Write(2, "send class %d subtype %d: %d", sendClass, subtype, result);
  return result;
}

int Qn_Msg_Pop_Blob(QN_MSG message, uint32_t* id, uint32_t* type, void** value, uint32_t* size) {
  if (message == nullptr || id == nullptr || type == nullptr || value == nullptr || size == nullptr)
    return QN_ERR_BAD_ARGUMENT;
  const Item* item = nullptr;
  // When nothing is left, the output arguments stay untouched, so a caller must check the result
  // before reading them.
  if (!static_cast<Message*>(message)->Pop(&item)) return QN_ERR_NO_ITEM;
  *id = item->id;
  *type = item->type;
  *size = static_cast<uint32_t>(item->value.size());
  *value = item->value.empty() ? nullptr : const_cast<char*>(item->value.data());
  // The value still belongs to the message: the caller must not free it, and it is gone once the
  // handle is closed. An empty value is given as null with size 0.
  return 0;
}

}  // extern "C"
