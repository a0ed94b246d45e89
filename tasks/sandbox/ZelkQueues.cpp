// MessageQueueManager - the task's queues and the command message format
// (see the header).
#include "ZelkQueues.h"

#include <string.h>

#include <new>

#include "KvCommonUtil.h"
#include "ZelkCommands.h"
#include "ZelkMetaDB.h"
#include "notes/mq.h"

// Opens the task's message queues on the first call of Instance and carries commands through them.
// SendMessage turns a command into bytes and picks the queue by the command's own queue name;
// GetMessage blocks on a work queue, and ParseZELKCommand makes a command object from such bytes
// again. The configuration and console queues are polled without waiting. A queue that could not
// be opened is kept with handle 0, which the methods test before they use it. At stop,
// BroadCastQuitMessage must come before Delete, because it skips queues whose handle is already 0.
const char* const kReprocessQueue = "ZRN_ZELK_REPROCESS";
const char* const kUploadQueue = "ZRN_ZELK_UPLOAD";
const char* const kReportQueue = "ZRN_ZELK_REPORT";
const char* const kMiscQueue = "ZRN_ZELK_MISC";

ThreadLock MessageQueueManager::m_Lock;

namespace {

const char kConfigQueue[] = "KV_CONFIG_QUEUE";
const char kConsoleQueue[] = "MQ$ZRNZELK";
MessageQueueManager* g_manager = nullptr;

}  // namespace

STATUS MessageQueue::GetMessage(void* buffer, WORD length, WORD* received, DWORD options) const {
  if (m_handle == 0 || buffer == nullptr) return static_cast<STATUS>(-1);
  return MQGet(m_handle, buffer, length, options, 0, received);
}

void MessageQueue::Close() {
  if (m_handle != 0) MQClose(m_handle, 0);
  m_handle = 0;
}

MessageQueueManager* MessageQueueManager::Instance() {
  if (g_manager != nullptr) return g_manager;
  ThreadLock::Guard guard(m_Lock);
  if (g_manager == nullptr) {
    MessageQueueManager* made = nullptr;
    try {
      made = new MessageQueueManager;
    } catch (const std::bad_alloc& e) {
      KVLOG(0, "MessageQueueManager::Instances bad_alloc. %s", e.what());
      return nullptr;
    }
    made->Create();
    // Create tests this flag and leaves it to this line to set, so a later call of the public
    // Create does not open the queues a second time over the handles already held.
    made->m_created = true;
    g_manager = made;
  }
  return g_manager;
}

MQHANDLE MessageQueueManager::OpenQueue(const char* name) {
  STATUS status = MQCreate(name, 0, 0);
  // A queue that already exists is no error: it may have been made by another task, as the shared
  // configuration queue can be, and only has to be opened.
  if (status != NOERROR && status != ERR_MQ_EXISTS) {
    KVLOG(0, "Unable to create Message Queue %s, %s.", name, GetNotesError(status).c_str());
    return 0;
  }
  MQHANDLE handle = 0;
  status = MQOpen(name, 0, &handle);
  if (status != NOERROR) {
    KVLOG(0, "Unable to open Message Queue %s, %s.", name, GetNotesError(status).c_str());
    return 0;
  }
  return handle;
}

bool MessageQueueManager::Create() {
  if (m_created) return true;
  try {
    // A failed OpenQueue still gets its table entry, with handle 0, so one bad queue does not keep
    // the others from opening and FirstUnopenedWorkQueue can name it later.
    for (const char* name : {kReprocessQueue, kUploadQueue, kReportQueue, kMiscQueue})
      m_workQueues[name] = MessageQueue(OpenQueue(name));
    m_configQueue.reset(new MessageQueue(OpenQueue(kConfigQueue)));
    m_consoleQueue.reset(new MessageQueue(OpenQueue(kConsoleQueue)));
  } catch (const std::bad_alloc& e) {
    KVLOG(0, "MessageQueueManager::Create %s.", e.what());
    return false;
  }
  return true;
}

void MessageQueueManager::Delete() {
  for (auto& entry : m_workQueues) entry.second.Close();
  if (m_configQueue) m_configQueue->Close();
  if (m_consoleQueue) m_consoleQueue->Close();
  m_configQueue.reset();
  m_consoleQueue.reset();
}

bool MessageQueueManager::BroadCastQuitMessage() {
  // The flag is set before the messages go out, so a worker woken by its quit message already
  // finds IsQuitting true.
  m_quit.store(true);
  for (auto& entry : m_workQueues) {
    if (entry.second.IsOpened()) MQPutQuitMsg(entry.second.Handle());
  }
  return true;
}

const MessageQueue* MessageQueueManager::GetQueueByName(const std::string& name) const {
  auto found = m_workQueues.find(name);
  // The pointer leads into the map's own node and stays valid because entries are not added or
  // removed once the manager is made; Delete only sets their handles to 0.
  return found == m_workQueues.end() ? nullptr : &found->second;
}

std::string MessageQueueManager::FirstUnopenedWorkQueue() const {
  for (const char* name : {kReprocessQueue, kUploadQueue, kReportQueue, kMiscQueue}) {
    const MessageQueue* queue = GetQueueByName(name);
    if (queue == nullptr || !queue->IsOpened()) return name;
  }
  return std::string();
}

