// sqlite_wait.cpp - the busy handler and the per-file write gate (see
// sqlite_wait.h).
#include "sqlite_wait.h"

#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

namespace notes_sa {

namespace {

// Pauses in microseconds; the last one repeats.
constexpr int kPausesMicros[] = {50, 100, 200, 500, 1000, 2000};
// The six pauses add up to 3850 microseconds; from the seventh try on, each adds another 2000.
constexpr int kPauseCount = sizeof kPausesMicros / sizeof kPausesMicros[0];

// SQLite passes how often it has already called for this lock. The timeout travels inside the
// pointer value itself, so nothing is allocated and nothing has to outlive the connection.
// Returning 0 ends the retries.
int BusyHandler(void* timeoutMs, int count) {
  const long long limit = static_cast<long long>(reinterpret_cast<intptr_t>(timeoutMs)) * 1000;
  const long long waited = BusyWaitedMicros(count);
  if (waited >= limit) return 0;
  long long pause = BusyPauseMicros(count);
  // Trims the last pause to what is left. With a 10 ms timeout, count 9 has waited 9850, so the
  // pause is 150 instead of 2000, and count 10 gives up.
  if (pause > limit - waited) pause = limit - waited;
  struct timespec span = {static_cast<time_t>(pause / 1000000), static_cast<long>(pause % 1000000) * 1000};
  nanosleep(&span, nullptr);
  return 1;
}

std::mutex g_gates_mutex;  // guards g_gates
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<WriteGate>> g_gates;

}  // namespace

int BusyPauseMicros(int count) { return kPausesMicros[count < kPauseCount ? count : kPauseCount - 1]; }

long long BusyWaitedMicros(int count) {
  long long waited = 0;
  for (int i = 0; i < count && i < kPauseCount; ++i) waited += kPausesMicros[i];
  // Count 8 gives 3850 + 2 * 2000 = 7850 without looping over the repeats.
  if (count > kPauseCount) waited += static_cast<long long>(count - kPauseCount) * kPausesMicros[kPauseCount - 1];
  return waited;
}

void InstallBusyWait(sqlite3* db, int timeoutMs) {
  sqlite3_busy_handler(db, BusyHandler, reinterpret_cast<void*>(static_cast<intptr_t>(timeoutMs)));
}

std::shared_ptr<WriteGate> WriteGate::Of(sqlite3* db) {
  const char* path = db ? sqlite3_db_filename(db, "main") : nullptr;
  struct stat st;
  if (!path || !*path || stat(path, &st) != 0) return nullptr;
  std::lock_guard<std::mutex> guard(g_gates_mutex);
  // Creates an empty slot on first use. The reference stays good during the sweep below because
  // erasing other map nodes does not move this one.
  std::weak_ptr<WriteGate>& slot = g_gates[{st.st_dev, st.st_ino}];
  std::shared_ptr<WriteGate> gate = slot.lock();
  if (!gate) {
    // Forget the gates of files no connection writes any more.
    for (auto it = g_gates.begin(); it != g_gates.end();) {
      // This slot is expired too at this point; it must survive the sweep because it is assigned
      // right after.
      it = it->second.expired() && &it->second != &slot ? g_gates.erase(it) : std::next(it);
    }
    gate = std::make_shared<WriteGate>();
    slot = gate;
  }
  return gate;
}

// The futex calls take the address of the turn's word as a plain int.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the turn's word must be a bare int");

bool WriteGate::Enter(int timeoutMs) {
  const std::thread::id self = std::this_thread::get_id();
  // Only this thread stores its own id, and every Leave clears it first.
  if (holder_.load(std::memory_order_relaxed) == self) return false;
  int seen = 0;
  // On failure the exchange puts the current state into seen, which decides the next step.
  if (!state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Announces a waiter. If this returns 0, the turn came free in between and this thread now
    // holds it.
    if (seen != 2) seen = state_.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
      const auto left = deadline - std::chrono::steady_clock::now();
      // The word stays 2 after a time-out, so the holder's Leave may wake nobody.
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      struct timespec span = {static_cast<time_t>(seconds.count()),
                              static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
      // Returns at once when the word is no longer 2 (given back since).
      syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, 2, &span, nullptr, 0);
      // Takes the turn with 2, not 1: other threads may still sleep, and a 1 would make the next
      // Leave skip their wake.
      seen = state_.exchange(2, std::memory_order_acquire);
    }
  }
  holder_.store(self, std::memory_order_relaxed);
  return true;
}

void WriteGate::Leave() {
  // Cleared before the state is released; afterwards it could wipe out the id of the next holder.
  holder_.store(std::thread::id(), std::memory_order_relaxed);
  if (state_.exchange(0, std::memory_order_release) == 2) {
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

void WriteGate::RememberStamps(const LogHeader& header, const Stamps& stamps) {
  std::lock_guard<std::mutex> guard(stampsMutex_);
  stampsHeader_ = header;
  stamps_ = stamps;
  stampsKnown_ = true;
}

bool WriteGate::StampsAt(const LogHeader& header, Stamps* stamps) {
  std::lock_guard<std::mutex> guard(stampsMutex_);
  if (!stampsKnown_ || !(stampsHeader_ == header)) return false;
  *stamps = stamps_;
  return true;
}

void WriteTurn::Enter(const std::shared_ptr<WriteGate>& gate, int timeoutMs) {
  // Gives back an earlier turn first, so one object holds at most one.
  Leave();
  // A refused or timed-out Enter leaves gate_ null, so the destructor cannot give back a turn that
  // belongs to someone else.
  if (gate && gate->Enter(timeoutMs)) gate_ = gate;
}

void WriteTurn::Leave() {
  if (!gate_) return;
  gate_->Leave();
  gate_.reset();
}

}  // namespace notes_sa
