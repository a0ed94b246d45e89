// Tests of NSFRemoteConsole against a stand-in listener, and of the
// server's own name.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <thread>

#include "notes/console.h"
#include "notes/oslib.h"
#include "notes/osmem.h"
#include "notes/osenv.h"
#include "os_test_support.h"

namespace {

// Runs the remote console call against a Unix socket in the test's data directory, first with
// nobody listening and then with a thread that plays the server. The thread reads one command up
// to its newline, writes a long answer and closes, while the main thread waits in the call. The
// server name lookup is tested separately through the notes.ini setting it reads.
class ConsoleTest : public os_test::DataDirTest {};

TEST_F(ConsoleTest, WithoutAServerTheAnswerIsNoServer) {
  // The nonzero start value proves that a failed call clears the handle.
  DHANDLE response = 99;
  EXPECT_EQ(NSFRemoteConsole(nullptr, "load zrnupd -hgagent", &response), ERR_SA_NO_SERVER);
  EXPECT_EQ(response, NULLHANDLE);
  EXPECT_EQ(NSFRemoteConsole(nullptr, nullptr, &response), ERR_SA_BAD_ARGUMENT);
  // A newline ends a command on the wire, so text after it would run as a second command.
  EXPECT_EQ(NSFRemoteConsole(nullptr, "tell zrnreal quit\nload evil", &response), ERR_SA_BAD_ARGUMENT);
  // The console wire's status request byte would change the answer's form.
  EXPECT_EQ(NSFRemoteConsole(nullptr, "\x01show tasks", &response), ERR_SA_BAD_ARGUMENT);
}

TEST_F(ConsoleTest, SendsTheCommandLineAndReturnsTheAnswer) {
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string path = Path(".console.sock");
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::string received;
  // The call blocks until it is answered, so the accepting side needs its own thread.
  std::thread server([listener, &received] {
    int connection = accept(listener, nullptr, nullptr);
    char c;
    while (read(connection, &c, 1) == 1 && c != '\n') received += c;
    std::string answer(5000, 'a');  // longer than one read
    answer += " done";
    (void)!write(connection, answer.data(), answer.size());
    // The answer carries no length or end mark, so closing is what tells the caller it is
    // complete.
    close(connection);
  });
  DHANDLE response = NULLHANDLE;
  EXPECT_EQ(NSFRemoteConsole("CN=Srv/O=Org", "tell zrnreal RELOAD", &response), 0);
  // Joining first makes it sound to read received, which the thread writes without a lock.
  server.join();
  close(listener);
  EXPECT_EQ(received, "tell zrnreal RELOAD");
  ASSERT_NE(response, NULLHANDLE);
  const char* text = static_cast<const char*>(OSLockObject(response));
  EXPECT_EQ(std::strlen(text), 5005u);
  // Offset 4995 of 5005 leaves ten characters, five of the filler and " done", so the join between
  // the two parts is checked.
  EXPECT_EQ(std::string(text + 4995), "aaaaa done");
  OSUnlockObject(response);
  EXPECT_EQ(OSMemFree(response), 0);
}

TEST_F(ConsoleTest, TheServerNameComesFromNotesIni) {
  char name[MAXUSERNAME];
  EXPECT_EQ(SECKFMGetUserName(name), ERR_SA_FILE_NOT_FOUND);
  // The array starts uninitialised, so the failing call itself must have emptied it.
  EXPECT_STREQ(name, "");
  ASSERT_EQ(OSSetEnvironmentVariable("ServerName", "CN=Mail1/O=Example"), 0);
  EXPECT_EQ(SECKFMGetUserName(name), 0);
  EXPECT_STREQ(name, "CN=Mail1/O=Example");
  EXPECT_EQ(SECKFMGetUserName(nullptr), ERR_SA_BAD_ARGUMENT);
}

}  // namespace
