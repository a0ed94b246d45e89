// KvMimeEntityContent - the decoded content of one entity of a parsed MIME
// message, copied into a file or a text, for the scanners that take
// attachments and body text out of a mail (sample packing, mail dump).
#ifndef SCANNERS_SANDBOX_KVMIMEENTITYCONTENT_H
#define SCANNERS_SANDBOX_KVMIMEENTITYCONTENT_H

#include <stdio.h>

#include <string>

class KvMsgEntity;

class KvMimeEntityContent {
 public:
  // The content could not be read or written whole.
  static constexpr int kCopyFailed = -1;

  // The entity's content: the library's code of GetContent (0, 10 content
  // with encoding errors, 20 no content, other: failure) or kCopyFailed.
  // Content is delivered for 0 and 10.
  static int ToFile(KvMsgEntity* entity, FILE* out);
  static int ToText(KvMsgEntity* entity, std::string* out);
  // Whether a code of ToFile/ToText is one the walks pass over quietly.
  static bool IsSkippable(int code) { return code == 0 || code == 10 || code == 20; }
  static bool HasContent(int code) { return code == 0 || code == 10; }
};

#endif  // SCANNERS_SANDBOX_KVMIMEENTITYCONTENT_H
