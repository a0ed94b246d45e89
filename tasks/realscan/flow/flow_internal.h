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

// Tells the thread, when the flow is done with the mail, whether the scan
// mark is still on the stored note (see KvLeftScanMarks). The mail knows
// the marks its own saves stored; a mark an earlier scan left (its save
// failed) stays on the stored note while every save of this scan fails
// too, so for a note opened with the mark the stored note is looked at.
class FlowMarkWatch {
 public:
  // mail: just bound to the note opened as db's noteId.
  FlowMarkWatch(KvMailMessage* mail, KvScanThreadContext* context, DBHANDLE db, NOTEID noteId);
  ~FlowMarkWatch();
  FlowMarkWatch(const FlowMarkWatch&) = delete;
  FlowMarkWatch& operator=(const FlowMarkWatch&) = delete;

  // Whether the note carries the mark of a scan that ran ("Handed_Over"
  // says a start's hand-over put it, which the held-mail sweep takes up).
  static bool CarriesScanMark(NOTEHANDLE note);

 private:
  bool StoredNoteCarriesScanMark() const;

  KvMailMessage* m_mail;
  KvScanThreadContext* m_context;
  DBHANDLE m_db;
  NOTEID m_noteId;
  bool m_markedWhenOpened;
};

// The scanning mark of a mail between two of its rules. Each rule sets the
// mark on the open note before its filters and removes it after them; when
// a rule's filters left the note as its setting did, the mark is left there
// and the next rule takes it back instead of deleting the item and adding
// it again. Whatever reads or writes the note between the two settles it
// first (a removal then), and so does the end of the rules.
class FlowRuleMark {
 public:
  explicit FlowRuleMark(KvMailMessage* mail) : m_mail(mail) {}
  ~FlowRuleMark() { Settle(); }
  FlowRuleMark(const FlowRuleMark&) = delete;
  FlowRuleMark& operator=(const FlowRuleMark&) = delete;

  // Before a rule's filters: a left mark taken back, or the mark set (and
  // stored when no stored copy of the note carries it).
  STATUS Set();
  // After a rule's filters, instead of removing the mark: true when it is
  // left, as nothing was written since it was set; false when the caller
  // removes it.
  bool Leave();
  // A left mark removed now.
  void Settle();
  // The size of the mail with the mark removed, as the statistics count it.
  DWORD SizeWithoutMark();

 private:
  KvMailMessage* m_mail;
  bool m_left = false;
};

// Closes the mail's note when the record is done, unless a step closed it.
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
