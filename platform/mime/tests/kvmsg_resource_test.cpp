// Resource locators: memory bound, short writes of a full memory resource,
// owned copies, files removed with their locator, and the charset and UUID
// calls.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "kvmsg_fixture.h"

namespace {

TEST_F(KvMsgTest, FullMemoryResourceAcceptsFewerBytes) {
  std::vector<char> stream_buffer(64);
  KvMsgResourceLocator* locator = KvMsg_CreateResourceLocator(stream_buffer.data(), KVMSG_RESOURCE_MEMORY, 10, 0, 1);
  ASSERT_NE(locator, nullptr);
  EXPECT_EQ(locator->GetKind(), KVMSG_RESOURCE_MEMORY);
  KvMsgWriter* writer = locator->OpenWriter(0);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(locator->OpenWriter(0), nullptr);  // one writer at a time
  EXPECT_EQ(writer->Write("123456", 6), 6u);
  EXPECT_EQ(writer->Write("789012", 6), 4u);
  EXPECT_EQ(locator->GetSize(), 10u);
  locator->CloseWriter(writer);
  EXPECT_EQ(std::string(static_cast<const char*>(locator->GetData()), 10), "1234567890");

  // Copy from a reader into a file resource, as the stream does when it moves.
  std::string path = folder_ + "/spill";
  KvMsgResourceLocator* file = KvMsg_CreateResourceLocator(path.c_str(), KVMSG_RESOURCE_FILE, 0, 0, 1);
  KvMsgWriter* file_writer = file->OpenWriter(0);
  KvMsgReader* reader = locator->OpenReader();
  EXPECT_EQ(file_writer->Copy(reader, 10), 10u);
  EXPECT_EQ(file_writer->Write("ab", 2), 2u);
  locator->ReleaseReader(reader);
  file->CloseWriter(file_writer);
  EXPECT_EQ(file->GetKind(), KVMSG_RESOURCE_FILE);
  EXPECT_EQ(file->GetSize(), 12u);
  EXPECT_STREQ(file->GetPath(), path.c_str());
  KvMsg_DeleteResourceLocator(file);
  struct stat info;
  EXPECT_NE(stat(path.c_str(), &info), 0);  // owned: removed
  KvMsg_DeleteResourceLocator(locator);
}

// An owned memory resource grows with what is written and takes exactly its
// capacity, whatever the pieces: the bytes are the stream's first ones.
TEST_F(KvMsgTest, OwnedMemoryResourceGrowsToItsCapacityExactly) {
  std::string stream(300000, '\0');
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  for (uint64_t capacity : {1u, 4096u, 100000u, 262145u}) {
    for (size_t piece : {1u, 7u, 4096u, 65536u}) {
      if (piece == 1 && capacity > 4096) continue;  // a byte at a time is slow and shows nothing more
      KvMsgResourceLocator* locator = KvMsg_CreateResourceLocator(nullptr, KVMSG_RESOURCE_MEMORY, capacity, 0, 1);
      ASSERT_NE(locator, nullptr);
      ASSERT_EQ(locator->GetCapacity(), capacity);
      KvMsgWriter* writer = locator->OpenWriter(0);
      ASSERT_NE(writer, nullptr);
      uint64_t taken = 0;
      for (size_t at = 0; at < stream.size(); at += piece) {
        size_t length = std::min(piece, stream.size() - at);
        size_t put = writer->Write(stream.data() + at, length);
        taken += put;
        if (put < length) break;
      }
      EXPECT_EQ(writer->Write("z", 1), 0u) << capacity << " " << piece;
      locator->CloseWriter(writer);
      EXPECT_EQ(taken, capacity) << piece;
      ASSERT_EQ(locator->GetSize(), capacity) << piece;
      EXPECT_EQ(std::string(static_cast<const char*>(locator->GetData()), capacity), stream.substr(0, capacity))
          << capacity << " " << piece;
      KvMsg_DeleteResourceLocator(locator);
    }
  }
}

TEST_F(KvMsgTest, MemoryResourcesStayWithinTheConfiguredBound) {
  KvMsg_SetMaxBytesUsingMemResource(1024);
  EXPECT_EQ(KvMsg_GetMaxBytesUsingMemResource(), 1024u);
  KvMsgResourceLocator* stream = KvMsg_CreateResourceLocator(nullptr, KVMSG_RESOURCE_MEMORY, 4096, 0, 1);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetCapacity(), 1024u);
  KvMsg_DeleteResourceLocator(stream);

  // An owned input beyond the bound is kept in a file of the library's folder.
  std::string big(5000, 'x');
  KvMsgResourceLocator* input =
      KvMsg_CreateResourceLocator(big.data(), KVMSG_RESOURCE_MEMORY, big.size(), big.size(), 1);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->GetKind(), KVMSG_RESOURCE_FILE);
  EXPECT_EQ(std::string(input->GetPath()).rfind(folder_, 0), 0u);
  EXPECT_EQ(input->GetSize(), 5000u);
  KvMsg_DeleteResourceLocator(input);

  // The owned copy is the library's: the caller may free its buffer.
  std::string small = "abc";
  KvMsgResourceLocator* copy = KvMsg_CreateResourceLocator(small.data(), KVMSG_RESOURCE_MEMORY, 3, 3, 1);
  small.assign("zzz");
  EXPECT_EQ(std::string(static_cast<const char*>(copy->GetData()), 3), "abc");
  KvMsg_DeleteResourceLocator(copy);

  EXPECT_EQ(KvMsg_CreateResourceLocator(nullptr, KVMSG_RESOURCE_FILE, 0, 0, 0), nullptr);
  EXPECT_EQ(KvMsg_CreateResourceLocator("x", 7, 0, 0, 0), nullptr);
}

