// Host information (see HostInfo.h).
#include "HostInfo.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <mutex>
#include <string>

// Gathers facts about the machine, the current time and values from key=value files.
// GetOperatingSystemInfo fills the parts of a structure that its flags select, and the small
// getters return those fields, or null while they are empty. The language part goes through
// FindLocale to getConfigValue, which locks the file, splits its lines and returns the first
// match; the locale is then looked up in a table. This global is the shared instance: other code
// reads the host name from it, so it must be filled before that.
_OperatingSystemInfo g_SysInfo;

namespace {

// One table serves two lookups: LanguageIdOfLocale goes from name to id and depends on the order
// of the entries, getIDString_ProductLanguage goes from id to text and depends on the ids being
// distinct.
struct Locale {
  const char* name;  // compared without case over its length
  uint32_t id;
  const char* text;
};

// Packs two letters into the upper 16 bits and the country number into the lower 16: 'e' 0x65, 'n'
// 0x6E and 840 (0x348) give 0x656E0348. Entries for a language without a country use 0.
constexpr uint32_t Lang(char a, char b, uint32_t country) {
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | country;
}

// Five-character locales first: "en_US" must not be taken as "en".
const Locale kLocales[] = {
    {"en_CA", Lang('e', 'n', 124), "SLF_LANGUAGE_ENGLISH_CA"},
    {"en_GB", Lang('e', 'n', 826), "SLF_LANGUAGE_ENGLISH_GB"},
    {"en_US", Lang('e', 'n', 840), "SLF_LANGUAGE_ENGLISH_US"},
    {"es_ES", Lang('e', 's', 724), "SLF_LANGUAGE_SPANISH_SPAIN"},
    {"es_MX", Lang('e', 's', 484), "SLF_LANGUAGE_SPANISH_MEXICO"},
    {"de_DE", Lang('d', 'e', 276), "SLF_LANGUAGE_GERMAN_GERMANY"},
    {"fr_FR", Lang('f', 'r', 250), "SLF_LANGUAGE_FRENCH_FRANCE"},
    {"fr_CA", Lang('f', 'r', 124), "SLF_LANGUAGE_FRENCH_CANADA"},
    {"it_IT", Lang('i', 't', 380), "SLF_LANGUAGE_ITALIAN_ITALY"},
    {"ja_JP", Lang('j', 'a', 392), "SLF_LANGUAGE_JAPANESE_JAPAN"},
    {"ko_KR", Lang('k', 'o', 410), "SLF_LANGUAGE_KOREAN_KOREA"},
    {"zh_TW", Lang('z', 'h', 158), "SLF_LANGUAGE_CHINESE_TAIWAN"},
    {"zh_CN", Lang('z', 'h', 156), "SLF_LANGUAGE_CHINESE_CHINA"},
    {"en", Lang('e', 'n', 0), "SLF_LANGUAGE_ENGLISH"},
    {"es", Lang('e', 's', 0), "SLF_LANGUAGE_SPANISH"},
    {"de", Lang('d', 'e', 0), "SLF_LANGUAGE_GERMAN"},
    {"fr", Lang('f', 'r', 0), "SLF_LANGUAGE_FRENCH"},
    {"it", Lang('i', 't', 0), "SLF_LANGUAGE_ITALIAN"},
    {"ja", Lang('j', 'a', 0), "SLF_LANGUAGE_JAPANESE"},
    {"ko", Lang('k', 'o', 0), "SLF_LANGUAGE_KOREAN"},
    {"zh", Lang('z', 'h', 0), "SLF_LANGUAGE_CHINESE"},
};

// Serialises getConfigValue between threads. fcntl locks belong to the process and are dropped
// when it closes any descriptor of the file, so they cannot keep its own threads apart.
std::mutex g_configMutex;

// Text that is invalid in the current locale becomes empty, longer text is cut to count - 1
// characters, and the result is terminated in each case.
void Widen(const char* text, wchar_t* out, size_t count) {
  out[0] = 0;
  size_t n = mbstowcs(out, text, count - 1);
  if (n == static_cast<size_t>(-1)) n = 0;
  out[n < count ? n : count - 1] = 0;
}

// The reverse of Widen with the same rules; size counts bytes including the terminator.
void Narrow(const wchar_t* text, char* out, size_t size) {
  out[0] = 0;
  size_t n = wcstombs(out, text, size - 1);
  if (n == static_cast<size_t>(-1)) n = 0;
  out[n] = 0;
}

// The locale text of the first source that has one; "" when none.
int FindLocale(const HostInfoSources& sources, std::string* locale) {
  // Holds the outcome of the last file tried. A key with an empty value sets it back to 0, so the
  // function can return 0 with *locale left untouched.
  int error = 0;
  char value[256];
  for (int i = 0; i < 4; ++i) {
    if (sources.files[i] == nullptr) continue;
    // The first slot is searched for LANG, the other three for RC_LANG. Null slots are skipped,
    // and a file that fails does not stop the search.
    int result = getConfigValue(sources.files[i], i == 0 ? "LANG" : "RC_LANG", value, sizeof value);
    if (result == 0 && value[0] != 0) {
      std::string text = value;
      // Strips one pair of double quotes, so "\"en_US\"" becomes en_US. The size test keeps a
      // single quote character from being taken as both ends.
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
      *locale = text;
      return 0;
    }
    error = result;
  }
  // The environment is asked only after the files gave nothing, and even an empty value counts as
  // found.
  const char* env = getenv("LLANG");
  if (env != nullptr) {
    *locale = env;
    return 0;
  }
  return error;
}

int FillHost(_OperatingSystemInfo* info) {
  char name[256] = {0};
  // One byte less than the buffer is offered, so a cut name still ends in the zero set above.
  if (gethostname(name, sizeof name - 1) != 0) return errno;
  struct hostent entry, *found = nullptr;
  char work[8192];
  int herr = 0;
  // Uses the reentrant lookup with a local work area. If the name cannot be resolved the plain
  // name is used instead and the function still succeeds.
  if (gethostbyname_r(name, &entry, work, sizeof work, &found, &herr) == 0 && found != nullptr &&
      found->h_name != nullptr) {
    std::string canonical = found->h_name;
    size_t dot = canonical.find('.');
    // Splits at the first dot: "box.example.org" gives host "box" and domain "example.org".
    // Without a dot the whole name is the host and domainName is not written.
    Widen(canonical.substr(0, dot).c_str(), info->hostName, 256);
    if (dot != std::string::npos) Widen(canonical.substr(dot + 1).c_str(), info->domainName, 209);
    return 0;
  }
  Widen(name, info->hostName, 256);
  return 0;
}

// Lists the IPv4 addresses of the interfaces, separated by semicolons. The socket carries no
// traffic; it only serves the ioctl call.
int FillAddresses(_OperatingSystemInfo* info) {
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return errno;
  struct ifreq requests[32];
  struct ifconf conf;
  // Goes in as the size of the array and comes back as the number of bytes filled, from which the
  // count of entries is derived below. There is room for 32.
  conf.ifc_len = sizeof requests;
  conf.ifc_req = requests;
  int error = 0;
  std::string list;
  if (ioctl(sock, SIOCGIFCONF, &conf) != 0) {
    error = errno;
  } else {
    int count = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    for (int i = 0; i < count; ++i) {
      // Compares two characters, so aliases such as "lo:1" are skipped as well.
      if (strncmp(requests[i].ifr_name, "lo", 2) == 0) continue;
      if (requests[i].ifr_addr.sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {0};
      const struct sockaddr_in* address = reinterpret_cast<const struct sockaddr_in*>(&requests[i].ifr_addr);
      inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
      list += text;
      list += ";";
    }
  }
  close(sock);
  // Removes the last separator. After a failed ioctl the list is empty, so the field is cleared
  // while the error is returned.
  if (!list.empty()) list.pop_back();
  Widen(list.c_str(), info->ipAddresses, 1024);
  return error;
}

// Takes the interface names from the file at path and asks the kernel for each hardware address.
// One interface that fails is left out and its error is returned at the end, with the other
// addresses still stored.
int FillMacs(_OperatingSystemInfo* info, const char* path) {
  FILE* file = fopen(path, "r");
  if (file == nullptr) return errno;
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) {
    int error = errno;
    fclose(file);
    return error;
  }
  std::string list;
  char line[512];
  int number = 0;
  int error = 0;
  while (fgets(line, sizeof line, file) != nullptr) {
    // The first two lines are headings and carry no interface.
    if (++number <= 2) continue;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    char name[16] = {0};
    size_t n = 0;
    // A name ends at a colon or blank and holds at most 15 characters, which leaves the zeroed
    // last byte of name as its terminator.
    while (p[n] != 0 && p[n] != ':' && p[n] != ' ' && p[n] != '\t' && n < 15) {
      name[n] = p[n];
      ++n;
    }
    if (n == 0 || strcmp(name, "lo") == 0 || strncmp(name, "sit", 3) == 0) continue;
    struct ifreq request;
    memset(&request, 0, sizeof request);
    // Copies at most IFNAMSIZ - 1 bytes into the cleared request, so the name stays terminated.
    memcpy(request.ifr_name, name, n < IFNAMSIZ - 1 ? n : IFNAMSIZ - 1);
    // Both answers share one union in the request: the second call overwrites the flags, of which
    // only the success counts, and leaves the name intact.
    if (ioctl(sock, SIOCGIFFLAGS, &request) != 0 || ioctl(sock, SIOCGIFHWADDR, &request) != 0) {
      error = errno;
      continue;
    }
    const unsigned char* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    char text[32];
    snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X;", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    list += text;
  }
  close(sock);
  fclose(file);
  if (!list.empty()) list.pop_back();
  Widen(list.c_str(), info->macAddresses, 1024);
  return error;
}

}  // namespace

