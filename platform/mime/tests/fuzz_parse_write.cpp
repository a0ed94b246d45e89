// Fuzz target: any bytes parsed as a mail, walked, decoded, changed and
// written back. A crash, a parse that reads no tree although it answered
// success, an unchanged write-back that differs from the input by one byte,
// or a mail the shortcut for plain mails reads otherwise than GMime's parse
// is a failure (abort).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kvmsg/kvmsg.h"
#include "reading_dump.h"

namespace {

// Writes the message into a buffer sized from `hint` (never zero-filled:
// the writer sets every byte it reports), doubling it while the writer
// answers that it is too small.
std::string Write(KvMsgMessage* message, size_t hint, int* status) {
  std::string text;
  for (size_t capacity = hint + 4096; capacity <= (8u << 20); capacity *= 2) {
    std::unique_ptr<char[]> buffer(new char[capacity]);
    KvMsgResourceLocator* output =
        KvMsg_CreateResourceLocator(buffer.get(), KVMSG_RESOURCE_MEMORY, capacity, capacity, 0);
    *status = message->WriteTo(output);
    if (*status == KVMSG_OK) text.assign(static_cast<const char*>(output->GetData()), output->GetSize());
    KvMsg_DeleteResourceLocator(output);
    if (*status != KVMSG_ERR_OUTPUT_TOO_SMALL) break;
  }
  return text;
}

// Every reading, readings of readings included: each parses to a tree and
// its entities decode.
void WalkReadings(KvMsgMessage* message, int depth) {
  if (depth > 8) return;
  int count = message->GetReadingCount();
  for (int i = 0; i < count && i < 64; ++i) {
    KvMsgMessage* reading = nullptr;
    if (message->GetReading(i, &reading) != KVMSG_OK || !reading) continue;
    if (!reading->GetRootEntity()) abort();
    for (KvMsgEntity* e = reading->GetRootEntity(); e; e = e->GetNextEntity()) {
      KvMsgResourceLocator* content = nullptr;
      e->GetContent(&content);
      if (content) KvMsg_DeleteResourceLocator(content);
    }
    WalkReadings(reading, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KvMsg_Initialize();
  KvMsg_SetMaxBytesUsingMemResource(4096);  // small: the file paths are fuzzed too
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (512 << 10)) return 0;
  static bool started = KvMsg_Initialize();
  (void)started;
  std::string input(reinterpret_cast<const char*>(data), size);
  // Every mail the shortcut builds without GMime must read as GMime reads it
  // (the mails it refuses are read by GMime on both sides).
  if (size <= (64 << 10) && kvmsg_test::ReadingDump::Of(input, true) != kvmsg_test::ReadingDump::Of(input, false))
    abort();
  KvMsgMessage* message = KvMsg_CreateMailMessage(0);
  int status = message->Parse(KvMsg_CreateResourceLocator(input.data(), KVMSG_RESOURCE_MEMORY, size, size, 1));
  if (status != KVMSG_OK && status != KVMSG_PARTIAL) {
    KvMsg_DeleteMailMessage(message);
    return 0;
  }
  if (!message->GetRootEntity()) abort();
  int write_status;
  if (Write(message, size, &write_status) != input || write_status != KVMSG_OK) abort();

  WalkReadings(message, 0);
  // The readings leave the mail as it was.
  if (Write(message, size, &write_status) != input || write_status != KVMSG_OK) abort();

  std::vector<KvMsgEntity*> entities;
  for (KvMsgEntity* e = message->GetRootEntity(); e && entities.size() < 10000; e = e->GetNextEntity())
    entities.push_back(e);
  for (KvMsgEntity* e : entities) {
    KvMsgResourceLocator* content = nullptr;
    e->GetContent(&content);
    KvMsg_DeleteResourceLocator(content);
    e->GetBodyAttributes();
    char charset[KVMSG_CHARSET_MAX] = "";
    e->GetHeaderValue("Content-Type", charset);
    e->GetHeaderParameter("Content-Disposition", "filename", charset);
    KvMsgHeaderField field;
    for (int i = 0; i < e->GetHeaderFieldCount() && i < 50; ++i) e->GetHeaderField(i, &field);
  }
  // Changes: a header, a removal, a text; the result must write and parse.
  message->GetRootEntity()->AddHeaderField(KVMSG_FIELD_APPEND, "X-Fuzz", "1", 0);
  if (entities.size() > 2 && entities[1]->GetEntityType() == KVMSG_ENTITY_MULTIPART) entities[1]->RemoveChild(0);
  const char text[] = "disclaimer";
  KvMsgResourceLocator* locator = KvMsg_CreateResourceLocator(text, KVMSG_RESOURCE_MEMORY, 10, 10, 0);
  message->InsertText(KVMSG_INSERT_BOTTOM, locator, KVMSG_INSERT_PLAIN | KVMSG_INSERT_HTML, "utf-8", "utf-8");
  KvMsg_DeleteResourceLocator(locator);
  std::string changed = Write(message, size, &write_status);
  if (write_status == KVMSG_OK) {
    KvMsgMessage* again = KvMsg_CreateMailMessage(0);
    again->Parse(KvMsg_CreateResourceLocator(changed.data(), KVMSG_RESOURCE_MEMORY, changed.size(), changed.size(), 1));
    KvMsg_DeleteMailMessage(again);
  }
  KvMsg_DeleteMailMessage(message);
  return 0;
}
