// tnef_files.cpp - see tnef_files.h.
//
// A stream is its signature, a key, then attributes: level (1 message,
// 2 attachment), id, length, data, checksum. An attachment starts at its
// rendering attribute; its title, data and MAPI properties (the long file
// name, the data again) follow. An attached message or an embedded OLE
// object keeps its data as an object property: an interface id, then the
// message as a TNEF stream of its own, or the object's storage. The
// message's own text (the body attribute, the plain, HTML and compressed RTF body
// properties) is what Outlook shows in place of the mail's MIME text.
#include "tnef_files.h"

#include <cstdint>
#include <functional>

#include "charset.h"
#include "compressed_rtf.h"

namespace kvmsg {
namespace {

constexpr uint32_t kTnefSignature = 0x223E9F78;
constexpr uint32_t kAttachRendData = 0x00069002;
constexpr uint32_t kAttachTitle = 0x00018010;
constexpr uint32_t kAttachData = 0x0006800F;
constexpr uint32_t kAttachment = 0x00069005;  // the attachment's MAPI properties
constexpr uint16_t kLongFileName = 0x3707;
constexpr uint16_t kFileName = 0x3704;
constexpr uint16_t kDataBinary = 0x3701;
constexpr uint32_t kMessageBody = 0x0002800C;        // the plain body, in the message's code page
constexpr uint32_t kMessageProperties = 0x00069003;  // the message's MAPI properties
constexpr uint32_t kOemCodepage = 0x00069007;
constexpr uint16_t kBody = 0x1000;
constexpr uint16_t kBodyHtml = 0x1013;
constexpr uint16_t kRtfCompressed = 0x1009;
constexpr size_t kInterfaceIdBytes = 16;
// Attached messages inside attached messages: deeper ones are not read, and
// the stream is not read whole.
constexpr int kMaxDepth = 8;

class TnefCursor {
 public:
  TnefCursor(const std::string& bytes, size_t at) : bytes_(bytes), at_(at) {}
  bool Has(size_t n) const { return at_ <= bytes_.size() && bytes_.size() - at_ >= n; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes_[at_ + static_cast<size_t>(i)]);
    at_ += 4;
    return v;
  }
  uint16_t U16() {
    uint16_t v = static_cast<uint16_t>(static_cast<unsigned char>(bytes_[at_]) |
                                       (static_cast<unsigned char>(bytes_[at_ + 1]) << 8));
    at_ += 2;
    return v;
  }
  // n bytes, or what is left of them.
  std::string Take(size_t n) {
    size_t left = bytes_.size() - at_;
    std::string out = bytes_.substr(at_, n < left ? n : left);
    at_ += out.size();
    return out;
  }
  void Skip(size_t n) { at_ = Has(n) ? at_ + n : bytes_.size(); }
  size_t At() const { return at_; }

 private:
  const std::string& bytes_;
  size_t at_;
};

std::string UntilNul(const std::string& text) { return text.substr(0, text.find('\0')); }

std::string Utf16Text(const std::string& text) {
  std::string out;
  std::string units = text;
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    if (units[i] == '\0' && units[i + 1] == '\0') {
      units.resize(i);
      break;
    }
  }
  if (!Charset::Convert(units, "UTF-16LE", "UTF-8", true, '?', &out)) return "";
  return out;
}

struct TnefAttachment {
  std::string title, long_name;
  std::string data;       // the data attribute
  std::string mapi_data;  // the data property among the MAPI properties
  bool has_data = false;
  bool has_mapi_data = false;
  std::vector<EmbeddedFile> inner;  // the files of an attached message
};

bool StartsStream(const std::string& bytes, size_t at) {
  if (bytes.size() < at + 4) return false;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v == kTnefSignature;
}

// The charset a Windows code page names; empty when it names none the
// converters know by that name.
std::string CharsetOfCodepage(uint32_t codepage) {
  switch (codepage) {
    case 874: case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256: case 1257: case 1258:
      return "windows-" + std::to_string(codepage);
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "EUC-KR";
    case 950: return "Big5";
    case 20127: return "US-ASCII";
    case 28591: return "ISO-8859-1";
    case 50220: return "ISO-2022-JP";
    case 65001: return "UTF-8";
    default: return "";
  }
}

// Calls visit with the id, base type and value of every variable-length
// value of a block of MAPI properties (strings, binaries, objects).
using PropertyVisit = std::function<void(uint16_t id, uint16_t base, const std::string& value)>;

