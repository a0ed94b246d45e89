// sqlite_wait.cpp - the busy handler and the per-file write gate (see
// sqlite_wait.h).
#include "sqlite_wait.h"

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

namespace notes_sa {

namespace {

// Pauses in microseconds; the last one repeats.
constexpr int kPausesMicros[] = {50, 100, 200, 500, 1000, 2000};
constexpr int kPauseCount = sizeof kPausesMicros / sizeof kPausesMicros[0];

int BusyHandler(void* timeoutMs, int count) {
  const long long limit = static_cast<long long>(reinterpret_cast<intptr_t>(timeoutMs)) * 1000;
  const long long waited = BusyWaitedMicros(count);
  if (waited >= limit) return 0;
  long long pause = BusyPauseMicros(count);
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
  std::weak_ptr<WriteGate>& slot = g_gates[{st.st_dev, st.st_ino}];
  std::shared_ptr<WriteGate> gate = slot.lock();
  if (!gate) {
    // Forget the gates of files no connection writes any more.
    for (auto it = g_gates.begin(); it != g_gates.end();) {
      it = it->second.expired() && &it->second != &slot ? g_gates.erase(it) : std::next(it);
    }
    gate = std::make_shared<WriteGate>();
    slot = gate;
  }
  return gate;
}

bool WriteGate::Enter(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  if (held_ && holder_ == self) return false;
  if (!free_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !held_; })) return false;
  held_ = true;
  holder_ = self;
  return true;
}

void WriteGate::Leave() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    held_ = false;
    holder_ = std::thread::id();
  }
  free_.notify_one();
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
  Leave();
  if (gate && gate->Enter(timeoutMs)) gate_ = gate;
}

void WriteTurn::Leave() {
  if (!gate_) return;
  gate_->Leave();
  gate_.reset();
}

}  // namespace notes_sa
