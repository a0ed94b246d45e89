// magic_text_subset.cpp - see magic_text_subset.h.
#include "magic_text_subset.h"

#include "magic_database.h"
#include "magic_entry.h"
#include "plain_text.h"

#include <magic.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace noksi {

using namespace magic_entry;

namespace {

// Bytes of covered data: printable ASCII, tab, LF, CR, and NUL (text padded
// with zeros).
struct CoveredBytes {
  bool covered[256] = {};
  constexpr CoveredBytes() {
    for (int c = 0x20; c < 0x7F; ++c) covered[c] = true;
    covered[static_cast<unsigned char>('\t')] = covered[static_cast<unsigned char>('\n')] = true;
    covered[static_cast<unsigned char>('\r')] = covered[0] = true;
  }
};
constexpr CoveredBytes kCovered;

// libmagic compares strings in the C locale: a pattern's blank may match
// other blanks (the W and w flags), its letters either case (c, C).
bool IsCBlank(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsCLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A byte of a value that only the same byte of the data can match, and that
// covered data (or plain text) never holds. NUL is kept possible in both:
// libmagic reads zeros past the end of some buffers.
bool NeverInText(uint8_t c) { return !kCovered.covered[c] && !IsCBlank(c) && !IsCLetter(c); }
bool NeverInPlainText(uint8_t c) { return c != 0 && !PlainText::IsPlainByte(c) && !IsCBlank(c) && !IsCLetter(c); }

// True when the first line compares, for equality, a value holding a byte
// that never is in the data: it cannot match.
bool CannotMatchValue(const uint8_t* entry, bool (*never)(uint8_t)) {
  const uint8_t type = entry[kTypeAt];
  // Only equality with a value read at an offset of the test itself: an
  // offset read from the data, or another relation, is kept.
  if ((entry[kFlagAt] & kIndirectOffset) != 0 || entry[kRelationAt] != '=') return false;
  const uint8_t* value = entry + kValueAt;
  if (const size_t width = NumberWidth(type)) {
    // Text bytes read as a number are all below 0x80, so sign extension
    // adds nothing: the value's low bytes are the bytes read, after an AND
    // with the mask when there is one. Other mask operations: kept.
    uint64_t mask;
    memcpy(&mask, entry + kMaskAt, sizeof(mask));
    if (mask != 0 && entry[kMaskOpAt] != 0) return false;
    if (mask == 0) mask = ~0ull;
    uint64_t number;  // stored as a host quad
    memcpy(&number, value, sizeof(number));
    for (size_t i = 0; i < width; ++i) {
      const uint8_t byte = static_cast<uint8_t>(number >> (8 * i)), bits = static_cast<uint8_t>(mask >> (8 * i));
      if ((byte & ~bits) != 0) return true;  // a bit the mask clears: no data gives it
      if (bits == 0xFF && never(byte)) return true;
    }
    return false;
  }
  if (type == kString || type == kSearch) {
    // Each pattern byte that is no blank and no letter must be found as it
    // is in the bytes compared (a string or a search window lies within the
    // data).
    const size_t length = std::min<size_t>(entry[kValueLengthAt], kValueSize);
    for (size_t i = 0; i < length; ++i) {
      if (never(value[i])) return true;
    }
  }
  return false;
}

}  // namespace

const MagicTextSubset& MagicTextSubset::Instance() {
  static MagicTextSubset* subset = new MagicTextSubset(kFirstBytesKept);  // read in place by cookies: never freed
  return *subset;
}

MagicTextSubset::MagicTextSubset(size_t firstBytesKept) : firstBytesKept_(firstBytesKept) {
  const MagicDatabase& database = MagicDatabase::Instance();
  if (!database.shared() || database.buffers().empty()) return;
  for (size_t file = 0; file < database.buffers().size(); ++file) {
    const uint8_t* data = static_cast<const uint8_t*>(database.buffers()[file]);
    const size_t size = database.sizes()[file];
    uint32_t header[4];
    if (size < kEntrySize || size % kEntrySize != 0) return;
    memcpy(header, data, sizeof(header));
    if (header[0] != kMagicNumber || header[1] != kFormat) return;
    if (size / kEntrySize - 1 != static_cast<size_t>(header[2]) + header[3]) return;
    // The named tests alone: a compiled file whose first set is empty.
    std::vector<uint8_t> names(data, data + kEntrySize);
    const uint8_t* second = data + kEntrySize * (1 + static_cast<size_t>(header[2]));
    names.insert(names.end(), second, data + size);
    const uint32_t counts[2] = {0, header[3]};
    memcpy(names.data() + 8, counts, sizeof(counts));
    names_.push_back(std::move(names));
  }
  available_ = true;
  FindIndirectGuards();
  // What the subset of any first byte leaves out (each subset is cut on
  // first use).
  for (size_t file = 0; file < names_.size(); ++file) {
    const uint8_t* data = static_cast<const uint8_t*>(database.buffers()[file]);
    uint32_t first;
    memcpy(&first, data + 8, sizeof(first));
    for (const uint8_t* entry = data + kEntrySize; entry < data + kEntrySize * (1 + static_cast<size_t>(first));
         entry += kEntrySize) {
      uint16_t level;
      memcpy(&level, entry + kLevelAt, sizeof(level));
      if (level != 0) continue;
      ++chains_;
      if (CannotMatchText(entry)) ++dropped_;
      if (!CannotMatchText(entry) && !SaysNothingOfText(entry, data + kEntrySize * (1 + static_cast<size_t>(first))) &&
          TestScreen::Decides(entry)) {
        textScreen_.Add(entry);
      }
      if (!CannotMatchText(entry) && !SaysNothingOfText(entry, data + kEntrySize * (1 + static_cast<size_t>(first))) &&
          !TestScreen::Decides(entry) && LiteralScreen::Decides(entry)) {
        literalScreen_.Add(entry);
      }
      if (!CannotMatchText(entry) && !SaysNothingOfText(entry, data + kEntrySize * (1 + static_cast<size_t>(first))) &&
          !TestScreen::Decides(entry) && !LiteralScreen::Decides(entry) &&
          ScreenedBySecondLevel(entry, data + kEntrySize * (1 + static_cast<size_t>(first)))) {
        AddSecondLevel(entry, data + kEntrySize * (1 + static_cast<size_t>(first)));
      }
      if (!CannotMatchText(entry) && !CannotMatchPlainTextBinaryTests(entry) &&
          !SaysNothingOfPlainText(entry, data + kEntrySize * (1 + static_cast<size_t>(first))) &&
          TestScreen::Decides(entry)) {
        screen_.Add(entry);
      }
    }
  }
}

bool MagicTextSubset::PlainTextUndecidedIgnoresEncoding() const {
  std::call_once(undecidedChecked_, [this] {
    const Cut* undecided = CutFor(KeyOf(kPlainTextUndecided, kAnyFirstByte));
    undecidedIgnoresEncoding_ = undecided != nullptr && HoldsNoForcedKind(*undecided);
  });
  return undecidedIgnoresEncoding_;
}

bool MagicTextSubset::HoldsNoForcedKind(const Cut& cut) const {
  // Numbers keep their mask where strings keep these flags: any line not a
  // plain number with them set counts.
  auto forced = [](const uint8_t* entry) {
    return NumberWidth(entry[kTypeAt]) == 0 &&
           (Field<uint32_t>(entry, kStringFlagsAt) & (kTextTest | kBinaryTestFlag)) != 0;
  };
  auto nameOf = [](const uint8_t* entry) {
    const char* value = reinterpret_cast<const char*>(entry + kValueAt);
    const std::string text(value, strnlen(value, kValueSize));
    return !text.empty() && text[0] == '^' ? text.substr(1) : text;
  };
  // The named tests: whether each holds a forced line, and what it uses.
  struct Named {
    bool forced = false;
    std::vector<std::string> uses;
  };
  std::map<std::string, Named> named;
  for (const std::vector<uint8_t>& file : names_) {
    Named* chain = nullptr;
    for (size_t at = kEntrySize; at + kEntrySize <= file.size(); at += kEntrySize) {
      const uint8_t* entry = file.data() + at;
      if (Field<uint16_t>(entry, kLevelAt) == 0) chain = &named[entry[kTypeAt] == kName ? nameOf(entry) : ""];
      if (chain == nullptr) return false;
      chain->forced = chain->forced || forced(entry);
      if (entry[kTypeAt] == kUse) chain->uses.push_back(nameOf(entry));
    }
  }
  // The cut's own lines, and the named tests they reach.
  std::vector<std::string> pending;
  for (const std::vector<uint8_t>& file : cut) {
    for (size_t at = kEntrySize; at + kEntrySize <= file.size(); at += kEntrySize) {
      const uint8_t* entry = file.data() + at;
      if (forced(entry)) return false;
      if (entry[kTypeAt] == kUse) pending.push_back(nameOf(entry));
    }
  }
  std::set<std::string> reached;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (!reached.insert(name).second) continue;
    auto chain = named.find(name);
    if (chain == named.end() || chain->second.forced) return false;
    pending.insert(pending.end(), chain->second.uses.begin(), chain->second.uses.end());
  }
  return true;
}

