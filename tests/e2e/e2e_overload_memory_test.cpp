// A drained server comes back to its size: on a server set up with
// "--product", a backlog of several hundred mixed mails (small and large,
// many parts, tens of thousands of header lines, EICAR) piles up in mail.box
// while zrnreal is stopped, then drains once it goes on. The resident sizes
// of zrnreal, zrnemf and the router, read from /proc after the first mails,
// at the peak and after the drain and at most an idle minute, come back
// within 50 MB of their start. Every mail is delivered once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "demo_samples.h"
#include "mail_road_fixture.h"

namespace {

constexpr uint64_t kAllowedGrowthBytes = 50ull << 20;
const char* const kTasks[] = {"zrnreal", "zrnemf", "router"};
constexpr int kWarmMails = 20;
constexpr int kBacklogMails = 600;

uint64_t ResidentBytes(pid_t pid) {
  std::string status = e2e::ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}

// The mixed mails of one run, the same every run: one in ten with EICAR,
// one in ten with thousands of header lines, two in ten with 10 to 30 parts
// of up to 100 KB, two in ten with one file of up to 120 KB, the rest text.
class MixedMails {
 public:
  explicit MixedMails(unsigned seed) : random_(seed) {}
  // light: only the kinds without many headers or parts.
  std::string Next(const std::string& id, int index, bool light) {
    std::vector<domsim::DemoAttachment> files;
    std::string headers;
    int kind = index % 10;
    if (light && kind >= 1 && kind <= 3) kind = 9;
    switch (kind) {
      case 0:
        files.push_back({"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()});
        break;
      case 1:
        for (int i = 0, lines = Pick({5000, 20000}); i < lines; ++i)
          headers += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
        break;
      case 2:
      case 3:
        for (int i = 0, parts = Between(10, 30); i < parts; ++i) {
          if (i % 2 != 0) {
            files.push_back(
                {"p" + std::to_string(i) + ".bin", "application/octet-stream", Bytes(Between(5000, 100000))});
          } else {
            files.push_back({"p" + std::to_string(i) + ".txt", "text/plain", Words(Between(1000, 15000))});
          }
        }
        break;
      case 4:
      case 5:
        files.push_back({"data.bin", "application/octet-stream", Bytes(Pick({2000, 20000, 120000}))});
        break;
      default:
        break;
    }
    return domsim::DemoSamples::Compose(id, "alice@example.test", "Overload " + id,
                                        "Mail " + id + ". " + Words(Pick({1, 20, 400})), files,
                                        "Demo Sender <sender@outside.test>", headers);
  }

 private:
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  int Pick(std::initializer_list<int> choices) {
    return *(choices.begin() + Between(0, static_cast<int>(choices.size()) - 1));
  }
  std::string Bytes(int count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    for (char& byte : bytes) byte = static_cast<char>(random_() & 0xFF);
    return bytes;
  }
  std::string Words(int count) {
    static const char* const kWords[] = {"alpha", "beta", "gamma", "report", "invoice", "meeting", "budget", "quarter"};
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(kWords[random_() % 8]) + " ";
    return text;
  }
  std::mt19937 random_;
};

class OverloadMemoryE2E : public MailRoadE2E {
 protected:
  std::vector<std::string> WriteMails(MixedMails& mails, const std::string& tag, int count, bool light,
                                      std::vector<std::string>* ids) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
      std::string id = tag + "-" + std::to_string(i);
      files.push_back(Write(id + ".eml", mails.Next(id, i, light)));
      ids->push_back("<" + id + "@outside.test>");
    }
    return files;
  }
  pid_t Pid(const char* task) const {
    std::vector<pid_t> pids = TaskProcesses(task);
    return pids.size() == 1 ? pids[0] : 0;
  }
  static size_t MailBoxDocuments() {
    domsim::DbGuard box;
    std::vector<NOTEID> ids;
    if (box.Open("mail.box") != NOERROR || domsim::ListDocuments(box.get(), &ids) != NOERROR) return SIZE_MAX;
    return ids.size();
  }
  // Waits until mail.box is empty (looked at twice a second), keeping the
  // highest resident size of each task seen meanwhile.
  bool Drained(const std::map<std::string, pid_t>& pids, std::map<std::string, uint64_t>* peak, int limitMs) {
    auto nextLook = std::chrono::steady_clock::now();
    return e2e::WaitUntil(
        [&] {
          for (const auto& task : pids) (*peak)[task.first] = std::max((*peak)[task.first], ResidentBytes(task.second));
          if (std::chrono::steady_clock::now() < nextLook) return false;
          nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
          return MailBoxDocuments() == 0;
        },
        limitMs);
  }
};

TEST_F(OverloadMemoryE2E, TasksComeBackNearTheirStartingSizeAfterABacklogDrains) {
  StartServer();
  std::map<std::string, pid_t> pids;
  for (const char* task : kTasks) {
    pids[task] = Pid(task);
    ASSERT_NE(0, pids[task]) << task;
  }
  MixedMails mails(41);
  std::vector<std::string> ids;
  // The first mails load what every scan needs (the engines, filters and
  // their caches); they are light, so that the sizes after them are the
  // server's working size and not what one large mail left behind.
  Deposit(WriteMails(mails, "warm", kWarmMails, true, &ids));
  std::map<std::string, uint64_t> start, peak, drained;
  ASSERT_TRUE(Drained(pids, &peak, 120000)) << Logs();
  for (const auto& task : pids) start[task.first] = ResidentBytes(task.second);

  // The backlog: deposited while zrnreal is stopped, scanned by all its
  // threads at once when it goes on.
  std::vector<std::string> files = WriteMails(mails, "backlog", kBacklogMails, false, &ids);
  ASSERT_EQ(0, kill(pids["zrnreal"], SIGSTOP));
  std::vector<Deposited> deposited = Deposit(files);
  ASSERT_EQ(0, kill(pids["zrnreal"], SIGCONT));
  ASSERT_EQ(files.size(), deposited.size());
  ASSERT_TRUE(Drained(pids, &peak, 240000)) << Logs();

  // The idle minute: the sizes come down within it, or never.
  auto settled = [&] {
    for (const auto& task : pids) {
      drained[task.first] = ResidentBytes(task.second);
      if (drained[task.first] >= start[task.first] + kAllowedGrowthBytes) return false;
    }
    return true;
  };
  e2e::WaitUntil(settled, 60000);
  for (const char* task : kTasks) {
    std::printf("%s resident: %llu MB at the start, %llu MB at the peak, %llu MB drained\n", task,
                static_cast<unsigned long long>(start[task] >> 20), static_cast<unsigned long long>(peak[task] >> 20),
                static_cast<unsigned long long>(drained[task] >> 20));
    EXPECT_LT(drained[task], start[task] + kAllowedGrowthBytes)
        << task << " resident at the start " << (start[task] >> 20) << " MB, at the peak " << (peak[task] >> 20)
        << " MB, drained and idle " << (drained[task] >> 20) << " MB";
    EXPECT_EQ(std::vector<pid_t>{pids[task]}, TaskProcesses(task)) << task << " ran in one process throughout";
  }
  // Nothing lost or doubled on the way.
  std::map<std::string, Copies> alice = CopiesByMessageId("mail/aable.nsf");
  int wrong = 0;
  for (const std::string& id : ids) {
    const Copies& copies = alice[id];
    if (copies.plain + copies.stamped != 1 && ++wrong <= 5)
      ADD_FAILURE() << id << " delivered " << copies.plain + copies.stamped;
  }
  EXPECT_EQ(0, wrong);
}

}  // namespace
