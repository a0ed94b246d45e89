// KvHeldMailSweep - finds mail that waits in a server mailbox for the
// product while no record of it is on its way, and hands it to the scan.
//
// A held mail reaches the scan through one event: the hook forwards it to
// the event filter, which puts it on KV_MAIL_QUEUE. That event is lost when
// the event filter is away while ZrStopMail keeps mail held, when the event
// filter ends with events still in its queue, or when the storing process
// ends between its commit and the hook's forward. Nothing else would look
// at such a mail until the real-time task starts again, so the real-time
// task sweeps its mailboxes now and then: every mail that waits for the
// product (RoutingState, the product's lock first in Mailbox_AppLock, not
// dead), unchanged for kSettleSeconds, not on KV_MAIL_QUEUE and not in scan
// (KV_SCANNED_OID_QUEUE), is put on KV_MAIL_QUEUE as the event filter would
// put it.
//
// The sweep only reads the mail and puts records: a second record of a mail
// is harmless (a mail that no longer waits is not scanned again, and a mail
// in scan is not taken twice). A mail whose skip mark says a scan of it was
// running when a task ended is left to the hand-over that the task's next
// start runs, which counts such ends; a mark that a scan of this process
// left behind when its save failed is no such end, and that mail is handed
// to the scan again (KvLeftScanMarks).
#ifndef REALSCAN_KVHELDMAILSWEEP_H
#define REALSCAN_KVHELDMAILSWEEP_H

#include <string>
#include <vector>

#include "notes/global.h"
#include "notes/mq.h"

class KvHeldMailSweep {
 public:
  // Seconds between two sweeps, and how long a held mail must have been
  // unchanged to count as one whose event was lost (an event on its way
  // takes far less). Together they bound the wait of such a mail.
  static const int kIntervalSeconds = 20;
  static const int kSettleSeconds = 20;

  // mailQueue: KV_MAIL_QUEUE, opened by the task; scannedQueue:
  // KV_SCANNED_OID_QUEUE (0: no mail counts as in scan).
  KvHeldMailSweep(MQHANDLE mailQueue, MQHANDLE scannedQueue) : m_mailQueue(mailQueue), m_scannedQueue(scannedQueue) {}

  // Sweeps the given mailboxes (names relative to the data directory);
  // the number of mails put on the queue.
  int Run(const std::vector<std::string>& mailBoxes);

  // The server's mailboxes: "mail.box" for at most one, else mail1.box to
  // mail<count>.box.
  static std::vector<std::string> ServerMailBoxes(unsigned count);

 private:
  int SweepMailBox(const std::string& mailBox);

  MQHANDLE m_mailQueue;
  MQHANDLE m_scannedQueue;
  std::vector<std::string> m_queued;   // records on KV_MAIL_QUEUE when the sweep began
  std::vector<std::string> m_inScan;   // marks on KV_SCANNED_OID_QUEUE when the sweep began
};

#endif  // REALSCAN_KVHELDMAILSWEEP_H