std::vector<uint8_t> MagicTextSubset::CutFile(size_t file, int key) const {
  const uint8_t* data = static_cast<const uint8_t*>(MagicDatabase::Instance().buffers()[file]);
  uint32_t header[4];
  memcpy(header, data, sizeof(header));
  std::vector<uint8_t> out(data, data + kEntrySize);  // the header; its counts set below
  const uint8_t* end = data + kEntrySize * (1 + static_cast<size_t>(header[2]));
  uint32_t kept = 0;
  bool keep = true;
  const int kind = key / (kAnyFirstByte + 1);
  const int first = key % (kAnyFirstByte + 1);
  for (const uint8_t* entry = data + kEntrySize; entry < end; entry += kEntrySize) {
    uint16_t level;
    memcpy(&level, entry + kLevelAt, sizeof(level));
    if (level == 0) {
      keep = !CannotMatchText(entry) && !(kind == kPlainText && CannotMatchPlainText(entry)) &&
             !(kind == kPlainTextBinaryTests &&
               (CannotMatchPlainTextBinaryTests(entry) || SaysNothingOfPlainText(entry, end))) &&
             !(kind == kPlainTextUndecided && (CannotMatchPlainTextBinaryTests(entry) ||
                                               SaysNothingOfPlainText(entry, end) || TestScreen::Decides(entry))) &&
             !(kind == kTextUndecided && (SaysNothingOfText(entry, end) || TestScreen::Decides(entry))) &&
             !(kind == kTextUndecidedRest &&
               (SaysNothingOfText(entry, end) || TestScreen::Decides(entry) || LiteralScreen::Decides(entry))) &&
             !(kind == kTextUndecidedLast && (SaysNothingOfText(entry, end) || TestScreen::Decides(entry) ||
                                              LiteralScreen::Decides(entry) || ScreenedBySecondLevel(entry, end))) &&
             (first == kAnyFirstByte || !CannotStartWith(entry, static_cast<uint8_t>(first)));
    }
    if (!keep) continue;
    out.insert(out.end(), entry, entry + kEntrySize);
    ++kept;
  }
  const uint32_t counts[2] = {kept, 0};  // the named tests are in names_
  memcpy(out.data() + 8, counts, sizeof(counts));
  return out;
}

