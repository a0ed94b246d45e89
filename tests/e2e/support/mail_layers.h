// mail_layers.h - end-to-end test helper: what a delivered mail holds at
// every layer a recipient's program could open - the stored MIME text, each
// MIME entity decoded from its transfer encoding, every other reading of the
// mail, and every member of the zip and tar archives among them, nested
// archives included.
#ifndef E2E_MAIL_LAYERS_H
#define E2E_MAIL_LAYERS_H

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <string>
#include <vector>

#include "kvmsg/kvmsg.h"

namespace e2e {

class MailLayers {
 public:
  // The MIME text of a mail (as the MIME stream gives it) and every layer
  // below it: each decoded entity, each archive member (nested ones too).
  static std::vector<std::string> Of(const std::string& mime) {
    std::vector<std::string> layers = {mime};
    KvMsgResourceLocator* input =
        KvMsg_CreateResourceLocator(mime.data(), KVMSG_RESOURCE_MEMORY, mime.size(), mime.size(), 1);
    KvMsgMessage* message = input != nullptr ? KvMsg_CreateMailMessage(0) : nullptr;
    if (message == nullptr) {
      if (input != nullptr) KvMsg_DeleteResourceLocator(input);
      return layers;
    }
    if (message->Parse(input) == 0 || message->GetRootEntity() != nullptr) AddMessage(message, 0, &layers);
    KvMsg_DeleteMailMessage(message);
    return layers;
  }

  // True when any layer holds `needle`.
  static bool Holds(const std::string& mime, const std::string& needle) {
    for (const std::string& layer : Of(mime)) {
      if (layer.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  // Each decoded entity of a message, then the same for every other reading
  // a lenient reader could make of it (text outside the tree, repeated
  // fields, files encoded into text bodies).
  static void AddMessage(KvMsgMessage* message, int depth, std::vector<std::string>* layers) {
    for (KvMsgEntity* entity = message->GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
      KvMsgResourceLocator* content = nullptr;
      entity->GetContent(&content);
      if (content == nullptr) continue;
      std::string bytes = Read(content);
      KvMsg_DeleteResourceLocator(content);
      AddWithMembers(bytes, 0, layers);
    }
    if (depth > 8) return;
    for (int i = 0; i < message->GetReadingCount(); ++i) {
      KvMsgMessage* reading = nullptr;
      if (message->GetReading(i, &reading) == 0 && reading != nullptr) AddMessage(reading, depth + 1, layers);
    }
  }

  static std::string Read(KvMsgResourceLocator* content) {
    std::string bytes;
    KvMsgReader* reader = content->OpenReader();
    if (reader == nullptr) return bytes;
    char chunk[65536];
    long got;
    while ((got = reader->Read(chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(got));
    content->ReleaseReader(reader);
    return bytes;
  }

  static void AddWithMembers(const std::string& bytes, int depth, std::vector<std::string>* layers) {
    layers->push_back(bytes);
    if (depth > 16) return;
    AddMembersReadBy(bytes, depth, layers, [](archive* reader) {
      archive_read_support_format_zip(reader);
      archive_read_support_format_tar(reader);
      archive_read_support_filter_gzip(reader);
    });
    // A zip read from the front by its local headers, as streaming
    // unpackers read it, holds members its directory need not list.
    if (bytes.compare(0, 4, "PK\x03\x04") == 0)
      AddMembersReadBy(bytes, depth, layers, [](archive* reader) { archive_read_support_format_zip_streamable(reader); });
  }

  template <typename Formats>
  static void AddMembersReadBy(const std::string& bytes, int depth, std::vector<std::string>* layers, Formats formats) {
    archive* reader = archive_read_new();
    formats(reader);
    if (archive_read_open_memory(reader, bytes.data(), bytes.size()) == ARCHIVE_OK) {
      archive_entry* entry = nullptr;
      while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        std::string member;
        char chunk[65536];
        la_ssize_t got;
        while ((got = archive_read_data(reader, chunk, sizeof chunk)) > 0)
          member.append(chunk, static_cast<size_t>(got));
        AddWithMembers(member, depth + 1, layers);
      }
    }
    archive_read_free(reader);
  }
};

}  // namespace e2e

#endif  // E2E_MAIL_LAYERS_H
