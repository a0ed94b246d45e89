// KvGatewayNotification - counting the mail-transfer-agent addresses the
// anti-spam scanner reports, picking the most frequent ones that are not
// gateway addresses, and mailing them to the administrators.
#include "KvGatewayNotification.h"

#include <string.h>

#include <algorithm>
#include <unordered_set>

#include "KvCommonUtil.h"
#include "notes/console.h"

namespace ZRKQ {

namespace {

// Counts addresses in a table owned by the caller, picks the most frequent that are not known
// gateways, writes them into the mail template and sends the result. A period's data passes from
// countMTA through GetTopNElement and InsertTopNElementIntoEmailContent to SendNotification. The
// notifier itself keeps only the capacity, the server name and the notification object it reuses.
const char kAddressesToken[] = "%GATEWAY_ADDRESSES%";

// Ascending by count; equal counts in whatever order the heap leaves them.
std::vector<CountEntity> SortedByCount(const GatewayCountTable& table) {
  std::vector<CountEntity> entries;
  entries.reserve(table.size());
  for (const auto& entry : table) entries.push_back(CountEntity{entry.first, entry.second});
  std::make_heap(entries.begin(), entries.end());
  std::sort_heap(entries.begin(), entries.end());
  return entries;
}

// Drops every address counted less than the baseline.
void ClearHashmapUnderBaseline(GatewayCountTable& table, uint64_t baseline) {
  for (auto it = table.begin(); it != table.end();) {
    if (it->second < baseline)
      it = table.erase(it);
    else
      ++it;
  }
}

}  // namespace

KvGatewayNotification::KvGatewayNotification() {
  char name[256] = {0};
  // If the name cannot be read, the server name stays empty and mails are still sent.
  if (SECKFMGetUserName(name) == NOERROR) m_serverName.assign(name, strnlen(name, sizeof name - 1));
}

void KvGatewayNotification::countMTA(GatewayCountTable& table, const std::string& address) {
  auto found = table.find(address);
  if (found != table.end()) {
    ++found->second;
    return;
  }
  if (table.size() < m_capacity) {
    table.emplace(address, 1);
    return;
  }
  // Full: keep the more frequent half so that the busiest relays survive.
  std::vector<CountEntity> entries = SortedByCount(table);
  if (entries.empty()) return;
  // The baseline is the count in the middle of the ascending order. For counts 1, 2, 5 and 9 it is
  // entry 2, which is 5, so 1 and 2 go while 5 and 9 stay. Counts equal to the baseline survive.
  // This call only makes room; it does not add the new address.
  ClearHashmapUnderBaseline(table, entries[entries.size() / 2].count);
}

void KvGatewayNotification::GetTopNElement(const GatewayCountTable& table, int n,
                                           const std::vector<std::string>& gateways, std::vector<CountEntity>& out) {
  std::unordered_set<std::string> known(gateways.begin(), gateways.end());
  if (n < 0) n = 0;
  // Sorting is needed only when there are more addresses than places. A smaller table is passed on
  // whole, minus the gateways, in the table's own order.
  if (table.size() > static_cast<size_t>(n)) {
    std::vector<CountEntity> entries = SortedByCount(table);
    int taken = 0;
    for (auto it = entries.rbegin(); it != entries.rend() && taken < n; ++it) {
      // A skipped gateway uses up no place: with n = 3 and counts 9, 5, 4, 2, 1, where 9 is a
      // gateway, the result is 5, 4, 2.
      if (known.count(it->address)) continue;
      out.push_back(*it);
      ++taken;
    }
    return;
  }
  for (const auto& entry : table) {
    if (!known.count(entry.first)) out.push_back(CountEntity{entry.first, entry.second});
  }
}

void KvGatewayNotification::InsertTopNElementIntoEmailContent(const std::vector<CountEntity>& top,
                                                              const std::string& contentTemplate, std::string& out,
                                                              int n) {
  out = contentTemplate;
  size_t at = out.find(kAddressesToken);
  if (at == std::string::npos) {
    KVLOG(3, "cannot find template(%s) in content template, just return and do noting!", kAddressesToken);
    return;
  }
  std::string addresses;
  size_t count = std::min(top.size(), static_cast<size_t>(n < 0 ? 0 : n));
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) addresses += '\r';
    addresses += top[i].address;
  }
  // Only the first token is replaced; the size leaves out the literal's closing zero byte.
  out.replace(at, sizeof(kAddressesToken) - 1, addresses);
}

int KvGatewayNotification::SendNotification(const std::string& recipients, const std::string& subject,
                                            const std::string& content) {
  // The object serves each mail in turn, so it is cleared before the next one is added.
  m_notification.CleanAll();
  m_notification.Add(recipients.c_str(), content.c_str(), m_serverName.c_str(), subject.c_str(), 0, 0);
  m_notification.AddToList(1);
  return m_notification.SendMail(KvNotification::kAdmin);
}

}  // namespace ZRKQ