const MagicTextSubset::Cut* MagicTextSubset::CutFor(int key) const {
  if (!available_ || key < 0 || key >= kKeys) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (cuts_[key] == nullptr) {
    const bool oneFirstByte = key % (kAnyFirstByte + 1) != kAnyFirstByte;
    if (oneFirstByte && firstBytesCut_ >= firstBytesKept_) return nullptr;
    std::unique_ptr<Cut> cut(new Cut());
    for (size_t file = 0; file < names_.size(); ++file) cut->push_back(CutFile(file, key));
    cuts_[key] = std::move(cut);
    if (oneFirstByte) ++firstBytesCut_;
  }
  return cuts_[key].get();
}

// A test of the database may run the whole database again on the data from
// an offset ("indirect"): there the data's first byte is another, and a
// subset of one first byte would miss chains. Each chain of the first set
// that can reach such a test (itself or through the named tests it uses)
// must have a first line the data can be checked against here; the subsets
// of one first byte are used only for data none of those first lines may
// match.
void MagicTextSubset::FindIndirectGuards() {
  const MagicDatabase& database = MagicDatabase::Instance();
  struct Chain {
    const uint8_t* first;
    bool named;  // of the second set
    std::string name;
    bool reaches = false;  // an indirect test, itself or through names
    std::vector<std::string> uses;
  };
  std::vector<Chain> chains;
  for (size_t file = 0; file < names_.size(); ++file) {
    const uint8_t* data = static_cast<const uint8_t*>(database.buffers()[file]);
    uint32_t header[4];
    memcpy(header, data, sizeof(header));
    const uint8_t* second = data + kEntrySize * (1 + static_cast<size_t>(header[2]));
    const uint8_t* end = second + kEntrySize * static_cast<size_t>(header[3]);
    for (const uint8_t* entry = data + kEntrySize; entry < end; entry += kEntrySize) {
      uint16_t level;
      memcpy(&level, entry + kLevelAt, sizeof(level));
      const char* value = reinterpret_cast<const char*>(entry + kValueAt);
      const std::string text(value, strnlen(value, kValueSize));
      if (level == 0 || chains.empty()) {
        chains.push_back(Chain{entry, entry >= second, entry[kTypeAt] == kName ? text : std::string(), false, {}});
      }
      if (entry[kTypeAt] == kIndirect) chains.back().reaches = true;
      if (entry[kTypeAt] == kUse) chains.back().uses.push_back(text[0] == '^' ? text.substr(1) : text);
    }
  }
  // Names that reach an indirect test, to a fixed point.
  std::set<std::string> reaching;
  for (bool grew = true; grew;) {
    grew = false;
    for (Chain& chain : chains) {
      for (size_t i = 0; i < chain.uses.size() && !chain.reaches; ++i)
        chain.reaches = reaching.count(chain.uses[i]) > 0;
      if (chain.reaches && chain.named && reaching.insert(chain.name).second) grew = true;
    }
  }
  for (const Chain& chain : chains) {
    if (chain.named || !chain.reaches || CannotMatchText(chain.first)) continue;
    IndirectGuard guard;
    if (!GuardOf(chain.first, &guard)) {
      firstByteSound_ = false;  // a first line not checked here: any first byte for all
      guards_.clear();
      return;
    }
    guards_.push_back(guard);
  }
}

