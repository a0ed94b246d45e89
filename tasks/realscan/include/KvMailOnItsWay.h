// KvMailOnItsWay - the mailbox notes that something is on its way for: an
// event on KV_EMFILTER_QUEUE (hook -> event filter, EventInfo records), a
// record on KV_MAIL_QUEUE (event filter -> scan threads, ScanEventInfo), a
// record a scan thread of this process has taken (KvMailInFlight) and a mark
// on KV_SCANNED_OID_QUEUE (a scan running in any process).
//
// The stages are read in the order a mail passes them, each in one step, so
// that a mail that moves on while they are read is still seen in one of
// them. Two moves are seen nowhere: the event the event filter is routing
// and the record a scan thread has taken but not claimed yet; whoever relies
// on this set must allow for them (the held-mail sweep looks twice).
//
// Every record is reduced to the same key, the ScanEventInfo the event
// filter would put on KV_MAIL_QUEUE: the note id and the database path, a
// "server!!" prefix naming this server dropped and backslashes made slashes
// (as the event filter does before it routes an event).
#ifndef REALSCAN_KVMAILONITSWAY_H
#define REALSCAN_KVMAILONITSWAY_H

#include <stddef.h>

#include <string>
#include <unordered_set>

#include "notes/global.h"
#include "notes/mq.h"

class KvMailOnItsWay {
 public:
  // serverName: this server's name (a path "<serverName>!!x" names x).
  explicit KvMailOnItsWay(const std::string& serverName) : m_serverName(serverName) {}

  // Forgets what was read and reads every stage again: the event queue by
  // its name (a queue that cannot be opened holds nothing: its task does not
  // run and its events are lost), then the mail queue, the claims of this
  // process's scan threads and the scan marks (0: not open, nothing there).
  void Read(const char* eventQueueName, MQHANDLE mailQueue, MQHANDLE scannedQueue);

  bool Contains(NOTEID noteId, const std::string& path) const;
  size_t Size() const { return m_keys.size(); }

  // The key of a ScanEventInfo record (4-byte note id, path, zero: the
  // records of KV_MAIL_QUEUE and the marks of every scan) and of an
  // EventInfo record (its tail from the note id on is a ScanEventInfo);
  // "" for bytes that are neither.
  std::string KeyOfScanRecord(const char* bytes, size_t length) const;
  std::string KeyOfEventRecord(const char* bytes, size_t length) const;
  std::string KeyOf(NOTEID noteId, const std::string& path) const;

 private:
  void AddEvents(const char* eventQueueName);
  void AddScanRecords(MQHANDLE queue);
  void AddClaims();

  std::string m_serverName;
  std::unordered_set<std::string> m_keys;
};

#endif  // REALSCAN_KVMAILONITSWAY_H
