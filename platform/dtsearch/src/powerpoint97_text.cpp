// powerpoint97_text.cpp - text of PowerPoint presentations in compound
// files (PowerPoint 97 and later binary format).
//
// The "PowerPoint Document" stream is a tree of records, each with an
// 8-byte header {version and instance, type, length}; version 0xF marks a
// container whose body is more records. Text sits in text atoms: UTF-16LE
// characters (TextCharsAtom) or 8-bit Windows-1252 bytes (TextBytesAtom),
// with 0x0D between paragraphs. Master slides are skipped: their text is
// the template's placeholder prompts. A CryptSession10Container record or
// an "EncryptedSummary" stream marks an encrypted presentation.
#include <string>
#include <vector>

#include "binary_reader.h"
#include "converters.h"
#include "ole_storage.h"
#include "text_charset.h"

namespace dtskit {

namespace {

constexpr uint16_t kMainMaster = 0x03F8;
constexpr uint16_t kTextCharsAtom = 0x0FA0;
constexpr uint16_t kTextBytesAtom = 0x0FA8;
constexpr uint16_t kCryptSession = 0x2F14;
// Containers nested deeper than this are no presentation of ours.
constexpr int kMaxDepth = 64;

class RecordWalker {
 public:
  // With a null conversion the walk only looks for the encryption record.
  explicit RecordWalker(Conversion* conversion) : conversion_(conversion) {}

  // False when the presentation is encrypted.
  bool Walk(const ByteView& records, int depth) {
    size_t offset = 0;
    while (records.Has(offset, 8) && (conversion_ == nullptr || !conversion_->ShouldStop())) {
      const uint16_t versionInstance = records.U16(offset);
      const uint16_t type = records.U16(offset + 2);
      const uint32_t length = records.U32(offset + 4);
      const ByteView body = records.Slice(offset + 8, length);
      if (body.size() != length) return true;  // a cut record ends the walk
      if (type == kCryptSession) return false;
      if ((versionInstance & 0x0F) == 0x0F) {
        if (type != kMainMaster && depth < kMaxDepth && !Walk(body, depth + 1)) return false;
      } else if (conversion_ == nullptr) {
        // Looking for the encryption record only.
      } else if (type == kTextCharsAtom) {
        std::string text;
        AppendUtf16Le(body.data(), body.size() / 2, &text);
        EmitParagraphs(text);
      } else if (type == kTextBytesAtom) {
        std::string text;
        for (size_t i = 0; i < body.size(); ++i) AppendUtf8(Windows1252ToUnicode(body.U8(i)), &text);
        EmitParagraphs(text);
      }
      offset += 8 + length;
    }
    return true;
  }

 private:
  void EmitParagraphs(std::string& text) {
    for (char& c : text)
      if (c == '\r' || c == '\x0B') c = '\n';
    conversion_->Emit(text);
    conversion_->EndLine();
  }
  Conversion* conversion_;
};

}  // namespace

void ConvertPowerPoint97(const Document& document, Conversion* conversion) {
  OleStorage storage(document.data(), document.size());
  if (!storage.Open()) {
    conversion->Fail(dtsErDamaged, "the compound file cannot be read");
    return;
  }
  if (storage.Has("EncryptedSummary")) {
    conversion->Fail(dtsErEncrypted, "the presentation is encrypted");
    return;
  }
  std::string stream;
  if (!storage.Read("PowerPoint Document", conversion, &stream)) return;
  // Encryption is known before any text is written.
  if (!RecordWalker(nullptr).Walk(ByteView(stream), 0)) {
    conversion->Fail(dtsErEncrypted, "the presentation is encrypted");
    return;
  }
  RecordWalker(conversion).Walk(ByteView(stream), 0);
}

}  // namespace dtskit