bool MagicTextSubset::GuardOf(const uint8_t* entry, IndirectGuard* guard) {
  int32_t offset;
  memcpy(&offset, entry + kOffsetAt, sizeof(offset));
  if ((entry[kFlagAt] & (kIndirectOffset | kFromEnd)) != 0 || offset < 0) return false;
  guard->offset = static_cast<size_t>(offset);
  const uint8_t type = entry[kTypeAt];
  const uint8_t* value = entry + kValueAt;
  guard->relation = entry[kRelationAt];
  if (type == kString) {
    uint32_t flags;
    memcpy(&flags, entry + kStringFlagsAt, sizeof(flags));
    if (guard->relation != '=' ||
        (flags & (kCompactBlanks | kOptionalBlanks | kIgnoreLowercase | kIgnoreUppercase)) != 0) {
      return false;
    }
    guard->bytes.assign(value, value + std::min<size_t>(entry[kValueLengthAt], kValueSize));
    guard->masks.assign(guard->bytes.size(), 0xFF);
    return true;
  }
  const size_t width = NumberWidth(type);
  uint64_t mask, number;
  memcpy(&mask, entry + kMaskAt, sizeof(mask));
  memcpy(&number, value, sizeof(number));
  if (width == 0 || (mask != 0 && entry[kMaskOpAt] != 0)) return false;
  // Other relations only unsigned and unmasked: compared as libmagic does,
  // the value read against the value stored.
  if (guard->relation != '=' && (!(entry[kFlagAt] & kUnsigned) || mask != 0 ||
                                 (guard->relation != '<' && guard->relation != '>' && guard->relation != '!'))) {
    return false;
  }
  if (mask == 0) mask = ~0ull;
  guard->number = number;
  guard->bigEndian = type == kBeShort || type == kBeLong || type == kBeQuad;
  guard->bytes.clear();
  guard->masks.clear();
  for (size_t i = 0; i < width; ++i) {  // in the data's order
    const size_t at = guard->bigEndian ? width - 1 - i : i;
    guard->bytes.push_back(static_cast<uint8_t>(number >> (8 * at)));
    guard->masks.push_back(static_cast<uint8_t>(mask >> (8 * at)));
  }
  return true;
}

