// KvTextKitNotice: whether the unbound kit was said, under a mutex; the
// library keeps the binding's state and its cause.
#include "KvTextKitNotice.h"

#include <mutex>

#include "KvCommonUtil.h"
#include "lumbrin/api/kvlb.h"
#include "notes/addin.h"

namespace {

constexpr kvlb_int32 kKitBound = 1;
constexpr kvlb_int32 kKitUnbound = -1;

std::mutex g_noticeMutex;  // guards g_unboundSaid
bool g_unboundSaid = false;

}  // namespace

// A null cause leaves its place in the line empty.
std::string KvTextKitNotice::UnboundLine(const char* cause) {
  return std::string("ZRN: the text extraction kit cannot be loaded: ") + (cause != nullptr ? cause : "") +
         "; attachments' text is not scanned, they take the rule's unscannable action";
}

std::string KvTextKitNotice::BoundAgainLine() {
  return "ZRN: the text extraction kit is loaded again; attachments' text is scanned";
}

// Reports changes, not states: polled as unbound, unbound, bound, bound, it logs on the first and
// third call and returns true for those two. A kit bound from the start is not mentioned, and
// other states change nothing.
bool KvTextKitNotice::Observe() {
  char cause[512] = {0};
  const kvlb_int32 state = kvlb_hf_getTextKitState(cause, sizeof(cause));
  std::string line;
  {
    // Test and change share one lock, so two threads cannot both announce the same change. Logging
    // waits until the lock is released.
    std::lock_guard<std::mutex> guard(g_noticeMutex);
    if (state == kKitUnbound && !g_unboundSaid) {
      g_unboundSaid = true;
      line = UnboundLine(cause);
    } else if (state == kKitBound && g_unboundSaid) {
      g_unboundSaid = false;
      line = BoundAgainLine();
    }
  }
  if (line.empty()) return false;
  KVLOG(-1, "%s", line.c_str());
  AddInLogMessageText("%s", NOERROR, line.c_str());
  return true;
}
