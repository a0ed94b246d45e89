// KvMimeReadings.h - the walk over what a MIME part holds beside its tree:
// the other readings the MIME library finds (text before or after a
// multipart's delimiters, a repeated boundary, Content-Type or
// Content-Transfer-Encoding, files uuencoded or yEnc-encoded into a text
// body), and the readings of those in turn. Every scanner that covers a
// mail walks them through this one class, so that each sees the same
// entities in the same order.
#ifndef SCANNERS_KV_MIME_READINGS_H
#define SCANNERS_KV_MIME_READINGS_H

#include <functional>

#include "KvMIMEBody.h"
#include "kvmsg/kvmsg.h"

class KvMimeReadings {
 public:
  enum Result {
    kWalked,      // every entity of every reading seen
    kStopped,     // the visitor asked to stop
    kCannotMake,  // a reading cannot be made: the mail cannot be scanned whole
  };
  // Called for every entity of every reading; true stops the walk.
  using Visitor = std::function<bool(KvMsgEntity*)>;

  // The readings of a parsed message (null: none). `code` (may be null)
  // takes the library's code when a reading cannot be made.
  static Result Walk(KvMsgMessage* message, const Visitor& visit, int* code = nullptr);
  // The readings of the text after a part's closing delimiter.
  static Result WalkEpilogue(const KvMIMEbody& part, const Visitor& visit, int* code = nullptr);

 private:
  // Readings of readings are followed this deep (the library bounds them too).
  static constexpr int kMaxDepth = 8;
  static Result _walk(KvMsgMessage* message, int depth, const Visitor& visit, int* code);
};

#endif  // SCANNERS_KV_MIME_READINGS_H
