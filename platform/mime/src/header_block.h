// header_block.h - the header fields of one entity as they stand in the
// mail: each field keeps its original bytes (folding and line end included)
// so that unchanged fields are written back byte for byte; changed or new
// fields are written "Name: value" with the entity's line end.
#ifndef KVMSG_HEADER_BLOCK_H
#define KVMSG_HEADER_BLOCK_H

#include <gmime/gmime.h>

#include <string>
#include <vector>

namespace kvmsg {

struct HeaderField {
  std::string name;     // as written; empty for a line that is not a field
  std::string raw;      // original bytes of the field (all its lines), or empty when new
  std::string value;    // unfolded value without leading and trailing blanks
  std::string decoded;  // RFC 2047 decoded, UTF-8
  std::string charset;  // charset of the first encoded word, lower case
};

class HeaderBlock {
 public:
  // Splits the bytes of a header block (up to and including its ending
  // empty line, when there is one).
  void Parse(const std::string& bytes);
  // Fills the block from a GMime header list (entities whose bytes could
  // not be located); such a block is written through GMime's values.
  void FromGMime(GMimeHeaderList* list);

  int Count() const;                    // real fields only
  HeaderField* At(int index);           // index-th real field, at once
  HeaderField* Find(const char* name);  // first field of that name
  void Add(int position, const std::string& name, const std::string& value);
  int RemoveAll(const char* name);  // number removed
  void Set(const std::string& name, const std::string& value);

  // The block's bytes: unchanged fields as read, the others generated,
  // then the ending empty line (newline when the block had none and
  // body_follows).
  std::string Serialize(const std::string& newline, bool body_follows) const;
  // "\r\n" when the block's first line ends that way, else "\n".
  const std::string& Newline() const { return newline_; }
  // The fields the lookups have looked at so far (their cost: reading
  // every field by its index looks at each once).
  size_t FieldsVisited() const { return visited_; }

 private:
  static void Fill(HeaderField* field);
  // Rebuilds named_ after fields_ changed.
  void Reindex();
  std::vector<HeaderField> fields_;
  std::vector<size_t> named_;  // positions of the real fields in fields_
  size_t visited_ = 0;
  std::string terminator_;  // the ending empty line as read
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
