// text_kit_state.cpp - the last binding attempt of the conversion kit, read
// by any thread (the host asks after its extractions).
#include "lumbrin/extract/text_kit_state.h"

#include <mutex>

namespace {

std::mutex& stateLock() {
  static std::mutex lock;
  return lock;
}
LbTextKitState::State g_state = LbTextKitState::kNotTried;
std::string& causeText() {
  static std::string cause;
  return cause;
}

}  // namespace

void LbTextKitState::NoteBound() {
  std::lock_guard<std::mutex> hold(stateLock());
  g_state = kBound;
  causeText().clear();
}

void LbTextKitState::NoteUnbound(const std::string& cause) {
  std::lock_guard<std::mutex> hold(stateLock());
  g_state = kUnbound;
  causeText() = cause;
}

void LbTextKitState::Forget() {
  std::lock_guard<std::mutex> hold(stateLock());
  g_state = kNotTried;
  causeText().clear();
}

LbTextKitState::State LbTextKitState::Read(std::string* cause) {
  std::lock_guard<std::mutex> hold(stateLock());
  if (cause != nullptr) *cause = causeText();
  return g_state;
}
