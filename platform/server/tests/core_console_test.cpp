// Console line parsing, the console socket, the log file, the status table
// and the wait for written files (the router's wake-up).
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "console_command.h"
#include "console_log.h"
#include "console_socket.h"
#include "file_change_wait.h"
#include "ini_file.h"
#include "status_table.h"

namespace domsim {
namespace {

// A temporary folder removed with its content at the end of a test.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/domsim_core_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp /tmp/domsim_core_XXXXXX");
      // A constructor cannot return a failure to the test, so the run stops here rather than going
      // on with an empty path.
      std::abort();
    }
    path_ = pattern;
  }
  // Objects a test declares after its TempFolder are destroyed before it, so logs, servers and
  // watchers are gone when the folder is removed.
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One input line with the result expected from it. Which field of the command is compared with
// text depends on the verb.
struct ParseCase {
  const char* line;
  ConsoleVerb verb;
  const char* task;
  const char* text;  // tell text, first load argument or facility
};

// The rows also fix the handling of case: task names come out lower-cased ("ZRNemf" gives
// "zrnemf"), while the tell text and the facility keep theirs. Blanks around a tell text are
// dropped, those inside it stay.
TEST(ConsoleCommand, ParsesTheCommandsAndTheirAbbreviations) {
  const ParseCase cases[] = {
      {"", ConsoleVerb::kEmpty, "", ""},
      {"   ", ConsoleVerb::kEmpty, "", ""},
      {"load zrnreal", ConsoleVerb::kLoad, "zrnreal", ""},
      {"lo ZRNemf -debug 3", ConsoleVerb::kLoad, "zrnemf", "-debug"},
      {"load zrndbs -manual \"mail 1.box\"", ConsoleVerb::kLoad, "zrndbs", "-manual"},
      {"tell zrnreal RELOAD", ConsoleVerb::kTell, "zrnreal", "RELOAD"},
      {"te ZRNreal  status now ", ConsoleVerb::kTell, "zrnreal", "status now"},
      {"tell simtask quit", ConsoleVerb::kTell, "simtask", "quit"},
      {"quit", ConsoleVerb::kQuit, "", ""},
      {"EXIT", ConsoleVerb::kQuit, "", ""},
      {"q", ConsoleVerb::kQuit, "", ""},
      {"show tasks", ConsoleVerb::kShowTasks, "", ""},
      {"sh ta", ConsoleVerb::kShowTasks, "", ""},
      {"show stat", ConsoleVerb::kShowStat, "", ""},
      {"show stat Server", ConsoleVerb::kShowStat, "", "Server"},
      {"restart task zrnhg", ConsoleVerb::kRestartTask, "zrnhg", ""},
      {"help", ConsoleVerb::kHelp, "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.line);
    ConsoleCommand command = ConsoleCommandParser::Parse(c.line);
    // With a wrong verb the comparisons below would look at the wrong field, so this one ends the
    // test and prints the parser's error.
    ASSERT_EQ(c.verb, command.verb) << command.error;
    EXPECT_EQ(c.task, command.task);
    // Verbs other than tell and load are compared by facility, which must be empty for rows such
    // as "quit". A load without arguments yields "" so that args[0] is not read from an empty
    // list.
    std::string detail = command.verb == ConsoleVerb::kTell   ? command.text
                         : command.verb == ConsoleVerb::kLoad ? (command.args.empty() ? "" : command.args[0])
                                                              : command.facility;
    EXPECT_EQ(c.text, detail);
  }
  // The table looks at the first argument alone. This checks that the quoted name with a blank
  // arrives as one second argument, without its quotes.
  ConsoleCommand quoted = ConsoleCommandParser::Parse("load zrndbs -manual \"mail 1.box\"");
  ASSERT_EQ(2u, quoted.args.size());
  EXPECT_EQ("mail 1.box", quoted.args[1]);
}

// The control character row is written as two adjacent literals because a hex escape takes in all
// hex digits that follow: "\x01b" would be the single character 0x1b instead of 0x01 and 'b'.
TEST(ConsoleCommand, RefusesWhatItCannotRunWithATextThatSaysWhy) {
  const struct {
    const char* line;
    const char* errorPart;
  } cases[] = {
      {"frobnicate now", "Unknown command: 'frobnicate'"},
      {"l", "Unknown command"},  // too short to mean load
      {"load", "Missing task name"},
      {"tell zrnreal", "Missing text"},
      {"load ../../bin/sh", "Invalid task name"},
      {"tell a/b quit", "Invalid task name"},
      {"show nothing", "Unknown SHOW command"},
      {"restart zrnhg", "Usage: restart task"},
      {"quit now", "Unexpected text"},
      {"tell x a\x01"
       "b",
       "Invalid character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ConsoleCommand command = ConsoleCommandParser::Parse(c.line);
    EXPECT_EQ(ConsoleVerb::kInvalid, command.verb);
    // Matching a part of the message leaves the rest of its wording free to change.
    EXPECT_NE(std::string::npos, command.error.find(c.errorPart)) << command.error;
  }
}

TEST(ConsoleCommand, QueueNamesAreUpperCased) {
  EXPECT_EQ("MQ$ZRNREAL", ConsoleQueueName("ZRNreal"));
  EXPECT_EQ("MQ$SIMTASK", ConsoleQueueName("simtask"));
}

TEST(ConsoleSocket, OneCommandPerConnectionAndAClearErrorWithoutServer) {
  TempFolder folder;
  std::string answer, error;
  // Nothing has opened the socket in this new folder yet, so Send has to fail and say so.
  EXPECT_FALSE(ConsoleClient::Send(folder.path(), "show tasks", &answer, &error));
  EXPECT_NE(std::string::npos, error.find("No server is running")) << error;

  ConsoleSocketServer server;
  ASSERT_TRUE(server.Open(ConsoleSocketServer::PathIn(folder.path()), &error)) << error;
  std::string received;
  // Send waits for its answer, so the server must run on a thread of its own. ServeOne handles a
  // single connection, and the two rounds match the two Send calls below.
  std::thread serving([&] {
    for (int i = 0; i < 2; ++i) {
      pollfd waiting = {server.fd(), POLLIN, 0};
      // The limit of 5000 ms lets the thread end when no client connects, so that join cannot wait
      // for good.
      if (poll(&waiting, 1, 5000) != 1) return;
      server.ServeOne([&](const std::string& command) {
        received += command + "|";
        return "answer to " + command + "\n";
      });
    }
  });
  std::string first, second;
  ASSERT_TRUE(ConsoleClient::Send(folder.path(), "load zrnreal", &first, &error)) << error;
  ASSERT_TRUE(ConsoleClient::Send(folder.path(), "tell zrnreal STATUS", &second, &error)) << error;
  // The thread appends to received without a lock, so it must have ended before the text is
  // compared.
  serving.join();
  EXPECT_EQ("answer to load zrnreal\n", first);
  EXPECT_EQ("answer to tell zrnreal STATUS\n", second);
  EXPECT_EQ("load zrnreal|tell zrnreal STATUS|", received);
}

// For a listening Unix socket the kernel completes a connect before the server accepts it. The
// first Send therefore connects and gets no answer, while the second meets a full backlog.
TEST(ConsoleSocket, AServerThatHangsEndsTheWaitWithAMessage) {
  TempFolder folder;
  std::string answer, error;
  ConsoleSocketServer server;
  ASSERT_TRUE(server.Open(ConsoleSocketServer::PathIn(folder.path()), &error)) << error;
  // Taken into the backlog, never answered.
  EXPECT_FALSE(ConsoleClient::Send(folder.path(), "show tasks", &answer, &error, 200));
  EXPECT_NE(std::string::npos, error.find("did not answer")) << error;
  // A full backlog: connecting would block for good.
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string path = ConsoleSocketServer::PathIn(folder.path());
  // Copying one byte less than the array holds keeps the last zero from memset as the terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  std::vector<int> waiting;
  // 4096 is just an upper bound. The sockets are non-blocking, so a connect to a full backlog
  // fails at once and ends the loop instead of hanging the test.
  for (int i = 0; i < 4096; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      break;
    }
    waiting.push_back(fd);
  }
  EXPECT_FALSE(ConsoleClient::Send(folder.path(), "show tasks", &answer, &error, 200));
  EXPECT_FALSE(error.empty());
  for (int fd : waiting) close(fd);
}

TEST(ConsoleLog, LinesAreStampedAndFollowedAcrossPartialWrites) {
  TempFolder folder;
  ConsoleLog log(folder.path());
  ASSERT_TRUE(log.Append("before the follower"));
  LogFollower follower(log.path());
  // The line written before the follower existed must not be reported, which the empty first read
  // confirms.
  follower.SkipExisting();
  std::vector<std::string> lines;
  follower.ReadNewLines(&lines);
  EXPECT_TRUE(lines.empty());

  ASSERT_TRUE(log.Append("first\nsecond"));
  {
    // The inner block closes the stream, so its bytes are in the file before the follower reads.
    std::ofstream partial(log.path(), std::ios::app);
    partial << "half a li";
  }
  follower.ReadNewLines(&lines);
  // The file now holds two complete new lines and "half a li". The piece without a line break must
  // be held back.
  ASSERT_EQ(2u, lines.size());
  // "MM/DD/YYYY HH:MM:SS  text"
  EXPECT_EQ(21u, lines[0].find("first"));
  EXPECT_EQ('/', lines[0][2]);
  // The stamp is 10 characters of date, a blank and 8 of time, 19 in all, so the text starts at 21
  // after two blanks. The second line of a single Append has a stamp of its own.
  EXPECT_EQ("  second", lines[1].substr(19));
  {
    std::ofstream rest(log.path(), std::ios::app);
    rest << "ne\n";
  }
  // Emptied so that the size below counts the lines of this read alone.
  lines.clear();
  follower.ReadNewLines(&lines);
  ASSERT_EQ(1u, lines.size());
  // The held-back "half a li" and the new "ne" must come out joined as one line.
  EXPECT_EQ("half a line", lines[0]);

  // A log that was replaced by a shorter one is read from its start.
  {
    std::ofstream replaced(log.path(), std::ios::trunc);
    replaced << "new\n";
  }
  // "new" and its line break are 4 bytes, far fewer than the follower has already read, and that
  // is how the replacement shows.
  lines.clear();
  follower.ReadNewLines(&lines);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("new", lines[0]);
}

// Every part of a text between line breaks is a line of its own, with the
// stamp, without a carriage return before the break.
TEST(ConsoleLog, EachPartOfATextIsOneStampedLine) {
  // Long enough to show that a line is neither cut nor wrapped.
  const std::string longName(3000, 'n');
  // A break at the end adds no empty line, but one between two parts does: "a\n\nb" gives three
  // lines. An empty text still writes one stamped line.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"one line", "one", {"one"}},
      {"empty text", "", {""}},
      {"break at the end", "trailing\n", {"trailing"}},
      {"carriage returns", "a\r\nb\r", {"a", "b"}},
      {"lone carriage return", "\r", {""}},
      {"empty line between", "a\n\nb", {"a", "", "b"}},
      {"a long line", "delivered to " + longName, {"delivered to " + longName}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    // A new folder for each row keeps the lines of earlier rows out of the file.
    TempFolder folder;
    ConsoleLog log(folder.path());
    ASSERT_TRUE(log.Append(each.text));
    std::ifstream file(log.path());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
      // "MM/DD/YYYY HH:MM:SS  text"
      ASSERT_GE(line.size(), 21u) << line;
      EXPECT_EQ('/', line[2]);
      EXPECT_EQ("  ", line.substr(19, 2));
      // The length check above makes this substr valid. For an empty text the line is exactly 21
      // characters long and the result is "".
      lines.push_back(line.substr(21));
    }
    EXPECT_EQ(each.lines, lines);
  }
}