// Compares prefixes in table order, so "en_US.UTF-8" finds en_US, while "en_AU" has no entry of
// its own and falls through to en. Null, text under two characters such as "C", and unlisted
// languages give 0.
uint32_t LanguageIdOfLocale(const char* locale) {
  if (locale == nullptr || strlen(locale) < 2) return 0;
  for (const Locale& entry : kLocales) {
    size_t length = strlen(entry.name);
    if (length == 5 && strlen(locale) < 5) continue;
    if (strncasecmp(locale, entry.name, length) == 0) return entry.id;
  }
  return 0;
}

// Id 0 has a text of its own, but an id that is not in the table gives null, which callers must be
// ready for.
const char* getIDString_ProductLanguage(uint32_t id) {
  if (id == 0) return "SLF_LANGUAGE_UNKNOWN";
  for (const Locale& entry : kLocales) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}

// The selected parts are independent: a failure in one does not stop the next. The return value is
// the error of the last part that failed, so a nonzero result can go with a mostly filled
// structure.
int GetOperatingSystemInfo(_OperatingSystemInfo* info, unsigned flags, const HostInfoSources& sources) {
  int error = 0;
  // Either flag fills both fields, since uname delivers them together.
  if (flags & (OSINFO_NAME | OSINFO_VERSION)) {
    struct utsname name;
    if (uname(&name) == 0) {
      Widen(name.sysname, info->osName, 64);
      Widen(name.release, info->osVersion, 128);
    } else {
      error = errno;
    }
  }
  if (flags & OSINFO_LANGUAGE) {
    std::string locale;
    int result = FindLocale(sources, &locale);
    if (result == 0) {
      info->osLanguageId = LanguageIdOfLocale(locale.c_str());
    } else {
      // Resets the id so that a language from an earlier call does not survive a failed lookup.
      info->osLanguageId = 0;
      error = result;
    }
  }
  if (flags & OSINFO_HOST) {
    int result = FillHost(info);
    if (result != 0) error = result;
  }
  if (flags & OSINFO_IP) {
    int result = FillAddresses(info);
    if (result != 0) error = result;
    // The native copy is made even after an error, so it mirrors whatever the wide field holds at
    // that point.
    Narrow(info->ipAddresses, info->ipAddressesNative, sizeof info->ipAddressesNative);
  }
  if (flags & OSINFO_MAC) {
    int result = FillMacs(info, sources.interfacesFile);
    if (result != 0) error = result;
    Narrow(info->macAddresses, info->macAddressesNative, sizeof info->macAddressesNative);
  }
  return error;
}

