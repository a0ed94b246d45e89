// Mail whose header section is tens of thousands of short lines, on a server
// set up with "--product" and the shipped policy: zrnreal scans each (an
// EICAR attachment behind the headers is found), and the memory those
// headers cost it comes back once its scan threads are idle - its resident
// size after twenty such mails and at most an idle minute stays within 50 MB
// of its size after the first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo_samples.h"
#include "mail_road_fixture.h"

namespace {

constexpr uint64_t kAllowedGrowthBytes = 50ull << 20;

// A field of a process's status in bytes (VmRSS).
uint64_t StatusBytes(pid_t pid, const char* field) {
  std::string status = e2e::ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find(field);
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + strlen(field) + 1, nullptr, 10) * 1024;
}

// A mail of `lines` short header lines in front of an EICAR attachment.
std::string ManyHeaders(int index, int lines) {
  std::string filler;
  filler.reserve(static_cast<size_t>(lines) * 16);
  for (int i = 0; i < lines; ++i) filler += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
  std::string mail = domsim::DemoSamples::Compose(
      "headers-" + std::to_string(index), "alice@example.test", "Many headers " + std::to_string(index),
      "The file is attached.", {{"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}});
  return filler + mail;
}

class HeaderMemoryE2E : public MailRoadE2E {};

// Every mail settled, each with its EICAR detection.
void ExpectEicarFound(const domsim::ProductOutcome& outcome) {
  bool found = false;
  for (const std::string& detection : outcome.detections) found = found || detection.find("EICAR") != std::string::npos;
  EXPECT_TRUE(found) << outcome.Summary();
}

TEST_F(HeaderMemoryE2E, MemoryComesBackAfterManyHeaderMails) {
  constexpr int kMails = 20;
  constexpr int kLines = 50000;
  StartServer();
  std::vector<pid_t> zrnreal = TaskProcesses("zrnreal");
  ASSERT_EQ(1u, zrnreal.size());
  const pid_t pid = zrnreal[0];
  std::vector<std::string> files, subjects;
  for (int i = 0; i < kMails; ++i) {
    files.push_back(Write("headers-" + std::to_string(i) + ".eml", ManyHeaders(i, kLines)));
    subjects.push_back("Many headers " + std::to_string(i));
  }
  // The first alone: its size is the base. The other 19 together, scanned
  // side by side by the scan threads as a busy server scans.
  uint64_t afterFirst = 0;
  std::vector<Deposited> first = Deposit({files[0]});
  ASSERT_EQ(1u, first.size());
  ASSERT_TRUE(e2e::WaitUntil([&] { return Outcome(first[0].messageId, subjects[0]).Settled(); }, 120000)) << Logs();
  ExpectEicarFound(Outcome(first[0].messageId, subjects[0]));
  afterFirst = StatusBytes(pid, "VmRSS:");
  std::vector<Deposited> rest = Deposit(std::vector<std::string>(files.begin() + 1, files.end()));
  ASSERT_EQ(static_cast<size_t>(kMails - 1), rest.size());
  for (int i = 1; i < kMails; ++i) {
    const Deposited& mail = rest[static_cast<size_t>(i - 1)];
    ASSERT_TRUE(e2e::WaitUntil([&] { return Outcome(mail.messageId, subjects[i]).Settled(); }, 240000)) << Logs();
    ExpectEicarFound(Outcome(mail.messageId, subjects[i]));
  }
  const uint64_t busy = StatusBytes(pid, "VmRSS:");
  // The idle minute: the resident size comes down within it, or never.
  e2e::WaitUntil([&] { return StatusBytes(pid, "VmRSS:") < afterFirst + kAllowedGrowthBytes; }, 60000);
  const uint64_t afterAll = StatusBytes(pid, "VmRSS:");
  EXPECT_LT(afterAll, afterFirst + kAllowedGrowthBytes)
      << "zrnreal resident after the first mail " << (afterFirst >> 20) << " MB, when the last was scanned "
      << (busy >> 20) << " MB, after " << kMails << " and idle: " << (afterAll >> 20) << " MB";
  std::printf("zrnreal resident: %llu MB after the first mail, %llu MB when all were scanned, %llu MB idle\n",
              static_cast<unsigned long long>(afterFirst >> 20), static_cast<unsigned long long>(busy >> 20),
              static_cast<unsigned long long>(afterAll >> 20));
}

}  // namespace
