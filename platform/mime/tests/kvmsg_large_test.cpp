// A 30 MB mail streamed as the mail model streams it: into a 2 MB memory
// resource, moved to a file when the memory resource is full, parsed from
// the file, walked, decoded into a file resource and written back whole.
#include <glib.h>

#include <cstdio>
#include <fstream>

#include "kvmsg_fixture.h"

namespace {

std::string BigMail(size_t attachment_bytes) {
  std::string raw(attachment_bytes, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 2654435761u) >> 13);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
  std::string base64(encoded);
  g_free(encoded);
  std::string mail = samples::Crlf(
      "From: big@example.com\nSubject: large\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"big\"\n\n--big\nContent-Type: text/plain\n\nsee the file\n"
      "--big\nContent-Type: application/octet-stream; name=\"big.bin\"\nContent-Transfer-Encoding: base64\n\n");
  for (size_t i = 0; i < base64.size(); i += 76) mail += base64.substr(i, 76) + "\r\n";
  mail += "--big--\r\n";
  return mail;
}

TEST_F(KvMsgTest, ThirtyMegabyteMailStreamsThroughTheTwoMegabyteBound) {
  const size_t kChunk = 2097152;
  std::string mail = BigMail(22 << 20);
  ASSERT_GT(mail.size(), 29u << 20);

  // Stream: memory first, a file once the memory resource is full.
  std::vector<char> stream_buffer(kChunk);
  KvMsgResourceLocator* resource =
      KvMsg_CreateResourceLocator(stream_buffer.data(), KVMSG_RESOURCE_MEMORY, kChunk, 0, 1);
  ASSERT_NE(resource, nullptr);
  EXPECT_LE(resource->GetCapacity(), kChunk);
  KvMsgWriter* writer = resource->OpenWriter(0);
  uint64_t total = 0;
  for (size_t offset = 0; offset < mail.size(); offset += kChunk) {
    size_t n = std::min(kChunk, mail.size() - offset);
    if (writer->Write(mail.data() + offset, n) == n) {
      total += n;
      continue;
    }
    ASSERT_EQ(resource->GetKind(), KVMSG_RESOURCE_MEMORY);
    EXPECT_EQ(resource->GetSize(), kChunk);  // the memory resource held its bound and no more
    std::string path = folder_ + "/stream.eml";
    KvMsgResourceLocator* file = KvMsg_CreateResourceLocator(path.c_str(), KVMSG_RESOURCE_FILE, 0, 0, 1);
    resource->CloseWriter(writer);
    KvMsgWriter* file_writer = file->OpenWriter(0);
    KvMsgReader* reader = resource->OpenReader();
    ASSERT_EQ(file_writer->Copy(reader, total), total);
    resource->ReleaseReader(reader);
    KvMsg_DeleteResourceLocator(resource);
    resource = file;
    writer = file_writer;
    // The chunk that did not fit in memory goes whole to the file.
    ASSERT_EQ(writer->Write(mail.data() + offset, n), n);
    total += n;
  }
  resource->CloseWriter(writer);
  ASSERT_EQ(resource->GetKind(), KVMSG_RESOURCE_FILE);
  ASSERT_EQ(resource->GetSize(), mail.size());

  KvMsgMessage* message = KvMsg_CreateMailMessage(0);
  ASSERT_EQ(message->Parse(resource), KVMSG_OK) << message->GetErrorText();
  std::vector<KvMsgEntity*> entities = Walk(message);
  ASSERT_EQ(entities.size(), 4u);
  KvMsgResourceLocator* content = nullptr;
  ASSERT_EQ(entities[3]->GetContent(&content), KVMSG_OK);
  EXPECT_EQ(content->GetKind(), KVMSG_RESOURCE_FILE);  // decoded beyond the bound: a file
  EXPECT_EQ(content->GetSize(), 22u << 20);
  KvMsg_DeleteResourceLocator(content);

  // Written back after a header change: every byte of the body is kept.
  ASSERT_NE(entities[0]->AddHeaderField(KVMSG_FIELD_APPEND, "X-Scanned", "yes", 0), 0);
  std::string out_path = folder_ + "/out.eml";
  KvMsgResourceLocator* output = KvMsg_CreateResourceLocator(out_path.c_str(), KVMSG_RESOURCE_FILE, 0, 0, 1);
  ASSERT_EQ(message->WriteTo(output), KVMSG_OK);
  std::ifstream in(out_path, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t body = mail.find("\r\n\r\n") + 2;
  EXPECT_TRUE(written == mail.substr(0, body) + "X-Scanned: yes\r\n" + mail.substr(body));
  KvMsg_DeleteResourceLocator(output);
  KvMsg_DeleteMailMessage(message);
}

}  // namespace
