// Header sections of tens of thousands of short lines: a parsed message
// holds a small multiple of its header bytes, and every field is still
// answered, in order, with the readings of odd lines kept.
#include <malloc.h>
#include <stdlib.h>

#include <cstring>

#include "kvmsg_fixture.h"

namespace {

// Builds a mail whose root carries kLines numbered fields and checks it through the public
// getters, first for the heap held after parsing, then for field order and write-back. A
// parameterized suite sends small odd header blocks through one path: parse, read by index, append
// a field, write. The last test mixes reads with set, insert and remove calls on one root. The
// tests share no message; each parses its own and deletes it at the end.
constexpr int kLines = 50000;

// The numbered fields come first, so field i is X-H<i>, and Subject, MIME-Version and Content-Type
// take the indexes lines to lines + 2. That is where the kLines + 3 counts come from.
std::string ManyHeaders(int lines) {
  std::string mail;
  for (int i = 0; i < lines; ++i) mail += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
  return mail + samples::Crlf(
                    "Subject: many\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                    "--b\nContent-Type: text/plain\n\nbody\n--b\nContent-Type: application/octet-stream\n"
                    "Content-Transfer-Encoding: base64\n\nAAAA\n--b--\n");
}

// Bytes the allocator hands out now, mapped blocks included.
size_t HeapInUse() {
  // glibc counts blocks served by mmap in hblkhd and not in uordblks, so a large buffer would go
  // unseen if only uordblks were read.
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST_F(KvMsgTest, ParsedMessageHoldsASmallMultipleOfItsHeaderBytes) {
  // GLib's slice allocator would keep GMime's freed objects as in use.
  const char* slice = getenv("G_SLICE");
  // GLib reads G_SLICE when its allocator starts, so setting it here could come too late. Without
  // it the test fails instead of skipping.
  ASSERT_TRUE(slice && std::strcmp(slice, "always-malloc") == 0) << "run with G_SLICE=always-malloc";
  const std::string mail = ManyHeaders(kLines);
  const size_t header_bytes = mail.find("\r\n\r\n") + 4;
  malloc_trim(0);
  // Taken while the local mail string already exists, so that string is not charged to the
  // message.
  const size_t before = HeapInUse();
  int status = 0;
  KvMsgMessage* message = ParseText(mail, &status);  // holds its own copy of the mail
  ASSERT_EQ(status, KVMSG_OK) << message->GetErrorText();
  ASSERT_EQ(message->GetRootEntity()->GetHeaderFieldCount(), kLines + 3);
  const size_t held = HeapInUse() - before;
  // The header section is about 878 KB for 50003 fields, so the limit is about 5.3 MB, or some 105
  // bytes a field.
  EXPECT_LT(held, 6 * header_bytes) << "parsed message holds " << held << " bytes for " << header_bytes
                                    << " header bytes";
  KvMsg_DeleteMailMessage(message);
}

TEST_F(KvMsgTest, EveryOneOfManyFieldsIsAnsweredInOrder) {
  const std::string mail = ManyHeaders(kLines);
  int status = 0;
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(status, KVMSG_OK);
  // The body of the message answers its message's fields, as the root does.
  for (KvMsgEntity* entity : {message->GetRootEntity(), message->GetRootEntity()->GetChild(0)}) {
    ASSERT_EQ(entity->GetHeaderFieldCount(), kLines + 3);
    KvMsgHeaderField field;
    for (int i = 0; i < kLines; ++i) {
      ASSERT_EQ(entity->GetHeaderField(i, &field), KVMSG_OK);
      ASSERT_EQ(std::string(field.name), "X-H" + std::to_string(i));
      ASSERT_EQ(std::string(field.value), "v" + std::to_string(i));
    }
    // Subject is at 50000, MIME-Version at 50001 and Content-Type at 50002, so 50003 is the first
    // index without a field.
    ASSERT_EQ(entity->GetHeaderField(kLines + 2, &field), KVMSG_OK);
    EXPECT_STREQ(field.name, "Content-Type");
    EXPECT_EQ(entity->GetHeaderField(kLines + 3, &field), KVMSG_ERR_NOT_FOUND);
  }
  EXPECT_STREQ(message->GetRootEntity()->GetHeaderValue("x-h49999", nullptr), "v49999");
  EXPECT_EQ(WriteText(message), mail);
  KvMsg_DeleteMailMessage(message);
}

// Odd lines of a header block: what the getters answer, and the block is
// written back as it came after a field was added.
struct OddHeader {
  // Also becomes the test's name, so labels must still differ once their blanks are underscores.
  const char* label;
  const char* head;                 // header block without its empty line
  std::vector<std::string> fields;  // "name=value" of every field answered
};

class OddHeaderTest : public KvMsgTest, public ::testing::WithParamInterface<OddHeader> {};

TEST_P(OddHeaderTest, FieldsAreAnsweredAndTheBlockKeptWhole) {
  const OddHeader& odd = GetParam();
  // head has no line end of its own: the first CRLF closes its last line and the second is the
  // empty line.
  const std::string mail = std::string(odd.head) + "\r\n\r\nbody\r\n";
  int status = 0;
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(status, KVMSG_OK) << odd.label;
  KvMsgEntity* root = message->GetRootEntity();
  std::vector<std::string> fields;
  KvMsgHeaderField field;
  // The loop ends at the first index that is not answered, so a skipped line must leave no gap: in
  // "no colon", To has index 1.
  for (int i = 0; root->GetHeaderField(i, &field) == KVMSG_OK; ++i)
    fields.push_back(std::string(field.name) + "=" + field.value);
  EXPECT_EQ(fields, odd.fields) << odd.label;
  ASSERT_NE(root->AddHeaderField(KVMSG_FIELD_APPEND, "X-Scanned", "yes", 0), 0);
  // X-Scanned follows the last raw line, and lines that no getter answers must come back as well.
  EXPECT_EQ(WriteText(message), std::string(odd.head) + "\r\nX-Scanned: yes\r\n\r\nbody\r\n") << odd.label;
  KvMsg_DeleteMailMessage(message);
}

// Unfolding drops the CRLF but keeps the blank or tab after it, hence "one two\tthree". Only the
// first colon parts name from value, so X-Time keeps 12:30:45.
INSTANTIATE_TEST_SUITE_P(
    Lines, OddHeaderTest,
    ::testing::Values(
        OddHeader{"folded", "Subject: one\r\n two\r\n\tthree", {"Subject=one two\tthree"}},
        OddHeader{
            "blank before colon", "Subject : spaced\r\nTo: b@example.com", {"Subject=spaced", "To=b@example.com"}},
        OddHeader{"no colon",
                  "From: a@example.com\r\nnot a field\r\nTo: b@example.com",
                  {"From=a@example.com", "To=b@example.com"}},
        OddHeader{"blank inside name", "To: b@example.com\r\nBad Name: v", {"To=b@example.com"}},
        OddHeader{"empty name", "To: b@example.com\r\n: nameless", {"To=b@example.com"}},
        OddHeader{"empty value",
                  "X-Empty:\r\nX-Blank:   \r\nTo: b@example.com",
                  {"X-Empty=", "X-Blank=", "To=b@example.com"}},
        OddHeader{"duplicates",
                  "Received: one\r\nReceived: two\r\nreceived: three",
                  {"Received=one", "Received=two", "received=three"}},
        OddHeader{"colon in value", "X-Time: 12:30:45\r\nTo: b@example.com", {"X-Time=12:30:45", "To=b@example.com"}}),
    [](const ::testing::TestParamInfo<OddHeader>& info) {
      std::string name = info.param.label;
      // gtest takes only letters, digits and underscores here: "no colon" becomes no_colon.
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST_F(KvMsgTest, EncodedWordsAreDecodedOnceAndChangesKeepTheOtherFields) {
  const std::string mail =
      samples::Crlf("Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\nX-A: 1\nX-B: 2\nX-A: 3\nContent-Type: text/plain\n\nbody\n");
  int status = 0;
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(status, KVMSG_OK);
  KvMsgEntity* root = message->GetRootEntity();
  KvMsgHeaderField subject;
  ASSERT_EQ(root->GetHeaderField(0, &subject), KVMSG_OK);
  EXPECT_STREQ(subject.decoded,
               "Gr\xC3\xBC\xC3\x9F"
               "e");
  EXPECT_STREQ(subject.charset, "utf-8");
  KvMsgHeaderField plain;
  ASSERT_EQ(root->GetHeaderField(1, &plain), KVMSG_OK);
  EXPECT_STREQ(plain.decoded, "1");
  EXPECT_STREQ(plain.charset, "");
  // A field answered earlier stays readable while others are read.
  KvMsgHeaderField later;
  ASSERT_EQ(root->GetHeaderField(3, &later), KVMSG_OK);
  EXPECT_STREQ(subject.decoded,
               "Gr\xC3\xBC\xC3\x9F"
               "e");
  EXPECT_STREQ(later.value, "3");
  // Only the first X-A changes, and it keeps its own spelling although the call says x-a; the
  // second stays 3.
  ASSERT_EQ(root->SetHeaderField("x-a", "changed"), KVMSG_OK);
  // Index 1 puts X-New before the field that held that index, directly after Subject.
  ASSERT_NE(root->AddHeaderField(1, "X-New", "n", 0), 0);
  EXPECT_EQ(root->RemoveHeaderField("X-B"), KVMSG_OK);
  EXPECT_EQ(WriteText(message), samples::Crlf("Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\nX-New: n\nX-A: changed\nX-A: 3\n"
                                              "Content-Type: text/plain\n\nbody\n"));
  KvMsg_DeleteMailMessage(message);
}

}  // namespace
