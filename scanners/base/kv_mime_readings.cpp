// kv_mime_readings.cpp - visiting the other readings of a MIME part.
#include "KvMimeReadings.h"

#include "KvCommonUtil.h"

// Walks the other readings of a message depth first: the entities of one reading go to the
// visitor, then the readings found inside it, then the next reading. A visitor answering true or a
// reading that cannot be made ends the whole walk through every level.
KvMimeReadings::Result KvMimeReadings::Walk(KvMsgMessage* message, const Visitor& visit, int* code) {
  if (code != nullptr) *code = 0;
  return _walk(message, 0, visit, code);
}

KvMimeReadings::Result KvMimeReadings::WalkEpilogue(const KvMIMEbody& part, const Visitor& visit, int* code) {
  if (code != nullptr) *code = 0;
  KvMsgMessage* message = nullptr;
  int parsed = part.ParseEpilogue(&message);
  if (parsed != 0) {
    KVLOG(1, "the text after a closing delimiter cannot be read (%d)", parsed);
    if (code != nullptr) *code = parsed;
    return kCannotMake;
  }
  if (message == nullptr) return kWalked;
  // The result is held back so that the message parsed here is deleted whatever the walk answered.
  Result result = _walk(message, 0, visit, code);
  KvMsg_DeleteMailMessage(message);
  return result;
}

KvMimeReadings::Result KvMimeReadings::_walk(KvMsgMessage* message, int depth, const Visitor& visit, int* code) {
  if (message == nullptr) return kWalked;
  const int count = message->GetReadingCount();
  for (int index = 0; index < count; ++index) {
    KvMsgMessage* reading = nullptr;
    // At kMaxDepth a message that still has readings counts as malformed instead of being reported
    // as fully walked; one without readings never gets here.
    int made = depth >= kMaxDepth ? KVMSG_ERR_MALFORMED : message->GetReading(index, &reading);
    if (made != 0 || reading == nullptr) {
      KVLOG(1, "another reading of the mail cannot be made (%d): %s", made, message->GetErrorText());
      if (code != nullptr) *code = made != 0 ? made : KVMSG_ERR_MALFORMED;
      return kCannotMake;
    }
    for (KvMsgEntity* entity = reading->GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity())
      if (visit(entity)) return kStopped;
    Result deeper = _walk(reading, depth + 1, visit, code);
    if (deeper != kWalked) return deeper;
  }
  return kWalked;
}
