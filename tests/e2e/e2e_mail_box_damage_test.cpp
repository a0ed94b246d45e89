// A damaged mail.box (cut, garbage, one damaged page at several offsets)
// under the running product: the router must not spin on it (a pause that
// grows between tries, the trouble said once per interval, not thousands
// of error lines a second), and a deposit whose mail cannot be read back
// from the mail box is refused, never acknowledged.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "demo_samples.h"
#include "e2e_support.h"
#include "mail_road_fixture.h"

namespace {

// Test time runs this many times faster: the router's repeat interval of
// a minute passes in three seconds.
const int kTimeScale = 20;

struct MailBoxDamage {
  const char* name;
  // Damages the file; `size` is its size before.
  std::function<void(const std::string& path, off_t size)> damage;
};

void PrintTo(const MailBoxDamage& damage, std::ostream* out) { *out << damage.name; }

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

void Overwrite(const std::string& path, off_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The CPU seconds (user and system) a process has used.
double CpuSeconds(pid_t pid) {
  std::string stat = e2e::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class MailBoxDamageE2E : public MailRoadE2E, public ::testing::WithParamInterface<MailBoxDamage> {
 protected:
  void SetUp() override {
    setenv("NOTES_SA_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
    setenv("NOTES_SA_TIME_ANCHOR", std::to_string(time(nullptr)).c_str(), 1);
    MailRoadE2E::SetUp();
  }
  void TearDown() override {
    MailRoadE2E::TearDown();
    unsetenv("NOTES_SA_TIME_SCALE");
    unsetenv("NOTES_SA_TIME_ANCHOR");
  }
  // Mail to a recipient the directory does not know stays in mail.box
  // (dead): the file holds many notes over many pages.
  void FillMailBox(int count) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
      std::string id = "kept-" + std::to_string(i);
      files.push_back(Write(id + ".eml", domsim::DemoSamples::Compose(id, "nobody@example.test", "Kept " + id,
                                                                      std::string(3000, 'k'), {})));
    }
    Deposit(files);
  }
  std::string ConsoleLog() const { return e2e::ReadFile(dir_ + "/console.log"); }
};

TEST_P(MailBoxDamageE2E, TheRouterBacksOffAndSaysTheTroubleOncePerInterval) {
  FillMailBox(60);
  std::string box = dir_ + "/mail.box";
  // Everything in the file itself, so that the damage is all there is.
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(box.c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE", nullptr,
                                    nullptr, nullptr));
  sqlite3_close(db);
  for (const char* side : {"-wal", "-shm"}) ASSERT_NE(0, access((box + side).c_str(), F_OK)) << side;
  struct stat st;
  ASSERT_EQ(0, stat(box.c_str(), &st));
  GetParam().damage(box, st.st_size);
  StartServer();
  ASSERT_TRUE(e2e::WaitUntil([&] { return ConsoleLog().find("Router: cannot") != std::string::npos; }, 20000))
      << Logs();
  std::vector<pid_t> router = TaskProcesses("router");
  ASSERT_EQ(1u, router.size());
  double cpuBefore = CpuSeconds(router[0]);
  size_t linesBefore = e2e::CountOf(Logs(), "\n");
  auto start = std::chrono::steady_clock::now();
  // Said again once the interval has passed, with how long it lasts.
  ASSERT_TRUE(e2e::WaitUntil([&] { return ConsoleLog().find("tried again every") != std::string::npos; }, 30000))
      << Logs().substr(0, 20000);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = CpuSeconds(router[0]) - cpuBefore;
  size_t lines = e2e::CountOf(Logs(), "\n") - linesBefore;
  RecordProperty("router_cpu_ms", static_cast<int>(cpu * 1000));
  RecordProperty("lines", static_cast<int>(lines));
  EXPECT_LT(cpu, 0.2 * seconds) << "the router spins on the damaged mail box";
  EXPECT_LT(static_cast<double>(lines), 100 * seconds) << Logs().substr(0, 20000);
  EXPECT_EQ(router, TaskProcesses("router"));
}

TEST_P(MailBoxDamageE2E, NoDepositIsAcknowledgedThatTheMailBoxCannotGiveBack) {
  FillMailBox(60);
  std::string box = dir_ + "/mail.box";
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(box.c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE", nullptr,
                                    nullptr, nullptr));
  sqlite3_close(db);
  struct stat st;
  ASSERT_EQ(0, stat(box.c_str(), &st));
  GetParam().damage(box, st.st_size);
  StartServer();
  std::vector<std::string> args = {dir_};
  for (int i = 0; i < 10; ++i) {
    std::string id = "late-" + std::to_string(i);
    args.push_back(Write(id + ".eml", domsim::DemoSamples::Compose(id, "alice@example.test", "Late " + id, "Hello.", {})));
  }
  std::string output;
  domsim::ProgramRunner::Run(kBin + "/smtp", args, &output);
  // Each acknowledged mail must reach alice. Where the damage leaves the
  // new mail readable (a page of one old mail), it may be acknowledged and
  // is then delivered; otherwise it is refused, and said.
  size_t acknowledged = e2e::CountOf(output, "\tmail.box\t");
  if (acknowledged < 10) {
    EXPECT_NE(std::string::npos, Logs().find("SMTP Server: refused")) << Logs().substr(0, 20000);
  }
  // An acknowledgement: file, Message-ID, mail box, note id.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    size_t box = line.find("\tmail.box\t");
    size_t tab = line.find('\t');
    if (box == std::string::npos || tab >= box) continue;
    std::string messageId = line.substr(tab + 1, box - tab - 1);
    EXPECT_TRUE(e2e::WaitUntil([&] { return CopiesIn("mail/aable.nsf", messageId) == 1; }, 30000))
        << messageId << " acknowledged but not delivered\n" << output;
  }
}

const MailBoxDamage kDamages[] = {
    {"CutInHalf", [](const std::string& path, off_t size) { ASSERT_EQ(0, truncate(path.c_str(), size / 2)); }},
    {"Garbage", [](const std::string& path, off_t size) {
       std::ofstream(path, std::ios::binary | std::ios::trunc) << RandomBytes(static_cast<size_t>(size), 6);
     }},
    {"HeaderPage", [](const std::string& path, off_t) { Overwrite(path, 0, RandomBytes(4096, 1)); }},
    {"SecondPage", [](const std::string& path, off_t) { Overwrite(path, 4096, RandomBytes(4096, 2)); }},
    {"MiddlePage", [](const std::string& path, off_t size) { Overwrite(path, size / 2 / 4096 * 4096, RandomBytes(4096, 3)); }},
};

INSTANTIATE_TEST_SUITE_P(Damages, MailBoxDamageE2E, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<MailBoxDamage>& info) { return std::string(info.param.name); });

}  // namespace
