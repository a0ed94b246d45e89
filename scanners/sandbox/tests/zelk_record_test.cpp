// The sandbox hand-off records: items, file records, rule records and scan
// records written and read back, and the reader on malformed and hostile
// texts (it must refuse or read them without leaving the text).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvZELKHelper.h"

namespace {

using Helper = KvZELKHelper;

struct ItemCase {
  const char* label;
  std::string text;
  int consumed;  // -1: refused
  std::string read;
};

TEST(ZelkItemReader, ReadsOrRefusesEachItemForm) {
  const std::string k2048(2048, 'a');
  const std::string k2049(2049, 'b');
  const std::string k5000(5000, 'c');
  const std::vector<ItemCase> cases = {
      {"empty item", "0;", 2, ""},
      {"no digits is length 0", ";", 1, ""},
      {"plain", "3;abcXYZ", 5, "abc"},
      {"text shorter than length", "5;abc", 5, "abc"},
      {"length with leading zeros", "003;abc", 7, "abc"},
      {"2048 bytes read whole", "2048;" + k2048, 2053, k2048},
      // A long item (notification texts after token replacement) reads back
      // whole when it is wholly present.
      {"2049 bytes read whole", "2049;" + k2049, 2054, k2049},
      {"5000 bytes read whole", "5000;" + k5000, 5005, k5000},
      {"long item cut short", "2049;" + k2048, -1, ""},
      {"missing separator", "3abc", -1, ""},
      {"digits only", "12", -1, ""},
      {"sign", "-1;a", -1, ""},
      {"blank before digits", " 1;a", -1, ""},
      {"past 32 bits", "4294967297;a", -1, ""},
      {"empty text", "", -1, ""},
      {"item holds a separator", "3;a;b", 5, "a;b"},
  };
  for (const ItemCase& c : cases) {
    std::string out = "unchanged";
    int consumed = Helper::DeSerializeItem(c.text.c_str(), &out);
    EXPECT_EQ(c.consumed, consumed) << c.label;
    if (c.consumed >= 0) {
      EXPECT_EQ(c.read, out) << c.label;
    }
  }
  std::string out;
  EXPECT_EQ(-1, Helper::DeSerializeItem(nullptr, &out));
  EXPECT_EQ(-1, Helper::DeSerializeItem("1;a", nullptr));
}

TEST(ZelkItemWriter, WritesLengthSeparatorAndTextOnly) {
  Helper helper;
  EXPECT_EQ("0;", helper.SerializeItem("").Output());
  EXPECT_EQ("5;a;b;c", helper.SerializeItem("a;b;c").Output());
  EXPECT_EQ("1;7", helper.SerializeItem(IntToString(7)).Output());
  EXPECT_EQ("11;-2147483648", helper.SerializeItem(IntToString(INT32_MIN)).Output());
  // A text travels as a C string: what follows a zero byte is not written.
  EXPECT_EQ("2;ab", helper.SerializeItem(std::string("ab\0cd", 5)).Output());
}

Helper::TriggeredFileInfo FileInfo(const std::string& name, const std::string& detection, int32_t size, int32_t risk) {
  Helper::TriggeredFileInfo info;
  info.fileName = name;
  info.detectionName = detection;
  info.fileSize = size;
  info.riskLevel = risk;
  return info;
}

TEST(ZelkFileRecord, WritesTheFourItemsInOrder) {
  Helper helper;
  EXPECT_EQ("5;a.exe4;Eicr2;681;2", helper.SerializeTriggeredFileInfo(FileInfo("a.exe", "Eicr", 68, 2)).Output());
  EXPECT_EQ("0;", helper.SerializeVecTriggeredFileInfo({}).Output());
  EXPECT_EQ("2;1;a0;1;01;01;b0;1;01;0",
            helper.SerializeVecTriggeredFileInfo({FileInfo("a", "", 0, 0), FileInfo("b", "", 0, 0)}).Output());
}

TEST(ZelkFileRecord, NumbersThatAreNoNumbersReadAsZero) {
  Helper::TriggeredFileInfo info = FileInfo("x", "x", 9, 9);
  ASSERT_EQ(17, Helper::DeSerializeTriggeredFileInfo("1;a1;b3;big4;high", &info));
  EXPECT_EQ(0, info.fileSize);
  EXPECT_EQ(0, info.riskLevel);
  // A number past 32 bits is held at the limit rather than wrapped.
  ASSERT_GT(Helper::DeSerializeTriggeredFileInfo("1;a1;b11;999999999993;-12", &info), 0);
  EXPECT_EQ(INT32_MAX, info.fileSize);
  EXPECT_EQ(-12, info.riskLevel);
}

TEST(ZelkFileList, CountsRecordsAndKeepsThoseReadBeforeAFailure) {
  std::vector<Helper::TriggeredFileInfo> list;
  EXPECT_EQ(2, Helper::DeSerializeVecTriggeredFileInfo("0;", &list));
  EXPECT_TRUE(list.empty());

  Helper helper;
  std::string one = helper.SerializeTriggeredFileInfo(FileInfo("a.doc", "W97M", 100, 1)).Output();
  EXPECT_EQ(-1, Helper::DeSerializeVecTriggeredFileInfo(("2;" + one).c_str(), &list));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(FileInfo("a.doc", "W97M", 100, 1), list[0]);

  // A hostile count does not make the reader run on past the text.
  list.clear();
  EXPECT_EQ(-1, Helper::DeSerializeVecTriggeredFileInfo(("2147483647;" + one).c_str(), &list));
  EXPECT_EQ(1u, list.size());
  EXPECT_EQ(-1, Helper::DeSerializeVecTriggeredFileInfo("99999999999;", &list));
  EXPECT_EQ(-1, Helper::DeSerializeVecTriggeredFileInfo("1", &list));
}

Helper::SCAN_INFO SampleScanInfo() {
  Helper::SCAN_INFO info;
  Helper::RULE_CFG& cfg = info.ruleCfg;
  cfg.ruleName = "Virus;rule";
  cfg.rulePriority = "-3";
  cfg.zelkAction = "2";
  cfg.adminSubject = "Suspicious file in mail from a@b.example\r\n";
  cfg.adminBody = std::string(3000, 'x') + "\r\n";  // longer than a short item
  cfg.internalSubject = "";
  cfg.internalBody = "12;34;";
  cfg.safeStampEnabled = "1";
  cfg.subjectSafeStampMessage = "[checked]";
  cfg.zelkOwnerMessage = "owner";
  info.files = {FileInfo("re;port.exe", "Eicar-Test", 68, 3),
                FileInfo("", Helper::kTrueTypeDetectionName, -1, INT32_MIN)};
  info.engineVersion = "12.0.1";
  info.patternVersion = "";
  return info;
}

TEST(ZelkScanRecord, RoundTripsEveryField) {
  Helper helper;
  const Helper::SCAN_INFO written = SampleScanInfo();
  std::string text = helper.SerializeScanInfo(written).Output();
  Helper::SCAN_INFO read;
  ASSERT_EQ(0, Helper::DeSerializeScanInfo(text.c_str(), &read));
  EXPECT_EQ(written, read);

  Helper::SCAN_INFO empty;
  text = helper.SerializeScanInfo(empty).Output();
  // 17 empty rule items, an empty file list, two empty version items.
  EXPECT_EQ(std::string("0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;") + "0;" + "0;0;", text);
  Helper::SCAN_INFO readEmpty;
  ASSERT_EQ(0, Helper::DeSerializeScanInfo(text.c_str(), &readEmpty));
  EXPECT_EQ(empty, readEmpty);

  Helper::RULE_CFG cfg;
  text = helper.SerializeRuleCfg(written.ruleCfg).Output();
  EXPECT_EQ(static_cast<int>(text.size()), Helper::DeSerializeRuleCfg(text.c_str(), &cfg));
  EXPECT_EQ(written.ruleCfg, cfg);
}

TEST(ZelkScanRecord, EveryCutOfAValidRecordIsRefused) {
  Helper helper;
  Helper::SCAN_INFO written = SampleScanInfo();
  written.ruleCfg.adminBody = "short";  // keep the walk quick
  const std::string text = helper.SerializeScanInfo(written).Output();
  for (size_t cut = 0; cut < text.size(); ++cut) {
    // Cuts inside the last item still read it shorter (short-item tolerance);
    // everything before it must fail.
    std::string prefix = text.substr(0, cut);
    Helper::SCAN_INFO read;
    int result = Helper::DeSerializeScanInfo(prefix.c_str(), &read);
    size_t lastItemStart = text.size() - 2;  // the empty pattern version "0;"
    if (cut < lastItemStart) {
      EXPECT_EQ(-1, result) << "cut at " << cut;
    }
  }
}

TEST(ZelkFileName, EncodesAndDecodesNameAndSize) {
  EXPECT_EQ("7;a;b.zip4;1024", EncodeFileName("a;b.zip", 1024));
  std::string name;
  int32_t size = 5;
  EXPECT_EQ(15, DecodeFileName("7;a;b.zip4;1024", &name, &size));
  EXPECT_EQ("a;b.zip", name);
  EXPECT_EQ(1024, size);

  // Second item unreadable: the name is read, the size becomes 0.
  EXPECT_EQ(3, DecodeFileName("1;zjunk", &name, &size));
  EXPECT_EQ("z", name);
  EXPECT_EQ(0, size);

  // First item unreadable: nothing is set.
  name = "kept";
  size = 7;
  EXPECT_EQ(-1, DecodeFileName("x;", &name, &size));
  EXPECT_EQ("kept", name);
  EXPECT_EQ(7, size);
}

}  // namespace
