// LastPolicyReading (see LastPolicyReading.h).
#include "LastPolicyReading.h"

#include <iterator>
#include <utility>

namespace kvdlppd {

namespace {

// An empty target takes over the whole vector without touching single rows; otherwise the rows
// move behind those already there, in their order.
template <typename Row>
void appendTable(std::vector<Row>& from, std::vector<Row>& to) {
  if (to.empty()) {
    to = std::move(from);
  } else {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
  from.clear();
}

}  // namespace

LastPolicyReading& LastPolicyReading::instance() {
  static LastPolicyReading* reading = new LastPolicyReading();
  return *reading;
}

void LastPolicyReading::append(KVDLPPDCollection&& from, KVDLPPDCollection& to) {
#define KVDLPPD_APPEND_TABLE_(member, Row) appendTable(from.member, to.member);
  KVDLPPD_TABLES(KVDLPPD_APPEND_TABLE_)
#undef KVDLPPD_APPEND_TABLE_
}

bool LastPolicyReading::take(const std::string& text, KVDLPPDCollection& collection) {
  KVDLPPDCollection rows;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The flag is needed: after a take text_ is empty, and an empty text would match it.
    if (!held_ || text != text_) return false;
    rows = std::move(rows_);
    rows_ = KVDLPPDCollection();
    // Swapping frees the buffer, where clear() could keep its capacity.
    std::string().swap(text_);
    held_ = false;
  }
  append(std::move(rows), collection);
  return true;
}

void LastPolicyReading::keep(const std::string& text, const KVDLPPDCollection& rows) {
  // Copied before the lock; after the swaps these locals hold the old reading, which is freed once
  // guard, declared last, has unlocked.
  std::string textCopy = text;
  KVDLPPDCollection rowsCopy = rows;
  std::lock_guard<std::mutex> guard(mutex_);
  text_.swap(textCopy);
  std::swap(rows_, rowsCopy);
  held_ = true;
}

}  // namespace kvdlppd
