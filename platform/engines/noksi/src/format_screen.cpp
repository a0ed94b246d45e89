// format_screen.cpp - the screen of libarchive's costly format readers by
// the bytes their bidders look at.
#include "format_screen.h"

#include <cstring>
#include <memory>

namespace noksi {

namespace {

// The seeking zip reader looks for its end record in this much of the end.
constexpr uint64_t kZipEndSearch = 16 * 1024;
constexpr char kZipEnd[] = "PK\x05\x06";

// memmem costs a few instructions a byte; memchr for the record's third
// byte, a control character rare in text, then a look around it, far less.
bool HoldsZipEnd(const uint8_t* bytes, size_t size) {
  if (size < 4) return false;
  const uint8_t* at = bytes + 2;
  const uint8_t* const end = bytes + size - 1;  // just past the third byte's last place
  while (at < end && (at = static_cast<const uint8_t*>(memchr(at, 0x05, static_cast<size_t>(end - at)))) != nullptr) {
    if (memcmp(at - 2, kZipEnd, 4) == 0) return true;
    ++at;
  }
  return false;
}

}  // namespace

unsigned FormatScreen::Candidates(const Blob& blob) {
  uint8_t head[8] = {0};
  const long long got = blob.Read(0, head, sizeof head);
  if (got < 0) return kEveryCostly;
  auto starts = [&](const char* signature, size_t size) {
    return static_cast<size_t>(got) >= size && memcmp(head, signature, size) == 0;
  };
  // A self-extracting program: 7-Zip and RAR search its body for their
  // archive, as far as the bytes read ahead so far reach; the zip reader's
  // seek to the end drops those, so what the search finds while reading
  // depends on every reader's bidding: all of them are kept.
  if (starts("MZ", 2) || starts("\x7f" "ELF", 4)) return kEveryCostly;
  unsigned candidates = 0;
  if (starts("7z\xbc\xaf\x27\x1c", 6)) candidates |= kSevenZip;
  if (starts("Rar!", 4)) candidates |= kRar | kRar5;
  if (starts("PK", 2) || TailMayHoldZipEnd(blob)) candidates |= kZip;
  return candidates;
}

bool FormatScreen::TailMayHoldZipEnd(const Blob& blob) {
  const uint64_t size = blob.size();
  const uint64_t tail = size < kZipEndSearch ? size : kZipEndSearch;
  if (tail < 4) return false;
  const uint64_t start = size - tail;
  if (!blob.IsFile()) return HoldsZipEnd(blob.data() + start, static_cast<size_t>(tail));
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[tail]);  // not zeroed: Read fills what it reports
  const long long got = blob.Read(start, bytes.get(), static_cast<size_t>(tail));
  if (got < 0) return true;
  return HoldsZipEnd(bytes.get(), static_cast<size_t>(got));
}

}  // namespace noksi
