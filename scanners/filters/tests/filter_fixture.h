// filter_fixture.h - what the attachment and message-property filter tests
// add to the shared scanner fixture: the virus-scan engine bound for the
// test (the attachment filter types data with it), MIME and Notes mail
// sources with attachments, a scan through a filter key, and readers for the
// mail after delivery.
#ifndef SCANNERS_FILTERS_TESTS_FILTER_FIXTURE_H
#define SCANNERS_FILTERS_TESTS_FILTER_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "KvMIMEBody.h"
#include "KvRichText.h"
#include "KvScanner.h"
#include "NOKSIScanEngine.h"
#include "scanner_fixture.h"

struct MimeAttachment {
  std::string name;
  std::string bytes;
  std::string contentType = "application/octet-stream";
};

// Base64 of bytes, lines of 76 characters.
inline std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    if (++line == 19) {
      out += "\r\n";
      line = 0;
    }
  }
  return out + "\r\n";
}

// A multipart/mixed mail: a text part (charset given) and the attachments.
inline std::string MimeMail(const std::string& subject, const std::vector<MimeAttachment>& attachments,
                            const std::string& charset = "us-ascii", const std::string& from = "alice@acme.example",
                            const std::string& to = "bob@acme.example") {
  std::string mail = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n"
                     "--b0\r\nContent-Type: text/plain; charset=" +
                     charset + "\r\n\r\nPlease see the attached files.\r\n";
  for (const MimeAttachment& a : attachments) {
    mail += "--b0\r\nContent-Type: " + a.contentType + "; name=\"" + a.name +
            "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + a.name +
            "\"\r\n\r\n" + Base64(a.bytes);
  }
  return mail + "--b0--\r\n";
}

class FilterTest : public ScannerTest {
 protected:
  explicit FilterTest(const char* ini = "") : ScannerTest(ini) {}
  void SetUp() override {
    ScannerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, false));
    engineBound_ = true;
    local_ = Key("local", {Text("MailScanTempDir", dir_ + "/scantemp")});
  }
  void TearDown() override {
    scanners_.clear();
    if (engineBound_) NOKSIScanEngine::StaticCleanup();
    ScannerTest::TearDown();
  }

  // A Notes mail with the given files attached under their names.
  NOTEID DepositNotesWith(const std::string& subject, const std::vector<MimeAttachment>& files) {
    std::string source = "From \"CN=Alice/O=Acme\"\nTo \"CN=Bob/O=Acme\"\nSubject \"" + subject +
                         "\"\nText \"Please see the attached files.\"\n";
    for (const MimeAttachment& file : files) {
      std::string path = WriteFile("att-" + std::to_string(++files_) + ".bin", file.bytes);
      source += "Attach \"" + path + "\" \"" + file.name + "\"\n";
    }
    return DepositNotes(source);
  }

  // Runs one scan of a held mail with a loaded scanner; the outcome.
  template <typename Scanner>
  uint16_t Scan(Scanner* scanner, HeldMail* held) {
    uint16_t outcome = 99;
    EXPECT_EQ(0, scanner->PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle));
    return outcome;
  }

  // What the task does with a mail that goes on: release it (saved).
  void Deliver(HeldMail* held) { EXPECT_EQ(0, held->handle.DeliverMail(held->get()) & 0xFFFF); }

  // The raw MIME text of a stored mail's parts, joined.
  std::string StoredMime(NOTEID id) {
    auto held = OpenHeld(id);
    std::string text;
    KvMIMEBodies bodies;
    if (held->mail.GetMIMEBodies(&bodies) != 0) return text;
    for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
      if (!bodies[i].IsRealBody()) continue;
      std::string part(bodies[i].GetRawContentLen() + 1, '\0');
      if (bodies[i].GetRawContent(&part[0]) == 0) text += part.c_str();
    }
    return text;
  }

  // The names of the file attachments of a stored mail.
  std::vector<std::string> AttachmentNames(NOTEID id) {
    auto held = OpenHeld(id);
    std::vector<std::string> names;
    KvAttachments attachments;
    if (held->mail.GetAttachments(&attachments) != 0) return names;
    for (WORD i = 0; i < attachments.GetItemCount(); ++i) {
      char name[256] = {0};
      attachments[i].GetOriginalAttachmentName(name);
      names.push_back(name);
    }
    return names;
  }

  // The plain text of the rich-text body of a mail-box document.
  std::string RichBody(NOTEID id) {
    auto held = OpenHeld(id);
    KvRichTexts bodies;
    std::string text(8192, '\0');
    if (bodies.Initialize(held->note.get(), "Body", 0) == NOERROR)
      bodies.GetBodyContent2Buf(&text[0], static_cast<unsigned>(text.size()));
    return text.c_str();
  }

  bool InMailBox(NOTEID id) {
    for (NOTEID doc : Documents(kMailBoxDb))
      if (doc == id) return true;
    return false;
  }

  template <typename Scanner>
  Scanner* Loaded(const std::vector<KeyValue>& values) {
    scanners_.emplace_back(new Scanner());
    Scanner* scanner = static_cast<Scanner*>(scanners_.back().get());
    EXPECT_EQ(0, scanner->LoadSettings(local_, nullptr, Key("filter", values)));
    return scanner;
  }

  KvRegKey* local_ = nullptr;
  std::vector<std::unique_ptr<KvScanner>> scanners_;
  bool engineBound_ = false;
  int files_ = 0;
};

#endif  // SCANNERS_FILTERS_TESTS_FILTER_FIXTURE_H
