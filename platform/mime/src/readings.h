// readings.h - the other readings of a parsed message: what a lenient mail
// reader could see that the entity tree does not show. Each is a small mail
// of its own, parsed on demand and read-only:
//   - the text before the first and after the closing delimiter of a
//     multipart, as text and, where it holds delimiter lines, as a multipart;
//   - a multipart body cut at every other boundary its Content-Type names;
//   - a body read under every other Content-Type and Content-Transfer-
//     Encoding field of its header;
//   - every file uuencoded ("begin 644 name" .. "end"), yEnc-encoded
//     ("=ybegin" .. "=yend") or in BinHex into the text of a text body;
//   - a multipart or an attached message whose body has a transfer
//     encoding, decoded (GMime reads such a body as it stands);
//   - a part under every other file name its fields give it (Content-Type
//     and Content-Disposition disagreeing, a repeated or RFC 2231 name, a
//     name a file system shortens by its trailing dots and blanks);
//   - base64 with "=" inside it, read as decoders that pass over a stray
//     "=" read it;
//   - every file inside a TNEF attachment (winmail.dat) or a BinHex one;
//   - flowed text with delsp=yes, text/enriched and text/richtext as the
//     plain text a mail program shows;
//   - quoted-printable with blanks after a "=" at a line end, read as a soft
//     line break.
#ifndef KVMSG_READINGS_H
#define KVMSG_READINGS_H

#include <memory>
#include <string>
#include <vector>

#include "embedded_files.h"
#include "message_impl.h"

namespace kvmsg {

struct ReadingPlan {
  std::string head;  // header block, its empty line included
  std::string body;  // the body's bytes, or
  Range source{};    // a range of the message's source, when from_source
  bool from_source = false;
};

class ReadingSet {
 public:
  // Readings nest (a reading has readings of its own) at most this deep.
  static constexpr int kMaxDepth = 6;
  // At most this many readings of one message.
  static constexpr size_t kMaxReadings = 256;

  ReadingSet(MessageImpl* message, int depth) : message_(message), depth_(depth) {}
  int Count();
  int Get(int index, KvMsgMessage** reading);
  // True when a reading made so far was changed.
  bool Changed() const;

 private:
  void Plan();
  void PlanEntity(EntityImpl* entity);
  void PlanOuterText(EntityImpl* multipart, const std::string& text);
  void PlanBoundaries(EntityImpl* multipart);
  void PlanHeaderVariants(EntityImpl* entity);
  void PlanEmbeddedFiles(EntityImpl* entity);
  void PlanDecodedContainer(EntityImpl* entity);
  void PlanOtherNames(EntityImpl* entity);
  void PlanLooseBase64(EntityImpl* entity);
  void PlanTnefFiles(EntityImpl* entity);
  void PlanBinHexFiles(EntityImpl* entity);
  void PlanShownText(EntityImpl* entity);
  void PlanBlankSoftBreaks(EntityImpl* entity);
  // A reading for each file found inside a part.
  void AddFiles(const std::vector<EmbeddedFile>& files);
  void Add(ReadingPlan plan);

  MessageImpl* message_;
  int depth_;
  bool planned_ = false;
  bool overflow_ = false;  // more readings than kept: the message cannot be read whole
  bool cut_ = false;       // a file inside decodes to more than a reading holds: neither can it
  std::vector<ReadingPlan> plans_;
  std::vector<std::unique_ptr<MessageImpl>> built_;
};

}  // namespace kvmsg

#endif  // KVMSG_READINGS_H
