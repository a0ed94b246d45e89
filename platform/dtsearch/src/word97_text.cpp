// word97_text.cpp - text of Word documents in compound files (Word 97 and
// later binary format).
//
// The text lives in the WordDocument stream in pieces; the piece table
// (the Clx in the table stream "0Table" or "1Table", located by the file
// information block at the start of WordDocument) lists each piece's
// character positions and its file offset, either as 8-bit Windows-1252
// ("compressed") or as UTF-16LE. The pieces are read in order up to the
// document's character count (main text, footnotes, headers, comments,
// endnotes and text boxes). Field instructions (between the field-begin
// and field-separator marks) are left out; their results are kept.
#include <string>
#include <vector>

#include "binary_reader.h"
#include "converters.h"
#include "ole_storage.h"
#include "text_charset.h"

namespace dtskit {

namespace {

constexpr uint16_t kWordIdent = 0xA5EC;
// File information block offsets.
constexpr size_t kFlagsOffset = 0x0A;
constexpr uint16_t kFlagEncrypted = 0x0100;
constexpr uint16_t kFlagTableStream1 = 0x0200;
constexpr size_t kCcpTextOffset = 0x4C;  // eight text-count fields follow, 4 bytes each
constexpr size_t kFcClxOffset = 0x01A2;
constexpr size_t kLcbClxOffset = 0x01A6;

// Field marks and special characters of the text stream.
enum : uint32_t {
  kFieldBegin = 0x13,
  kFieldSeparator = 0x14,
  kFieldEnd = 0x15,
  kCellMark = 0x07,
  kParagraph = 0x0D,
  kLineBreak = 0x0B,
  kPageBreak = 0x0C,
  kNonBreakingHyphen = 0x1E,
  kOptionalHyphen = 0x1F,
};

struct Piece {
  uint32_t cpStart;
  uint32_t cpEnd;
  uint32_t fc;
  bool compressed;
};

// Walks Prc entries to the piece table; false when there is none.
bool readPieces(const ByteView& clx, std::vector<Piece>* pieces) {
  size_t offset = 0;
  while (clx.Has(offset, 1) && clx.U8(offset) == 0x01) {
    const uint16_t size = clx.U16(offset + 1);
    offset += 3 + size;
  }
  if (!clx.Has(offset, 5) || clx.U8(offset) != 0x02) return false;
  const uint32_t length = clx.U32(offset + 1);
  const ByteView table = clx.Slice(offset + 5, length);
  if (table.size() < 4 || (table.size() - 4) % 12 != 0) return false;
  const size_t count = (table.size() - 4) / 12;
  for (size_t i = 0; i < count; ++i) {
    Piece piece;
    piece.cpStart = table.U32(4 * i);
    piece.cpEnd = table.U32(4 * (i + 1));
    const uint32_t fc = table.U32(4 * (count + 1) + 8 * i + 2);
    piece.compressed = (fc & 0x40000000u) != 0;
    piece.fc = piece.compressed ? (fc & 0x3FFFFFFFu) / 2 : fc & 0x3FFFFFFFu;
    if (piece.cpEnd < piece.cpStart) return false;
    pieces->push_back(piece);
  }
  return true;
}

class WordTextWriter {
 public:
  explicit WordTextWriter(Conversion* conversion) : conversion_(conversion) {}
  void Put(uint32_t character) {
    // Field instructions: from a field's begin to its separator.
    if (character == kFieldBegin) {
      fields_.push_back(true);
      return;
    }
    if (character == kFieldSeparator) {
      if (!fields_.empty()) fields_.back() = false;
      return;
    }
    if (character == kFieldEnd) {
      if (!fields_.empty()) fields_.pop_back();
      return;
    }
    for (bool instruction : fields_)
      if (instruction) return;
    switch (character) {
      case kParagraph:
      case kLineBreak:
      case kPageBreak:
        Flush();
        conversion_->Emit("\n", 1);
        return;
      case kCellMark:
        Flush();
        conversion_->EndCell();
        return;
      case '\t':
        text_ += '\t';
        return;
      case kNonBreakingHyphen:
        text_ += '-';
        return;
      case kOptionalHyphen:
        return;
      default:
        if (character < 0x20) return;  // anchors of pictures, notes, objects
        AppendUtf8(character, &text_);
        if (text_.size() >= 4096) Flush();
    }
  }
  void Flush() {
    conversion_->Emit(text_);
    text_.clear();
  }

 private:
  Conversion* conversion_;
  std::string text_;
  std::vector<bool> fields_;  // per open field: still in its instruction
};

}  // namespace

void ConvertWord97(const Document& document, Conversion* conversion) {
  OleStorage storage(document.data(), document.size());
  std::string wordDocument;
  if (!storage.Open()) {
    conversion->Fail(dtsErDamaged, "the compound file cannot be read");
    return;
  }
  if (!storage.Read("WordDocument", conversion, &wordDocument)) return;
  const ByteView fib(wordDocument);
  if (fib.size() < kLcbClxOffset + 4 || fib.U16(0) != kWordIdent) {
    conversion->Fail(dtsErDamaged, "the Word document lacks its file information block");
    return;
  }
  const uint16_t flags = fib.U16(kFlagsOffset);
  if ((flags & kFlagEncrypted) != 0) {
    conversion->Fail(dtsErEncrypted, "the Word document is encrypted");
    return;
  }
  std::string tableStream;
  if (!storage.Read((flags & kFlagTableStream1) != 0 ? "1Table" : "0Table", conversion, &tableStream)) return;
  const ByteView table(tableStream);
  const ByteView clx = table.Slice(fib.U32(kFcClxOffset), fib.U32(kLcbClxOffset));
  std::vector<Piece> pieces;
  if (clx.size() == 0 || !readPieces(clx, &pieces)) {
    conversion->Fail(dtsErDamaged, "the Word document has no readable piece table");
    return;
  }
  // Text counts of the main text and the other stories.
  uint64_t characters = 0;
  for (size_t field = 0; field < 8; ++field) characters += fib.U32(kCcpTextOffset + 4 * field);
  WordTextWriter writer(conversion);
  for (const Piece& piece : pieces) {
    if (conversion->ShouldStop()) break;
    if (characters > 0 && piece.cpStart >= characters) break;
    uint64_t count = piece.cpEnd - piece.cpStart;
    if (characters > 0 && piece.cpEnd > characters) count = characters - piece.cpStart;
    const size_t bytes = static_cast<size_t>(count * (piece.compressed ? 1 : 2));
    const ByteView text = fib.Slice(piece.fc, bytes);
    if (text.size() != bytes) {
      conversion->Fail(dtsErDamaged, "a piece of the Word document lies outside its stream");
      return;
    }
    if (piece.compressed) {
      for (size_t i = 0; i < bytes; ++i) writer.Put(Windows1252ToUnicode(text.U8(i)));
    } else {
      for (size_t i = 0; i < bytes; i += 2) {
        uint32_t unit = text.U16(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 2 < bytes) {
          const uint32_t low = text.U16(i + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
          }
        }
        writer.Put(unit);
      }
    }
  }
  writer.Flush();
  conversion->EndLine();
}

}  // namespace dtskit
