// kv_mime_entity_walk.cpp - visiting the parts of a MIME mail.
#include "KvMimeEntityWalk.h"

#include "KvCommonUtil.h"
#include "KvLumbrinCalls.h"
#include "KvMailMessage.h"
#include "KvMimeReadings.h"

// Visits the parts of a mail body by body, hands each readable one to the caller's visitor and, if
// the visitor reported a removal, writes that body back once. Each parsed body takes the same
// path: its own entities, then its other readings through KvMimeReadings, then the write. kStop
// and kCannotRemove end the walk before the current body is written, but do not undo bodies
// written earlier. A false answer from more ends the walk early with pending removals still
// written and the normal result returned.
KvMimeEntityWalk::Result KvMimeEntityWalk::Walk(KvMailMessage* mail, const Visitor& visit, const Writer& write,
                                                const More& more, bool* rewritten) {
  if (rewritten != nullptr) *rewritten = false;
  KvMIMEBodies bodies;
  int status = mail->GetMIMEBodies(&bodies);
  if (status != 0) {
    KVLOG(-1, "encountered an error in getting MIME bodies: %d", status);
    return kNoBodies;
  }
  const bool simple = bodies.bIsSimpleMIMEMail();
  bool tooLarge = false;
  // A reading's parts are visited like the body's own; none is deleted.
  Step readingStep = kNext;
  // The callback can only answer with a bool, so an unreadable reading stops the walk as kStopped;
  // this flag lets readingResult turn that into kUnparsed.
  bool readingUnreadable = false;
  auto visitReading = [&](KvMIMEbody& body, KvMsgEntity* entity) {
    KvLocatorGuard content;
    int got = entity->GetContent(&content.locator);
    if (content.locator == nullptr) {
      if (got == 0 || got == KVMSG_CONTENT_NONE) return false;
      KVLOG(-1, "content of another reading cannot be read: %d", got);
      readingUnreadable = true;
      return true;
    }
    int ignored = 0;
    readingStep = visit({&body, entity, entity->GetBodyAttributes(), content.locator, &ignored, true});
    // Any step but kNext stops, kRemoved included: readingResult maps it to kRewriteFailed, since
    // a removal inside a reading is never written back.
    return readingStep != kNext;
  };
  auto readingResult = [&](KvMimeReadings::Result walked) {
    if (walked == KvMimeReadings::kCannotMake || readingUnreadable) return kUnparsed;
    if (walked != KvMimeReadings::kStopped) return kWalked;
    return readingStep == kStop ? kStopped : kRewriteFailed;
  };
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    KvMIMEbody& body = bodies[i];
    if (body.IsTooLargeToRead()) {
      // Not a part without content: the caller gives it the unscannable
      // action once the rest is seen.
      KVLOG(-1, "MIME body %d is too large to read", static_cast<int>(i));
      tooLarge = true;
      continue;
    }
    if (body.IsEpilogue()) {
      // Text after a closing delimiter: only its readings hold parts.
      readingStep = kNext;
      const Result epilogue =
          readingResult(KvMimeReadings::WalkEpilogue(body, [&](KvMsgEntity* e) { return visitReading(body, e); }));
      if (epilogue != kWalked) return epilogue;
      if (more && !more()) break;
      continue;
    }
    if (!body.IsRealBody() || body.GetRawContentLen() == 0) continue;
    // A multipart's header section alone holds no part and no other reading.
    if (body.IsBareMultipartHead()) continue;
    status = body.ParseRawContent(simple);
    if (status != 0) {
      if (KvIsPartialMailStatus(status))
        KVLOG(-1, "encountered partial mail, break");
      else
        KVLOG(-1, "encountered an error in parsing MIME body: %d", status);
      return kUnparsed;
    }
    bool removed = false;
    // Shared by all visits of one body and passed to write afterwards, so it must start anew for
    // each body.
    int lastDelete = 0;
    KvMsgEntity* next = nullptr;
    for (KvMsgEntity* entity = body.GetRootEntity(); entity != nullptr; entity = next) {
      // Fetched before the visit, because the visitor may remove this entity and its successor
      // could then no longer be asked for.
      next = entity->GetNextEntity();
      KvLocatorGuard content;
      int got = entity->GetContent(&content.locator);
      if (content.locator == nullptr) {
        if (got != 0 && got != KVMSG_CONTENT_NONE) KVLOG(-1, "failed to GetContent: %d", got);
        continue;
      }
      const Step step = visit({&body, entity, entity->GetBodyAttributes(), content.locator, &lastDelete, false});
      if (step == kStop) return kStopped;
      if (step == kCannotRemove) return kRewriteFailed;
      if (step == kRemoved) removed = true;
      // Leaves only the entity loop: removals made so far still reach the write below.
      if (more && !more()) break;
    }
    if (!more || more()) {
      readingStep = kNext;
      const Result readings = readingResult(
          KvMimeReadings::Walk(body.GetParsedMessage(), [&](KvMsgEntity* e) { return visitReading(body, e); }));
      if (readings != kWalked) return readings;
    }
    if (removed) {
      int written = write(body, lastDelete);
      if (written != 0) {
        KVLOG(-1, "unable to write the MIME part back, return %d", written);
        return kRewriteFailed;
      }
      if (rewritten != nullptr) *rewritten = true;
    }
    if (more && !more()) break;
  }
  // Reported only when nothing worse ended the walk, after the remaining bodies were visited and
  // written.
  return tooLarge ? kTooLarge : kWalked;
}
