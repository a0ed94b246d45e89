// kv_process_info.cpp - the null process-information source, its proxy, the
// daily virtual-size watchdog and the first network address.
//
// The watchdog restarts the real-time task through the console when its
// address space grows too large. A new instance is only worth the old one
// stopping when the console accepted the command; otherwise the old instance
// keeps running and the next day's check tries again.
#include "KvProcessInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string.h>

#include "KvCommonUtil.h"
#include "notes/osenv.h"

namespace {

// One day in seconds, the unit of the time_t values it is added to.
constexpr time_t kCheckInterval = 86400;
constexpr long kDefaultLimitMB = 1900;

}  // namespace

// Reports failure and leaves the output untouched, so a caller sees "not known" rather than an
// empty result.
bool CNullPorcessInfo::GetProcessIdByName(const std::string&, std::vector<unsigned long>&) { return false; }

bool CNullPorcessInfo::GetVirtualSize(unsigned long, unsigned long&) { return false; }

CProcessProxy::CProcessProxy() : m_source(GetCProcess()) {}

// Takes ownership of source, which the destructor deletes. A null source is replaced by the null
// one, so the calls below need no null check.
CProcessProxy::CProcessProxy(CProcessInfo* source) : m_source(source ? source : GetCProcess()) {}

CProcessProxy::~CProcessProxy() { delete m_source; }

CProcessInfo* CProcessProxy::GetCProcess() { return new CNullPorcessInfo(); }

bool CProcessProxy::GetProcessIdByName(const std::string& name, std::vector<unsigned long>& pids) {
  // Only a non-empty name is remembered, but the source is asked with the name as given, even when
  // it is empty.
  if (!name.empty()) m_name = name;
  return m_source->GetProcessIdByName(name, pids);
}

bool CProcessProxy::GetVirtualSize(unsigned long pid, unsigned long& bytes) {
  return m_source->GetVirtualSize(pid, bytes);
}

// The default proxy holds the null source, whose size query fails, so a monitor built this way
// never finds the limit exceeded. The other constructor takes a source that can answer.
KvVSizeMonitor::KvVSizeMonitor()
    : m_enabled(!GetOSIf64Bit()), m_lastCheck(time(nullptr)), m_command("load zrnreal"), m_proxy() {}

KvVSizeMonitor::KvVSizeMonitor(CProcessInfo* source, bool enabled)
    : m_enabled(enabled), m_lastCheck(time(nullptr)), m_command("load zrnreal"), m_proxy(source) {}

// The setting is read afresh at each test, so a change takes effect while the task runs.
// CheckVSizePerDay does not test this itself.
KvVSizeMonitor::operator bool() const { return m_enabled && OSGetEnvironmentLong("ZRKQ_ENABLE_VIRTUAL_MONITOR") == 1; }

int KvVSizeMonitor::CheckVSizePerDay(time_t now) {
  if (now < m_lastCheck + kCheckInterval) return 0;
  // The time is noted before measuring, so a failed reading or a refused command also waits a full
  // day. Built at time 1000, the monitor first measures at 87400.
  m_lastCheck = now;
  if (!OutOfVSizeMaximum()) return 0;
  STATUS status = KvCommonUtil::RunConsoleCommand(m_command.c_str());
  if (status != NOERROR) {
    KVLOG0("Cannot start a new instance (%s): %d", m_command.c_str(), status);
    return 0;
  }
  return 1;
}

bool KvVSizeMonitor::OutOfVSizeMaximum() {
  unsigned long bytes = 0;
  if (!m_proxy.GetVirtualSize(static_cast<unsigned long>(KvGetCurrentProcessId()), bytes)) return false;
  long limit = OSGetEnvironmentLong("ZRNVirtualSpaceSize");
  if (limit <= 0) limit = kDefaultLimitMB;
  // The shift drops the fraction of a megabyte and the comparison is strict. With the default of
  // 1900, a size of 1900.9 MB still passes and 1901 MB does not.
  return (bytes >> 20) > static_cast<unsigned long>(limit);
}

// Takes the first IPv4 or IPv6 entry in list order that is not the loopback address. A skipped
// loopback address can remain in out when nothing else is found, so callers must go by the result;
// isIPv6 is written only on success.
bool FirstAddressOf(const struct ifaddrs* list, char* out, size_t size, char* isIPv6) {
  if (!out || size == 0) return false;
  memset(out, 0, size);
  bool found = false;
  for (const struct ifaddrs* item = list; item && !found; item = item->ifa_next) {
    // An interface may be listed without an address.
    if (!item->ifa_addr) continue;
    if (item->ifa_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const struct sockaddr_in*>(item->ifa_addr);
      // The conversion also fails when out is too small for the text, and the search then moves on
      // to the next entry.
      if (!inet_ntop(AF_INET, &address->sin_addr, out, static_cast<socklen_t>(size))) continue;
      if (strcmp(out, "127.0.0.1") != 0) {
        if (isIPv6) *isIPv6 = 0;
        found = true;
      }
    } else if (item->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const struct sockaddr_in6*>(item->ifa_addr);
      if (!inet_ntop(AF_INET6, &address->sin6_addr, out, static_cast<socklen_t>(size))) continue;
      if (strcmp(out, "::1") != 0) {
        if (isIPv6) *isIPv6 = 1;
        found = true;
      }
    }
  }
  return found;
}

bool GetFirstIPAddress(char* out, size_t size, char* isIPv6) {
  if (!out || size == 0) return false;
  // Cleared here as well, so that out is an empty string when the interface list cannot be had.
  memset(out, 0, size);
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = FirstAddressOf(list, out, size, isIPv6);
  freeifaddrs(list);
  return found;
}