TEST(StatusTable, ShowsLiveProcessesAndDropsFilesOfDeadOnes) {
  TempFolder folder;
  std::string statusFolder = folder.path() + "/.status";
  ASSERT_EQ(0, mkdir(statusFolder.c_str(), 0755));
  {
    // The test's own pid is certain to be alive while Read runs.
    std::ofstream mine(statusFolder + "/" + std::to_string(getpid()));
    mine << "Router\tIdle\nsimtask\tRunning\n";
  }
  // A pid that cannot be alive (above the kernel's limit).
  std::string deadFile = statusFolder + "/999999999";
  {
    // The name has nine digits and so passes as a pid. Read drops the file because the process
    // check fails, not because of its name.
    std::ofstream dead(deadFile);
    dead << "ghost\tgone\n";
  }
  {
    // A name that is not a number is passed over, so its line must not be among those counted
    // below.
    std::ofstream other(statusFolder + "/notes");
    other << "ignored\tfile\n";
  }
  StatusTable table(folder.path());
  std::vector<StatusLine> lines = table.Read();
  // Both lines come from the one live process and keep the order they have in its file.
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("Router", lines[0].task);
  EXPECT_EQ("Running", lines[1].text);
  // A nonzero result means that Read has removed the dead process's file.
  EXPECT_NE(0, access(deadFile.c_str(), F_OK));
  std::string shown = table.Format();
  EXPECT_NE(std::string::npos, shown.find("simtask"));
  EXPECT_EQ(std::string::npos, shown.find("ghost"));
}