bool MagicTextSubset::IndirectGuard::MayMatch(const uint8_t* data, size_t size) const {
  // libmagic matches no test that reads past the end of the data (a unit
  // test holds it to that).
  if (offset >= size || size - offset < bytes.size()) return false;
  if (relation == '=') {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if ((data[offset + i] & masks[i]) != bytes[i]) return false;
    }
    return true;
  }
  uint64_t read = 0;  // unsigned, of the width
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t at = bigEndian ? i : bytes.size() - 1 - i;
    read = (read << 8) | data[offset + at];
  }
  if (relation == '<') return read < number;
  if (relation == '>') return read > number;
  return read != number;
}

bool MagicTextSubset::OneFirstByteIsSound(const uint8_t* data, size_t size) const {
  if (!firstByteSound_) return false;
  for (const IndirectGuard& guard : guards_) {
    if (guard.MayMatch(data, size)) return false;
  }
  return true;
}

bool MagicTextSubset::PlainTextIsScreened(const uint8_t* data, size_t size) const {
  return available_ && OneFirstByteIsSound(data, size) && !screen_.MayPass(data, size);
}

bool MagicTextSubset::TextIsScreened(const uint8_t* data, size_t size) const {
  return available_ && OneFirstByteIsSound(data, size) && !textScreen_.MayPass(data, size);
}

bool MagicTextSubset::TextIsScreenedByLiterals(const uint8_t* data, size_t size) const {
  return available_ && !literalScreen_.MayPass(data, size);
}

bool MagicTextSubset::TextIsScreenedBySecondLevel(const uint8_t* data, size_t size) const {
  return available_ && !secondLevelScreen_.MayPass(data, size) && !secondLevelLiterals_.MayPass(data, size);
}

bool MagicTextSubset::ScreenedBySecondLevel(const uint8_t* first, const uint8_t* end) {
  const uint8_t type = first[kTypeAt];
  if (NumberWidth(type) == 0 && type != kString && type != kSearch && type != kRegex) return false;
  for (size_t at : {kDescriptionAt, kMimeTypeAt, kAppleAt, kExtensionAt}) {
    if (first[at] != 0) return false;
  }
  bool any = false;
  for (const uint8_t* entry = first + kEntrySize; entry < end; entry += kEntrySize) {
    const uint16_t level = Field<uint16_t>(entry, kLevelAt);
    if (level == 0) break;
    if (level != 1) continue;  // runs only after a line of level 1 matched
    if ((entry[kFlagAt] & (kIndirectOffset | kRelativeOffset | kFromEnd)) != 0) return false;
    if (!TestScreen::Decides(entry) && !LiteralScreen::Decides(entry)) return false;
    any = true;
  }
  return any;
}

void MagicTextSubset::AddSecondLevel(const uint8_t* first, const uint8_t* end) {
  for (const uint8_t* entry = first + kEntrySize; entry < end; entry += kEntrySize) {
    const uint16_t level = Field<uint16_t>(entry, kLevelAt);
    if (level == 0) break;
    if (level != 1) continue;
    if (TestScreen::Decides(entry)) {
      secondLevelScreen_.Add(entry);
    } else {
      secondLevelLiterals_.Add(entry);
    }
  }
}

bool MagicTextSubset::CannotMatchText(const uint8_t* entry) { return CannotMatchValue(entry, NeverInText); }

bool MagicTextSubset::CannotMatchPlainText(const uint8_t* entry) { return CannotMatchValue(entry, NeverInPlainText); }

