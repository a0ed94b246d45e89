// Per-thread working buffers of a scan (see qxeScratch.h).
#include "qxe/qxeScratch.h"

#include <cstdlib>

namespace {

// Lends each thread one reusable heap buffer per use: the constructor takes the slot and grows it
// when too small, the destructor gives it back and frees it above kRetainedBytes.
struct Slot {
  char* data = nullptr;
  size_t capacity = 0;
  bool taken = false;
};

struct ThreadSlots {
  Slot slots[QXE_SCRATCH_USES];
  ~ThreadSlots() {
    for (Slot& slot : slots) free(slot.data);
  }
};

thread_local ThreadSlots threadSlots;

}  // namespace

QxeScratch::QxeScratch(QxeScratchUse use, size_t size) : use_(use) {
  if (size == 0) size = 1;
  Slot& slot = threadSlots.slots[use];
  // A nested request for the same use gets its own buffer, because the outer holder is still
  // working in the slot.
  if (slot.taken) {
    own_ = true;
    data_ = static_cast<char*>(malloc(size));
    capacity_ = data_ ? size : 0;
    return;
  }
  if (slot.capacity < size) {
    free(slot.data);
    const size_t grown = size + size / 8;  // room for a slightly bigger next text
    slot.data = static_cast<char*>(malloc(grown));
    slot.capacity = slot.data ? grown : 0;
  }
  // After a failed malloc the slot stays untaken with capacity 0, so a later request tries again.
  slot.taken = slot.data != nullptr;
  data_ = slot.data;
  capacity_ = slot.capacity;
}

QxeScratch::~QxeScratch() {
  if (own_) {
    free(data_);
    return;
  }
  if (data_ == nullptr) return;
  Slot& slot = threadSlots.slots[use_];
  slot.taken = false;
  if (slot.capacity > kRetainedBytes) {
    free(slot.data);
    slot.data = nullptr;
    slot.capacity = 0;
  }
}
