// flow_internal.h - the handle guards the mail flow and the database note
// scan share: a database opened for one record, the record's note closed on
// every way out, and the scan thread's rule-applicability cache as a
// pointer.
#ifndef TASKS_REALSCAN_FLOW_FLOW_INTERNAL_H
#define TASKS_REALSCAN_FLOW_FLOW_INTERNAL_H

#include <stdint.h>

#include <type_traits>

#include "KvCommonUtil.h"
#include "KvMailMessage.h"
#include "KvScanThreadContext.h"
#include "notes/nsfdb.h"

struct KvRACache;

// Whether an open database is the delay database (by its canonical path).
bool FlowIsDelayDatabase(DBHANDLE db);

// A database opened by a path relative to the data directory.
class FlowDatabase {
 public:
  FlowDatabase() = default;
  ~FlowDatabase() {
    if (m_db != NULLHANDLE) NSFDbClose(m_db);
  }
  FlowDatabase(const FlowDatabase&) = delete;
  FlowDatabase& operator=(const FlowDatabase&) = delete;
  STATUS Open(const char* path) { return NSFDbOpen(path, &m_db); }
  DBHANDLE get() const { return m_db; }

 private:
  DBHANDLE m_db = NULLHANDLE;
};

// Closes the mail's note when the record is done, unless a step closed it.
// Tells the thread, when the flow is done with the mail, whether the scan
// mark is still on the stored note (see KvLeftScanMarks).
class FlowMarkWatch {
 public:
  FlowMarkWatch(KvMailMessage* mail, KvScanThreadContext* context) : m_mail(mail), m_context(context) {}
  ~FlowMarkWatch() { m_context->lastMailMarkLeft = m_mail->IsCrashMarkStored(); }
  FlowMarkWatch(const FlowMarkWatch&) = delete;
  FlowMarkWatch& operator=(const FlowMarkWatch&) = delete;

 private:
  KvMailMessage* m_mail;
  KvScanThreadContext* m_context;
};

class FlowNoteCloser {
 public:
  explicit FlowNoteCloser(KvMailMessage* mail) : m_mail(mail) {}
  ~FlowNoteCloser() {
    if (m_mail->IsOpened()) m_mail->Close();
  }
  FlowNoteCloser(const FlowNoteCloser&) = delete;
  FlowNoteCloser& operator=(const FlowNoteCloser&) = delete;

 private:
  KvMailMessage* m_mail;
};

// The thread context keeps the cache as a handle-sized word or a pointer.
template <typename T>
KvRACache* FlowRACache(T value) {
  if constexpr (std::is_pointer<T>::value) {
    return reinterpret_cast<KvRACache*>(value);
  } else {
    return reinterpret_cast<KvRACache*>(static_cast<uintptr_t>(value));
  }
}

#endif  // TASKS_REALSCAN_FLOW_FLOW_INTERNAL_H
