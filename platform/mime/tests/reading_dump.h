// reading_dump.h - everything a reader of a parsed mail sees, as one text,
// to compare two ways of building the same mail's tree.
#ifndef KVMSG_TESTS_READING_DUMP_H
#define KVMSG_TESTS_READING_DUMP_H

#include <string>
#include <vector>

#include "kvmsg/kvmsg.h"
#include "message_impl.h"

namespace kvmsg_test {

// Everything a reader of the message sees, as text: status, error text, each
// entity's type, fields, body attributes and decoded content, the readings
// (each dumped the same way), and the message written back.
class ReadingDump {
 public:
  // Returns the dump for one way of reading; a test calls it twice with the same bytes and
  // compares the strings. The parse status goes into the text instead of being asserted, so a mail
  // that fails to parse is dumped and compared too.
  static std::string Of(const std::string& bytes, bool plain_leaf_reads) {
    kvmsg::MessageImpl message;
    // Set before Parse, so the whole parse runs under the chosen mode.
    message.SetPlainLeafReads(plain_leaf_reads);
    KvMsgResourceLocator* input =
        KvMsg_CreateResourceLocator(bytes.data(), KVMSG_RESOURCE_MEMORY, bytes.size(), bytes.size(), 1);
    int status = message.Parse(input);
    return "status " + std::to_string(status) + "\n" + Message(&message, 0);
  }

 private:
  // Dumps one message and, through itself, its readings. The depth limit bounds the recursion: the
  // mail is depth 0, and a reading at depth 3 still shows its entities and written form but no
  // readings line.
  static std::string Message(KvMsgMessage* message, int depth) {
    std::string out = "error [" + std::string(message->GetErrorText()) + "]\n";
    // A flat walk along GetNextEntity; the child count printed for each entity is what shows the
    // tree's shape.
    for (KvMsgEntity* entity = message->GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity())
      out += Entity(entity);
    if (depth < 3) {
      const int count = message->GetReadingCount();
      out += "readings " + std::to_string(count) + "\n";
      for (int i = 0; i < count; ++i) {
        KvMsgMessage* reading = nullptr;
        // The result is printed even when no message comes back, so a refused reading also counts
        // in the comparison.
        int made = message->GetReading(i, &reading);
        out += "reading " + std::to_string(i) + " made " + std::to_string(made) + "\n";
        if (reading != nullptr) out += Message(reading, depth + 1);
      }
    }
    // Room for 65536 bytes, so a mail with a longer written form cannot be compared in full. The
    // buffer must outlive the locator made over it.
    std::vector<char> buffer(1 << 16);
    KvMsgResourceLocator* output =
        KvMsg_CreateResourceLocator(buffer.data(), KVMSG_RESOURCE_MEMORY, buffer.size(), buffer.size(), 0);
    int written = message->WriteTo(output);
    // After a failed write the length is 0, which keeps partial output out: the brackets stay
    // empty beside the status. The explicit length also keeps zero bytes.
    out += "written " + std::to_string(written) + " [" +
           std::string(static_cast<const char*>(output->GetData()), written == 0 ? output->GetSize() : 0) + "]\n";
    KvMsg_DeleteResourceLocator(output);
    return out;
  }

  // Building a std::string from a null pointer is undefined, and the marker keeps null distinct
  // from an empty text.
  static std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

  static std::string Entity(KvMsgEntity* entity) {
    std::string out = "entity type " + std::to_string(entity->GetEntityType()) + " code " +
                      std::to_string(entity->GetEntityCode()) + " children " +
                      std::to_string(entity->GetChildCount()) + "\n";
    for (int i = 0; i < entity->GetHeaderFieldCount(); ++i) {
      // Zeroed first, so members that GetHeaderField leaves unset print as "(null)" and not as
      // stray pointers.
      KvMsgHeaderField field{};
      entity->GetHeaderField(i, &field);
      out += " field " + Text(field.name) + ": " + Text(field.value) + " | " + Text(field.decoded) + " | " +
             Text(field.charset) + "\n";
    }
    char charset[KVMSG_CHARSET_MAX] = {0};
    out += " content-type " + Text(entity->GetHeaderValue("Content-Type", charset)) + "\n";
    // Without attributes the line is left out, so their mere presence makes two dumps differ.
    if (const KvMsgBodyAttributes* a = entity->GetBodyAttributes()) {
      out += " attributes " + Text(a->contentType) + " | " + Text(a->charset) + " | " + Text(a->transferEncoding) +
             " | " + Text(a->fileName) + " | " + Text(a->disposition) + " | " + std::to_string(a->isAttachment) +
             " | " + Text(a->fileNameCharset) + "\n";
    }
    // Stays null when GetContent hands nothing over; the dump then has its status alone, without
    // brackets.
    KvMsgResourceLocator* content = nullptr;
    int got = entity->GetContent(&content);
    out += " content " + std::to_string(got);
    if (content != nullptr) {
      KvMsgReader* reader = content->OpenReader();
      std::string bytes;
      char chunk[4096];
      // Signed, so that a negative result ends the loop just as 0 does; what was read up to then
      // is still dumped.
      long n;
      while (reader != nullptr && (n = reader->Read(chunk, sizeof chunk)) > 0) bytes.append(chunk, n);
      // The reader goes back before its locator is deleted below.
      if (reader != nullptr) content->ReleaseReader(reader);
      out += " [" + bytes + "]";
      KvMsg_DeleteResourceLocator(content);
    }
    return out + "\n";
  }
};

}  // namespace kvmsg_test

#endif  // KVMSG_TESTS_READING_DUMP_H
