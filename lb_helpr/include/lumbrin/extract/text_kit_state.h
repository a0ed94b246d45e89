// text_kit_state.h - whether the document-conversion kit could be bound,
// kept for the host: a kit that cannot be bound leaves the text of every
// document unread, and the library has no console of its own to say so.
#ifndef LUMBRIN_EXTRACT_TEXT_KIT_STATE_H
#define LUMBRIN_EXTRACT_TEXT_KIT_STATE_H

#include <string>

class LbTextKitState {
 public:
  enum State : int { kUnbound = -1, kNotTried = 0, kBound = 1 };
  // The result of a binding attempt.
  static void NoteBound();
  static void NoteUnbound(const std::string& cause);
  // The binding let go (the library stopped): nothing known until the next attempt.
  static void Forget();
  // The state of the last attempt; with kUnbound, its cause.
  static State Read(std::string* cause);
};

#endif  // LUMBRIN_EXTRACT_TEXT_KIT_STATE_H
