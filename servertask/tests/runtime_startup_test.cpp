// Task start-up state, pid files, crash detection and the debug log.
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "KvCommonUtil.h"
#include "KvTaskGlobals.h"
#include "runtime_fixture.h"

namespace {

// Builds the log path the tests expect: temp folder, task name, underscore, local date as eight
// digits and .dbg. The date is local, not UTC, so it has to come from localtime_r.
std::string TodayLog(const std::string& temp, const std::string& task) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char date[16];
  strftime(date, sizeof(date), "%Y%m%d", &local);
  return temp + "/" + task + "_" + date + ".dbg";
}

// Gives the date part of a log name a number of days back, in the same eight-digit local form as
// TodayLog, so that the clean-up test can build file names on either side of its limit.
std::string DateDaysAgo(int days) {
  time_t then = time(nullptr) - days * 86400;
  struct tm local;
  localtime_r(&then, &local);
  char date[16];
  strftime(date, sizeof(date), "%Y%m%d", &local);
  return date;
}

}  // namespace

TEST_F(RuntimeTest, CommandLineSetsDebugSwitchesTaskNameAndFolders) {
  // The switch needs its dash and ignores case. Given alone it means level 1; a number above 3 is
  // lowered to 3, text that is no number reads as 0, and -1 is kept.
  struct Case {
    std::vector<std::string> args;
    int mode;
    int level;
  } cases[] = {
      {{}, 0, 0},
      {{"-DEBUG"}, 2, 1},
      {{"-debug", "2"}, 2, 2},
      {{"-debug", "9"}, 2, 3},
      {{"-debug", "x"}, 2, 0},
      {{"-debug", "-1"}, 2, -1},
      {{"debug"}, 0, 0},
  };
  for (const Case& c : cases) {
    // All cases go through the one global state object, so the last case, with values 0 and 0,
    // also shows that the level and mode of the case before are not carried over.
    StartTask("/opt/x/zrnreal", c.args);
    EXPECT_EQ(c.mode, gZRNInit.argDebugMode) << testing::PrintToString(c.args);
    EXPECT_EQ(c.level, gZRNInit.argDebugLevel) << testing::PrintToString(c.args);
  }
  // The folder and the .exe ending are removed, the ending in any case, while the name keeps its
  // own letters.
  StartTask("/opt/x/ZRNREAL.Exe", {});
  EXPECT_STREQ("ZRNREAL", gZRNInit.GetTaskName());
  EXPECT_EQ(dir_ + "/zrn", gZRNInit.zrnDir);
  EXPECT_EQ(Temp(), gZRNInit.tempDir);
  struct stat info;
  ASSERT_EQ(0, stat(Temp().c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(RuntimeTest, PidFileIsLockedNamedWithDebugMarkAndRemovedOnStop) {
  // The mark depends on the level, not on the switch: "-debug" alone means level 1 and is marked,
  // "-debug 0" is not.
  struct Case {
    std::vector<std::string> args;
    bool marked;
  } cases[] = {{{}, false}, {{"-debug"}, true}, {{"-debug", "0"}, false}, {{"-debug", "3"}, true}};
  for (const Case& c : cases) {
    StartTask("zrnreal", c.args);
    // This call also creates and locks the pid file, so it must come before the checks below.
    gZRNInit.InitDebugLevel();
    // For process 321 at level 1 the file is named zrnreal{321}d.pid. Other instances read the
    // task, the process and the debug mark from the name alone.
    std::string expected = Temp() + "/zrnreal{" + std::to_string(getpid()) + "}" + (c.marked ? "d" : "") + ".pid";
    EXPECT_EQ(expected, gZRNInit.pidFile);
    ASSERT_TRUE(Exists(expected));
    struct stat info;
    ASSERT_EQ(0, stat(expected.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    // The file stays empty; its name and its lock carry the information.
    EXPECT_EQ(0, info.st_size);
    // Another process sees the lock (fork: record locks are per process).
    pid_t child = fork();
    // _exit skips the exit handlers and buffers copied from the parent, so the child cannot write
    // test output a second time.
    if (child == 0) _exit(KvCommonUtil::isFileLocked(expected.c_str()) == 1 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status)) << "pid file not locked: " << expected;
    gZRNInit.DeletePidFile();
    EXPECT_FALSE(Exists(expected));
    // The descriptor must be reset with the file, or a later stop could close a number that
    // belongs to something else by then.
    EXPECT_EQ(-1, gZRNInit.pidFd);
  }
}

TEST_F(RuntimeTest, StalePidFilesAreRemovedAndAutoDebugFollowsTheSwitch) {
  // A leftover pid file raises the level to 3 only when the ini switch is "1", and the mode stays
  // 0 then. A debug switch on the command line wins over it and keeps its own level 1. A null
  // value removes the key.
  struct Case {
    const char* autoDebug;
    std::vector<std::string> args;
    int expectedLevel;
    int expectedMode;
  } cases[] = {{nullptr, {}, -1, 0}, {"0", {}, -1, 0}, {"1", {}, 3, 0}, {"1", {"-debug"}, 1, 2}};
  for (const Case& c : cases) {
    SetIni("ZRNAutoDebug", c.autoDebug);
    std::string stale = Temp() + "/zrnreal{123}.pid";
    // Shares the first letters with zrnreal but belongs to another task. The name has to match up
    // to the brace, or this file would be deleted too.
    std::string otherTask = Temp() + "/zrnrealx{1}.pid";
    // The file exists without a lock, which is how an instance that died without cleaning up
    // looks.
    Touch(stale);
    Touch(otherTask);
    StartTask("zrnreal", c.args);
    gZRNInit.InitDebugLevel();
    EXPECT_FALSE(Exists(stale)) << "stale pid file kept with ZRNAutoDebug " << (c.autoDebug ? c.autoDebug : "unset");
    EXPECT_TRUE(Exists(otherTask));
    EXPECT_EQ(c.expectedLevel, gZRNInit.GetDebugLevel());
    EXPECT_EQ(c.expectedMode, gZRNInit.GetDebugMode());
    gZRNInit.DeletePidFile();
  }
}

TEST_F(RuntimeTest, RunningDebugInstanceTriggersAutoDebugOnlyWithItsMark) {
  SetIni("ZRNAutoDebug", "1");
  // The held lock makes the instance a live one, so this is not a crash: only the d after the
  // brace raises the level, and without it the level stays at -1.
  struct Case {
    const char* file;
    int expectedLevel;
  } cases[] = {{"zrnreal{456}d.pid", 3}, {"zrnreal{457}.pid", -1}};
  for (const Case& c : cases) {
    std::string path = Temp() + "/" + c.file;
    LockHolder holder(path);
    StartTask("zrnreal", {});
    gZRNInit.InitDebugLevel();
    EXPECT_EQ(c.expectedLevel, gZRNInit.GetDebugLevel()) << c.file;
    EXPECT_TRUE(Exists(path)) << "a live instance's pid file was removed";
    gZRNInit.DeletePidFile();
    // The lock is given up before the file is deleted, so the next case meets neither of them.
    holder.Release();
    unlink(path.c_str());
  }
}

TEST_F(RuntimeTest, UnlistableTempFolderGivesMinusOne) {
  StartTask("zrnreal", {});
  // Replaced after the start, because StartTask sets the folder itself.
  strcpy(gZRNInit.tempDir, "/nonexistent/zrntemp");
  EXPECT_EQ(-1, gZRNInit.CheckAutoDebugMode());
  EXPECT_EQ(-1, gZRNInit.CreatePidFile());
  // With no pid file created there is nothing to delete, and that counts as success.
  EXPECT_EQ(0, gZRNInit.DeletePidFile());
}

TEST_F(RuntimeTest, CleanupDeletesOldLogsOfThisTaskOnly) {
  // Unset, "0" and "1" all give seven days, while 30 is taken as it stands.
  struct Case {
    const char* keep;
    int keptDays;
  } cases[] = {{nullptr, 7}, {"1", 7}, {"0", 7}, {"30", 30}};
  for (const Case& c : cases) {
    SetIni("ZRNKeepDebugLogs", c.keep);
    // The limit day itself is kept and the day before it is not: with 30, a log of 30 days ago
    // stays and one of 31 days ago goes.
    std::string inside = "zrnreal_" + DateDaysAgo(c.keptDays) + ".dbg";
    std::string outside = "zrnreal_" + DateDaysAgo(c.keptDays + 1) + ".dbg";
    // Neither the upper case nor the extension saves a file from deletion; the task name and the
    // old date decide.
    std::string oddExtension = "ZRNREAL_20000101.txt";
    std::string otherTask = "zrndbs_20200101.dbg";
    for (const std::string& name : {inside, outside, oddExtension, otherTask}) Touch(Temp() + "/" + name);
    StartTask("zrnreal", {});
    gZRNInit.CleanupDebugFile();
    EXPECT_TRUE(Exists(Temp() + "/" + inside)) << inside;
    EXPECT_FALSE(Exists(Temp() + "/" + outside)) << outside;
    EXPECT_FALSE(Exists(Temp() + "/" + oddExtension));
    EXPECT_TRUE(Exists(Temp() + "/" + otherTask));
    unlink((Temp() + "/" + inside).c_str());
  }
}

TEST_F(RuntimeTest, DebugLogFiltersByLevelWord) {
  // The expected results follow the two lowest bits of a positive level: at task level 1, 5 and 9
  // count as 1 and pass, while 7 counts as 3 and is held back. Negative levels pass whenever the
  // task level is 0 or more. Task level -1 writes nothing at all, not even level 0.
  struct Case {
    int taskLevel;
    std::vector<int> written;
    std::vector<int> filtered;
  } cases[] = {
      {-1, {}, {0, -1, 1, 3}},
      {0, {0, -1, 4}, {1, 2, 3}},
      {1, {1, 5, 9, 0}, {2, 7}},
      {3, {1, 2, 3, 7, -5}, {}},
  };
  std::string log = TodayLog(Temp(), "zrntest");
  for (const Case& c : cases) {
    // Without this a line of an earlier case could satisfy or break the search, since the same
    // levels occur again.
    unlink(log.c_str());
    gZRNInit.SetDebugLevel(c.taskLevel);
    // The letter before the number keeps the two groups apart: W lines must be in the log, F lines
    // must not.
    for (int level : c.written) KvCommonUtil::LogDebugMessage("f.cpp", 1, level, "W%d", level);
    for (int level : c.filtered) KvCommonUtil::LogDebugMessage("f.cpp", 1, level, "F%d", level);
    std::string text = Read(log);
    for (int level : c.written)
      EXPECT_NE(std::string::npos, text.find(":W" + std::to_string(level) + "\n")) << c.taskLevel << "/" << level;
    for (int level : c.filtered)
      EXPECT_EQ(std::string::npos, text.find(":F" + std::to_string(level) + "\n")) << c.taskLevel << "/" << level;
  }
}

TEST_F(RuntimeTest, DebugLogLineFormatsAreExact) {
  gZRNInit.SetDebugLevel(3);
  std::string log = TodayLog(Temp(), "zrntest");
  KvCommonUtil::LogDebugMessage("short.cpp", 42, 2, "hello %s", "world");
  // A name longer than the column is written in full, where a short one is padded on the left. The
  // negative level shows up as the eight hex digits of its bit pattern.
  KvCommonUtil::LogDebugMessage("a_source_file_name_of_forty_chars__.cpp", 7, -2, "x");
  // The short form has no source position and prints its level as plain hex without leading zeros.
  KvCommonUtil::LogDebugMessage(0x13, "second %d", 5);
  std::string text = Read(log);
  const std::string head = "\\[\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\]\\[pid=" + std::to_string(getpid()) +
                           "\\]\\[tid=" + std::to_string(static_cast<unsigned long>(pthread_self())) + "\\]";
  // Anchored at both ends, so an additional line or stray byte between the three lines fails the
  // test as well.
  std::regex expected("^" + head +
                      "\\[module=00000002\\] \\[                          short.cpp\\(  42\\)\\]:hello world\n" + head +
                      "\\[module=fffffffe\\] \\[a_source_file_name_of_forty_chars__.cpp\\(   7\\)\\]:x\n" + head +
                      "\\[module=13\\]:second 5\n$");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(RuntimeTest, DebugLogCutsLongMessagesOnlyInTheFirstForm) {
  gZRNInit.SetDebugLevel(1);
  std::string log = TodayLog(Temp(), "zrntest");
  std::string longText(3000, 'a');
  KvCommonUtil::LogDebugMessage("f.cpp", 1, 1, "%s", longText.c_str());
  KvCommonUtil::LogDebugMessage(1, "%s", longText.c_str());
  std::string text = Read(log);
  size_t firstEnd = text.find('\n');
  ASSERT_NE(std::string::npos, firstEnd);
  std::string first = text.substr(0, firstEnd);
  // Counts from behind the first "]:", where the header ends. The form with file and line keeps
  // 2047 characters of the 3000; the other form below keeps all of them.
  EXPECT_EQ(2047u, first.size() - (first.find("]:") + 2));
  std::string second = text.substr(firstEnd + 1);
  EXPECT_NE(std::string::npos, second.find(":" + longText + "\n"));
}

TEST_F(RuntimeTest, DebugLogLinesOfManyThreadsStayWhole) {
  gZRNInit.SetDebugLevel(1);
  const int kThreads = 4;
  const int kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      // Each thread writes a letter of its own, so a line mixed from two threads cannot look
      // whole.
      std::string payload(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) KvCommonUtil::LogDebugMessage("f.cpp", i, 1, "%s", payload.c_str());
    });
  }
  for (std::thread& w : writers) w.join();
  std::istringstream text(Read(TodayLog(Temp(), "zrntest")));
  std::string line;
  int count = 0;
  // One captured letter and 299 repeats of it make exactly the 300 characters of the payload.
  std::regex whole(
      "^\\[[^\\]]+\\]\\[pid=\\d+\\]\\[tid=\\d+\\]\\[module=00000001\\] \\[ +f\\.cpp\\( *\\d+\\)\\]:([a-d])\\1{299}$");
  while (std::getline(text, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 120);
  }
  // The pattern finds mixed lines; the count, 4 * 200 = 800, finds lost or joined ones.
  EXPECT_EQ(kThreads * kLines, count);
}

// The log stays open between lines; a clean-up that deletes the file, or
// renames it away, or truncates it in place, must not lose the next line.
TEST_F(RuntimeTest, DebugLogLinesLandInTheFileThePathNamesNow) {
  gZRNInit.SetDebugLevel(3);
  std::string log = TodayLog(Temp(), "zrntest");
  KvCommonUtil::LogDebugMessage("f.cpp", 1, 1, "one");
  EXPECT_NE(std::string::npos, Read(log).find("]:one\n"));  // on disk when the call returns

  // A descriptor still open would go on writing into the deleted file, where nobody can read it.
  // The next line has to appear in a new file at the path.
  ASSERT_EQ(0, unlink(log.c_str()));
  KvCommonUtil::LogDebugMessage("f.cpp", 2, 1, "two");
  EXPECT_EQ(std::string::npos, Read(log).find("]:one\n"));
  EXPECT_NE(std::string::npos, Read(log).find("]:two\n"));

  std::string rotated = log + ".1";
  // After a rename an open descriptor follows the file to its new name, so the log must notice
  // that the path no longer leads to the same file.
  ASSERT_EQ(0, rename(log.c_str(), rotated.c_str()));
  KvCommonUtil::LogDebugMessage(1, "three");
  EXPECT_EQ(std::string::npos, Read(rotated).find(":three\n"));
  EXPECT_NE(std::string::npos, Read(log).find(":three\n"));

  // Here the file stays the same one and only its length changes, so comparing file identity would
  // not notice it. A write at the remembered offset would leave null bytes in front of the line.
  ASSERT_EQ(0, truncate(log.c_str(), 0));
  KvCommonUtil::LogDebugMessage("f.cpp", 4, 1, "four");
  std::string text = Read(log);
  EXPECT_EQ(0u, text.find('['));  // appended at the new end, no hole before it
  EXPECT_NE(std::string::npos, text.find("]:four\n"));

  // A task whose temp folder moves (another data directory) follows it.
  std::string other = Temp() + "/elsewhere";
  ASSERT_EQ(0, mkdir(other.c_str(), 0700));
  std::string savedTemp = gZRNInit.tempDir;
  // The folder is changed behind the log's back, so the path has to be worked out anew for each
  // line.
  snprintf(gZRNInit.tempDir, sizeof(gZRNInit.tempDir), "%s", other.c_str());
  KvCommonUtil::LogDebugMessage("f.cpp", 5, 1, "five");
  snprintf(gZRNInit.tempDir, sizeof(gZRNInit.tempDir), "%s", savedTemp.c_str());
  EXPECT_NE(std::string::npos, Read(TodayLog(other, "zrntest")).find("]:five\n"));
  EXPECT_EQ(std::string::npos, Read(log).find("]:five\n"));
}

TEST_F(RuntimeTest, CheckTaskStatusCountsRunningAndCrashedInstances) {
  gZRNInit.InitDebugLevel();  // own pid file: zrntest{pid}.pid (not visible by lock)
  std::string live = Temp() + "/zrntest{999}.pid";
  // Upper-case letters and the debug mark still belong to this task. It gets no lock, so it counts
  // as crashed.
  std::string crashed = Temp() + "/ZRNTEST{998}d.pid";
  std::string other = Temp() + "/zrntestx{5}.pid";
  LockHolder holder(live);
  Touch(crashed);
  Touch(other);
  int running = -1, dead = -1;
  EXPECT_EQ(0, KvCommonUtil::CheckTaskStatus("zrntest", &running, &dead, false, nullptr));
  // The locked file and the task's own. A process does not conflict with its own record locks, so
  // its own file cannot be recognised by testing the lock.
  EXPECT_EQ(2, running);
  EXPECT_EQ(1, dead);
  EXPECT_TRUE(Exists(crashed));
  // Now the crashed file is also deleted, yet it is still reported once. Passing the data
  // directory finds the same files as passing null.
  EXPECT_EQ(0, KvCommonUtil::CheckTaskStatus("zrntest", &running, &dead, true, dir_.c_str()));
  EXPECT_EQ(1, dead);
  EXPECT_FALSE(Exists(crashed));
  EXPECT_TRUE(Exists(other));
  EXPECT_EQ(-1, KvCommonUtil::CheckTaskStatus("zrntest", &running, &dead, false, "/nonexistent"));
  // On failure both counts are set to 0 and do not keep the values of the call before.
  EXPECT_EQ(0, running);
  EXPECT_EQ(0, dead);
}

TEST(RuntimeBoundedText, FormattingAndCopyingAlwaysTerminate) {
  char buf[8];
  // Like the standard function it returns the length the full text needs, 11, although only 7
  // characters and the null fit. A result of at least the buffer size means the text was cut.
  EXPECT_EQ(11, kv_snprintf(buf, sizeof(buf), "%s", "hello world"));
  EXPECT_STREQ("hello w", buf);
  char dst[10] = "abcdef";
  // The largest count means no limit but the buffer: 6 characters are there, 3 more fit and the
  // tenth byte is the null.
  kv_strncat(dst, "123456", sizeof(dst), (size_t)-1);
  EXPECT_STREQ("abcdef123", dst);
  char two[10] = "ab";
  kv_strncat(two, "123456", sizeof(two), 2);
  EXPECT_STREQ("ab12", two);
  char padded[8];
  memset(padded, 'x', sizeof(padded));
  kv_strncpy(padded, "ab", sizeof(padded), 5);
  // Like strncpy it fills up to the count with nulls: 2 letters and 3 nulls make 5, and the sixth
  // byte is the terminator.
  EXPECT_EQ(0, memcmp(padded, "ab\0\0\0\0", 6));
  kv_strncpy(padded, "abcdefghijk", sizeof(padded), (size_t)-1);
  EXPECT_STREQ("abcdefg", padded);
  kv_strncpy(padded, "abcdef", sizeof(padded), 3);
  EXPECT_STREQ("abc", padded);
}

TEST(RuntimeCommonUtil, UnidTextFormFillsTheWordsInNotesOrder) {
  UNIVERSALNOTEID unid;
  // The 32 digits are four groups of eight. Within each half the first group goes to word 1 and
  // the second to word 0, and both letter cases are read.
  convertStringToUNID("0123456789ABCDEFfedcba9876543210", &unid);
  EXPECT_EQ(0x01234567u, unid.File.Innards[1]);
  EXPECT_EQ(0x89ABCDEFu, unid.File.Innards[0]);
  EXPECT_EQ(0xFEDCBA98u, unid.Note.Innards[1]);
  EXPECT_EQ(0x76543210u, unid.Note.Innards[0]);
  EXPECT_EQ('A', GetAppBits());
}

TEST(RuntimeCommonUtil, CommandOutputAndWordSize) {
  std::string output;
  // The result 1 stands for success and is not the exit status of the command, which is 0 here.
  EXPECT_EQ(1, ExecCommand("printf 'one\\ntwo\\n'", &output));
  EXPECT_EQ("one\ntwo\n", output);
  EXPECT_EQ(sizeof(void*) == 8, GetOSIf64Bit());
  EXPECT_EQ(static_cast<int>(getpid()), KvGetCurrentProcessId());
  EXPECT_TRUE(pthread_equal(pthread_self(), GetCurrentThreadID()));
}

namespace {
// A TIMEDATE of today at a local time of day.
TIMEDATE LocalToday(int hour, int minute) {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  TIME t;
  memset(&t, 0, sizeof(t));
  t.GM = now;
  TimeGMToLocal(&t);
  t.hour = hour;
  t.minute = minute;
  t.second = 0;
  t.hundredth = 0;
  TimeLocalToGM(&t);
  return t.GM;
}
}  // namespace

TEST_F(RuntimeTest, TimeWindowHonoursWeekdaysAndMidnight) {
  // A window whose start is later than its end runs over midnight: 22 to 6 contains 23:30 and 5:00
  // but not noon. Equal hours mean the whole day. A weekday that is switched off closes the window
  // even at an hour inside it.
  struct Case {
    int fromHour, toHour, nowHour, nowMinute;
    bool dayOff;
    int expected;
  } cases[] = {
      {22, 6, 23, 30, false, 1}, {22, 6, 5, 0, false, 1},  {22, 6, 12, 0, false, 0}, {8, 8, 3, 0, false, 1},
      {9, 17, 12, 0, false, 1},  {9, 17, 18, 0, false, 0}, {9, 17, 12, 0, true, 0},
  };
  for (const Case& c : cases) {
    TIMEDATE now = LocalToday(c.nowHour, c.nowMinute);
    OSSetTestTime(&now);
    TIME local;
    GetLocalTimeFromGMT(&local, &now);
    // Weekdays count from 1, so the first character is only a filler that is never looked up.
    std::string mask = "x1111111";
    if (c.dayOff) mask[local.weekday] = '0';
    TIMEDATE range[2] = {LocalToday(c.fromHour, 0), LocalToday(c.toHour, 0)};
    EXPECT_EQ(c.expected, __inRange(mask.c_str(), range))
        << c.fromHour << "-" << c.toHour << " at " << c.nowHour << ":" << c.nowMinute;
  }
  // Gives the clock back, since the test time is global and would reach the tests that follow.
  OSSetTestTime(nullptr);
}

TEST_F(RuntimeTest, ConsoleCommandWithoutServerRefusesQuotesInTheFallback) {
  // A null command is refused with -1 before anything is sent.
  EXPECT_EQ(static_cast<STATUS>(-1), KvCommonUtil::RunConsoleCommand(nullptr));
  // No server listens: the remote call fails, and a command holding a double
  // quote is not handed to the server program either.
  STATUS status = KvCommonUtil::RunConsoleCommand("load zrndbs -manual \"x\" -c \"quit\"");
  EXPECT_NE(NOERROR, status);
  // The result must be the failure of the console call; ERR reduces the status to its error code
  // for the comparison.
  EXPECT_EQ(ERR_SA_NO_SERVER, ERR(status));
  char ini[256] = {0};
  EXPECT_EQ(0, KvCommonUtil::GetNoteIniFileName(ini));
  EXPECT_EQ(dir_ + "/notes.ini", ini);
  EXPECT_FALSE(KvCommonUtil::GetAPIError(ERR_SA_NO_SERVER).empty());
  DBHANDLE db = NULLHANDLE;
  EXPECT_NE(NOERROR, KvCommonUtil::KvDbOpen("missing.nsf", &db));
}

// When the console call fails the server program is started with the
// command; it only hands the command to a running server, so without one the
// command is not given and the console call's failure is the answer.
TEST_F(RuntimeTest, ConsoleCommandFallbackSucceedsOnlyWithARunningServer) {
  const std::string programs = dir_ + "/programs";
  ASSERT_EQ(0, mkdir(programs.c_str(), 0700));
  const std::string marker = dir_ + "/server-program-ran";
  // The stream is a temporary that closes at the end of the statement, so the script is complete
  // on disk before it is started. It leaves its arguments in the marker as proof that it ran.
  std::ofstream(programs + "/server") << "#!/bin/sh\necho \"$@\" > '" << marker << "'\n";
  ASSERT_EQ(0, chmod((programs + "/server").c_str(), 0700));
  SetIni("NotesProgram", programs.c_str());
  for (bool serverRuns : {false, true}) {
    SCOPED_TRACE(serverRuns ? "a server holds ~notes.lck" : "no server runs");
    // The marker of the first round would otherwise pass for a start in the second.
    unlink(marker.c_str());
    // Holding the lock on this file is what makes a server count as running; without a holder the
    // pointer stays null.
    std::unique_ptr<LockHolder> server(serverRuns ? new LockHolder(dir_ + "/~notes.lck") : nullptr);
    STATUS status = KvCommonUtil::RunConsoleCommand("tell zrnreal restart");
    if (serverRuns) {
      EXPECT_EQ(NOERROR, status);
    } else {
      EXPECT_EQ(ERR_SA_NO_SERVER, ERR(status));
    }
    // The program is started without waiting for it, so the marker may appear late. The loop
    // allows 100 waits of 50 ms, 5 seconds. It is expected in both rounds; only the returned
    // status differs.
    for (int waited = 0; waited < 100 && !Exists(marker); ++waited) usleep(50000);
    EXPECT_TRUE(Exists(marker)) << "the server program was not started";
  }
}

TEST_F(RuntimeTest, TestModeFollowsTheIniSwitchAndDataPathsJoinTheDataDirectory) {
  EXPECT_EQ(0, EnableQAEnvironment());
  SetIni("ZRNEnableQATest", "1");
  EXPECT_EQ(1, EnableQAEnvironment());
  EXPECT_EQ(1, g_mEnableQATest);
  // The switch is read on each call, so removing the key takes effect at once and not only after a
  // restart.
  SetIni("ZRNEnableQATest", nullptr);
  EXPECT_EQ(0, EnableQAEnvironment());
  char path[256];
  EXPECT_EQ(0, _CreateFullDataPath(path, "zrn/zrconf.nsf"));
  EXPECT_EQ(dir_ + "/zrn/zrconf.nsf", path);
}
