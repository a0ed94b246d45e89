// embedded_files.h - files written into the text of a body: uuencoded
// ("begin 644 name" .. "end", also "begin-base64"), or yEnc-encoded
// ("=ybegin ... name=" .. "=yend"), or BinHex 4.0 ("(This file must be
// converted with BinHex" .. ":data:"). Mail readers show them as attachments.
// In an HTML text also the content of every "data:" URL (an image shown
// inline, a link a reader can save).
#ifndef KVMSG_EMBEDDED_FILES_H
#define KVMSG_EMBEDDED_FILES_H

#include <string>
#include <vector>

namespace kvmsg {

struct EmbeddedFile {
  std::string name;
  std::string encoding;  // the transfer encoding of body: "x-uuencode", "base64" or "binary"
  std::string body;      // the encoded lines (yEnc: already decoded)
  // False when the file decodes to more than a reading may hold: what the
  // mail's reader would save cannot all be scanned.
  bool whole = true;
};

class EmbeddedFileFinder {
 public:
  // html: lines of an HTML text (line-end tags and character references
  // around the encoded lines are taken off).
  explicit EmbeddedFileFinder(bool html) : html_(html) {}
  // One line of the text, without its line break.
  void Line(const std::string& line);
  // The text has ended: a file still open is kept as far as it went.
  void Finish();
  const std::vector<EmbeddedFile>& Files() const { return files_; }

 private:
  enum class State { kText, kUuencode, kUuBase64, kYenc, kDataUrl, kBinHex };
  std::string Clean(const std::string& line) const;
  // Whether a line outside a file can start one: only a line whose first
  // byte, once cleaned, is 'b', '=' or '(' does (most text lines are passed by).
  bool MayStartFile(const std::string& raw) const;
  bool StartsFile(const std::string& line);
  // The "data:" URLs that start in a line of HTML.
  void FindDataUrls(const std::string& raw);
  // Takes the content of the open data URL from text; the bytes of text
  // taken, or std::string::npos when the URL goes on in the next line.
  size_t TakeDataUrl(const std::string& text);
  void Close();

  bool html_;
  State state_ = State::kText;
  EmbeddedFile current_;
  std::vector<EmbeddedFile> files_;
  int ystate_ = 0;
  unsigned int ypcrc_ = 0;
  unsigned int ycrc_ = 0;
  bool binhex_open_ = false;  // the line with the opening ':' was seen
};

}  // namespace kvmsg

#endif  // KVMSG_EMBEDDED_FILES_H
