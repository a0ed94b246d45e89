// Host information: language ids from the configuration files and LLANG,
// the "key = value" reader, and the addresses of the interfaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "HostInfo.h"

namespace {

// Checks how host facts are read: language ids from locale names, configuration files and LLANG,
// the line splitter beneath them, and the system, address and time texts. HostInfoFiles writes
// small files into a temporary directory and passes their paths in HostInfoSources, so the
// machine's own files do not decide the result. HostInfoInterfaces builds a network namespace with
// known addresses and reads the lists from a child process inside it, as the test process's own
// interfaces are unknown. The remaining tests use the real machine and check form more than
// content.
TEST(HostInfo, LocalesGiveTheirLanguageIds) {
  // Case does not matter ("EN_us") and the encoding suffix is ignored. An unlisted country falls
  // back to its language, so "en_AU" gives the id of "en", while an unknown language gives 0.
  const struct {
    const char* locale;
    uint32_t id;
    const char* text;
  } cases[] = {
      {"ja_JP.UTF-8", 0x6A610188, "SLF_LANGUAGE_JAPANESE_JAPAN"},
      {"fr", 0x66720000, "SLF_LANGUAGE_FRENCH"},
      {"EN_us", 0x656E0348, "SLF_LANGUAGE_ENGLISH_US"},
      {"en", 0x656E0000, "SLF_LANGUAGE_ENGLISH"},
      {"en_AU", 0x656E0000, "SLF_LANGUAGE_ENGLISH"},
      {"zh_TW", 0x7A68009E, "SLF_LANGUAGE_CHINESE_TAIWAN"},
      {"pt_BR", 0, "SLF_LANGUAGE_UNKNOWN"},
      {"x", 0, "SLF_LANGUAGE_UNKNOWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(c.id, LanguageIdOfLocale(c.locale));
    EXPECT_STREQ(c.text, getIDString_ProductLanguage(c.id));
  }
  // An id outside the table gives null, unlike 0, which has a text of its own.
  EXPECT_EQ(nullptr, getIDString_ProductLanguage(0x12345678));
}

TEST(HostInfo, ConfigurationLinesSplitIntoKeyAndValue) {
  // The results are 0 for a pair, 1 for a line without "=", 2 for a blank line and 3 for a
  // comment. Blanks around key and value are cut, but quotes stay part of the value.
  const struct {
    const char* line;
    int result;
    const char* key;
    const char* value;
  } cases[] = {
      {"  LANG =  de_DE \t\n", 0, "LANG", "de_DE"},
      {"LANG=\"ja_JP.UTF-8\"", 0, "LANG", "\"ja_JP.UTF-8\""},
      {"# LANG=fr", 3, nullptr, nullptr},
      {"; comment", 3, nullptr, nullptr},
      {"   \n", 2, nullptr, nullptr},
      {"LANG de_DE", 1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The splitter takes a non-const line, so each case works on its own copy, which must live
    // until key and value have been compared.
    std::string line = c.line;
    char* key = nullptr;
    char* value = nullptr;
    ASSERT_EQ(c.result, splitString2KeyValue(&line[0], &key, &value));
    if (c.result == 0) {
      EXPECT_STREQ(c.key, key);
      EXPECT_STREQ(c.value, value);
    }
  }
}

class HostInfoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hostinfo_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    // A value inherited from the caller's environment would otherwise supply a language where the
    // test expects none.
    unsetenv("LLANG");
  }
  void TearDown() override {
    unsetenv("LLANG");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // The file is closed when the statement ends, so it can be read as soon as the path is returned.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(HostInfoFiles, TheFirstFileWithTheKeyGivesTheLanguage) {
  std::string i18n = Write("i18n", "# system locale\nSYSFONT=latarcyrheb\n  LANG = \"ja_JP.UTF-8\"\n");
  std::string language = Write("language", "RC_LANG=fr_FR\n");
  std::string missing = dir_ + "/none";
  // Holds bare pointers to the paths, so the strings above must outlive it and stay unchanged.
  HostInfoSources sources;
  sources.files[0] = i18n.c_str();
  sources.files[1] = language.c_str();
  sources.files[2] = sources.files[3] = missing.c_str();
  _OperatingSystemInfo info = {};
  EXPECT_EQ(0, GetOperatingSystemInfo(&info, OSINFO_LANGUAGE, sources));
  EXPECT_EQ(0x6A610188u, info.osLanguageId);

  sources.files[0] = missing.c_str();
  // Cleared before each call, so that an id left from the call before cannot pass for a new
  // result.
  info = {};
  GetOperatingSystemInfo(&info, OSINFO_LANGUAGE, sources);
  EXPECT_EQ(0x66720000u | 250u, info.osLanguageId) << "RC_LANG of the second file";

  // Now none of the four paths exists, which leaves the environment as the only source.
  sources.files[1] = missing.c_str();
  setenv("LLANG", "de", 1);
  info = {};
  EXPECT_EQ(0, GetOperatingSystemInfo(&info, OSINFO_LANGUAGE, sources));
  EXPECT_EQ(0x64650000u, info.osLanguageId) << "LLANG when no file has it";

  unsetenv("LLANG");
  info = {};
  EXPECT_NE(0, GetOperatingSystemInfo(&info, OSINFO_LANGUAGE, sources)) << "the last error stays";
  EXPECT_EQ(0u, info.osLanguageId);
}

TEST_F(HostInfoFiles, AKeyMissingFromTheFileIsReportedAsSuch) {
  std::string file = Write("conf", "A=1\nlang = en\n");
  char value[8];
  EXPECT_EQ(0, getConfigValue(file.c_str(), "LANG", value, sizeof value)) << "keys compare without case";
  EXPECT_STREQ("en", value);
  // The buffer still holds "en" from the call before, so the empty text checked next shows that it
  // is cleared when the key is missing.
  EXPECT_EQ(kConfigKeyMissing, getConfigValue(file.c_str(), "RC_LANG", value, sizeof value));
  EXPECT_STREQ("", value);
  EXPECT_NE(0, getConfigValue((dir_ + "/none").c_str(), "LANG", value, sizeof value));
}

TEST(HostInfo, SystemNamesAndAddressesAreFilled) {
  _OperatingSystemInfo info = {};
  // All bits set asks for every part of the record. The result code is not checked, since parts
  // may be lacking on the machine at hand.
  GetOperatingSystemInfo(&info, static_cast<unsigned>(-1));
  ASSERT_NE(nullptr, GetOSName(&info));
  EXPECT_STREQ(L"Linux", GetOSName(&info));
  EXPECT_NE(nullptr, GetHostName(&info));
  EXPECT_EQ(nullptr, GetOSServicePack(&info));
  // Loopback never counts; every listed address is dotted IPv4.
  std::wstring ips = GetIPAddressesList(&info) != nullptr ? GetIPAddressesList(&info) : L"";
  EXPECT_EQ(std::wstring::npos, ips.find(L"127.0.0.1"));
  EXPECT_STREQ(std::string(ips.begin(), ips.end()).c_str(), info.ipAddressesNative);
  std::wstring macs = GetMACAddressesList(&info) != nullptr ? GetMACAddressesList(&info) : L"";
  if (!macs.empty()) {
    // Each byte is two hex digits, so the first separator is at index 2. The last check rules out
    // a trailing ";".
    EXPECT_EQ(L'-', macs[2]);
    EXPECT_NE(L';', macs.back());
  }
}

// A network namespace with a veth pair named eth0 and eth1: the lists hold
// both interfaces, joined by ";", and never the loopback.
class HostInfoInterfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp at once, but TearDown still runs; made_ stays false then, so no
    // namespace is deleted.
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; the interface lists are not tested";
    // The process id keeps test runs at the same time from using one name.
    name_ = "zrnhg" + std::to_string(getpid());
    if (Ip("netns add " + name_) != 0) GTEST_SKIP() << "network namespaces are not allowed here";
    made_ = true;
    // The order counts: the pair must exist before it can be given addresses. The loopback is
    // brought up too, so that its absence from the lists is due to the reader and not to a
    // disabled interface.
    const char* steps[] = {"link add eth0 type veth peer name eth1", "addr add 10.77.0.1/24 dev eth0",
                           "addr add 10.77.0.2/24 dev eth1", "link set eth0 address 02:00:00:00:00:0a",
                           "link set eth1 address 02:00:00:00:00:0b", "link set eth0 up", "link set eth1 up",
                           "link set lo up"};
    for (const char* step : steps) ASSERT_EQ(0, Ip("-n " + name_ + " " + step)) << step;
  }
  void TearDown() override {
    if (made_) Ip("netns del " + name_);
  }
  static int Ip(const std::string& arguments) {
    return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str());
  }
  // The IP and MAC lists as the namespace's process sees them.
  std::pair<std::string, std::string> ListsInside() {
    int pipes[2];
    if (pipe(pipes) != 0) return {};
    // Only the child enters the namespace, so the test process keeps its own network for the tests
    // that follow.
    pid_t child = fork();
    if (child == 0) {
      int ns = open(("/var/run/netns/" + name_).c_str(), O_RDONLY);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(2);
      _OperatingSystemInfo info = {};
      GetOperatingSystemInfo(&info, OSINFO_IP | OSINFO_MAC);
      std::string out = std::string(info.ipAddressesNative) + "\n" + info.macAddressesNative;
      ssize_t written = write(pipes[1], out.data(), out.size());
      // _exit ends the child without running the test program's exit handlers a second time; the
      // code tells the parent whether everything was written.
      _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    // The parent must close its write end, or the read loop would not see the end of the data
    // after the child exits.
    close(pipes[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipes[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(pipes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child puts a newline between the lists: addresses before it, MACs after it.
    size_t line = text.find('\n');
    if (line == std::string::npos) return {};
    return {text.substr(0, line), text.substr(line + 1)};
  }
  std::string name_;
  bool made_ = false;
};

// The entries of a ";" list, sorted (the kernel chooses the order).
std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = 0;
  // Cuts at each ";" and adds the rest after the loop: "b;a" gives "b", then "a", and is sorted to
  // "a", "b". An empty list gives one empty entry, not none.
  for (size_t end; (end = list.find(';', start)) != std::string::npos; start = end + 1)
    entries.push_back(list.substr(start, end - start));
  entries.push_back(list.substr(start));
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST_F(HostInfoInterfaces, TwoInterfacesGiveTwoEntriesEach) {
  std::pair<std::string, std::string> lists = ListsInside();
  EXPECT_EQ((std::vector<std::string>{"10.77.0.1", "10.77.0.2"}), Entries(lists.first)) << lists.first;
  // The reader writes the addresses with dashes and capitals, so 02:00:00:00:00:0a set above is
  // expected as 02-00-00-00-00-0A.
  EXPECT_EQ((std::vector<std::string>{"02-00-00-00-00-0A", "02-00-00-00-00-0B"}), Entries(lists.second))
      << lists.second;
}

TEST(HostInfo, TimeRecordTexts) {
  _TimeInfo now = {};
  EXPECT_EQ(0, GetCurrentTimeInfo(&now, TIMEINFO_TEXT | TIMEINFO_DAYLIGHT | TIMEINFO_ZONE));
  // A date of 10 characters, one separator and a time of 8 make 19; the first dash is then at
  // index 4 and the first colon at index 13.
  EXPECT_EQ(19u, wcslen(now.utcText));
  EXPECT_EQ(L'-', now.utcText[4]);
  EXPECT_EQ(L':', now.localText[13]);
}

}  // namespace
