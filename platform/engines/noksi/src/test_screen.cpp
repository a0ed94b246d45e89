// test_screen.cpp - see test_screen.h.
#include "test_screen.h"

#include "byte_pairs.h"
#include "magic_entry.h"

#include <algorithm>
#include <cstring>

namespace noksi {

using namespace magic_entry;

namespace {

// libmagic compares in the C locale: its blanks, its letters.
bool IsCBlank(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsCLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
uint8_t Folded(uint8_t c) { return IsCLetter(c) ? static_cast<uint8_t>(c | 0x20) : c; }

constexpr size_t kPairedSearches = 32;  // fewer: each scanned alone, cheaper than the pairs
constexpr size_t kPresentClasses = 8;   // fewer expressions: each class by memchr

// The string flags a probe may ignore: they only make a match rarer, or
// choose which tests run (all ignored flags but the blanks', the case's and
// the regex ones, taken apart below).
constexpr uint32_t kHarmlessStringFlags = kTextTest | kBinaryTestFlag | kFullWord;

// A line read at an offset of its own from the start, compared for equality.
bool PlainEquality(const uint8_t* entry) {
  return (entry[kFlagAt] & (kIndirectOffset | kFromEnd)) == 0 && entry[kRelationAt] == '=' &&
         Field<int32_t>(entry, kOffsetAt) >= 0;
}

// The longest run of bytes between blanks of a pattern (its start and
// length; a length of 0 when it is all blanks).
void LongestRunBetweenBlanks(const uint8_t* value, size_t length, size_t* from, size_t* longest) {
  *from = 0;
  *longest = 0;
  for (size_t at = 0; at < length;) {
    if (IsCBlank(value[at])) {
      ++at;
      continue;
    }
    const size_t end = static_cast<size_t>(std::find_if(value + at, value + length, IsCBlank) - value);
    if (end - at > *longest) {
      *from = at;
      *longest = end - at;
    }
    at = end;
  }
}

}  // namespace

bool TestScreen::Decides(const uint8_t* entry) {
  Probe probe;
  return ProbeOf(entry, &probe);
}

void TestScreen::Add(const uint8_t* entry) {
  Probe probe;
  if (!ProbeOf(entry, &probe)) return;
  // Kept in order of kind: the rows of first bytes point into the first.
  size_t at = probes_.size();
  if (probe.kind == Probe::kSearch) {
    at = firstClassProbe_++;
  } else if (probe.kind != Probe::kClasses) {
    at = firstSearchProbe_++;
    ++firstClassProbe_;
  }
  probes_.insert(probes_.begin() + static_cast<std::ptrdiff_t>(at), std::move(probe));
  // Numbers and strings are inserted after their own kind: the indexes
  // taken before stay.
  if (at < firstSearchProbe_) IndexFirstByte(static_cast<uint32_t>(at));
}

void TestScreen::IndexFirstByte(uint32_t probe) {
  FirstByte first;
  FirstByteOf(probes_[probe], &first);
  auto slot = std::lower_bound(slots_.begin(), slots_.end(), first.offset,
                               [](const OffsetSlot& s, uint32_t offset) { return s.offset < offset; });
  if (slot == slots_.end() || slot->offset != first.offset) {
    slot = slots_.insert(slot, OffsetSlot());
    slot->offset = first.offset;
  }
  auto add = [&slot, probe](uint8_t byte) {
    slot->passing.Add(byte);
    auto row = std::upper_bound(slot->rows.begin(), slot->rows.end(), byte,
                                [](uint8_t b, const std::pair<uint8_t, uint32_t>& r) { return b < r.first; });
    slot->rows.insert(row, std::make_pair(byte, probe));
  };
  // Most lines let one byte through, or a letter in either case: those
  // bytes are taken as they are (thousands of lines are added when a
  // process first types text). Others, every byte value the probe's first
  // byte lets through (a masked number may let many).
  if (first.mask == 0xFF && first.fold == 0) {
    add(first.value);
    return;
  }
  if (first.mask == 0xFF && first.fold == 0x20 && (first.value & 0x20) != 0) {
    add(static_cast<uint8_t>(first.value & ~0x20));
    add(first.value);
    return;
  }
  for (unsigned c = 0; c < 256; ++c) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if (((byte | first.fold) & first.mask) == first.value) add(byte);
  }
}

void TestScreen::FirstByteOf(const Probe& probe, FirstByte* first) {
  first->offset = static_cast<uint32_t>(probe.offset);  // an int32 of the database, not negative
  if (probe.kind == Probe::kString) {
    const uint8_t byte = probe.bytes[0];
    first->fold = probe.foldCase && IsCLetter(byte) ? 0x20 : 0;
    first->mask = 0xFF;
    first->value = byte;
    return;
  }
  // A number's byte at its offset: its lowest byte but for big-endian ones.
  const int shift = probe.bigEndian ? 8 * static_cast<int>(probe.width - 1) : 0;
  first->fold = 0;
  first->mask = static_cast<uint8_t>(probe.mask >> shift);
  first->value = static_cast<uint8_t>(probe.number >> shift) & first->mask;
}

bool TestScreen::MayPass(const uint8_t* data, size_t size) const {
  for (const OffsetSlot& slot : slots_) {
    if (slot.offset >= size) break;  // the slots after lie further in
    const uint8_t byte = data[slot.offset];
    if (!slot.passing.Has(byte)) continue;
    auto rows = std::equal_range(
        slot.rows.begin(), slot.rows.end(), std::make_pair(byte, uint32_t{0}),
        [](const std::pair<uint8_t, uint32_t>& a, const std::pair<uint8_t, uint32_t>& b) { return a.first < b.first; });
    for (auto row = rows.first; row != rows.second; ++row) {
      if (probes_[row->second].MayMatch(data, size)) return true;
    }
  }
  // Many searches: the pairs of bytes in the data, letters folded, rule out
  // most strings without a scan of their own.
  if (firstClassProbe_ - firstSearchProbe_ >= kPairedSearches) {
    const BytePairs pairs(data, size);
    for (size_t i = firstSearchProbe_; i < firstClassProbe_; ++i) {
      const Probe& probe = probes_[i];
      if (!pairs.MayHold(probe.bytes.data(), probe.bytes.size())) continue;
      if (probe.MayMatch(data, size)) return true;
    }
  } else {
    for (size_t i = firstSearchProbe_; i < firstClassProbe_; ++i) {
      if (probes_[i].MayMatch(data, size)) return true;
    }
  }
  if (probes_.size() - firstClassProbe_ < kPresentClasses) {
    for (size_t i = firstClassProbe_; i < probes_.size(); ++i) {
      if (probes_[i].MayMatch(data, size)) return true;
    }
    return false;
  }
  // Many expressions: their classes against the bytes the data holds.
  bool seen[256] = {};
  for (size_t at = 0; at < size; ++at) seen[data[at]] = true;
  ByteSet present;
  for (int c = 0; c < 256; ++c) {
    if (seen[c]) present.Add(static_cast<uint8_t>(c));
  }
  for (size_t i = firstClassProbe_; i < probes_.size(); ++i) {
    if (probes_[i].MayMatch(data, size, &present)) return true;
  }
  return false;
}

size_t TestScreen::ByteSet::Count() const {
  size_t count = 0;
  for (uint64_t word : bits) count += static_cast<size_t>(__builtin_popcountll(word));
  return count;
}

bool TestScreen::ByteSet::FoundIn(const uint8_t* data, size_t size) const {
  // One or two bytes (a letter of either case): memchr's scan.
  uint8_t few[2];
  size_t count = 0;
  for (int c = 0; c < 256 && count <= 2; ++c) {
    if (Has(static_cast<uint8_t>(c))) {
      if (count < 2) few[count] = static_cast<uint8_t>(c);
      ++count;
    }
  }
  if (count <= 2) {
    for (size_t i = 0; i < count; ++i) {
      if (memchr(data, few[i], size) != nullptr) return true;
    }
    return false;
  }
  return std::any_of(data, data + size, [this](uint8_t c) { return Has(c); });
}

bool TestScreen::ProbeOf(const uint8_t* entry, Probe* probe) {
  if (!PlainEquality(entry)) return false;
  probe->offset = static_cast<size_t>(Field<int32_t>(entry, kOffsetAt));
  const uint8_t type = entry[kTypeAt];
  const uint8_t* value = entry + kValueAt;
  if (const size_t width = NumberWidth(type)) {
    // An AND mask, or none: other operations change the bytes read.
    const uint64_t mask = Field<uint64_t>(entry, kMaskAt);
    if (entry[kMaskOpAt] != 0) return false;
    probe->kind = Probe::kNumber;
    probe->width = width;
    probe->bigEndian = IsBigEndian(type);
    probe->mask = mask != 0 ? mask : ~0ull;
    probe->number = Field<uint64_t>(entry, kValueAt);  // a host quad
    return true;
  }
  const uint32_t flags = Field<uint32_t>(entry, kStringFlagsAt);
  const size_t length = std::min<size_t>(entry[kValueLengthAt], kValueSize);
  const bool foldCase = (flags & (kIgnoreLowercase | kIgnoreUppercase)) != 0;
  probe->foldCase = foldCase;
  if (type == kString || type == kSearch) {
    // A search compares the string at each offset of its range as a string
    // test compares it at its own.
    const uint32_t compares = kCompactBlanks | kOptionalBlanks | kIgnoreLowercase | kIgnoreUppercase;
    if ((flags & ~(kHarmlessStringFlags | compares | (type == kSearch ? kRegexOffsetStart : 0))) != 0) return false;
    // Up to the pattern's first blank it is compared byte for byte; a blank
    // of W or w may match other blanks, or none.
    size_t from = 0, compared = length;
    probe->kind = type == kString ? Probe::kString : Probe::kSearch;
    if ((flags & (kCompactBlanks | kOptionalBlanks)) != 0) {
      compared = static_cast<size_t>(std::find_if(value, value + length, IsCBlank) - value);
      if (compared == 0) {
        // A pattern that starts with a blank ("\n=head1 "): where its next
        // bytes fall depends on the blanks of the data, but each run of
        // bytes between its blanks is still compared byte for byte,
        // somewhere after the offset. Its longest is searched for.
        LongestRunBetweenBlanks(value, length, &from, &compared);
        probe->kind = Probe::kSearch;
      }
    }
    if (compared == 0) return false;
    probe->bytes.assign(value + from, value + from + compared);
    if (foldCase) std::transform(probe->bytes.begin(), probe->bytes.end(), probe->bytes.begin(), Folded);
    return true;
  }
  if (type == kRegex) {
    if ((flags & ~(kHarmlessStringFlags | kIgnoreLowercase | kIgnoreUppercase | kRegexOffsetStart | kRegexLineCount)) !=
        0) {
      return false;
    }
    // regcomp reads the pattern as a C string.
    const size_t end = static_cast<size_t>(std::find(value, value + length, 0) - value);
    return RegexClasses(value, end, foldCase, probe);
  }
  return false;
}

// The classes of characters an extended regular expression (POSIX, as
// regcomp takes it with REG_EXTENDED and REG_NEWLINE) cannot match without:
// its atoms that no quantifier makes optional, and the runs of them that a
// match holds at consecutive bytes (an atom that may repeat ends a run and
// starts the next; an optional one, or an anchor, ends it). A run right
// after "^" starts a line, past what the optional atoms between may take.
// Only expressions of a plain sequence of atoms are read: an alternation, a
// group, an escape of a letter or digit (a class, a word boundary, a
// back-reference), a class by name, a byte of 128 or more: undecided.
bool TestScreen::RegexClasses(const uint8_t* pattern, size_t length, bool foldCase, Probe* probe) {
  probe->kind = Probe::kClasses;
  probe->classes.clear();
  probe->runs.clear();
  Probe::Run run;            // being read
  bool afterAnchor = false;  // "^" seen, no needed atom since
  ByteSet skipped;           // the optional atoms' bytes since "^"
  auto endRun = [&probe, &run]() {
    if (!run.classes.empty()) probe->runs.push_back(run);
    run = Probe::Run();
  };
  ByteSet all;
  for (int c = 0; c < 256; ++c) all.Add(static_cast<uint8_t>(c));
  size_t at = 0;
  while (at < length) {
    const uint8_t c = pattern[at];
    if (c >= 0x80) return false;  // not a character of the C locale
    ByteSet set;
    bool any = false;  // an atom of any character: no condition
    if (c == '^' || c == '$') {
      ++at;
      if (at < length && strchr("*+?{", pattern[at]) != nullptr) return false;
      endRun();
      afterAnchor = c == '^';
      skipped = ByteSet();
      continue;
    }
    if (c == '|' || c == '(' || c == ')' || c == '*' || c == '+' || c == '?' || c == '{') return false;
    if (c == '.') {
      any = true;
      ++at;
    } else if (c == '\\') {
      // Only an escaped operator is a character: GNU regex reads others as
      // anchors, word boundaries, classes or back-references.
      if (at + 1 >= length || strchr(".[]()*+?{}|^$\\/-", pattern[at + 1]) == nullptr) return false;
      set.Add(pattern[at + 1]);
      at += 2;
    } else if (c == '[') {
      ++at;
      const bool negated = at < length && pattern[at] == '^';
      if (negated) ++at;
      bool first = true;
      bool closed = false;
      while (at < length) {
        const uint8_t b = pattern[at];
        if (b == ']' && !first) {
          closed = true;
          ++at;
          break;
        }
        if (b == '[' && at + 1 < length && strchr(":.=", pattern[at + 1]) != nullptr) return false;
        if (at + 2 < length && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
          const uint8_t last = pattern[at + 2];
          if (last < b) return false;
          for (int x = b; x <= last; ++x) set.Add(static_cast<uint8_t>(x));
          at += 3;
        } else {
          set.Add(b);
          ++at;
        }
        first = false;
      }
      if (!closed) return false;
      any = negated;  // the complement is no useful condition
    } else {
      set.Add(c);
      ++at;
    }
    // Its quantifiers: the atom is needed unless one may repeat it no time;
    // "{1}" alone takes it once.
    bool needed = true;
    bool once = true;
    while (at < length && strchr("*+?{", pattern[at]) != nullptr) {
      if (pattern[at] == '{') {
        const size_t close = static_cast<size_t>(std::find(pattern + at, pattern + length, '}') - pattern);
        if (close >= length) return false;
        needed = needed && at + 1 < close && pattern[at + 1] >= '1' && pattern[at + 1] <= '9';
        once = once && close == at + 2 && pattern[at + 1] == '1';
        at = close + 1;
      } else {
        needed = needed && pattern[at] == '+';
        once = false;
        ++at;
      }
    }
    if (foldCase) {
      for (int x = 'A'; x <= 'Z'; ++x) {
        if (set.Has(static_cast<uint8_t>(x)) || set.Has(static_cast<uint8_t>(x | 0x20))) {
          set.Add(static_cast<uint8_t>(x));
          set.Add(static_cast<uint8_t>(x | 0x20));
        }
      }
    }
    if (any) set = all;
    if (!needed) {
      endRun();
      skipped.AddAll(set);
      continue;
    }
    if (!any) probe->classes.push_back(set);
    if (run.classes.empty()) {
      run.atLineStart = afterAnchor;
      run.skip = skipped;
    }
    afterAnchor = false;
    run.classes.push_back(set);
    if (!once) {  // a repeated atom: its last repetition starts the next run
      endRun();
      run.classes.push_back(set);
    }
  }
  endRun();
  std::stable_sort(probe->classes.begin(), probe->classes.end(),
                   [](const ByteSet& a, const ByteSet& b) { return a.Count() < b.Count(); });
  return !probe->classes.empty();
}

bool TestScreen::Probe::FoldedFoundIn(const uint8_t* data, size_t size) const {
  // Each place of the first byte in either case (memchr's scans, each
  // taken up again past the place it found), then the rest compared.
  const uint8_t lower = bytes[0];
  const uint8_t upper = IsCLetter(lower) ? static_cast<uint8_t>(lower & ~0x20) : lower;
  const uint8_t* end = data + size;
  const uint8_t* nextLower = static_cast<const uint8_t*>(memchr(data, lower, size));
  const uint8_t* nextUpper = upper != lower ? static_cast<const uint8_t*>(memchr(data, upper, size)) : nullptr;
  while (nextLower != nullptr || nextUpper != nullptr) {
    const bool takeLower = nextUpper == nullptr || (nextLower != nullptr && nextLower < nextUpper);
    const uint8_t* at = takeLower ? nextLower : nextUpper;
    if (static_cast<size_t>(end - at) < bytes.size()) return false;
    size_t i = 1;
    while (i < bytes.size() && Folded(at[i]) == bytes[i]) ++i;
    if (i == bytes.size()) return true;
    const uint8_t** next = takeLower ? &nextLower : &nextUpper;
    *next = static_cast<const uint8_t*>(memchr(at + 1, takeLower ? lower : upper, static_cast<size_t>(end - at - 1)));
  }
  return false;
}

bool TestScreen::RunFoundIn(const Probe::Run& run, const uint8_t* data, size_t size) {
  const size_t length = run.classes.size();
  auto matchesAt = [&run, data, size, length](size_t at) {
    if (size - at < length) return false;
    for (size_t i = 0; i < length; ++i) {
      if (!run.classes[i].Has(data[at + i])) return false;
    }
    return true;
  };
  if (!run.atLineStart) {
    for (size_t at = 0; at + length <= size; ++at) {
      if (matchesAt(at)) return true;
    }
    return false;
  }
  for (size_t line = 0; line < size;) {
    for (size_t at = line;; ++at) {
      if (matchesAt(at)) return true;
      if (at >= size || !run.skip.Has(data[at])) break;
    }
    const void* newline = memchr(data + line, '\n', size - line);
    if (newline == nullptr) break;
    line = static_cast<size_t>(static_cast<const uint8_t*>(newline) - data) + 1;
  }
  return false;
}

bool TestScreen::Probe::MayMatch(const uint8_t* data, size_t size, const ByteSet* present) const {
  // libmagic matches no test that reads past the end of the data (a unit
  // test of the subsets holds it to that).
  if (offset >= size) return false;
  const uint8_t* at = data + offset;
  const size_t left = size - offset;
  switch (kind) {
    case kNumber: {
      if (left < width) return false;
      uint64_t read = 0;
      for (size_t i = 0; i < width; ++i) {
        const size_t from = bigEndian ? i : width - 1 - i;
        read = (read << 8) | at[from];
      }
      // Equal after sign extension means equal in the bytes read.
      const uint64_t bits = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
      return ((read & mask) & bits) == (number & bits);
    }
    case kString: {
      if (left < bytes.size()) return false;
      for (size_t i = 0; i < bytes.size(); ++i) {
        if ((foldCase ? Folded(at[i]) : at[i]) != bytes[i]) return false;
      }
      return true;
    }
    case kSearch:
      if (!foldCase) return memmem(at, left, bytes.data(), bytes.size()) != nullptr;
      return FoldedFoundIn(at, left);
    case kClasses:
      for (const ByteSet& set : classes) {
        if (present != nullptr ? !set.Meets(*present) : !set.FoundIn(at, left)) return false;
      }
      for (const Run& run : runs) {
        if (!RunFoundIn(run, at, left)) return false;
      }
      return true;
  }
  return true;
}

}  // namespace noksi