bool MagicTextSubset::CannotMatchPlainTextBinaryTests(const uint8_t* entry) {
  // Chains of the text tests alone: never run with MAGIC_NO_CHECK_TEXT.
  // Strings forced to binary data ("b"): libmagic skips them for bytes its
  // encoding check finds to be text, as all plain text is.
  const uint8_t type = entry[kTypeAt];
  const bool forcedBinary = (type == kString || type == kSearch || type == kRegex) &&
                            (Field<uint32_t>(entry, kStringFlagsAt) & (kTextTest | kBinaryTestFlag)) == kBinaryTestFlag;
  return (entry[kFlagAt] & kBinaryTest) == 0 || forcedBinary || CannotMatchPlainText(entry);
}

bool MagicTextSubset::SaysNothingOfPlainText(const uint8_t* first, const uint8_t* end) {
  return SaysNothing(first, end, CannotMatchPlainText);
}

bool MagicTextSubset::SaysNothingOfText(const uint8_t* first, const uint8_t* end) {
  return SaysNothing(first, end, CannotMatchText);
}

bool MagicTextSubset::SaysNothing(const uint8_t* first, const uint8_t* end, bool (*cannotMatch)(const uint8_t*)) {
  // libmagic tries a line only when the last line one level up matched:
  // with no line of the second level matching, no deeper line runs.
  const uint8_t type = first[kTypeAt];
  if (NumberWidth(type) == 0 && type != kString && type != kSearch && type != kRegex) return false;
  for (size_t at : {kDescriptionAt, kMimeTypeAt, kAppleAt, kExtensionAt}) {
    if (first[at] != 0) return false;
  }
  for (const uint8_t* entry = first + kEntrySize; entry < end; entry += kEntrySize) {
    const uint16_t level = Field<uint16_t>(entry, kLevelAt);
    if (level == 0) break;
    if (level == 1 && !cannotMatch(entry)) return false;
  }
  return true;
}

bool MagicTextSubset::CannotStartWith(const uint8_t* entry, uint8_t first) {
  // A string compared at offset 0 of the data, from the start.
  int32_t offset;
  memcpy(&offset, entry + kOffsetAt, sizeof(offset));
  if (entry[kTypeAt] != kString || (entry[kFlagAt] & (kIndirectOffset | kFromEnd)) != 0 || offset != 0 ||
      entry[kRelationAt] != '=' || entry[kValueLengthAt] == 0) {
    return false;
  }
  uint32_t flags;
  memcpy(&flags, entry + kStringFlagsAt, sizeof(flags));
  // Blanks that may match none or several: the first byte is not plain.
  if ((flags & (kCompactBlanks | kOptionalBlanks)) != 0) return false;
  const uint8_t expected = entry[kValueAt];
  if ((flags & (kIgnoreLowercase | kIgnoreUppercase)) != 0 && IsCLetter(expected)) {
    return (expected | 0x20) != (first | 0x20) || !IsCLetter(first);
  }
  return expected != first;
}

int MagicTextSubset::KindOf(const uint8_t* data, size_t size) {
  bool plain = true;
  for (size_t i = 0; i < size; ++i) {
    if (!kCovered.covered[data[i]]) return -1;
    plain = plain && (data[i] == 0 || PlainText::IsPlainByte(data[i]));
  }
  return plain ? kPlainText : kText;
}

bool MagicTextSubset::Covers(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (!kCovered.covered[data[i]]) return false;
  }
  return true;
}

int MagicTextSubset::Load(magic_t cookie, int key) const {
  const Cut* cut = CutFor(key);
  if (cut == nullptr) return -1;
  // The first sets in the files' order, then the named tests in the same
  // order: libmagic tries first sets in load order and finds a name in any.
  std::vector<void*> buffers;
  std::vector<size_t> sizes;
  for (const std::vector<uint8_t>& file : *cut) {
    buffers.push_back(const_cast<uint8_t*>(file.data()));
    sizes.push_back(file.size());
  }
  for (const std::vector<uint8_t>& names : names_) {
    buffers.push_back(const_cast<uint8_t*>(names.data()));
    sizes.push_back(names.size());
  }
  return magic_load_buffers(cookie, buffers.data(), sizes.data(), buffers.size());
}

}  // namespace noksi
