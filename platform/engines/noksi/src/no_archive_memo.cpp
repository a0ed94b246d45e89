// no_archive_memo.cpp - see no_archive_memo.h.
#include "no_archive_memo.h"

#include "archive_reader.h"

namespace noksi {

namespace {

std::atomic<uint64_t> gReadings{0};

// The memo's own: nothing else is kept under these in its contents.
constexpr uint64_t kGeneration = 0;
constexpr unsigned kOptions = 0;

}  // namespace

NoArchiveMemo& NoArchiveMemo::Shared() {
  static NoArchiveMemo* memo = new NoArchiveMemo;  // kept to the process's end: scans may run while it exits
  return *memo;
}

uint64_t NoArchiveMemo::Readings() { return gReadings.load(std::memory_order_relaxed); }

bool NoArchiveMemo::HoldsArchive(const Blob& blob) {
  const bool keepable = !blob.IsFile() && blob.size() > 0 && blob.size() <= CleanMemo::kMaxBytes;
  const uint8_t* data = keepable ? blob.data() : nullptr;
  const size_t size = keepable ? static_cast<size_t>(blob.size()) : 0;
  uint64_t key = 0;
  if (keepable) {
    key = contents_.KeyOf(kGeneration, kOptions, data, size);
    if (contents_.Find(key, kGeneration, kOptions, data, size)) return false;
  }
  gReadings.fetch_add(1, std::memory_order_relaxed);
  ArchiveReader reader;
  if (reader.Open(blob)) return true;
  if (keepable && reader.ReadNoArchive()) contents_.Keep(key, kGeneration, kOptions, data, size);
  return false;
}

}  // namespace noksi
