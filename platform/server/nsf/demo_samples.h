// demo_samples.h - the mails the demo sends through the product.
//
// Writes RFC 822 files into a folder at run time: a clean mail, the EICAR
// test file attached and inside a zip in a zip, the engine's cleanable
// test infection, a blocked file type, an oversized mail, the mails that
// meet the demo's own rules (data/demo: delay, approval, disclaimer, a
// macro document for the sandbox, an outbreak policy), the mails the
// shipped content-filter and DLP rules act on, in their bodies and in
// documents attached (made with the document-conversion kit's test corpus),
// and the mails of the anti-spam and URL rows: spam, an approved and a
// blocked sender, a newsletter (graymail) and a link to a site rated
// malicious.
// The test patterns are made here rather than kept as files, so that no
// scanner of the machine objects to the source tree.
#ifndef PLATFORM_SERVER_DEMO_SAMPLES_H
#define PLATFORM_SERVER_DEMO_SAMPLES_H

#include <string>
#include <vector>

namespace domsim {

struct DemoSample {
  std::string file;     // name of the .eml file
  std::string expects;  // what the shipped and the demo's rules do with it
};

struct DemoAttachment {
  std::string name;
  std::string type;  // MIME type
  std::string content;
};

class DemoSamples {
 public:
  // One RFC 822 mail from `from` ("<id>@outside.test" its Message-ID), the
  // text and the attachments base64-encoded; `headers` ("Name: value" lines
  // ended by CR LF) go into the header section.
  static std::string Compose(const std::string& id, const std::string& to, const std::string& subject,
                             const std::string& text, const std::vector<DemoAttachment>& attachments,
                             const std::string& from = "Demo Sender <sender@outside.test>",
                             const std::string& headers = "");
  // The same from another sender (a bare address).
  static std::string ComposeFrom(const std::string& from, const std::string& id, const std::string& to,
                                 const std::string& subject, const std::string& text,
                                 const std::vector<DemoAttachment>& attachments) {
    return Compose(id, to, subject, text, attachments, from);
  }
  // Writes every sample into `folder`; false with a message in `error`.
  // `written` receives them in the order they are to be deposited.
  static bool Write(const std::string& folder, std::vector<DemoSample>* written, std::string* error);
  // Base64 in lines of 76 characters, each ended by CR LF, as mailers write
  // attachments.
  static std::string Base64Lines(const std::string& bytes);
  // The EICAR test string (kept reversed in the source).
  static std::string Eicar();
  // A zip archive (deflated) of one member; false when libarchive fails.
  static bool Zip(const std::string& name, const std::string& content, std::string* archive);
  // A zip archive of several members (name, content), in order.
  static bool Zip(const std::vector<std::pair<std::string, std::string>>& members, std::string* archive);
  // A gzip-compressed tar archive of several members, in order.
  static bool TarGz(const std::vector<std::pair<std::string, std::string>>& members, std::string* archive);
  // A Word 2007 document with a macro project (word/vbaProject.bin).
  static bool MacroDocument(std::string* document);

 private:
  // A zip (deflated) or, with `tarGz`, a gzip-compressed tar archive.
  static bool Pack(const std::vector<std::pair<std::string, std::string>>& members, bool tarGz, std::string* packed);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_DEMO_SAMPLES_H
