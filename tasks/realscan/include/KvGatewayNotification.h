// KvGatewayNotification - the gateway-notification thread's side: the
// GatewayMsg records the anti-spam scanner puts on KV_GATEWAY_QUEUE, the
// count of the mail-transfer-agent addresses they report, and the mail that
// tells the administrators the most frequent addresses not yet in the
// gateway list (local setting GreyMailGatewayAddressList) when, within one
// notification period, some mail's sender could not be found.
#ifndef REALSCAN_KVGATEWAYNOTIFICATION_H
#define REALSCAN_KVGATEWAYNOTIFICATION_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "KvActionHandle.h"

class KvPolicy;
class KvServerTaskContext;
class KvThreadinfoArray;
struct KvScanThreadContext;
struct KvThreadInfo;

// One record on KV_GATEWAY_QUEUE, 68 bytes in host byte order.
struct GatewayMsg {
  int32_t type;        // KV_GATEWAY_MSG_ADDRESS or KV_GATEWAY_MSG_END
  uint8_t found;       // end of a report: 1 when the sender's address was found
  char address[60];    // an address: the text and a zero byte; else zero bytes
  uint8_t padding[3];  // undefined, ignored
};
static_assert(sizeof(GatewayMsg) == 68, "GatewayMsg is 68 bytes");
static_assert(offsetof(GatewayMsg, found) == 4, "GatewayMsg layout");
static_assert(offsetof(GatewayMsg, address) == 5, "GatewayMsg layout");

enum KvGatewayMsgType : int32_t { KV_GATEWAY_MSG_ADDRESS = 0, KV_GATEWAY_MSG_END = 1 };

// The address table's capacity when notes.ini
// ZRN_NOTIFICATION_STATISTIC_CAPACITY is 2 or less.
constexpr size_t KV_GATEWAY_DEFAULT_CAPACITY = 800;
// Addresses listed in one notification.
constexpr int KV_GATEWAY_TOP_N = 3;

namespace ZRKQ {

struct NotificationCfg {
  uint32_t enabled = 1;
  std::string adminAddresses;  // comma-separated
  std::string subject;
  std::string contentTemplate;  // "%GATEWAY_ADDRESSES%" is replaced
  int32_t interval = 1;         // days (minutes with ZRN_NOTIFICATION_IN_MINUTE=1)
  std::vector<std::string> gatewayAddresses;
};

struct CountEntity {
  std::string address;
  uint64_t count = 0;
  bool operator<(const CountEntity& other) const { return count < other.count; }
};

// Address text -> times seen in the current period.
typedef std::unordered_map<std::string, uint32_t> GatewayCountTable;

class KvGatewayNotification {
 public:
  // Reads the server's own name, the notifications' sender.
  KvGatewayNotification();
  virtual ~KvGatewayNotification() {}

  void SetCapacity(size_t capacity) { m_capacity = capacity; }
  size_t GetCapacity() const { return m_capacity; }

  // Counts one sighting. A full table first drops every address counted
  // less than the median; the new address is then not counted.
  void countMTA(GatewayCountTable& table, const std::string& address);
  // The n most frequent addresses that are not gateway addresses, the most
  // frequent first (with n or fewer entries: all of them, table order).
  static void GetTopNElement(const GatewayCountTable& table, int n, const std::vector<std::string>& gateways,
                             std::vector<CountEntity>& out);
  // out: the template with its first "%GATEWAY_ADDRESSES%" replaced by the
  // first n addresses, CR between them (the template unchanged without it).
  static void InsertTopNElementIntoEmailContent(const std::vector<CountEntity>& top, const std::string& contentTemplate,
                                                std::string& out, int n);
  // Queues and sends one administrator notification; 0 on success.
  virtual int SendNotification(const std::string& recipients, const std::string& subject,
                               const std::string& content);

  const std::string& ServerName() const { return m_serverName; }

 private:
  KvNotification m_notification;
  std::string m_serverName;
  size_t m_capacity = KV_GATEWAY_DEFAULT_CAPACITY;
};

}  // namespace ZRKQ

// The thread's state between queue records: the count table, the period and
// whether every mail's sender was found in it.
class KvGatewayNotifyThread {
 public:
  // notifier: sends the notifications (owned by the caller).
  explicit KvGatewayNotifyThread(ZRKQ::KvGatewayNotification* notifier) : m_notifier(notifier) {}

  // Seconds per interval unit: 86400, or 60 with ZRN_NOTIFICATION_IN_MINUTE=1.
  static long UnitSeconds();
  // Starts the first period at now; an interval of 0 or less counts as 1.
  void Start(const ZRKQ::NotificationCfg& cfg, long now);
  // After a settings reload: a changed interval restarts the period at now.
  void IntervalMaybeChanged(long now);
  // Ends the period when it is over: notifies when some sender was not
  // found, empties the table; true when a notification was sent.
  bool EndPeriodIfDue(long now);
  // One record taken from the queue (at most 255 bytes); false when dropped.
  bool HandleMessage(const char* message, unsigned length);

  ZRKQ::NotificationCfg& Config() { return m_cfg; }
  const ZRKQ::GatewayCountTable& Table() const { return m_table; }
  bool AllFound() const { return m_allFound; }
  long PeriodSeconds() const { return m_period; }
  long PeriodEnd() const { return m_periodEnd; }

 private:
  ZRKQ::KvGatewayNotification* m_notifier;
  ZRKQ::NotificationCfg m_cfg;
  ZRKQ::GatewayCountTable m_table{100};
  int32_t m_interval = 1;
  long m_period = 86400;
  long m_periodEnd = 0;
  bool m_allFound = true;
};

// Reloads the settings when the thread's record asks for it; 1 done or
// nothing to do, 0 failure (the previous settings stay).
int LoadNotificationConf(ZRKQ::NotificationCfg& cfg, KvPolicy* policy, KvThreadInfo& record,
                         KvScanThreadContext& thread, KvThreadinfoArray* registry);
// Reads GreyMailGatewayAddressList from the thread's local settings; 1 read,
// 0 when missing (the list is then empty).
int LoadGatewayIpList(ZRKQ::NotificationCfg& cfg, KvScanThreadContext& thread);
// Copies a received record over msg (never beyond its 68 bytes); 0 for an
// empty message, else 1.
int GetGatewayMessageInfo(const char* message, unsigned length, GatewayMsg* msg);

// Thread procedure of the gateway-notification thread (the argument is the
// KvServerTaskContext); returns null.
extern "C" void* GatewayNotificationThreadProc(void* serverTaskContext);

#endif  // REALSCAN_KVGATEWAYNOTIFICATION_H
