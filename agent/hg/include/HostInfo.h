// HostInfo.h - what the management server learns about the machine:
// operating system, language, host and domain name, IPv4 and hardware
// addresses, collected once into g_SysInfo; the current-time record; and
// the reader of "key = value" configuration files.
#ifndef AGENT_HG_HOSTINFO_H
#define AGENT_HG_HOSTINFO_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <wchar.h>

struct _OperatingSystemInfo {
  wchar_t osName[64];
  wchar_t osVersion[128];
  wchar_t osServicePack[64];
  uint32_t osLanguageId;
  int16_t osType;  // never filled
  wchar_t hostName[256];
  wchar_t domainName[209];
  wchar_t ipAddresses[1024];
  wchar_t macAddresses[1024];
  char ipAddressesNative[512];
  char macAddressesNative[512];
};

extern _OperatingSystemInfo g_SysInfo;

enum {
  OSINFO_NAME = 0x1,
  OSINFO_VERSION = 0x2,
  OSINFO_LANGUAGE = 0x4,
  OSINFO_HOST = 0x10,
  OSINFO_IP = 0x20,
  OSINFO_MAC = 0x40
};

// Where the language is looked up: the files in order ("LANG" in the
// first, "RC_LANG" in the others), then the environment variable LLANG.
// Tests point the files elsewhere.
struct HostInfoSources {
  const char* files[4] = {"/etc/sysconfig/i18n", "/etc/sysconfig/language", "/etc/rc.config.d/lang.rc.config",
                          "/etc/rc.config"};
  const char* interfacesFile = "/proc/net/dev";
};

// 0, or the last system error met; failing steps leave their fields empty.
int GetOperatingSystemInfo(_OperatingSystemInfo* info, unsigned flags, const HostInfoSources& sources = HostInfoSources());
// The language id of a locale text ("ja_JP.UTF-8"): two letters in the
// upper half, the ISO 3166 country number in the lower; 0 when unknown.
uint32_t LanguageIdOfLocale(const char* locale);
// "SLF_LANGUAGE_..." of a language id, or null.
const char* getIDString_ProductLanguage(uint32_t id);

const wchar_t* GetOSName(const _OperatingSystemInfo* info);
const wchar_t* GetOSVersion(const _OperatingSystemInfo* info);
const wchar_t* GetOSServicePack(const _OperatingSystemInfo* info);
const wchar_t* GetHostName(const _OperatingSystemInfo* info);
const wchar_t* GetDomainName(const _OperatingSystemInfo* info);
const wchar_t* GetIPAddressesList(const _OperatingSystemInfo* info);
const wchar_t* GetMACAddressesList(const _OperatingSystemInfo* info);

struct _TimeInfo {
  time_t now;
  struct tm utc;
  struct tm local;
  wchar_t utcText[32];
  wchar_t localText[32];
  int16_t daylight;
  int16_t zoneMinutes;
};
enum { TIMEINFO_TEXT = 1, TIMEINFO_DAYLIGHT = 2, TIMEINFO_ZONE = 4 };
int GetCurrentTimeInfo(_TimeInfo* info, unsigned flags);

const int kConfigKeyMissing = 0x70010011;
// 0, a system error number, or kConfigKeyMissing.
int getConfigValue(const char* path, const char* key, char* buffer, size_t size);
// 0 key-value, 1 malformed, 2 empty, 3 comment. key and value point into
// the line, which is cut in place.
int splitString2KeyValue(char* line, char** key, char** value);
// 1 read or 2 write lock, waiting: 0, a system error number, or -1.
int lockfile(FILE* file, int kind);

#endif  // AGENT_HG_HOSTINFO_H
