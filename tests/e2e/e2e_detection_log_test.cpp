// A detection log zrn/zrvlog.nsf that is missing or all garbage when the
// server starts: the first detection says on the console that the log
// cannot be opened, keeps the damaged file aside, makes the log again from
// its template zrn/zrvlog.ntf and is logged in it.
#include <dirent.h>

#include "demo_samples.h"
#include "mail_road_fixture.h"

namespace {

struct LogDamage {
  const char* name;
  bool deleted;  // else overwritten with garbage
};

class DetectionLogE2E : public MailRoadE2E, public ::testing::WithParamInterface<LogDamage> {
 protected:
  // Files of zrn/ whose names start with prefix.
  std::vector<std::string> ZrnFiles(const std::string& prefix) const {
    std::vector<std::string> names;
    DIR* folder = opendir((dir_ + "/zrn").c_str());
    while (dirent* entry = folder ? readdir(folder) : nullptr) {
      std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    if (folder) closedir(folder);
    return names;
  }
};

TEST_P(DetectionLogE2E, ADamagedLogIsSaidKeptAsideAndMadeAgain) {
  QuarantineEveryVirus();
  const std::string log = dir_ + "/zrn/zrvlog.nsf";
  for (const char* side : {"-wal", "-shm"}) unlink((log + side).c_str());
  if (GetParam().deleted) {
    ASSERT_EQ(0, unlink(log.c_str()));
  } else {
    std::string garbage(64 * 1024, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << garbage;
  }
  StartServer();
  std::string eicar = Write("eicar.eml", domsim::DemoSamples::Compose(
                                             "log-eicar", "alice@example.test", "EICAR with a damaged log", "See.",
                                             {{"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}}));
  std::vector<Deposited> mails = Deposit({eicar});
  ASSERT_EQ(1u, mails.size());
  ASSERT_TRUE(e2e::WaitUntil([&] { return Outcome(mails[0].messageId, "EICAR with a damaged log").Settled(); }, 60000))
      << Logs();
  EXPECT_NE(std::string::npos, Logs().find("ZRN: the detection log zrn/zrvlog.nsf cannot be opened")) << Logs();
  domsim::ProductOutcome outcome = Outcome(mails[0].messageId, "EICAR with a damaged log");
  EXPECT_TRUE(outcome.quarantined) << outcome.Summary();
  ASSERT_FALSE(outcome.detections.empty()) << "no detection-log entry\n" << Logs();
  EXPECT_NE(std::string::npos, outcome.detections[0].find("EICAR")) << outcome.detections[0];
  bool kept = false;
  for (const std::string& name : ZrnFiles("zrvlog.nsf.damaged-")) kept = kept || name.find('-', 19) == std::string::npos;
  EXPECT_EQ(!GetParam().deleted, kept) << "the damaged file is kept aside";
}

const LogDamage kDamages[] = {{"Deleted", true}, {"Garbage", false}};

INSTANTIATE_TEST_SUITE_P(Damages, DetectionLogE2E, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<LogDamage>& info) { return std::string(info.param.name); });

}  // namespace
