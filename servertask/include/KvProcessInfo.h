// KvProcessInfo.h - process information behind an abstract source, the
// daily virtual-size watchdog of the real-time task, and the server's first
// network address.
//
// On this platform the source is CNullPorcessInfo, which reports nothing, so
// the watchdog is built and scheduled but never fires.
#ifndef SERVERTASK_KVPROCESSINFO_H
#define SERVERTASK_KVPROCESSINFO_H

#include <stddef.h>
#include <time.h>

#include <string>
#include <vector>

class CProcessInfo {
 public:
  virtual bool GetProcessIdByName(const std::string& name, std::vector<unsigned long>& pids) = 0;
  virtual bool GetVirtualSize(unsigned long pid, unsigned long& bytes) = 0;
  virtual ~CProcessInfo() = default;
};

// Reports no information: both answers are false, outputs untouched.
class CNullPorcessInfo : public CProcessInfo {
 public:
  bool GetProcessIdByName(const std::string& name, std::vector<unsigned long>& pids) override;
  bool GetVirtualSize(unsigned long pid, unsigned long& bytes) override;
};

class CProcessProxy {
 public:
  CProcessProxy();
  // Takes ownership of source (tests give their own).
  explicit CProcessProxy(CProcessInfo* source);
  ~CProcessProxy();
  CProcessProxy(const CProcessProxy&) = delete;
  CProcessProxy& operator=(const CProcessProxy&) = delete;

  bool GetProcessIdByName(const std::string& name, std::vector<unsigned long>& pids);
  bool GetVirtualSize(unsigned long pid, unsigned long& bytes);

 private:
  static CProcessInfo* GetCProcess();

  std::string m_name;  // the last name asked for
  std::vector<unsigned long> m_pids;
  CProcessInfo* m_source;  // owned
};

class KvVSizeMonitor {
 public:
  KvVSizeMonitor();
  // For tests: the source to ask and whether the system counts as 32-bit.
  KvVSizeMonitor(CProcessInfo* source, bool enabled);

  // True when notes.ini ZRKQ_ENABLE_VIRTUAL_MONITOR is 1 on a 32-bit system.
  explicit operator bool() const;
  // Once a day: above the limit, starts a new instance with "load zrnreal".
  // 1 when that command was accepted (the caller then stops), else 0.
  int CheckVSizePerDay(time_t now);
  // True when the own virtual size in MB is above ZRNVirtualSpaceSize
  // (0 or missing means 1900).
  bool OutOfVSizeMaximum();

  time_t GetLastCheck() const { return m_lastCheck; }

 private:
  bool m_enabled;         // the operating system is not 64-bit
  time_t m_lastCheck;     // construction time at first
  std::string m_command;  // the console command starting the new instance
  CProcessProxy m_proxy;
};

// The text of the first non-loopback address in interface order; *isIPv6
// tells its family. False when there is none (out may then hold the text of
// the last loopback address tried).
bool GetFirstIPAddress(char* out, size_t size, char* isIPv6);
// The same walk over a given interface list (getifaddrs order).
struct ifaddrs;
bool FirstAddressOf(const struct ifaddrs* list, char* out, size_t size, char* isIPv6);

#endif  // SERVERTASK_KVPROCESSINFO_H
