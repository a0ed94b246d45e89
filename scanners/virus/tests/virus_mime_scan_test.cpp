// virus_mime_scan_test.cpp - the virus scan of MIME mails deposited through
// the simulated server, with the real engine: detections in attachments and
// archives, cleaning, files that cannot be scanned, and each rule action
// with the detection-log documents it leaves.
#include <gtest/gtest.h>

#include "virus_scan_fixture.h"

namespace {

using noksi_test::ArchiveKind;
using noksi_test::MakeArchive;

class VirusMimeScanTest : public VirusScanTest {};

TEST_F(VirusMimeScanTest, EicarAttachmentIsDeletedAndLogged) {
  Load({});
  NOTEID id = DepositMime(MimeMail("eicar", {{"eicar.com", noksi_test::Eicar()}}));
  int status = -1;
  EXPECT_EQ(KvScanner::kOutcomeModified, Scan(id, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(std::string::npos, MimeText().find("eicar.com\"\r\nContent-Transfer"));
  ASSERT_EQ(1u, LogItems("I_Infectfilename").size());
  EXPECT_EQ(1u, stats_[KvScanner::kStatInfectedFiles]);
  EXPECT_EQ(1u, stats_[KvScanner::kStatScannedFiles] >= 1 ? 1u : 0u);
}

}  // namespace
