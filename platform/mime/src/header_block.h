// header_block.h - the header fields of one entity as they stand in the
// mail: each field keeps where its original bytes (folding and line end
// included) lie in the message's source, so that unchanged fields are
// written back byte for byte; changed or new fields are written
// "Name: value" with the entity's line end.
//
// A block holds its names and unfolded values once, NUL-terminated, in one
// buffer, and a few offsets per field: a header section of tens of
// thousands of short lines costs a small multiple of its size, not a set of
// strings per field.
#ifndef KVMSG_HEADER_BLOCK_H
#define KVMSG_HEADER_BLOCK_H

#include <gmime/gmime.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "byte_source.h"

namespace kvmsg {

// One field as the block answers it; the texts stay valid until the block
// is parsed or filled again.
struct HeaderField {
  const char* name = "";     // as written
  const char* value = "";    // unfolded value without leading and trailing blanks
  const char* decoded = "";  // RFC 2047 decoded, UTF-8
  const char* charset = "";  // charset of the first encoded word, lower case
};

class HeaderBlock {
 public:
  // Splits the header block at [begin, end) of source (up to and including
  // its ending empty line, when there is one). The source must outlive the
  // block: the fields' original bytes are read from it when written back.
  void Parse(const ByteSource& source, uint64_t begin, uint64_t end);
  // Fills the block from a GMime header list (entities whose bytes could
  // not be located); such a block is written through GMime's values.
  void FromGMime(GMimeHeaderList* list);

  int Count() const { return static_cast<int>(named_.size()); }  // real fields only
  bool At(int index, HeaderField* field) const;                  // index-th real field
  // The value of the first field of that name, or null.
  const char* FindValue(const char* name) const;
  // Appends the original bytes of the index-th real field (nothing for a
  // generated one).
  void AppendRaw(int index, std::string* out) const;
  void Add(int position, const std::string& name, const std::string& value);
  int RemoveAll(const char* name);  // number removed
  void Set(const std::string& name, const std::string& value);

  // The block's bytes: unchanged fields as read, the others generated,
  // then the ending empty line (newline when the block had none and
  // body_follows).
  std::string Serialize(const std::string& newline, bool body_follows) const;
  // "\r\n" when the block's first line ends that way, else "\n".
  const std::string& Newline() const { return newline_; }

 private:
  static constexpr uint32_t kNoExtra = UINT32_MAX;
  // Texts a field does not take from the shared buffer: the decoded value
  // of a field with encoded words, or every text of a generated field.
  struct Extra {
    std::string name, value, decoded, charset;
    std::string raw;  // generated fields with known bytes (from GMime)
    bool generated = false;
  };
  struct Entry {
    uint64_t raw_begin = 0;  // original bytes in the source (raw_length 0: none)
    uint64_t raw_length = 0;
    uint64_t name_at = 0;  // NUL-terminated name and value in texts_
    uint64_t value_at = 0;
    uint32_t extra = kNoExtra;
    bool named = false;  // false: a line that is not a field, kept as it is
  };

  void Reset();
  void Index();
  const Entry* Named(int index) const;
  const char* NameOf(const Entry& entry) const;
  const char* ValueOf(const Entry& entry) const;
  void AppendRawOf(const Entry& entry, std::string* out) const;
  uint32_t NewExtra();
  void MakeGenerated(Entry* entry, const std::string& name, const std::string& value);

  const ByteSource* source_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<uint32_t> named_;  // entries_ positions of the real fields
  std::string texts_;            // names and values, each NUL-terminated
  std::deque<Extra> extras_;     // a deque: texts handed out do not move
  std::string terminator_;       // the ending empty line as read
  std::string newline_ = "\r\n";
};

// RFC 2047 decoding of a value into UTF-8; *charset gets the charset of the
// first encoded word ("" when none).
std::string DecodeHeaderText(const std::string& value, std::string* charset);
// A header value or parameter text made valid UTF-8: 8-bit bytes that are
// not UTF-8 are converted from hint_charset (detected when empty).
std::string ToUtf8(const std::string& text, const std::string& hint_charset);
bool HasEightBit(const std::string& text);
std::string Lower(std::string text);

}  // namespace kvmsg

#endif  // KVMSG_HEADER_BLOCK_H
