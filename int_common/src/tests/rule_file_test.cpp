// Imported rule files: plain or enciphered, the DES file framing, the key
// setting, unpacking through the engine binding and temp-file hygiene.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/noksi_wrapper.h"
#include "lumbrin/common/file_handler.h"
#include "lumbrin/config/config_text.h"
#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/filter_struct.h"
#include "lumbrin/config/native_setting.h"
#include "lumbrin/config/rule_file.h"
#include "document_corpus.h"
#include "test_support.h"

namespace {
// The banner is at offset 0 because the plain-or-enciphered check looks for it near the start. The
// fSizeThreshold folder is what later comes back as the single LB_OPT_SIZE sub-filter.
const std::string kRules = std::string(kLbConfigBanner) +
                           "\n[Lumbrin\\S\\fBasicInfo]\n\"eFilterType\"=dword:00000004\n"
                           "[Lumbrin\\S\\fSizeThreshold]\n\"bEnableThreshold\"=dword:00000001\n";

// The virus-scan engine stand-in unpacks the deciphered archive; its members
// land in the test's folder, the library's temp folder.
struct EngineScope {
  // A failed load is only recorded here, so each test asserts loaded itself. TempPath points at
  // the test's folder so that a leftover work file shows up in dir.entries().
  explicit EngineScope(const TempDir& dir) {
    lb_op_SetIniOption("TempPath", dir.path().c_str());
    loaded = CNoksiWrapper::loadNoksi(NOKSI_LIBRARY);
  }
  // Both settings are library-wide and would leak into the next test. WithoutEngineNothingUnpacks,
  // for one, needs the engine to be unloaded. Declare the scope after its TempDir so that it ends
  // before the folder object does.
  ~EngineScope() {
    CNoksiWrapper::unloadNoksi();
    lb_op_SetIniOption("TempPath", "temp");
  }
  bool loaded = false;
};

// The rule text packed as the first member of a ZIP archive, enciphered.
std::string encipher(const TempDir& dir, const std::string& rules) {
  // The plain archive is removed at the end, which leaves rules.enc as the only entry. The callers
  // compare the folder listing with exactly that name.
  std::string in = dir.file("plain.bin"), out = dir.file("rules.enc");
  writeFile(in, dts_corpus::BuildZip({{"rules.ini", rules}}));
  unsigned char key[8];
  // The loader is not handed a key, so the file has to be enciphered with the one
  // lbMakeRuleFileKey derives under the current settings.
  lbMakeRuleFileKey(key);
  // ASSERT_EQ returns without a value and would not compile in a function that returns a string,
  // so a failure is recorded and the helper goes on.
  EXPECT_EQ(lbDesEncrypt(in.c_str(), out.c_str(), key, false), 1);
  unlink(in.c_str());
  return out;
}

// The fields not set here stay zero through calloc. The path is a heap copy that belongs to the
// structure, which the caller ends with lb_fs_FreeSpamFilterStruc.
tagLbSSpamFilter* spamFor(const std::string& path) {
  tagLbSSpamFilter* f = static_cast<tagLbSSpamFilter*>(calloc(1, sizeof(tagLbSSpamFilter)));
  f->fBasicInfo.eFilterType = LB_STRUC_SPAM;
  f->strImportPath = strdup(path.c_str());
  return f;
}
}  // namespace

TEST(RuleFile, PlainOrEnciphered) {
  TempDir dir;
  struct Case {
    const char* name;
    // The zero byte needs the constructor with a length, as a plain literal would end at it. In
    // the long comment case the banner starts at offset 2 + 70 + 1 = 73, which is too late to
    // count, so readable text is still reported as enciphered.
    std::string bytes;
    int enciphered;
  } cases[] = {
      {"banner first", kRules, 0},
      {"banner behind a long comment", "; " + std::string(70, 'c') + "\n" + kRules, 1},
      {"zero byte first", std::string("\0", 1) + kRules, 1},
      {"binary", "\x03\x01\x02", 1},
  };
  for (const Case& c : cases) {
    writeFile(dir.file("f"), c.bytes);
    EXPECT_EQ(CDeSpamSentry::isEncryptedFile(dir.file("f").c_str()), c.enciphered) << c.name;
  }
  // A missing file and a null path also give 0, so 0 does not prove that a plain rule file is
  // there.
  EXPECT_EQ(CDeSpamSentry::isEncryptedFile(dir.file("missing").c_str()), 0);
  EXPECT_EQ(CDeSpamSentry::isEncryptedFile(nullptr), 0);
}

