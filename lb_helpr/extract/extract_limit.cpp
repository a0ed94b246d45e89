// extract_limit.cpp - the bound the calling thread's last extraction
// reached: an extraction runs on its caller's thread from start to end.
#include "lumbrin/extract/extract_limit.h"

namespace {
thread_local LbExtractLimit::Kind t_reached = LbExtractLimit::kNone;
}  // namespace

void LbExtractLimit::Reset() { t_reached = kNone; }

void LbExtractLimit::Note(Kind kind) {
  if (t_reached == kNone) t_reached = kind;
}

LbExtractLimit::Kind LbExtractLimit::Last() { return t_reached; }