void WalkProperties(const std::string& block, const PropertyVisit& visit) {
  TnefCursor cursor(block, 0);
  if (!cursor.Has(4)) return;
  uint32_t count = cursor.U32();
  for (uint32_t i = 0; i < count && cursor.Has(4); ++i) {
    uint16_t type = cursor.U16();
    uint16_t id = cursor.U16();
    if (id >= 0x8000) {  // a named property: its GUID and its name or number
      cursor.Skip(16);
      if (!cursor.Has(4)) return;
      if (cursor.U32() == 0) {
        cursor.Skip(4);
      } else {
        if (!cursor.Has(4)) return;
        uint32_t length = cursor.U32();
        cursor.Skip((static_cast<size_t>(length) + 3) / 4 * 4);  // a length near 2^32 must not wrap
      }
    }
    const uint16_t base = type & 0x0FFF;
    const bool variable = base == 0x1E || base == 0x1F || base == 0x102 || base == 0x0D;
    const bool counted = (type & 0x1000) != 0 || variable;
    uint32_t values = 1;
    if (counted) {
      if (!cursor.Has(4)) return;
      values = cursor.U32();
    }
    for (uint32_t v = 0; v < values; ++v) {
      if (variable) {
        if (!cursor.Has(4)) return;
        uint32_t length = cursor.U32();
        std::string value = cursor.Take(length);
        cursor.Skip((4 - length % 4) % 4);
        visit(id, base, value);
        continue;
      }
      size_t size;
      switch (base) {
        case 0x02: case 0x03: case 0x04: case 0x0A: case 0x0B:
          size = 4;
          break;
        case 0x05: case 0x06: case 0x07: case 0x14: case 0x40:
          size = 8;
          break;
        case 0x48:
          size = 16;
          break;
        default:
          return;  // a type of unknown size: nothing after it can be found
      }
      // A count is any 32-bit number: the values end with the block.
      if (!cursor.Has(size)) return;
      cursor.Skip(size);
    }
  }
}

// One stream and the streams inside it, down to kMaxDepth.
class StreamReader {
 public:
  StreamReader(int depth, std::vector<EmbeddedFile>* files, std::vector<TnefText>* texts)
      : depth_(depth), files_(files), texts_(texts) {}

  bool Read(const std::string& bytes) {
    TnefCursor cursor(bytes, 0);
    if (!cursor.Has(6) || cursor.U32() != kTnefSignature) return false;
    cursor.U16();  // the key
    TnefAttachment attachment;
    bool open = false;
    while (cursor.Has(9)) {
      const unsigned char level = static_cast<unsigned char>(bytes[cursor.At()]);
      cursor.Skip(1);
      const uint32_t id = cursor.U32();
      const uint32_t length = cursor.U32();
      std::string data = cursor.Take(length);
      cursor.Skip(2);  // the checksum
      if (level == 1) {
        ReadMessageAttribute(id, data);
        continue;
      }
      if (level != 2) continue;
      if (id == kAttachRendData) {
        if (open) Keep(attachment);
        attachment = TnefAttachment();
        open = true;
      } else if (id == kAttachTitle) {
        attachment.title = UntilNul(data);
        open = true;
      } else if (id == kAttachData) {
        attachment.data = data;
        attachment.has_data = true;
        open = true;
      } else if (id == kAttachment) {
        ReadAttachmentProperties(data, &attachment);
        open = true;
      }
    }
    if (open) Keep(attachment);
    KeepTexts();
    return true;
  }

 private:
  struct PendingText {
    std::string type;
    std::string text;
    bool in_codepage;  // else UTF-8 already, or RTF, which names its own
    bool whole = true;
  };

  void ReadMessageAttribute(uint32_t id, const std::string& data) {
    if (id == kOemCodepage && data.size() >= 4) {
      TnefCursor cursor(data, 0);
      codepage_ = cursor.U32();
    } else if (id == kMessageBody) {
      pending_.push_back({"text/plain", UntilNul(data), true});
    } else if (id == kMessageProperties) {
      WalkProperties(data, [this](uint16_t property, uint16_t base, const std::string& value) {
        if (property == kBody && base == 0x1E) {
          pending_.push_back({"text/plain", UntilNul(value), true});
        } else if (property == kBody && base == 0x1F) {
          pending_.push_back({"text/plain", Utf16Text(value), false});
        } else if (property == kBodyHtml && (base == 0x102 || base == 0x1E)) {
          pending_.push_back({"text/html", UntilNul(value), true});
        } else if (property == kRtfCompressed && base == 0x102) {
          PendingText rtf{"text/rtf", "", false};
          if (CompressedRtf::Decompress(value, &rtf.text, &rtf.whole)) pending_.push_back(std::move(rtf));
        }
      });
    }
  }

