// Start-up state and small services the configuration layer relies on: the
// error word, host callbacks, options and separators, file types, charset
// conversion and the exported-field trace dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lb_debug/lb_debug.h"
#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/config/scan_option.h"
#include "test_support.h"

namespace {
// Checks fixed inputs against exact results for the error, callback, option, file type, conversion
// and trace services. The small functions here stand in for the host: the lock callbacks are
// compared by address, and fixedPid returns a number that shows which query is installed.
// Callbacks and trace settings are process-wide, so the tests put back the query functions, the
// trace flag and the trace target after use.
int8_t hostLock(LbESync, uint16_t, LbELockAct, const char*, int) { return 1; }
int8_t otherLock(LbESync, uint16_t, LbELockAct, const char*, int) { return 0; }
int fixedPid() { return 77; }
// The separator vectors hold one bit per character. For '\n', which is 10, this reads bit 2 of
// byte 1.
bool bit(const uint8_t* v, unsigned char c) { return (v[c >> 3] >> (c & 7)) & 1; }
}  // namespace

TEST(LbError, WordAndRaisingPlace) {
  CLbError e(0x1305, "/src/lb_helpr/config/scan_option.cpp", 42);
  // The given code fills the low 16 bits, and the upper half becomes 0x81D1.
  EXPECT_EQ(e.GetErrorCode(), 0x81D11305u);
  EXPECT_STREQ(e.GetOccurFile(), "/scan_option.cpp");
  EXPECT_EQ(e.GetOccurLine(), 42);
  CLbError none(5, nullptr, 1);
  EXPECT_STREQ(none.GetOccurFile(), "");
  std::string longPath = "/" + std::string(100, 'p');
  // The path has 101 characters, of which 63 are kept.
  EXPECT_EQ(strlen(CLbError(5, longPath.c_str(), 1).GetOccurFile()), 63u);
}

TEST(Globals, HostCallbacksOptionsAndSeparators) {
  lb_SetHostCallbacks(hostLock, nullptr);
  lb_SetHostCallbacks(otherLock, nullptr);  // the first lock callback stays
  EXPECT_EQ(g_fLockOp, hostLock);
  lb_Set_Pid_Tid_QueryFunc(fixedPid, nullptr);
  EXPECT_EQ(g_fpGetPid(), 77);
  // A null argument selects the built-in query, here for the thread id only and below for both,
  // which also removes fixedPid again.
  EXPECT_EQ(g_fpGetTid(), lb_hf_getThreadId());
  lb_Set_Pid_Tid_QueryFunc(nullptr, nullptr);
  EXPECT_EQ(g_fpGetPid(), lb_hf_getProcessId());
  // The lock count depends on the kind passed in: 3 for kind 0, 6 for kind 1 and none for kind 2.
  EXPECT_EQ(lb_queryNumberOfLocks(0), 3);
  EXPECT_EQ(lb_queryNumberOfLocks(1), 6);
  EXPECT_EQ(lb_queryNumberOfLocks(2), 0);
  EXPECT_STREQ(lb_op_GetIniOption_String("TempPath", "x", nullptr), "temp");
  EXPECT_STREQ(lb_op_GetIniOption_String("NoSuchKey", "x", nullptr), "x");
  EXPECT_EQ(lb_op_GetIniOption_Integer("MatchInfoNumLimitation", 0, nullptr), 32);
  // The fallback is true and the answer false, which shows that a known option's own value wins
  // over the fallback.
  EXPECT_FALSE(lb_op_GetIniOption_Bool("EnableMatchedContent", true, nullptr));
  EXPECT_FALSE(lb_op_SetIniOption("NoSuchKey", "1"));
  ASSERT_TRUE(lb_InitializeSeparators());
  EXPECT_STREQ(g_szDefaultSeparators, "\t\n\r ,.");
  EXPECT_TRUE(bit(g_defaultSeparatorVector, '\n'));
  // The semicolon separates in headers but not in ordinary text, so the two vectors must stay
  // distinct.
  EXPECT_FALSE(bit(g_defaultSeparatorVector, ';'));
  EXPECT_TRUE(bit(g_headerSeparatorVector, ';'));
  EXPECT_TRUE(bit(g_headerSeparatorVector, '"'));
}

TEST(FileTypes, LookupsIgnoreCase) {
  EXPECT_EQ(CFileTypeInfo::getFileTypeId("DOC"), 2004);
  EXPECT_EQ(CFileTypeInfo::getFileTypeId("doc"), CFileTypeInfo::getFileTypeId("DoC"));
  EXPECT_EQ(CFileTypeInfo::getFileTypeId("nosuch"), -1);
  EXPECT_EQ(CFileTypeInfo::getFileTypeId(nullptr), -1);
  EXPECT_STREQ(CFileTypeInfo::getFileTypeDescript(-5), "unknown type");
}

TEST(Utf8Converter, ConvertsOrPassesThrough) {
  // The conversions below depend on this binding, so the test stops here if it fails.
  ASSERT_TRUE(bindTestICU());
  cString out;
  CUtf8Converter latin("ISO-8859-1");
  // The single Latin-1 byte E9 becomes the two UTF-8 bytes C3 A9, while the plain t is unchanged.
  latin.toUTF8("\xE9t\xE9", out, 0);
  EXPECT_STREQ(out.c_str(), "\xC3\xA9t\xC3\xA9");
  CUtf8Converter none(nullptr);
  none.toUTF8("\xE9", out, 0);
  EXPECT_STREQ(out.c_str(), "\xE9");
  CUtf8Converter unknown("no-such-charset");
  // An unknown charset leaves the text unconverted, yet the lower-case flag still applies.
  unknown.toUTF8("Ab", out, CUtf8Converter::CASE_LOWER);
  EXPECT_STREQ(out.c_str(), "ab");
  CLbSScanOption option("Pol\xEDtica", "ISO-8859-1");
  EXPECT_STREQ(option.GetScanOptionUtf8Name().c_str(), "Pol\xC3\xADtica");
}

TEST(TraceDump, ExportedFieldRecord) {
  TempDir dir;
  std::string log = dir.file("trace.log");
  ASSERT_EQ(InitDebug(log.c_str(), nullptr, nullptr, nullptr, nullptr), 1);
  // Zero initialisation leaves the unused slots null. Pair 3 gets a key but no value, with empty
  // slots before it, to show that the dump skips gaps and prints a missing value as null.
  tagLbSPairLink pairs = {};
  pairs.pszKeys[0] = "name";
  pairs.pszValues[0] = "a.exe";
  pairs.pszKeys[3] = "charset";
  tagLbSStr2PairLink record = {};
  record.pszNames[0] = "content-type";
  record.pPairs[0] = &pairs;
  dump_str_2_pair(&record);  // level 60 off: nothing
  SetFlag(1, 60);
  dump_str_2_pair(&record);
  dump_str_2_pair(nullptr);
  SetFlag(0, 60);
  // Points the trace away from the temporary file before its text is read back.
  InitDebug("/dev/null", nullptr, nullptr, nullptr, nullptr);
  std::string text = readFile(log);
  // The first and last match coincide, so the record was not written twice: the call made before
  // level 60 was switched on left no trace.
  EXPECT_EQ(text.find("[content-type]"), text.rfind("[content-type]"));
  EXPECT_NE(text.find("      [name:a.exe] #<dump_a_pair(const tagLbSPairLink*)>#"), std::string::npos);
  EXPECT_NE(text.find("[charset:null]"), std::string::npos);
  // This line comes from the call with a null record.
  EXPECT_NE(text.find("    [null] #<"), std::string::npos);
}