namespace {
// Returns a pointer into the structure itself, valid only as long as info lives and changed by the
// next fill.
const wchar_t* OrNull(const wchar_t* field) { return field[0] != 0 ? field : nullptr; }
}  // namespace

const wchar_t* GetOSName(const _OperatingSystemInfo* info) { return OrNull(info->osName); }
const wchar_t* GetOSVersion(const _OperatingSystemInfo* info) { return OrNull(info->osVersion); }
const wchar_t* GetOSServicePack(const _OperatingSystemInfo* info) { return OrNull(info->osServicePack); }
const wchar_t* GetHostName(const _OperatingSystemInfo* info) { return OrNull(info->hostName); }
const wchar_t* GetDomainName(const _OperatingSystemInfo* info) { return OrNull(info->domainName); }
const wchar_t* GetIPAddressesList(const _OperatingSystemInfo* info) { return OrNull(info->ipAddresses); }
const wchar_t* GetMACAddressesList(const _OperatingSystemInfo* info) { return OrNull(info->macAddresses); }

// The raw time and its UTC and local forms are set on each call; the texts, daylight and zone
// fields are written only when their flag is given and otherwise keep what they held.
int GetCurrentTimeInfo(_TimeInfo* info, unsigned flags) {
  info->now = time(nullptr);
  gmtime_r(&info->now, &info->utc);
  localtime_r(&info->now, &info->local);
  if (flags & TIMEINFO_TEXT) {
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &info->utc);
    Widen(text, info->utcText, 32);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &info->local);
    Widen(text, info->localText, 32);
  }
  // A negative tm_isdst means the state is unknown and is stored as 0.
  if (flags & TIMEINFO_DAYLIGHT) info->daylight = static_cast<int16_t>(info->local.tm_isdst > 0 ? 1 : 0);
  if (flags & TIMEINFO_ZONE) {
    tzset();
    // timezone counts seconds west of UTC without daylight saving, so adding the minutes to
    // standard time gives UTC: -3600 becomes -60 one hour east of it.
    info->zoneMinutes = static_cast<int16_t>(timezone / 60);
  }
  return 0;
}