  // The message's texts, each once, under the charset of its code page.
  void KeepTexts() {
    if (texts_ == nullptr) return;
    const std::string charset = CharsetOfCodepage(codepage_);
    for (const PendingText& pending : pending_) {
      if (pending.text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      TnefText text;
      text.type = pending.type;
      text.charset = pending.type == "text/rtf" ? "" : pending.in_codepage ? charset : "UTF-8";
      text.text = pending.text;
      text.whole = pending.whole;
      bool seen = false;
      for (const TnefText& kept : *texts_) {
        seen = seen || (kept.type == text.type && kept.charset == text.charset && kept.text == text.text);
      }
      if (!seen) texts_->push_back(std::move(text));
    }
  }

  // The long name and the data held in an attachment's MAPI properties.
  void ReadAttachmentProperties(const std::string& block, TnefAttachment* attachment) {
    WalkProperties(block, [&](uint16_t id, uint16_t base, const std::string& value) {
      if ((id == kLongFileName || id == kFileName) && (base == 0x1E || base == 0x1F)) {
        std::string name = base == 0x1F ? Utf16Text(value) : UntilNul(value);
        if (id == kLongFileName || attachment->long_name.empty()) attachment->long_name = name;
      } else if (id == kDataBinary && base == 0x102 && !attachment->has_mapi_data) {
        attachment->mapi_data = value;
        attachment->has_mapi_data = true;
      } else if (id == kDataBinary && base == 0x0D) {
        ReadObject(value, attachment);
      }
    });
  }

  // An object property's value: an attached message's files, or the object's
  // own bytes as the attachment's data.
  void ReadObject(const std::string& value, TnefAttachment* attachment) {
    if (value.size() <= kInterfaceIdBytes) return;
    if (StartsStream(value, kInterfaceIdBytes)) {
      ReadInner(value.substr(kInterfaceIdBytes), &attachment->inner);
      return;
    }
    if (!attachment->has_mapi_data) {
      attachment->mapi_data = value.substr(kInterfaceIdBytes);
      attachment->has_mapi_data = true;
    }
  }

  // The files (and texts) of a stream an attachment holds.
  void ReadInner(const std::string& bytes, std::vector<EmbeddedFile>* files) {
    if (depth_ >= kMaxDepth) {
      EmbeddedFile unread;
      unread.encoding = "binary";
      unread.whole = false;
      files->push_back(std::move(unread));
      return;
    }
    StreamReader(depth_ + 1, files, texts_).Read(bytes);
  }

  // Every data the attachment holds under every name it has (a file that is
  // a winmail.dat itself is read as a reading of its own), then the files of
  // an attached message.
  void Keep(const TnefAttachment& attachment) {
    std::vector<const std::string*> datas;
    if (attachment.has_data) datas.push_back(&attachment.data);
    if (attachment.has_mapi_data && !(attachment.has_data && attachment.mapi_data == attachment.data))
      datas.push_back(&attachment.mapi_data);
    std::vector<std::string> names = {attachment.title};
    if (!attachment.long_name.empty() && attachment.long_name != attachment.title) names.push_back(attachment.long_name);
    for (const std::string* data : datas) {
      for (const std::string& name : names) {
        EmbeddedFile file;
        file.name = name;
        file.encoding = "binary";
        file.body = *data;
        files_->push_back(std::move(file));
      }
    }
    files_->insert(files_->end(), attachment.inner.begin(), attachment.inner.end());
  }

  int depth_;
  std::vector<EmbeddedFile>* files_;
  std::vector<TnefText>* texts_;
  uint32_t codepage_ = 0;
  std::vector<PendingText> pending_;
};

}  // namespace

bool TnefFiles::Read(const std::string& bytes, std::vector<EmbeddedFile>* files, std::vector<TnefText>* texts) {
  return StreamReader(0, files, texts).Read(bytes);
}

}  // namespace kvmsg
