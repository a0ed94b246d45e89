// attachment_unpack_limits_test.cpp - the attachment filter's engine unpacks
// archives for the member checks within the rule's extraction size limit
// (the one its unscannable-file settings name, as the virus filter's engine
// does): a member past it is not unpacked, and the archive takes the
// reason's unscannable action instead of a pass.
#include <gtest/gtest.h>

#include "KvAttachmentScanner.h"
#include "filter_fixture.h"
#include "sample_files.h"

namespace {

using noksi_test::ArchiveKind;
using noksi_test::MakeArchive;
using noksi_test::MakeZerosArchive;

class AttachmentUnpackLimitsTest : public FilterTest {
 protected:
  // Member checks on (listed *.exe, archives unpacked), block on a hit; the
  // rule's unscannable settings as given, its virus filter off.
  KvAttachmentScanner* MemberFilter(const std::vector<KeyValue>& unscan) {
    KvRegKey* rule = Key("rule", {});
    AddValues(rule, unscan, "UnscanFile");
    AddValues(rule, {Text("Enabled", "N")}, "VirusScan");
    scanners_.emplace_back(new KvAttachmentScanner());
    auto* scanner = static_cast<KvAttachmentScanner*>(scanners_.back().get());
    EXPECT_EQ(0, scanner->LoadSettings(
                     local_, rule,
                     Key("filter", {Text("AttTypeEnabled", "Y"), Text("AttTypeBlockingChoice", "1"),
                                    List("AttTypeExtensionsList", {"*.exe"}),
                                    Text("AttTypeBlockingCompressedEnabled", "Y"), Text("AttTypeMatchAction", "B")})));
    return scanner;
  }
};

TEST_F(AttachmentUnpackLimitsTest, MembersPastTheRulesLimitsTakeTheUnscannableAction) {
  // Four megabytes of zeros in a few kilobytes, its size declared and not.
  const std::string bomb = MakeZerosArchive(ArchiveKind::kZip, "zeros.txt", 4u << 20, true);
  const std::string streamed = MakeZerosArchive(ArchiveKind::kZip, "zeros.txt", 4u << 20, false);
  const std::vector<KeyValue> sizeLimit = {Text("MaxFileSizeEnabled", "Y"), Text("MaxFileSizeThreshold", "1024"),
                                           Text("MaxFileSizeAction", "B")};
  const struct {
    const char* what;
    std::string archive;
    std::vector<KeyValue> unscan;
    int cause;  // 0: no hit
  } cases[] = {
      {"member past the size limit", bomb, sizeLimit, 70042},
      {"member past the size limit, size not declared", streamed, sizeLimit, 70042},
      {"member within a larger size limit",
       bomb,
       {Text("MaxFileSizeEnabled", "Y"), Text("MaxFileSizeThreshold", "8192"), Text("MaxFileSizeAction", "B")},
       0},
      {"the default 30 MB limit holds a smaller member",
       bomb,
       {Text("MaxFileSizeEnabled", "Y"), Text("MaxFileSizeAction", "B")},
       0},
      {"the default 30 MB limit bounds a larger member",
       MakeZerosArchive(ArchiveKind::kZip, "zeros.txt", 40u << 20, true),
       {Text("MaxFileSizeEnabled", "Y"), Text("MaxFileSizeAction", "B")},
       70042},
      {"size reason on with the pass action",
       bomb,
       {Text("MaxFileSizeEnabled", "Y"), Text("MaxFileSizeThreshold", "1024"), Text("MaxFileSizeAction", "P")},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = DepositMime(MimeMail("limits case", {{"bundle.zip", c.archive}}));
    KvAttachmentScanner* scanner = MemberFilter(c.unscan);
    auto held = OpenHeld(id);
    EXPECT_EQ(c.cause ? 2 : 0, Scan(scanner, held.get()));
    ASSERT_EQ(logged + (c.cause ? 1 : 0), Documents(kVirusLogDb).size());
    if (c.cause) {
      EXPECT_EQ(KvI18NMessage::GetMessage(c.cause),
                ItemText(kVirusLogDb, Documents(kVirusLogDb).back(), "I_VirusName"));
    }
  }
}

}  // namespace
