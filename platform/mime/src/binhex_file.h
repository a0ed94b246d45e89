// binhex_file.h - the file of a BinHex 4.0 text (old Macintosh mail,
// application/mac-binhex40): mail readers that know it show the file it
// holds as an attachment.
#ifndef KVMSG_BINHEX_FILE_H
#define KVMSG_BINHEX_FILE_H

#include <string>
#include <vector>

#include "embedded_files.h"

namespace kvmsg {

class BinHexFile {
 public:
  // The line that announces BinHex data.
  static bool IsMarkerLine(const std::string& line);
  // True when text holds the closing ':' of the data it opened.
  static bool IsClosed(const std::string& text);
  // The file of a BinHex text (its data from the first ':' that starts a
  // line to the next ':'): its data fork, and its resource fork when that
  // has bytes, both under the file's name (encoding "binary"). Data cut
  // short gives what it holds. A file whose repeats expand past
  // kMaxFileBytes is kept cut there and marked not whole. False when text
  // holds no BinHex data.
  static constexpr size_t kMaxFileBytes = 64u << 20;
  static bool Decode(const std::string& text, std::vector<EmbeddedFile>* files);
};

}  // namespace kvmsg

#endif  // KVMSG_BINHEX_FILE_H
