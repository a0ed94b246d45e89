// compressed_rtf.h - the compressed RTF body of a TNEF message (its
// PR_RTF_COMPRESSED property): Outlook shows a message's RTF body from it.
#ifndef KVMSG_COMPRESSED_RTF_H
#define KVMSG_COMPRESSED_RTF_H

#include <string>

namespace kvmsg {

class CompressedRtf {
 public:
  // The RTF text would be longer than this: what Outlook shows cannot all
  // be read.
  static constexpr size_t kMaxTextBytes = 64u << 20;

  // The RTF text of bytes (a header of sizes, kind and check sum, then the
  // data: LZ-compressed against a dictionary preset with RTF words, or
  // stored). False when bytes is neither kind; whole false when the text
  // would pass kMaxTextBytes (rtf then holds its first kMaxTextBytes). A
  // stream cut short gives what it holds up to the cut.
  static bool Decompress(const std::string& bytes, std::string* rtf, bool* whole);
};

}  // namespace kvmsg

#endif  // KVMSG_COMPRESSED_RTF_H