TEST(IniFile, KeysIgnoreCaseAndSurviveARoundTrip) {
  TempFolder folder;
  std::string path = folder.path() + "/notes.ini";
  {
    std::ofstream file(path);
    // The content mixes both kinds of line end, blanks around '=', a comment and a line without
    // '='. Load must accept all of it.
    file << "[Notes]\nDirectory=/data\r\nEXTMGR_ADDINS = libzrnext.so\n; note\nbroken line\n";
  }
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  EXPECT_EQ("libzrnext.so", ini.GetOr("extmgr_addins", ""));
  // The line ended in CRLF, so this also shows that the carriage return does not become part of
  // the value.
  EXPECT_EQ("/data", ini.GetOr("DIRECTORY", ""));
  // The key differs in case from the "Directory" in the file. After saving and loading again, a
  // lookup must find the new value and not the old one.
  ini.Set("directory", "/other");
  ini.Set("ServerTasks", "Router,simtask");
  ASSERT_TRUE(ini.Save(path));
  IniFile again;
  ASSERT_TRUE(again.Load(path));
  EXPECT_EQ("/other", again.GetOr("Directory", ""));
  EXPECT_EQ("fallback", again.GetOr("Missing", "fallback"));
  EXPECT_EQ((std::vector<std::string>{"Router", "simtask"}), SplitCommaList(again.GetOr("ServerTasks", "")));
  // Blanks around an entry are trimmed, and entries that are empty or blank are left out.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), SplitCommaList(" a, ,b ,"));
  EXPECT_FALSE(again.Load(folder.path() + "/absent.ini"));
}