TEST_F(KvMsgTest, CharsetDetectionAndConversion) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"plain ascii", ""},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88", "utf-8"},
      {"\x1b$BF|K\\8l\x1b(B", "iso-2022-jp"},
      {"\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x82\xc5\x82\xb7\x81\x42\x82\xe6\x82\xeb"
       "\x82\xb5\x82\xad\x82\xa8\x8a\xe8\x82\xa2\x82\xb5\x82\xdc\x82\xb7\x81\x42",
       "shift_jis"},
      {"\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xa5\xc6\xa5\xad\xa5\xb9\xa5\xc8\xa4\xc7\xa4\xb9\xa1\xa3\xa4\xe8\xa4\xed"
       "\xa4\xb7\xa4\xaf\xa4\xaa\xb4\xea\xa4\xa4\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3",
       "euc-jp"},
  };
  for (const auto& c : cases) EXPECT_STREQ(KvMsg_CharsetDetectorString(c.text, "text/plain"), c.expected) << c.text;

  char out[513] = {0};
  size_t length = 512;
  EXPECT_EQ(KvMsg_CharsetConverterString("\x93\xfa\x96\x7b.txt", "shift_jis", out, "utf-8", &length, 1, 63), 0);
  EXPECT_STREQ(out, "\xe6\x97\xa5\xe6\x9c\xac.txt");
  EXPECT_EQ(length, 10u);

  // A character the target cannot hold: "?" with substitution, failure without.
  length = 512;
  EXPECT_EQ(KvMsg_CharsetConverterString("\xe6\x97\xa5x", "utf-8", out, "iso-8859-1", &length, 1, '?'), 0);
  EXPECT_STREQ(out, "?x");
  length = 512;
  EXPECT_EQ(KvMsg_CharsetConverterString("\xe6\x97\xa5x", "utf-8", out, "iso-8859-1", &length, 0, '?'),
            KVMSG_ERR_CHARSET);
  length = 512;
  EXPECT_EQ(KvMsg_CharsetConverterString("abc", "no-such-charset", out, "utf-8", &length, 1, '?'), KVMSG_ERR_CHARSET);
  // GB2312 names are read as GB18030, which covers what mailers send under them.
  length = 512;
  EXPECT_EQ(KvMsg_CharsetConverterString("\xd6\xd0\xce\xc4", "GB2312", out, "utf-8", &length, 0, '?'), 0);
  EXPECT_STREQ(out, "\xe4\xb8\xad\xe6\x96\x87");  // 中文
  length = 3;
  EXPECT_EQ(KvMsg_CharsetConverterString("abcdef", "utf-8", out, "utf-8", &length, 1, '?'), KVMSG_ERR_OUTPUT_TOO_SMALL);
  EXPECT_STREQ(out, "ab");
}

TEST_F(KvMsgTest, UuidsAreRandomVersion4) {
  KvMsgUUID first, second;
  ASSERT_EQ(KvMsg_CreateUUID(&first), 0);
  ASSERT_EQ(KvMsg_CreateUUID(&second), 0);
  EXPECT_NE(std::memcmp(&first, &second, sizeof first), 0);
  EXPECT_EQ(first.data3 >> 12, 4);
  EXPECT_EQ(first.data4[0] & 0xC0, 0x80);
  EXPECT_EQ(KvMsg_CreateUUID(nullptr), KVMSG_ERR_ARGUMENT);
}

}  // namespace

namespace {

// Different messages on different threads: each thread parses, walks,
// changes and writes its own copies at the same time.
TEST_F(KvMsgTest, MessagesOnSeveralThreadsStayIndependent) {
  std::string mail = samples::NestedWithAttachments();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&mail, &failures, t] {
      for (int i = 0; i < 50; ++i) {
        int status;
        KvMsgMessage* message = ParseText(mail, &status);
        if (status != KVMSG_OK || WriteText(message) != mail) ++failures;
        std::string value = "thread-" + std::to_string(t);
        message->GetRootEntity()->AddHeaderField(KVMSG_FIELD_APPEND, "X-Thread", value.c_str(), 0);
        char charset[KVMSG_CHARSET_MAX] = "";
        if (WriteText(message).find("X-Thread: " + value + "\r\n") == std::string::npos) ++failures;
        if (std::string(message->GetRootEntity()->GetHeaderValue("X-Thread", charset)) != value) ++failures;
        if (std::string(KvMsg_CharsetDetectorString("\xe6\x97\xa5\xe6\x9c\xac", "text/plain")) != "utf-8") ++failures;
        KvMsg_DeleteMailMessage(message);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
