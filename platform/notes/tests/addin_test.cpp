// Tests of the add-in runtime: quit detection, status lines, console log.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/timedate.h"
#include "os_internal.h"
#include "os_test_support.h"

namespace {

// Drives the add-in runtime inside the test process and checks what it reports. Quits arrive as a
// message on the queue named "MQ$" plus the task name in upper case, or as a signal raised in a
// child process. Status lines and log messages are read back from the files the runtime writes.
// Quit state and test clock are shared by the whole process, so TearDown resets both before the
// base class cleans up.
class AddinTest : public os_test::DataDirTest {
 protected:
  void TearDown() override {
    notes_sa::ResetQuitStateForTests();
    OSSetTestTime(nullptr);
    os_test::DataDirTest::TearDown();
  }
};

TEST_F(AddinTest, AQuitOnTheTaskConsoleQueueIsSeen) {
  EXPECT_FALSE(AddInIdle());                   // no console queue yet
  ASSERT_EQ(MQCreate("MQ$ZRNTEST", 0, 0), 0);  // argv[0] was .../zrntest
  MQHANDLE console;
  ASSERT_EQ(MQOpen("MQ$ZRNTEST", 0, &console), 0);
  notes_sa::ResetQuitStateForTests();  // look for the queue again at once
  EXPECT_FALSE(AddInIdle());
  EXPECT_FALSE(AddInShouldTerminate());
  ASSERT_EQ(MQPutQuitMsg(console), 0);
  // The idle call picks up the message, and the quit then sticks: the two checks after it still
  // see it although the queue got just one message.
  EXPECT_TRUE(AddInIdle());
  EXPECT_TRUE(AddInShouldTerminate());
  EXPECT_TRUE(AddInIdleDelay(60000));  // returns at once on quit
}

TEST_F(AddinTest, ATaskNameSetByTheTaskChoosesItsQueue) {
  ASSERT_EQ(AddInSetTaskName("ZRNemf"), 0);
  ASSERT_EQ(MQCreate("MQ$ZRNEMF", 0, 0), 0);
  MQHANDLE console;
  ASSERT_EQ(MQOpen("MQ$ZRNEMF", 0, &console), 0);
  ASSERT_EQ(MQPutQuitMsg(console), 0);
  EXPECT_TRUE(AddInIdle());
  EXPECT_EQ(AddInSetTaskName(""), ERR_SA_BAD_ARGUMENT);
  // Puts back the task name that the other tests expect, for their queue and their status line.
  EXPECT_EQ(AddInSetTaskName("zrntest"), 0);
}

TEST_F(AddinTest, TerminationSignalsBecomeAQuit) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    // A quit lasts for the rest of a process, so each signal gets a child of its own. Exit code 1
    // means a quit was seen before the signal, 2 that the signal did not become one.
    int child = os_test::RunInChild([signal_number] {
      if (AddInIdle()) return 1;
      raise(signal_number);  // the runtime's handler turns it into a quit
      if (!AddInIdle() || !AddInShouldTerminate()) return 2;
      return 0;
    });
    EXPECT_EQ(child, 0) << signal_number;
  }
}

TEST_F(AddinTest, IdleDelayWaitsWhenNotToldToQuit) {
  EXPECT_FALSE(AddInIdleDelay(5));
  EXPECT_TRUE(AddInSecondsHaveElapsed(0));
  EXPECT_FALSE(AddInSecondsHaveElapsed(3600));
}

