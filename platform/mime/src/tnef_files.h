// tnef_files.h - the files inside a TNEF stream ("winmail.dat",
// application/ms-tnef): Outlook wraps a mail's attachments in it and shows
// each as an attachment of its own.
#ifndef KVMSG_TNEF_FILES_H
#define KVMSG_TNEF_FILES_H

#include <string>
#include <vector>

#include "embedded_files.h"

namespace kvmsg {

// A text of the message (or of an attached message): "text/plain",
// "text/html" or "text/rtf", in charset (empty when its code page names
// none, and for RTF, which names its own); whole false when it was longer
// than a reading may hold.
struct TnefText {
  std::string type;
  std::string charset;
  std::string text;
  bool whole = true;
};

class TnefFiles {
 public:
  // The attached files of a TNEF stream, each once under its title and
  // once more under its long name when that differs (encoding "binary"),
  // with the files of its attached messages and its embedded objects. A
  // stream cut short gives what it holds up to the cut; attached messages
  // nested too deep give a file that is not whole. False when bytes is no
  // TNEF stream. With texts, also the message's texts, each once.
  static bool Read(const std::string& bytes, std::vector<EmbeddedFile>* files, std::vector<TnefText>* texts = nullptr);
};

}  // namespace kvmsg

#endif  // KVMSG_TNEF_FILES_H