STATUS MessageQueueManager::GetMessage(const std::string& queueName, void* buffer, WORD length, WORD* received) const {
  const MessageQueue* queue = GetQueueByName(queueName);
  if (queue == nullptr) return static_cast<STATUS>(-1);
  return queue->GetMessage(buffer, length, received, MQ_WAIT_FOR_MSG);
}

bool MessageQueueManager::GetConsoleCommand(std::string* text) const {
  if (!m_consoleQueue || !m_consoleQueue->IsOpened() || text == nullptr) return false;
  char buffer[1024];
  memset(buffer, 0, sizeof buffer);
  WORD received = 0;
  // One byte less than the zeroed buffer is read, so a text of the full 1023 bytes still ends in a
  // zero when it is copied as a C string.
  STATUS status = m_consoleQueue->GetMessage(buffer, sizeof buffer - 1, &received, 0);
  if (status != NOERROR || received == 0) return false;
  *text = buffer;
  return true;
}

// Takes the stamp from the queue, puts it back and compares it with the last one remembered. With
// 500 remembered, a stamp of 500 gives false and 501 gives true; remember=true then stores 501,
// while remember=false leaves 500, so the next call reports the same change again. The remembered
// value starts at 0, so any positive stamp found after the start counts as a change.
bool MessageQueueManager::HasConfigUpdateEvent(bool remember) {
  if (!m_configQueue || !m_configQueue->IsOpened()) return false;
  unsigned char stamp[8];
  memset(stamp, 0, sizeof stamp);
  WORD received = 0;
  if (m_configQueue->GetMessage(stamp, sizeof stamp, &received, 0) != NOERROR) return false;
  // The stamp goes back at once: the other tasks watch the same queue.
  STATUS put = MQPut(m_configQueue->Handle(), 1, stamp, received, 0);
  if (put != NOERROR) KVLOG(0, "MessageQueue::PutMessate :%s.", GetNotesError(put).c_str());
  if (received == 0) return false;
  int64_t value = 0;
  memcpy(&value, stamp, sizeof value);
  if (m_lastStamp.load() >= value) return false;
  if (remember) m_lastStamp.store(value);
  KVLOG(3, "MessageQueueManager::HasConfigUpdateEvent (got update event!)");
  return true;
}

STATUS MessageQueueManager::SendMessage(const ZELKCommand& command) const {
  const MessageQueue* queue = GetQueueByName(command.GetQueueName());
  if (queue == nullptr || !queue->IsOpened()) return static_cast<STATUS>(-1);
  std::string message = command.ToString();
  STATUS status = MQPut(queue->Handle(), 1, message.data(), static_cast<WORD>(message.size()), 0);
  if (status != NOERROR) KVLOG(0, "MessageQueue::PutMessate :%s.", GetNotesError(status).c_str());
  return status;
}

STATUS MessageQueueManager::WakeupUploadThread(NOTEID id) const {
  return SendMessage(ZELKUploadCommand(std::to_string(id)));
}

STATUS MessageQueueManager::WakeupNotificationThread(const char* state) const {
  return SendMessage(ZELKNotificationCommand(state != nullptr ? state : ""));
}

STATUS MessageQueueManager::WakeupReprocessThread() const { return SendMessage(ZELKReprocessCommand()); }

STATUS MessageQueueManager::WakeupDispatchThread() const { return SendMessage(ZELKDispatchCommand()); }

STATUS MessageQueueManager::WakeupQueryReportThread() const {
  ZELKMetaDB* registry = ZELKMetaDB::Instance();
  if (registry == nullptr) return NOERROR;
  // The status of a single send is not passed on, so one failed query does not keep the remaining
  // samples from being asked for.
  for (const std::string& sha1 : registry->WaitingSamples()) SendMessage(ZELKQueryReportBySHA1Command(sha1));
  return NOERROR;
}

ZELKCommand* ParseZELKCommand(const char* message) {
  if (message == nullptr) return nullptr;
  // The cast keeps type bytes above 127 positive, so that byte 200 reaches the default case as 200
  // and not as -56.
  int type = static_cast<unsigned char>(message[0]);
  if (type == 0) return nullptr;
  std::string argument;
  // The argument is copied up to the first zero byte, which is why the caller must end the message
  // with one: a type byte followed by "2306" and a zero gives "2306". Types without an argument
  // ignore whatever follows the first byte.
  if (type == kCmdUpload || type == kCmdQueryReportBySHA1 || type == kCmdNotification) argument = message + 1;
  switch (type) {
    case kCmdReprocess:
      return new ZELKReprocessCommand;
    case kCmdDispatch:
      return new ZELKDispatchCommand;
    case kCmdRegister:
      return new ZELKRegisterCommand;
    case kCmdUnRegister:
      return new ZELKUnRegisterCommand;
    case kCmdUpload:
      return new ZELKUploadCommand(argument);
    case kCmdQueryAllReport:
      return new ZELKQueryAllReportCommand;
    case kCmdQueryReportBySHA1:
      return new ZELKQueryReportBySHA1Command(argument);
    case kCmdNotification:
      return new ZELKNotificationCommand(argument);
    case kCmdTestConnection:
      return new ZELKTestConnectionCommand;
    case kCmdCheckup:
      return new ZELKCheckupCommand;
    case kCmdForceReprocessAll:
      return new ZELKForceReprocessAllCommand;
    default:
      // An unknown type still gives an object, so a caller can tell it from an empty message,
      // which gives null.
      return new ZELKDummyCommand;
  }
}