// Locks the file for reading (1) or writing (2) and waits until the lock is free. The length stays
// 0, which covers the file to its end however far it grows. Another kind returns -1, a failed call
// its errno.
int lockfile(FILE* file, int kind) {
  if (kind != 1 && kind != 2) return -1;
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = kind == 1 ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fileno(file), F_SETLKW, &lock) != 0) return errno;
  return 0;
}

// Cuts the line in place and returns pointers into it, so they live as long as the caller's
// buffer. " LANG = en_US " gives "LANG" and "en_US". The result is 0 for a pair, 1 without an
// equals sign, 2 for a blank line and 3 for a comment.
int splitString2KeyValue(char* line, char** key, char** value) {
  char* end = strchr(line, '\n');
  if (end != nullptr) *end = 0;
  char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == 0 || *p == '\r') return 2;
  if (*p == '#' || *p == ';') return 3;
  *key = p;
  while (*p != 0 && *p != '=' && *p != ' ' && *p != '\t') ++p;
  char* keyEnd = p;
  while (*p == ' ' || *p == '\t') ++p;
  // Tested before the key is terminated, because in "A=1" the end of the key is the equals sign
  // itself and writing the zero first would erase it.
  if (*p != '=') return 1;
  *keyEnd = 0;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  *value = p;
  // Trims from the end, so blanks inside the value stay, as does a '#' behind it.
  char* last = p + strlen(p);
  while (last > p && (last[-1] == ' ' || last[-1] == '\t' || last[-1] == '\r')) --last;
  *last = 0;
  return 0;
}

// Copies the value of the first line whose key matches without regard to case, cut to size - 1
// bytes. It returns 0, kConfigKeyMissing, or the error of opening, locking or reading; the buffer
// is cleared first, so it is empty after a failure.
int getConfigValue(const char* path, const char* key, char* buffer, size_t size) {
  std::lock_guard<std::mutex> guard(g_configMutex);
  if (size > 0) memset(buffer, 0, size);
  FILE* file = fopen(path, "r");
  if (file == nullptr) return errno;
  int result = lockfile(file, 1);
  if (result != 0) {
    fclose(file);
    return result;
  }
  result = kConfigKeyMissing;
  char line[512];
  while (fgets(line, 511, file) != nullptr) {
    char* name = nullptr;
    char* value = nullptr;
    if (splitString2KeyValue(line, &name, &value) != 0) continue;
    if (strcasecmp(name, key) != 0) continue;
    if (size > 0) {
      strncpy(buffer, value, size - 1);
      buffer[size - 1] = 0;
    }
    result = 0;
    break;
  }
  // Keeps a read error from being reported as a missing key.
  if (result != 0 && ferror(file)) result = errno;
  fclose(file);  // closing releases the lock
  return result;
}
