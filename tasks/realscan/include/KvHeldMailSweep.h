// KvHeldMailSweep - finds mail that waits in a server mailbox for the
// product while no record of it is on its way, and hands it to the scan.
//
// A held mail reaches the scan through one event: the hook forwards it to
// the event filter, which puts it on KV_MAIL_QUEUE. That event is lost when
// the event filter is away while ZrStopMail keeps mail held, when the event
// filter ends with events still in its queue, or when the storing process
// ends between its commit and the hook's forward. Nothing else would look
// at such a mail until the real-time task starts again, so the real-time
// task sweeps its mailboxes now and then.
//
// A mail is handed over when two sweeps in a row find it waiting for the
// product (RoutingState, the product's lock first in Mailbox_AppLock, not
// dead), unchanged in between, and nothing on its way for it
// (KvMailOnItsWay: no event on KV_EMFILTER_QUEUE, no record on
// KV_MAIL_QUEUE, no scan of it running): it goes on KV_MAIL_QUEUE as the
// event filter would put it. Under overload events and records wait long in
// their queues; they are on their way all the same. One look is not enough:
// the event the event filter is routing and the record a scan thread has
// just taken are in no queue for a moment, but never for a whole interval.
//
// The sweep only reads the mail and puts records: a second record of a mail
// is harmless (a mail that no longer waits is not scanned again, and a mail
// in scan is not taken twice). A mail whose skip mark says a scan of it was
// running when a task ended is left to the hand-over that the task's next
// start runs, which counts such ends; a mark that a scan of this process
// left behind when its save failed is no such end, and that mail is handed
// to the scan again (KvLeftScanMarks).
//
// Whether a mail waits for the product is read from the note alone, so a
// note found not waiting (dead, released, held by another application) is
// not opened again while its originator id (whose sequence every store
// raises) stays the same: dead mail left in a mailbox costs one look at its
// note info per sweep.
#ifndef REALSCAN_KVHELDMAILSWEEP_H
#define REALSCAN_KVHELDMAILSWEEP_H

// Statistics of the facility "ZRN": sweeps made, mails handed over by them.
#define KV_HELD_MAIL_SWEEPS_STAT "Mail.HeldMailSweeps"
#define KV_HELD_MAIL_HANDED_OVER_STAT "Mail.HeldMailHandedOver"

#include <map>
#include <string>
#include <vector>

#include "KvMailOnItsWay.h"
#include "StringPool.h"
#include "notes/global.h"
#include "notes/mq.h"

class KvHeldMailSweep {
 public:
  // Seconds between two sweeps: a mail whose event was lost is handed
  // over between one and two intervals after it was last stored.
  static constexpr int kIntervalSeconds = 20;

  // mailQueue: KV_MAIL_QUEUE, opened by the task; scannedQueue:
  // KV_SCANNED_OID_QUEUE (0: no mail counts as in scan); serverName: this
  // server (events name its databases "<server>!!<path>" too);
  // eventQueueName: the event filter's queue, opened at each sweep.
  KvHeldMailSweep(MQHANDLE mailQueue, MQHANDLE scannedQueue, const std::string& serverName = std::string(),
                  const char* eventQueueName = KV_EMFILTER_QUEUE)
      : m_mailQueue(mailQueue),
        m_scannedQueue(scannedQueue),
        m_eventQueueName(eventQueueName),
        m_onItsWay(serverName) {}

  // Sweeps the given mailboxes (names relative to the data directory);
  // the number of mails put on the queue (added to the statistics). The
  // same object makes every sweep of a task: it keeps what the last found.
  int Run(const std::vector<std::string>& mailBoxes);

  // The server's mailboxes: "mail.box" for at most one, else mail1.box to
  // mail<count>.box.
  static std::vector<std::string> ServerMailBoxes(unsigned count);

 private:
  // Held mail found with nothing on its way, by its record, and when it
  // was last stored.
  typedef std::map<std::string, TIMEDATE> Unattended;
  // Mail found not waiting for the product, by its record, and the
  // originator id it had then.
  typedef std::map<std::string, ORIGINATORID> NotWaiting;

  int SweepMailBox(const std::string& mailBox, Unattended* found, NotWaiting* notWaiting);

  MQHANDLE m_mailQueue;
  MQHANDLE m_scannedQueue;
  std::string m_eventQueueName;
  KvMailOnItsWay m_onItsWay;  // read at the start of each sweep
  Unattended m_unattended;    // what the last sweep found
  NotWaiting m_notWaiting;    // what the last sweep found not waiting
};

#endif  // REALSCAN_KVHELDMAILSWEEP_H
