// Tests of notes.ini access, status texts, library/program loading and
// network path parsing.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "notes/oslib.h"
#include "notes/osenv.h"
#include "os_test_support.h"

namespace {

using os_test::DataDirTest;

// Calls the C API for notes.ini variables, status texts, network paths, libraries and programs,
// and compares the answers with literal values. Tests on this fixture start from a fresh directory
// with the notes.ini text built below; many then read or replace the file directly, so both the
// API's answer and the bytes on disk are checked. The later notes.ini tests change the file in
// place, by rename, from child processes and inside read scopes, to show when a lookup must see
// the new value. The path parsing test needs no data directory and runs without the fixture.
class OsEnvTest : public DataDirTest {
 protected:
  // The base SetUp calls this after dir_ is set and before the runtime starts. The lines cover a
  // comment before the first section, a name in mixed case, an empty value, a number followed by
  // letters, and the same name again in a second section.
  std::string InitialIni() override {
    return "; written by setup\n[Notes]\nDirectory=" + dir_ +
           "\nMixedCase=Value One\nEmptyOne=\nNumber=42abc\n\n[Other]\nNumber=7\n";
  }
};

// An empty value and a missing name both leave "" in the buffer, so only the return value tells
// them apart.
TEST_F(OsEnvTest, ReadsValuesAndTellsNotSetFromEmpty) {
  char buffer[64];
  EXPECT_TRUE(OSGetEnvironmentString("mixedcase", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "Value One");
  EXPECT_TRUE(OSGetEnvironmentString("EmptyOne", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  // Old text in the buffer shows that a miss clears it rather than leaving it untouched.
  std::strcpy(buffer, "stale");
  EXPECT_FALSE(OSGetEnvironmentString("Missing", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  // Reading stops at the first character that is no digit, so "42abc" gives 42. A text that starts
  // with no digit gives 0, the same as a missing name.
  EXPECT_EQ(OSGetEnvironmentLong("Number"), 42);  // [Other] is not [Notes]
  EXPECT_EQ(OSGetEnvironmentInt("Missing"), 0);
  EXPECT_EQ(OSGetEnvironmentLong("MixedCase"), 0);
}

TEST_F(OsEnvTest, BoundsTheTextToTheBuffer) {
  char buffer[6];
  std::memset(buffer, 'x', sizeof buffer);
  // "Value One" has nine characters; a buffer of six takes five and the terminator. The cut value
  // still counts as found.
  EXPECT_TRUE(OSGetEnvironmentString("MixedCase", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "Value");
  EXPECT_FALSE(OSGetEnvironmentString("MixedCase", nullptr, 10));
  EXPECT_FALSE(OSGetEnvironmentString(nullptr, buffer, sizeof buffer));
}

TEST_F(OsEnvTest, WritesKeepTheFileInDominoForm) {
  ASSERT_EQ(OSSetEnvironmentVariable("ZrStopMail", "1"), 0);
  // The rewritten line stays where it was but takes the spelling of this call, so "MixedCase"
  // becomes "mixedcase" in the file.
  ASSERT_EQ(OSSetEnvironmentInt("mixedcase", -5), 0);
  ASSERT_EQ(OSSetEnvironmentVariable("EmptyOne", nullptr), 0);  // removes it
  std::string ini = os_test::ReadFile(Path("notes.ini"));
  // The new variable goes after the last line of [Notes], before the blank line and [Other]; at
  // the end of the file it would belong to the wrong section.
  EXPECT_EQ(ini, "; written by setup\n[Notes]\nDirectory=" + dir_ +
                     "\nmixedcase=-5\nNumber=42abc\nZrStopMail=1\n\n[Other]\nNumber=7\n");
  char buffer[16];
  EXPECT_FALSE(OSGetEnvironmentString("EmptyOne", buffer, sizeof buffer));
  EXPECT_EQ(OSGetEnvironmentInt("MixedCase"), -5);
  EXPECT_EQ(OSSetEnvironmentVariable("Removed", nullptr), 0);  // removing nothing is fine
}

TEST_F(OsEnvTest, RefusesNamesAndValuesThatWouldBreakTheFile) {
  struct Case {
    const char* name;
    const char* value;
  };
  // Each of these would be read back as something else: a name with "=" would be split too early,
  // a line break would start a new line, and "[Notes]" looks like a section line.
  const Case cases[] = {{"", "1"},        {"A=B", "1"},     {"Two\nLines", "1"},
                        {" Padded", "1"}, {"[Notes]", "1"}, {"Good", "line\nbreak"},
                        {"Good", "cr\r"}};
  std::string before = os_test::ReadFile(Path("notes.ini"));
  for (const Case& c : cases) {
    EXPECT_EQ(OSSetEnvironmentVariable(c.name, c.value), ERR_SA_BAD_ARGUMENT) << c.name;
  }
  EXPECT_EQ(OSSetEnvironmentVariable(nullptr, "1"), ERR_SA_BAD_ARGUMENT);
  // A refused call must leave the file as it was, byte for byte.
  EXPECT_EQ(os_test::ReadFile(Path("notes.ini")), before);
}

TEST_F(OsEnvTest, AWriteChangesNoOtherLineAndReadsBack) {
  // "[Notes]x]" with two CRs is no section line; with one CR dropped by a
  // rewrite it would become one and hide the variable written after it.
  const std::string ini = "[Notes]\r\nA=1\r\n[Notes]x]\r\r\nB=2\r\n";
  // The file is replaced without the API, so the next write has to start from what is on disk now
  // and not from the text read at startup.
  os_test::WriteFile(Path("notes.ini"), ini);
  ASSERT_EQ(OSSetEnvironmentVariable("Written", "42"), 0);
  // The added line ends in a bare LF although the other lines end in CR LF; those keep their own
  // endings.
  EXPECT_EQ(os_test::ReadFile(Path("notes.ini")), ini + "Written=42\n");
  EXPECT_EQ(OSGetEnvironmentLong("Written"), 42);
  EXPECT_EQ(OSGetEnvironmentLong("B"), 2);
  // Only the line of A is written anew and loses its CR; the odd section-like line keeps both of
  // its own.
  ASSERT_EQ(OSSetEnvironmentInt("A", 3), 0);
  EXPECT_EQ(os_test::ReadFile(Path("notes.ini")), "[Notes]\r\nA=3\n[Notes]x]\r\r\nB=2\r\nWritten=42\n");
}

TEST_F(OsEnvTest, CreatesTheSectionWhenTheFileHasNone) {
  os_test::WriteFile(Path("notes.ini"), "");
  // A value may hold "=", unlike a name, because a line is split at its first one.
  ASSERT_EQ(OSSetEnvironmentVariable("ServerName", "CN=srv/O=org"), 0);
  EXPECT_EQ(os_test::ReadFile(Path("notes.ini")), "[Notes]\nServerName=CN=srv/O=org\n");
}

TEST_F(OsEnvTest, AWriteOfOneProcessIsSeenByTheNextReadOfAnother) {
  // The child inherits the started runtime through fork and leaves by _exit, so it doesn't run
  // TearDown on the directory the parent still uses.
  int child = os_test::RunInChild([] { return OSSetEnvironmentVariable("TrustedServerList", "a,b") ? 1 : 0; });
  ASSERT_EQ(child, 0);
  char buffer[32];
  EXPECT_TRUE(OSGetEnvironmentString("TrustedServerList", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "a,b");
}

// Lookups keep the parsed file between calls; every way another program
// may change the file must still be seen by the next lookup, also a change
// of the same size in the same instant, or one that puts the old
// modification time back.
TEST_F(OsEnvTest, KeptValuesFollowEveryChangeOfTheFile) {
  // The first edit leaves no pause between write, read and rewrite, so the times may be equal. The
  // second puts the modification time back, and the third puts another file under the same name.
  enum class Edit { kInPlaceAtOnce, kInPlaceOldTimeKept, kReplacedByRename };
  // Each round uses two numbers, 10 and 11, then 12 and 13, then 14 and 15. They all have two
  // digits, so an edit never changes the file's size.
  int next = 10;
  for (Edit edit : {Edit::kInPlaceAtOnce, Edit::kInPlaceOldTimeKept, Edit::kReplacedByRename}) {
    SCOPED_TRACE(static_cast<int>(edit));
    std::string path = Path("notes.ini");
    os_test::WriteFile(path, "[Notes]\nDirectory=" + dir_ + "\nCount=" + std::to_string(next) + "\n");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // A file changed just now is read again on each lookup, so without the pause these two rounds
    // would not test the kept values.
    if (edit != Edit::kInPlaceAtOnce) std::this_thread::sleep_for(std::chrono::milliseconds(60));  // settled
    EXPECT_EQ(OSGetEnvironmentLong("Count"), next);
    EXPECT_EQ(OSGetEnvironmentLong("Count"), next);
    ++next;
    std::string text = "[Notes]\nDirectory=" + dir_ + "\nCount=" + std::to_string(next) + "\n";
    if (edit == Edit::kReplacedByRename) {
      os_test::WriteFile(path + ".new", text);
      ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    } else {
      os_test::WriteFile(path, text);  // same size
    }
    if (edit == Edit::kInPlaceOldTimeKept) {
      // This sets the access and modification times back, but the system still moves the inode's
      // change time forward, which leaves a trace of the edit.
      struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    EXPECT_EQ(OSGetEnvironmentLong("Count"), next);
    ++next;
  }
}

// Waits until notes.ini was last changed long enough ago for its parsed
// variables to be kept (a file changed just now is read again every time).
void WaitUntilSettled(const std::string& path) {
  // At 5 ms a round this gives up after some ten seconds rather than hanging the test run.
  for (int i = 0; i < 2000; ++i) {
    struct stat st;
    struct timespec now;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    clock_gettime(CLOCK_REALTIME, &now);
    // The change time is used because a program can't set it back as it can the modification time.
    // The nanosecond part may be negative: from 4.990 s to 5.010 s is 1000 - 980 = 20 ms.
    long long age_ms = (static_cast<long long>(now.tv_sec) - st.st_ctim.tv_sec) * 1000 +
                       (static_cast<long long>(now.tv_nsec) - st.st_ctim.tv_nsec) / 1000000;
    if (age_ms > 80) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "notes.ini never settled";
}

// Another program's rewrite, by rename as every writer makes it.
void ReplaceIni(const std::string& path, const std::string& text) {
  // Writing beside the file and renaming means a reader finds either the whole old text or the
  // whole new one, never a half-written file.
  os_test::WriteFile(path + ".new", text);
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

// Inside a read scope the file is looked at by the first read only; what
// changes it after that shows in the scope only when this process made the
// change, and always in the next scope and outside any scope (also on
// another thread while the scope lasts).
TEST_F(OsEnvTest, AReadScopeLooksAtTheFileOnceAndTheNextLooksAgain) {
  enum class Change { kOtherProgram, kThisProcess, kOtherProgramUnsettled, kOtherProgramInNestedScope };
  const std::string longName(150, 'L');
  const struct {
    Change change;
    bool seenInScope;
  } cases[] = {{Change::kOtherProgram, false},
               {Change::kThisProcess, true},
               {Change::kOtherProgramUnsettled, true},
               {Change::kOtherProgramInNestedScope, false}};
  int next = 100;
  // Round one writes 100, reads it in the scope, then changes it to 101; the next round starts at
  // 102. Inside the scope the case decides which of the two must show.
  for (const auto& each : cases) {
    SCOPED_TRACE(static_cast<int>(each.change));
    std::string path = Path("notes.ini");
    auto textOf = [&](int count) {
      return "[Notes]\nDirectory=" + dir_ + "\nCount=" + std::to_string(count) + "\n" + longName + "=" +
             std::to_string(count) + "\n";
    };
    ReplaceIni(path, textOf(next));
    // In the unsettled case the file is too young for its variables to be kept, so even a read
    // inside the scope goes to the file again and sees the change.
    if (each.change != Change::kOtherProgramUnsettled) WaitUntilSettled(path);
    const int before = next++;
    NotesSAIniReadScopeBegin();
    EXPECT_EQ(OSGetEnvironmentLong("Count"), before);
    // The inner scope begins after the first read and ends before the next one. Its end must not
    // end the outer scope, so the old value still has to show.
    if (each.change == Change::kOtherProgramInNestedScope) NotesSAIniReadScopeBegin();
    if (each.change == Change::kThisProcess) {
      ASSERT_EQ(OSSetEnvironmentVariable("Count", std::to_string(next).c_str()), 0);
    } else {
      ReplaceIni(path, textOf(next));
    }
    if (each.change == Change::kOtherProgramInNestedScope) NotesSAIniReadScopeEnd();
    const int inScope = each.seenInScope ? next : before;
    EXPECT_EQ(OSGetEnvironmentLong("count"), inScope);
    // This process's own write changes Count only and leaves the long name at the old number, so
    // that case is left out here.
    if (each.change != Change::kThisProcess) {
      std::string lower(longName.size(), 'l');
      char buffer[16];
      EXPECT_TRUE(OSGetEnvironmentString(lower.c_str(), buffer, sizeof buffer));
      EXPECT_EQ(std::string(buffer), std::to_string(inScope));
    }
    long elsewhere = 0;
    // A scope holds for the thread that began it; another thread must already see the new value
    // while the scope is open.
    std::thread other([&elsewhere] { elsewhere = OSGetEnvironmentLong("Count"); });
    other.join();
    EXPECT_EQ(elsewhere, next);
    NotesSAIniReadScopeEnd();
    EXPECT_EQ(OSGetEnvironmentLong("Count"), next);
    NotesSAIniReadScopeBegin();
    EXPECT_EQ(OSGetEnvironmentLong("Count"), next);
    NotesSAIniReadScopeEnd();
    ++next;
  }
}

// Three processes write twenty variables each into one file. A writer that put back a text read
// before another's write would drop that writer's line.
TEST_F(OsEnvTest, ConcurrentWritersOfSeveralProcessesLoseNoVariable) {
  std::vector<pid_t> children;
  for (int p = 0; p < 3; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < 20; ++i) {
        std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
        failures += OSSetEnvironmentInt(name.c_str(), i) != 0;
      }
      // The number of failed writes, at most 20, fits an exit code. Leaving by _exit keeps the
      // child from going on with the test and removing the directory.
      _exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < 20; ++i) {
      std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
      char buffer[8];
      // The lookup's return value is needed for i = 0, where OSGetEnvironmentInt gives 0 for a
      // missing name too.
      EXPECT_TRUE(OSGetEnvironmentString(name.c_str(), buffer, sizeof buffer)) << name;
      EXPECT_EQ(OSGetEnvironmentInt(name.c_str()), i);
    }
  }
}

TEST_F(OsEnvTest, EveryStatusGetsAText) {
  struct Case {
    STATUS status;
    const char* text;
  };
  // The 0xC000 bits on top of a status must not change its text, and an unknown status gets a text
  // with its number instead of an empty one.
  const Case cases[] = {{ERR_MQ_EMPTY, "Message queue is empty"},
                        {static_cast<STATUS>(0xC000 | ERR_MQ_QUITTING), "Message queue is quitting"},
                        {ERR_SA_NO_SERVER, "Server not responding"},
                        {4711, "Error code 4711"}};
  for (const Case& c : cases) {
    char buffer[64];
    WORD length = OSLoadString(NULLHANDLE, c.status, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(length, std::strlen(c.text));
  }
  char small[6];
  // The result is the length written, not the full length of the text: five characters and a
  // terminator fill the six bytes.
  EXPECT_EQ(OSLoadString(NULLHANDLE, ERR_MQ_EMPTY, small, sizeof small), 5);
  EXPECT_STREQ(small, "Messa");
  EXPECT_EQ(OSLoadString(NULLHANDLE, ERR_MQ_EMPTY, nullptr, 10), 0);
}

TEST(OsPathNetParse, SplitsServerAndPath) {
  struct Case {
    const char* path;
    STATUS status;
    const char* server;
    const char* file;
  };
  const std::string long_path(300, 'a');
  // The server is what stands before "!!". Without that mark the whole text is the file name and
  // the server is empty, which means local; a path too long for the buffers leaves all of them
  // empty.
  const Case cases[] = {{"CN=Srv/O=Org!!mail/box.nsf", 0, "CN=Srv/O=Org", "mail/box.nsf"},
                        {"zrn/zrconf.nsf", 0, "", "zrn/zrconf.nsf"},
                        {"!!local.nsf", 0, "", "local.nsf"},
                        {"", 0, "", ""},
                        {long_path.c_str(), ERR_SA_BUFFER_TOO_SMALL, "", ""}};
  for (const Case& c : cases) {
    char port[MAXPATH], server[MAXPATH], file[MAXPATH];
    EXPECT_EQ(OSPathNetParse(c.path, port, server, file), c.status) << c.path;
    EXPECT_STREQ(port, "");
    EXPECT_STREQ(server, c.server);
    EXPECT_STREQ(file, c.file);
  }
  EXPECT_EQ(OSPathNetParse(nullptr, nullptr, nullptr, nullptr), ERR_SA_BAD_ARGUMENT);
}

TEST_F(OsEnvTest, LoadsLibrariesAndReportsTheEntryPoint) {
  HMODULE module = NULLHANDLE;
  // Starting from a value that isn't null shows that the call itself sets the entry point to null.
  void* entry = reinterpret_cast<void*>(1);
  ASSERT_EQ(OSLoadLibrary("libm.so.6", 0, &module, &entry), 0);
  EXPECT_NE(module, NULLHANDLE);
  EXPECT_EQ(entry, nullptr);  // no MainEntryPoint: do not call
  void* cosine = nullptr;
  EXPECT_EQ(OSGetLibraryProc(module, "cos", &cosine), 0);
  EXPECT_NE(cosine, nullptr);
  EXPECT_EQ(OSGetLibraryProc(module, "no_such_symbol", &cosine), ERR_SA_FILE_NOT_FOUND);
  EXPECT_EQ(OSFreeLibrary(module), 0);
  // Freeing a handle must make it unknown, so a second free is refused.
  EXPECT_EQ(OSFreeLibrary(module), ERR_SA_INVALID_HANDLE);
  EXPECT_EQ(OSLoadLibrary("libno_such_library.so", 0, &module, &entry), ERR_SA_FILE_NOT_FOUND);
  // The variable still held the freed handle before the failed load, so the call has to reset it.
  EXPECT_EQ(module, NULLHANDLE);
  EXPECT_EQ(OSLoadLibrary(nullptr, 0, &module, &entry), ERR_SA_BAD_ARGUMENT);
}

TEST_F(OsEnvTest, StartsProgramsWithoutAShell) {
  // The quoted argument holds blanks and shell syntax: it must arrive as one
  // file name, not run anything.
  // The child runs in the folder given, so the relative name lands there.
  std::string target = Path("a b; touch injected");
  ASSERT_EQ(OSLoadProgram("/usr/bin/touch", dir_.c_str(), "\"a b; touch injected\"", 0), 0);
  struct stat st;
  // OSLoadProgram may return before the program has done its work, so the file is polled for up to
  // about five seconds.
  for (int i = 0; i < 500 && stat(target.c_str(), &st) != 0; ++i) usleep(10000);
  EXPECT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_NE(stat(Path("injected").c_str(), &st), 0);
  EXPECT_EQ(OSLoadProgram("no-such-program", dir_.c_str(), "", 0), ERR_SA_FILE_NOT_FOUND);
  EXPECT_EQ(OSLoadProgram(nullptr, nullptr, nullptr, 0), ERR_SA_BAD_ARGUMENT);
}

}  // namespace
