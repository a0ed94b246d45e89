// embedded_attachment.h - MIME parts carried as text inside a body or an
// attachment (a forwarded message saved as text, a multipart text the host
// did not take apart), found, base64-decoded and processed as attachments
// of their own.
//
// The search reads the text line by line (line ends LF or CR LF): header
// blocks end at an empty line, "--" lines and the text's last line end a
// part; parts whose Content-Transfer-Encoding is base64 are packaged with
// their header fields in the form the filters match.
#ifndef LUMBRIN_EXTRACT_EMBEDDED_ATTACHMENT_H
#define LUMBRIN_EXTRACT_EMBEDDED_ATTACHMENT_H

#include <cstddef>
#include <map>
#include <vector>

#include "lumbrin/common/lb_string.h"
#include "lumbrin/dispatch/mime_job_worker.h"

class CFilterEmbeddedAttachment {
 public:
  CFilterEmbeddedAttachment() = default;
  CFilterEmbeddedAttachment(const CFilterEmbeddedAttachment& other);
  CFilterEmbeddedAttachment& operator=(const CFilterEmbeddedAttachment& other);
  ~CFilterEmbeddedAttachment();

  const char* getContent() const { return content_; }
  size_t getSize() const { return size_; }
  // Copies length bytes into a new buffer of length + 1 bytes ending in 0.
  void setContent(const char* data, size_t length);

  LbFieldValueVect fields;
  cString name;

 private:
  char* content_ = nullptr;
  size_t size_ = 0;
};

typedef std::vector<CFilterEmbeddedAttachment> CFilterEmbeddedAttachmentVect;
// Header name (lower case) -> value, of one header block.
typedef std::map<cString, cString> LbEmbeddedHeaders;

// The parts of a text (startInBody: a body; else an attachment, whose first
// lines are headers). Always true.
bool ExtractEmbeddedEncryptedContents(const cString& text, bool startInBody, CFilterEmbeddedAttachmentVect& parts);
// The part's field/value list and name from its header block. Always true.
bool ConvertMimeToLMbrFormat(const LbEmbeddedHeaders& headers, CFilterEmbeddedAttachment& part);
// The part's content from its base64 text (none when it does not decode).
bool DecodeBase64Content(const cString& text, CFilterEmbeddedAttachment& part);

#endif
