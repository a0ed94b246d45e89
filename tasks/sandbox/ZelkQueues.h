// MessageQueueManager - the task's queues: the four work queues that carry
// ZELKCommand messages from the main loop (and from the commands
// themselves) to the worker threads, the configuration queue KV_CONFIG_QUEUE
// whose 8-byte stamp tells every task of a configuration change, and the
// console queue MQ$ZRNZELK.
//
// ZELKCommand message: byte 0 the command type (1..11), then the argument
// text without a terminating zero. Receivers read at most 1024 bytes.
//
// The manager is made once (before any worker) and never freed; the queue
// table is written only while it is made, so every thread reads it without
// a lock.
#ifndef TASKS_SANDBOX_ZELKQUEUES_H
#define TASKS_SANDBOX_ZELKQUEUES_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "ZelkSupport.h"
#include "notes/global.h"

class ZELKCommand;

extern const char* const kReprocessQueue;  // "ZRN_ZELK_REPROCESS"
extern const char* const kUploadQueue;     // "ZRN_ZELK_UPLOAD"
extern const char* const kReportQueue;     // "ZRN_ZELK_REPORT"
extern const char* const kMiscQueue;       // "ZRN_ZELK_MISC"

// One Domino queue as the task opened it.
class MessageQueue {
 public:
  explicit MessageQueue(MQHANDLE handle = 0) : m_handle(handle) {}
  MQHANDLE Handle() const { return m_handle; }
  bool IsOpened() const { return m_handle != 0; }
  // MQGet; -1 without a handle or buffer.
  STATUS GetMessage(void* buffer, WORD length, WORD* received, DWORD options) const;
  void Close();

 private:
  MQHANDLE m_handle;
};

class MessageQueueManager {
 public:
  static MessageQueueManager* Instance();

  // Creates and opens every queue once; false only when memory runs out.
  bool Create();
  // Closes every queue (at stop, after the workers ended).
  void Delete();
  // Sets the quit flag and puts a quit message on every work queue.
  bool BroadCastQuitMessage();
  bool IsQuitting() const { return m_quit.load(); }
  const MessageQueue* GetQueueByName(const std::string& name) const;
  // The first work queue that could not be created or opened; empty when
  // every one is open.
  std::string FirstUnopenedWorkQueue() const;

  // Waits for one message of a work queue (or its quit): the Domino status,
  // -1 when there is no such queue.
  STATUS GetMessage(const std::string& queueName, void* buffer, WORD length, WORD* received) const;
  // One console command without waiting; true with the text.
  bool GetConsoleCommand(std::string* text) const;
  // Whether KV_CONFIG_QUEUE holds a stamp newer than the last one
  // remembered; remember=true takes it as the new last one.
  bool HasConfigUpdateEvent(bool remember);
  // Puts the command's message on its queue: the Domino status, -1 when
  // the queue is missing.
  STATUS SendMessage(const ZELKCommand& command) const;

  STATUS WakeupUploadThread(NOTEID id) const;
  STATUS WakeupNotificationThread(const char* state) const;
  STATUS WakeupReprocessThread() const;
  STATUS WakeupDispatchThread() const;
  // One report query per sample that some mail waits for; 0.
  STATUS WakeupQueryReportThread() const;

  static ThreadLock m_Lock;

 private:
  MessageQueueManager() = default;
  static MQHANDLE OpenQueue(const char* name);

  std::atomic<int64_t> m_lastStamp{0};
  bool m_created = false;
  std::map<std::string, MessageQueue> m_workQueues;
  std::unique_ptr<MessageQueue> m_configQueue;
  std::unique_ptr<MessageQueue> m_consoleQueue;
  std::atomic<bool> m_quit{false};
};

// Reads a ZELKCommand message (zero-terminated within its buffer): the
// command, or null for a null message or type byte 0. Types 12..255 give a
// ZELKDummyCommand. The caller owns the command.
ZELKCommand* ParseZELKCommand(const char* message);

#endif  // TASKS_SANDBOX_ZELKQUEUES_H
