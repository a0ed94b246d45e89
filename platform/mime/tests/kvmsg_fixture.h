// kvmsg_fixture.h - helpers of the library's tests: a started library with
// its own temporary folder, parse from text, write to text, sample mails.
#ifndef KVMSG_TESTS_KVMSG_FIXTURE_H
#define KVMSG_TESTS_KVMSG_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvmsg/kvmsg.h"

// Base of the library's tests. Each test starts the library, gets a folder of its own and gives
// both back at the end; the static helpers turn text into a message and back. A message from
// ParseText belongs to the test, which deletes it with KvMsg_DeleteMailMessage.
class KvMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KvMsg_Initialize());
    // A writable array, because mkdtemp replaces the six X in place with the name it chose.
    char pattern[] = "/tmp/kvmsg_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    KvMsg_SetTmpDirPath(folder_.c_str());
    // Set anew before each test, so a test that lowers the limit does not change the next one.
    KvMsg_SetMaxBytesUsingMemResource(2097152);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + folder_ + "'";
    // A non-fatal failure, so the library is still shut down when the folder cannot be removed.
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << folder_;
    KvMsg_UnInitialize();
  }

  // Parses text (an owned memory copy); the status goes to *status.
  static KvMsgMessage* ParseText(const std::string& text, int* status) {
    // The message is returned even when the parse fails, so that the caller can read its error
    // text and delete it.
    KvMsgMessage* message = KvMsg_CreateMailMessage(0);
    KvMsgResourceLocator* input =
        KvMsg_CreateResourceLocator(text.data(), KVMSG_RESOURCE_MEMORY, text.size(), text.size(), 1);
    *status = message->Parse(input);
    return message;
  }

  // Writes the message into memory; ADD_FAILURE on a failed write.
  static std::string WriteText(KvMsgMessage* message) {
    // One MiB bounds what can be written here; a longer message ends in the failure branch and
    // gives an empty string.
    std::vector<char> buffer(1 << 20);
    KvMsgResourceLocator* output =
        KvMsg_CreateResourceLocator(buffer.data(), KVMSG_RESOURCE_MEMORY, buffer.size(), buffer.size(), 0);
    int status = message->WriteTo(output);
    std::string text;
    if (status == KVMSG_OK) {
      // Copies the bytes out while buffer and locator still exist. GetSize is the length written,
      // not the capacity of the buffer.
      text.assign(static_cast<const char*>(output->GetData()), output->GetSize());
    } else {
      ADD_FAILURE() << "write failed: " << status << " " << message->GetErrorText();
    }
    KvMsg_DeleteResourceLocator(output);
    return text;
  }

  // Reads the decoded content of an entity to its end. Status and text are answered separately,
  // because damaged content comes with a status other than KVMSG_OK and still has bytes to
  // compare.
  static std::string Content(KvMsgEntity* entity, int* status) {
    KvMsgResourceLocator* content = nullptr;
    *status = entity->GetContent(&content);
    std::string text;
    // Decides by the pointer, not the status; without content the text is empty.
    if (!content) return text;
    KvMsgReader* reader = content->OpenReader();
    char chunk[65536];
    long got;
    while ((got = reader->Read(chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    // The reader goes back before the locator it was opened from is deleted.
    content->ReleaseReader(reader);
    KvMsg_DeleteResourceLocator(content);
    return text;
  }

  // The entities in walk order.
  static std::vector<KvMsgEntity*> Walk(KvMsgMessage* message) {
    std::vector<KvMsgEntity*> entities;
    // The root comes first, so index 0 is the message itself and its body follows at 1; the tests
    // index the result on that basis.
    for (KvMsgEntity* e = message->GetRootEntity(); e; e = e->GetNextEntity()) entities.push_back(e);
    return entities;
  }

  // Set once mkdtemp has succeeded, and needed again by TearDown to remove the folder.
  std::string folder_;
};

// Sample mails, CR LF line ends unless said otherwise.
namespace samples {

// Puts a CR before each LF, so "a\n" becomes "a\r\n". Pass text with bare LF only: a line that
// already ends in CR LF would get a second CR.
inline std::string Crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The simplest shape: one 7bit text body directly under the mail's header, with no multipart
// around it.
inline std::string Plain() {
  return Crlf(
      "From: Alice <alice@example.com>\n"
      "To: bob@example.com\n"
      "Subject: Quarterly numbers\n"
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=us-ascii\n"
      "Content-Transfer-Encoding: 7bit\n"
      "\n"
      "Hello Bob,\n"
      "the numbers are in.\n");
}

// Has text before the first delimiter and after the last, a boundary on a folded line and an
// encoded-word subject. None of these belong to a part's content, yet a faithful write-back has to
// keep them. In UTF-8, C3 BC is "ü" and C3 9F is "ß".
inline std::string HtmlAlternative() {
  return Crlf(
      "From: alice@example.com\n"
      "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/alternative;\n"
      "  boundary=\"alt-1\"\n"
      "\n"
      "This is a multi-part message in MIME format.\n"
      "--alt-1\n"
      "Content-Type: text/plain; charset=utf-8\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "\n"
      "Gr=C3=BC=C3=9Fe aus Berlin\n"
      "--alt-1\n"
      "Content-Type: text/html; charset=utf-8\n"
      "\n"
      "<html><body><p>Hello</p></body></html>\n"
      "--alt-1--\n"
      "epilogue text\n");
}

// A multipart inside a multipart, then a base64 attachment and a forwarded mail with a header of
// its own. The attachment decodes to eleven bytes, 00 to 09 and FF, so it includes a zero byte and
// must be compared by length, not as a C string.
inline std::string NestedWithAttachments() {
  return Crlf(
      "From: carol@example.com\n"
      "To: dave@example.com\n"
      "Subject: report\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\n"
      "\n"
      "--outer\n"
      "Content-Type: multipart/alternative; boundary=\"inner\"\n"
      "\n"
      "--inner\n"
      "Content-Type: text/plain\n"
      "\n"
      "see attached\n"
      "--inner\n"
      "Content-Type: text/html\n"
      "\n"
      "<p>see attached</p>\n"
      "--inner--\n"
      "\n"
      "--outer\n"
      "Content-Type: application/octet-stream; name=\"data.bin\"\n"
      "Content-Disposition: attachment; filename=\"data.bin\"\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "AAECAwQFBgcICf8=\n"
      "--outer\n"
      "Content-Type: message/rfc822\n"
      "\n"
      "From: eve@example.com\n"
      "Subject: inner mail\n"
      "Content-Type: text/plain\n"
      "\n"
      "forwarded body\n"
      "--outer--\n");
}

}  // namespace samples

#endif  // KVMSG_TESTS_KVMSG_FIXTURE_H
