// delimiter_watch.cpp - see delimiter_watch.h.
#include "delimiter_watch.h"

#include "message_impl.h"

namespace kvmsg {

// Collects the boundaries of the multiparts above an entity, then searches the fed bytes for one
// at a line start. Once one is found, later pieces are ignored; without a boundary above, feeding
// does nothing.
DelimiterWatch::DelimiterWatch(const EntityImpl* entity) {
  for (const EntityImpl* up = entity->parent_; up != nullptr; up = up->parent_) {
    std::string boundary = up->boundary_.empty() ? up->HeaderParam("Content-Type", "boundary", "") : up->boundary_;
    if (boundary.empty()) continue;
    delimiters_.push_back("--" + boundary);
    if (delimiters_.back().size() > longest_) longest_ = delimiters_.back().size();
  }
}

void DelimiterWatch::Feed(const char* data, size_t size) {
  if (found_ || delimiters_.empty() || size == 0) return;
  std::string window = carry_;
  window.append(data, size);
  for (const std::string& delimiter : delimiters_) {
    for (size_t at = window.find(delimiter); at != std::string::npos; at = window.find(delimiter, at + 1)) {
      const bool lineStart = at == 0 ? carry_at_start_ : window[at - 1] == '\n' || window[at - 1] == '\r';
      if (lineStart) {
        found_ = true;
        return;
      }
    }
  }
  // Keep enough to see a delimiter and the byte before it across pieces.
  const size_t keep = longest_;
  // A match at the start of a shortened carry fits wholly inside it, so the previous call already
  // judged it with the byte before it; hence carry_at_start_ can turn false.
  if (window.size() > keep) {
    carry_ = window.substr(window.size() - keep);
    carry_at_start_ = false;
  } else {
    carry_ = window;
  }
}

}  // namespace kvmsg
