// Host information: language ids from the configuration files and LLANG,
// the "key = value" reader, and the addresses of the interfaces.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "HostInfo.h"

namespace {

TEST(HostInfo, LocalesGiveTheirLanguageIds) {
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
  EXPECT_EQ(nullptr, getIDString_ProductLanguage(0x12345678));
}

TEST(HostInfo, ConfigurationLinesSplitIntoKeyAndValue) {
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
    unsetenv("LLANG");
  }
  void TearDown() override {
    unsetenv("LLANG");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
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
  HostInfoSources sources;
  sources.files[0] = i18n.c_str();
  sources.files[1] = language.c_str();
  sources.files[2] = sources.files[3] = missing.c_str();
  _OperatingSystemInfo info = {};
  EXPECT_EQ(0, GetOperatingSystemInfo(&info, OSINFO_LANGUAGE, sources));
  EXPECT_EQ(0x6A610188u, info.osLanguageId);

  sources.files[0] = missing.c_str();
  info = {};
  GetOperatingSystemInfo(&info, OSINFO_LANGUAGE, sources);
  EXPECT_EQ(0x66720000u | 250u, info.osLanguageId) << "RC_LANG of the second file";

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
  EXPECT_EQ(kConfigKeyMissing, getConfigValue(file.c_str(), "RC_LANG", value, sizeof value));
  EXPECT_STREQ("", value);
  EXPECT_NE(0, getConfigValue((dir_ + "/none").c_str(), "LANG", value, sizeof value));
}

TEST(HostInfo, SystemNamesAndAddressesAreFilled) {
  _OperatingSystemInfo info = {};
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
    EXPECT_EQ(L'-', macs[2]);
    EXPECT_NE(L';', macs.back());
  }
}

TEST(HostInfo, TimeRecordTexts) {
  _TimeInfo now = {};
  EXPECT_EQ(0, GetCurrentTimeInfo(&now, TIMEINFO_TEXT | TIMEINFO_DAYLIGHT | TIMEINFO_ZONE));
  EXPECT_EQ(19u, wcslen(now.utcText));
  EXPECT_EQ(L'-', now.utcText[4]);
  EXPECT_EQ(L':', now.localText[13]);
}

}  // namespace