// Only writes to the watched names wake the waiter; each change is consumed
// once; a write from another thread ends a wait.
TEST(FileChangeWait, WakesOnWritesToTheWatchedNamesOnly) {
  TempFolder folder;
  // The watch has to exist before the first change, since the rows below expect to see changes
  // made after this point.
  FileChangeWait changes(folder.path(), {"mail.box", "mail2.box"});
  ASSERT_TRUE(changes.IsWatching());
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed when append returns.
  auto append = [&](const std::string& name) { std::ofstream(folder.path() + "/" + name, std::ios::app) << "x"; };
  const struct {
    const char* what;
    std::function<void()> change;
    bool wakes;
  } cases[] = {
      {"nothing", [] {}, false},
      {"the mail box created", [&] { append("mail.box"); }, true},
      {"its write-ahead log written", [&] { append("mail.box-wal"); }, true},
      {"the second mail box", [&] { append("mail2.box"); }, true},
      {"another database", [&] { append("names.nsf"); }, false},
      {"a name that only begins like one", [&] { append("mail.bo"); }, false},
      {"a file renamed into a mail box",
       [&] {
         // The write goes to a name that is not watched; the rename onto mail.box is what has to
         // wake the waiter.
         append("staged.tmp");
         rename((folder.path() + "/staged.tmp").c_str(), (folder.path() + "/mail.box").c_str());
       },
       true},
  };
  for (const auto& c : cases) {
    c.change();
    // The change is complete before Wait is called, so a zero wait is enough to show that nothing
    // is pending. Rows that should wake get a generous limit for slow machines.
    EXPECT_EQ(c.wakes, changes.Wait(c.wakes ? 10000 : 0)) << c.what;
    // One append can cause several file events, such as create, write and close. The first Wait
    // must take them all, or the router would wake again for the same change.
    EXPECT_FALSE(changes.Wait(0)) << c.what << ": consumed by the first wait";
  }
  std::thread writer([&] { append("mail.box"); });
  // The write may land before or during this wait; the result must be true in both cases.
  EXPECT_TRUE(changes.Wait(60000));
  // A thread must be joined before its object is destroyed, and the folder has to stay until the
  // write is done.
  writer.join();
}

}  // namespace
}  // namespace domsim