TEST_F(AddinTest, StatusLinesArePublishedForTheServer) {
  // The status file is named after the process id, so each process publishes its own.
  std::string file = Path(".status/" + std::to_string(getpid()));
  DHANDLE line = AddInCreateStatusLine("ZRNreal");
  ASSERT_NE(line, NULLHANDLE);
  // AddInSetStatusText takes no handle; it writes to the default line chosen here.
  AddInSetDefaults(NULLHANDLE, line);
  AddInSetStatusText("Idle");
  DHANDLE second = AddInCreateStatusLine(nullptr);  // the task's own name
  // A tab separates name and text in the file and a newline ends the line, so both become blanks
  // inside a text.
  AddInSetStatusLine(second, "Scanning\tmail.box\n");
  EXPECT_EQ(os_test::ReadFile(file), "ZRNreal\tIdle\nzrntest\tScanning mail.box \n");
  // Starts at 1 so that the check below proves the query overwrote it.
  HMODULE module = 1;
  DHANDLE current = NULLHANDLE;
  AddInQueryDefaults(&module, &current);
  EXPECT_EQ(module, NULLHANDLE);
  EXPECT_EQ(current, line);
  AddInDeleteStatusLine(line);
  AddInSetStatusText("ignored: the default line is gone");
  AddInSetStatusLine(12345, "unknown handles are ignored");
  EXPECT_EQ(os_test::ReadFile(file), "zrntest\tScanning mail.box \n");
  // Deleting the last line removes the file itself, not just its content.
  AddInDeleteStatusLine(second);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

// A task sets its line each time it goes idle: the same text leaves the
// file as it is (each publication replaces the file, a new inode), a new
// text is there at once.
TEST_F(AddinTest, StatusFileIsRewrittenOnlyWhenALineChanges) {
  std::string file = Path(".status/" + std::to_string(getpid()));
  // Answers 0 when the file does not exist, which the check after the first publication rules out.
  auto inode = [&file] {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  DHANDLE line = AddInCreateStatusLine("ZRNreal");
  ASSERT_NE(line, NULLHANDLE);
  AddInSetStatusLine(line, "Idle");
  ino_t published = inode();
  ASSERT_NE(published, 0u);
  for (int i = 0; i < 3; ++i) AddInSetStatusLine(line, "Idle");
  EXPECT_EQ(inode(), published) << "the same text rewrote the file";
  AddInSetStatusLine(line, "Scanning");
  EXPECT_EQ(os_test::ReadFile(file), "ZRNreal\tScanning\n");
  // Going back to an earlier text must publish again: the comparison is with the text last set,
  // not with one seen before.
  AddInSetStatusLine(line, "Idle");
  EXPECT_EQ(os_test::ReadFile(file), "ZRNreal\tIdle\n");
  AddInDeleteStatusLine(line);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST_F(AddinTest, AStoppedRuntimeLeavesNoStatusLineBehind) {
  std::string file = Path(".status/" + std::to_string(getpid()));
  ASSERT_NE(AddInCreateStatusLine("ZRNsch"), NULLHANDLE);
  ASSERT_EQ(access(file.c_str(), F_OK), 0);
  // Stopping the runtime removes the file although the line was not deleted.
  NotesTerm();
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  char program[] = "zrntest";
  char* argv[] = {program, nullptr};
  ASSERT_EQ(NotesInitExtended(1, argv), 0);  // TearDown stops it again
}

TEST_F(AddinTest, LogMessageTextWritesOneStampedLine) {
  TIME fixed = {};
  fixed.year = 2024, fixed.month = 3, fixed.day = 9, fixed.hour = 14, fixed.minute = 5, fixed.second = 7;
  // A false result means success and fills in GM, which then freezes the clock. The other fields
  // stay zero and TZ is UTC, so the log shows the same 14:05:07 that was set here.
  ASSERT_FALSE(TimeLocalToGM(&fixed));
  setenv("TZ", "UTC", 1);
  tzset();
  OSSetTestTime(&fixed.GM);
  ASSERT_EQ(AddInLogMessageText("ZRN: %s scanned %d mails", 0, "zrnreal", 12), 0);
  // A nonzero status adds a colon and its message text to the line.
  ASSERT_EQ(AddInLogMessageText("Queue error", ERR_MQ_EMPTY), 0);
  // The newline becomes a blank, so one message stays one line in the log.
  ASSERT_EQ(AddInLogMessageText("two\nlines 100%%", 0), 0);
  EXPECT_EQ(os_test::ReadFile(Path("console.log")),
            "03/09/2024 14:05:07  ZRN: zrnreal scanned 12 mails\n"
            "03/09/2024 14:05:07  Queue error: Message queue is empty\n"
            "03/09/2024 14:05:07  two lines 100%\n");
  EXPECT_EQ(AddInLogMessageText(nullptr, 0), ERR_SA_BAD_ARGUMENT);
}

}  // namespace
