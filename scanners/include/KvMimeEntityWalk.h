// KvMimeEntityWalk.h - the walk of the content, DLP and outbreak scanners
// over a MIME mail: every parsed part with content, in order, body by body,
// each body followed by its other readings (KvMimeReadings: text outside the
// delimiters, repeated boundary or content fields, files encoded into text
// bodies); a body from which the scanner deleted parts is written back after
// its last part, unless the scanner acted on the whole mail. A part of a
// reading cannot be taken out of the mail alone: a hit there acts on the
// whole mail.
#ifndef SCANNERS_KV_MIME_ENTITY_WALK_H
#define SCANNERS_KV_MIME_ENTITY_WALK_H

#include <functional>

#include "KvMIMEBody.h"
#include "kvmsg/kvmsg.h"

class KvMailMessage;

class KvMimeEntityWalk {
 public:
  // What the scanner tells the walk after one part.
  enum Step {
    kNext,    // go on
    kRemoved,  // the scanner deleted this part (its delete mode in *deleteMode), go on
    kStop,    // the whole mail was acted on: stop, write nothing back
    kCannotRemove,  // a part of a reading should go: it cannot alone, the walk ends kRewriteFailed
  };
  enum Result {
    kWalked,         // every part seen (or `more` said no more)
    kStopped,        // a part answered kStop
    kNoBodies,       // the MIME parts cannot be read
    kUnparsed,       // a body does not parse (partial mail or damaged), or a reading cannot be made
    kRewriteFailed,  // a part that should go is still in the mail (not written back, or in a reading)
    kTooLarge,       // every other part seen; a body too large to read was not
  };
  struct Part {
    KvMIMEbody* body;
    KvMsgEntity* entity;
    const KvMsgBodyAttributes* attributes;
    KvMsgResourceLocator* content;  // valid during the visit
    int* deleteMode;                // where a deleted part's delete mode goes
    bool inReading;                 // a part of another reading: never deleted, answer kCannotRemove
  };
  using Visitor = std::function<Step(const Part&)>;
  // Writes a body back with the delete mode of its last deleted part; 0 on success.
  using Writer = std::function<int(KvMIMEbody&, int)>;
  using More = std::function<bool()>;

  // `more` (may be empty) is asked after every part and every body: false
  // ends the walk as if every part had been seen. `rewritten` (may be null)
  // tells whether some body was written back.
  static Result Walk(KvMailMessage* mail, const Visitor& visit, const Writer& write, const More& more = More(),
                     bool* rewritten = nullptr);
};

#endif  // SCANNERS_KV_MIME_ENTITY_WALK_H