TEST(RuleFile, DesFramingKeepsTheLastBlockLength) {
  TempDir dir;
  unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The sizes cover empty, partial and whole blocks. The file is one byte holding size % 8, then
  // full 8-byte blocks: 11 bytes give 1 + 16 = 17 with a first byte of 3. Sizes 0, 8 and 16 all
  // store 0 and differ only in the number of blocks.
  for (size_t size : {0u, 3u, 8u, 11u, 16u}) {
    std::string plain;
    for (size_t i = 0; i < size; ++i) plain += static_cast<char>('a' + i);
    writeFile(dir.file("p"), plain);
    ASSERT_EQ(lbDesEncrypt(dir.file("p").c_str(), dir.file("e").c_str(), key, false), 1);
    std::string enc = readFile(dir.file("e"));
    EXPECT_EQ(enc.size(), 1 + 8 * ((size + 7) / 8)) << size;
    EXPECT_EQ(static_cast<size_t>(enc[0]), size % 8);
    ASSERT_EQ(lbDesEncrypt(dir.file("e").c_str(), dir.file("d").c_str(), key, true), 1);
    EXPECT_EQ(readFile(dir.file("d")), plain) << size;
    struct stat st;
    stat(dir.file("d").c_str(), &st);
    // The deciphered output must carry no permission bits for group or others.
    EXPECT_EQ(st.st_mode & 0077, 0u);
  }
  // With no input the call returns 0 and must not leave an empty output file behind.
  EXPECT_EQ(lbDesEncrypt(dir.file("none").c_str(), dir.file("t").c_str(), key, true), 0);
  EXPECT_FALSE(exists(dir.file("t")));
}

TEST(RuleFile, OneByteFileIsRefusedWithNothingLeft) {
  TempDir dir;
  EngineScope engine(dir);
  ASSERT_TRUE(engine.loaded);
  std::string path = dir.file("one.enc");
  // A single zero byte is exactly what enciphering an empty file yields, so the framing is valid
  // but there is no archive in it.
  writeFile(path, std::string("\0", 1));
  tagLbSSpamFilter* f = spamFor(path);
  try {
    lb_fs_LoadImportedFile(f);
    FAIL();
  } catch (const CLbError& e) {
    EXPECT_EQ(e.GetErrorCode(), 0x81D11309u);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"one.enc"});
  // The same file makes the direct load throw, while the compose call reports it as a null result.
  // The folder is listed after each, since both paths must clean up.
  EXPECT_EQ(lb_fs_ComposeSpamFilterOption("c", "s", LB_SPAM_IMPORTED, path.c_str()), nullptr);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"one.enc"});
  lb_fs_FreeSpamFilterStruc(f);
}

TEST(RuleFile, EncipheredRulesLoadThroughTheEngine) {
  TempDir dir;
  std::string path = encipher(dir, kRules);
  EngineScope engine(dir);
  ASSERT_TRUE(engine.loaded);
  tagLbSFilterOption* spam = lb_fs_ComposeSpamFilterOption("c", "s", LB_SPAM_IMPORTED, path.c_str());
  ASSERT_NE(spam, nullptr);
  auto* f = static_cast<tagLbSSpamFilter*>(spam->pFilter);
  ASSERT_EQ(f->iSubFilterCount, 1);
  EXPECT_EQ(f->ppSubFilters[0]->eType, static_cast<uint32_t>(LB_OPT_SIZE));
  // This call releases what the option holds but not the option structure itself, hence the
  // separate free.
  lb_fs_ClearFilterOption(*spam);
  free(spam);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"rules.enc"});  // no "dct" or member file left
}

TEST(RuleFile, WithoutEngineNothingUnpacks) {
  TempDir dir;
  std::string path = encipher(dir, kRules);
  // The sentry lives on the heap so that its destructor has run before the folder is listed.
  CDeSpamSentry* sentry = new CDeSpamSentry(path.c_str());
  EXPECT_THROW(sentry->GetDeSpamFile(), CLbError);
  delete sentry;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"rules.enc"});
  CDeSpamSentry empty("");
  EXPECT_TRUE(empty.GetDeSpamFile().empty());
}

TEST(RuleFile, KeyComesFromAPrivateSetting) {
  TempDir dir;
  unsigned char dflt[8], fromSetting[8], ignored[8];
  lbMakeRuleFileKey(dflt);
  std::string setting = dir.file("key");
  // The first line is the eight key bytes as 16 hex digits. The other two lines are the strings
  // that MakeKey is given below.
  writeFile(setting, "0011223344556677\nuser\nserver\n");
  // The mode is set explicitly because the umask may have left the new file readable by others.
  chmod(setting.c_str(), 0600);
  ASSERT_TRUE(lb_op_SetIniOption("RuleFileKeyPath", setting.c_str()));
  lbMakeRuleFileKey(fromSetting);
  chmod(setting.c_str(), 0644);  // readable by others: not trusted
  lbMakeRuleFileKey(ignored);
  // The setting is changed before the comparisons, since it is library-wide and would otherwise
  // keep naming a file in this test's folder.
  lb_op_SetIniOption("RuleFileKeyPath", "");
  EXPECT_NE(memcmp(dflt, fromSetting, 8), 0);
  EXPECT_EQ(memcmp(dflt, ignored, 8), 0);
  unsigned char manual[8] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  // MakeKey works in place: manual starts as the raw bytes of the first line and ends as the key
  // the setting must produce.
  MakeKey(manual, "user", "server");
  EXPECT_EQ(memcmp(manual, fromSetting, 8), 0);
}
