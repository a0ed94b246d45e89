// The filtering library without its document-conversion kit, on real
// processes: the kit's file beside the library is made unloadable for the
// server (an empty file mounted over it in a private mount namespace of the
// test process, which the server and its tasks inherit). No attachment's
// text can be read then: the Word document, the workbook and the PDF inside
// a zip inside a tar.gz of the demo each get a detection-log entry with the
// rule's unscannable action, and the console says once why. Once the kit
// can be loaded again, the next attachment binds it, the console says so
// and the rules read attachments again.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>

#include <fstream>
#include <string>
#include <vector>

#include "demo_samples.h"
#include "mail_road_fixture.h"

namespace {

const char kKitFile[] = "libdtsearch.so";
const char kUnboundLine[] = "ZRN: the text extraction kit cannot be loaded: ";
const char kUnboundEnd[] = "; attachments' text is not scanned, they take the rule's unscannable action";
const char kBoundAgainLine[] = "ZRN: the text extraction kit is loaded again";

class TextKitE2E : public MailRoadE2E {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) {
      setupError_ = "the test mounts over the kit in its own mount namespace: run it as root";
      return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
      setupError_ = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      setupError_ = std::string("cannot make the mounts private: ") + strerror(errno);
  }
  void SetUp() override {
    ASSERT_TRUE(setupError_.empty()) << setupError_;
    MailRoadE2E::SetUp();
  }
  void TearDown() override {
    RestoreKit();
    MailRoadE2E::TearDown();
  }
  // An empty file over the kit: the loader finds it and refuses it.
  void HideKit() {
    const std::string empty = dir_ + "/empty-kit.so";
    std::ofstream(empty).close();
    kit_ = kBin + "/" + kKitFile;
    ASSERT_EQ(0, mount(empty.c_str(), kit_.c_str(), nullptr, MS_BIND, nullptr)) << kit_ << ": " << strerror(errno);
    hidden_ = true;
  }
  void RestoreKit() {
    if (hidden_) {
      EXPECT_EQ(0, umount2(kit_.c_str(), MNT_DETACH)) << kit_ << ": " << strerror(errno);
    }
    hidden_ = false;
  }
  std::string ConsoleLog() const { return e2e::ReadFile(dir_ + "/console.log"); }
  static size_t Detected(const domsim::ProductOutcome& outcome, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : outcome.detections) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  static std::string setupError_;
  std::string kit_;
  bool hidden_ = false;
};

std::string TextKitE2E::setupError_;

TEST_F(TextKitE2E, WithoutTheKitEveryAttachmentTakesTheUnscannableActionAndTheConsoleSaysWhy) {
  std::vector<domsim::DemoSample> written;
  std::string error;
  ASSERT_TRUE(domsim::DemoSamples::Write(samples_, &written, &error)) << error;
  HideKit();
  StartServer();
  const struct {
    const char* file;
    const char* subject;
    const char* part;  // the detection-log entries name it
    size_t entries;
  } cases[] = {
      {"24-content-docx.eml", "Demo: board minutes", "minutes.docx", 1},
      {"25-content-tar-gz.eml", "Demo: papers of the quarter", "papers.tar.gz", 1},
      // One recipient inside, one outside: each is scanned under its own
      // rule, and each rule logs the workbook it cannot read.
      {"26-dlp-xlsx-valid.eml", "Demo: staff list", "staff.xlsx", 2},
  };
  std::vector<std::string> files, subjects;
  for (const auto& c : cases) {
    files.push_back(samples_ + "/" + c.file);
    subjects.push_back(c.subject);
  }
  std::vector<Deposited> mails = Deposit(files);
  ASSERT_EQ(mails.size(), std::size(cases));
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 60000)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    const domsim::ProductOutcome outcome = Outcome(mails[i].messageId, subjects[i]);
    // The shipped rules pass what they cannot read, and log it.
    EXPECT_EQ(0u, outcome.Summary().find("delivered")) << outcome.Summary();
    std::string lines;
    for (const std::string& line : outcome.detections) lines += line + "\n";
    ASSERT_EQ(cases[i].entries, outcome.detections.size()) << outcome.Summary() << "\n" << lines;
    EXPECT_EQ(cases[i].entries, Detected(outcome, "Unreadable content")) << lines;
    EXPECT_EQ(cases[i].entries, Detected(outcome, "(Passed)")) << lines;
    EXPECT_EQ(cases[i].entries, Detected(outcome, cases[i].part)) << lines;
  }
  // Said once for the three, with the loader's cause.
  const std::string console = ConsoleLog();
  EXPECT_EQ(1u, e2e::CountOf(console, kUnboundLine)) << Logs();
  EXPECT_EQ(1u, e2e::CountOf(console, kUnboundEnd)) << Logs();
  EXPECT_NE(std::string::npos, console.find(std::string(kUnboundLine) + kBin + "/" + kKitFile)) << console;

  // The kit back: the next attachment binds it and is read again.
  RestoreKit();
  const std::vector<Deposited> again = Deposit({samples_ + "/24-content-docx.eml"});
  ASSERT_EQ(1u, again.size());
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(again, {cases[0].subject}); }, 60000)) << Logs();
  const domsim::ProductOutcome read = Outcome(again[0].messageId, cases[0].subject);
  EXPECT_EQ(0u, read.Summary().find("quarantined")) << read.Summary();
  EXPECT_EQ(1u, Detected(read, "Customized Rule - Confidential wording (Quarantined)")) << read.Summary();
  EXPECT_EQ(1u, e2e::CountOf(ConsoleLog(), kBoundAgainLine)) << Logs();
  EXPECT_EQ(1u, e2e::CountOf(ConsoleLog(), kUnboundLine)) << Logs();
}

}  // namespace
