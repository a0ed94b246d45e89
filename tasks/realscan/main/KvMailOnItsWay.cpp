// KvMailOnItsWay: the keys of what is on its way for each mailbox note (see
// KvMailOnItsWay.h).
#include "KvMailOnItsWay.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "EventInfo.h"
#include "KvMailInFlight.h"

namespace {

// Every queued record, as bytes, in one step of the queue.
STATUS CollectRecord(const unsigned char* message, WORD length, WORD, void* context) {
  // Built from pointer and length, since the bytes of a note id can contain zeros. Returning
  // NOERROR leaves the message in the queue.
  static_cast<std::vector<std::string>*>(context)->emplace_back(reinterpret_cast<const char*>(message), length);
  return NOERROR;
}

std::vector<std::string> QueuedRecords(MQHANDLE queue) {
  std::vector<std::string> records;
  if (queue != NULLHANDLE) MQScan(queue, nullptr, 0, 0, CollectRecord, &records, nullptr);
  return records;
}

// An MQ handle this object opened, closed when it goes.
class OpenedQueue {
 public:
  explicit OpenedQueue(const char* name) {
    if (name == nullptr || MQOpen(name, 0, &m_handle) != NOERROR) m_handle = NULLHANDLE;
  }
  ~OpenedQueue() {
    if (m_handle != NULLHANDLE) MQClose(m_handle, 0);
  }
  // A copy would close the same handle a second time.
  OpenedQueue(const OpenedQueue&) = delete;
  OpenedQueue& operator=(const OpenedQueue&) = delete;
  MQHANDLE handle() const { return m_handle; }

 private:
  MQHANDLE m_handle = NULLHANDLE;
};

const size_t kScanRecordHead = sizeof(uint32_t);
const size_t kEventRecordHead = offsetof(EventInfo, dbPath);
const size_t kEventNoteId = offsetof(EventInfo, noteId);

}  // namespace

// The key is the id's four bytes followed by the path with forward slashes; "" means no key. On
// server SRV, "SRV!!mail\a.nsf" and "mail/a.nsf" give the same key for one id.
std::string KvMailOnItsWay::KeyOf(NOTEID noteId, const std::string& path) const {
  std::string name = path;
  size_t bang = name.find("!!");
  if (bang != std::string::npos) {
    // Only this server's databases are routed; another server's name makes
    // the path name no note of ours.
    if (strcasecmp(name.substr(0, bang).c_str(), m_serverName.c_str()) != 0) return std::string();
    name.erase(0, bang + 2);
  }
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty()) return std::string();
  uint32_t id = noteId;
  return std::string(reinterpret_cast<const char*>(&id), sizeof id) + name;
}

std::string KvMailOnItsWay::KeyOfScanRecord(const char* bytes, size_t length) const {
  // The shortest record accepted has 6 bytes: four of the id, one of the name and the closing
  // zero.
  if (bytes == nullptr || length <= kScanRecordHead + 1 || bytes[length - 1] != '\0') return std::string();
  uint32_t id = 0;
  memcpy(&id, bytes, sizeof id);
  // The name ends at its first zero, so bytes behind it do not get into the key.
  return KeyOf(id, std::string(bytes + kScanRecordHead, strnlen(bytes + kScanRecordHead, length - kScanRecordHead)));
}

std::string KvMailOnItsWay::KeyOfEventRecord(const char* bytes, size_t length) const {
  if (bytes == nullptr || length <= kEventRecordHead + 1) return std::string();
  // From noteId on, an event is read as a scan record. This holds only while dbPath directly
  // follows the four bytes of noteId in EventInfo.
  return KeyOfScanRecord(bytes + kEventNoteId, length - kEventNoteId);
}

void KvMailOnItsWay::AddEvents(const char* eventQueueName) {
  OpenedQueue events(eventQueueName);
  for (const std::string& record : QueuedRecords(events.handle())) {
    std::string key = KeyOfEventRecord(record.data(), record.size());
    if (!key.empty()) m_keys.insert(key);
  }
}

void KvMailOnItsWay::AddScanRecords(MQHANDLE queue) {
  for (const std::string& record : QueuedRecords(queue)) {
    std::string key = KeyOfScanRecord(record.data(), record.size());
    if (!key.empty()) m_keys.insert(key);
  }
}

void KvMailOnItsWay::AddClaims() {
  for (const std::string& record : KvMailInFlight::ClaimedRecords()) {
    std::string key = KeyOfScanRecord(record.data(), record.size());
    if (!key.empty()) m_keys.insert(key);
  }
}

void KvMailOnItsWay::Read(const char* eventQueueName, MQHANDLE mailQueue, MQHANDLE scannedQueue) {
  // Starts from nothing, so that a mail whose processing ended since the last Read no longer
  // counts as on its way.
  m_keys.clear();
  // Upstream first: a mail that moves on between two reads is in the later.
  AddEvents(eventQueueName);
  AddScanRecords(mailQueue);
  AddClaims();
  AddScanRecords(scannedQueue);
}

bool KvMailOnItsWay::Contains(NOTEID noteId, const std::string& path) const {
  std::string key = KeyOf(noteId, path);
  // A path without a key, such as one on another server, is answered with false; the key
  // functions' "" is not stored in m_keys either.
  return !key.empty() && m_keys.count(key) != 0;
}
