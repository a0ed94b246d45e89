// console_wire.h - the client side of the simulated server's console socket,
// shared by NSFRemoteConsole (libnotes) and the server's own tools (domsim
// console, server -c, the demo, tests).
//
// The running server listens on the Unix socket "<data dir>/.console.sock".
// A client connects, writes one command line ending in "\n" and reads the
// answer until the server closes the connection: one command per
// connection. The server side lives with the server (console_socket.h).
//
// A client that wants to know whether the command succeeded starts its line
// with kStatusRequest; the server then begins its answer with a status line:
// kStatusRequest, the digit of a CommandStatus, "\n". A line without the
// request gets the plain answer text as before, so older clients (and
// NSFRemoteConsole, which never asks) read exactly what they always read.
#ifndef PLATFORM_NOTES_WIRE_CONSOLE_WIRE_H
#define PLATFORM_NOTES_WIRE_CONSOLE_WIRE_H

#include <sys/un.h>

#include <cstddef>
#include <string>
#include <vector>

namespace console_wire {

// How an exchange ended.
enum class Outcome {
  kAnswered,    // the server took the command and closed after its answer
  kBadPath,     // the socket path does not fit a Unix socket address
  kNoServer,    // nobody listens on the socket
  kNotTaking,   // the server does not take the connection (its backlog is full: it may hang)
  kClosed,      // the server closed the connection before the command was written
  kTimedOut,    // no (complete) answer within the time given
  kTooLong,     // the answer grew past the size limit
  kIoError,     // a socket call failed
};

// How the server took the command (only sent when the client asks).
enum class CommandStatus {
  kDone = 0,    // the command ran (its answer may still report what a task found)
  kFailed = 1,  // the server or the task refused it: unknown command, task not loadable or not running
  kUnknown = 9, // no status came back (a server that does not send one)
};

// The byte that opens a status request and the answer's status line; never
// part of a typed console command.
constexpr char kStatusRequest = '\x01';

// The answer's status line for `status` ("\x01" digit "\n").
std::string StatusLine(CommandStatus status);

// Takes a leading status line off `answer`; kUnknown when there is none.
CommandStatus TakeStatusLine(std::string* answer);

// "<data dir>/.console.sock".
std::string SocketPath(const std::string& dataDirectory);

// Fills a Unix socket address; false when the path does not fit.
bool FillAddress(const std::string& path, sockaddr_un* address);

// Sends all of text (retrying short writes and EINTR, never raising
// SIGPIPE); false when the peer is gone or the socket fails.
bool WriteAll(int fd, const std::string& text);

// Sends command to the server of dataDirectory and collects its answer.
// timeoutMs < 0 waits as long as the server takes; otherwise connecting and
// writing give up after at most 5 s, and the exchange ends when the server
// sends nothing for timeoutMs. An answer longer than maxAnswerBytes ends the
// exchange. With `status` given the status is asked for, taken off the
// answer and stored there; without it the plain exchange runs.
Outcome Exchange(const std::string& dataDirectory, const std::string& command, int timeoutMs, size_t maxAnswerBytes,
                 std::string* answer, CommandStatus* status = nullptr);

// "<data dir>/.console.lines": a datagram socket the running server reads.
// A console line that cannot be written to console.log (a full disk, a
// read-only file) is sent there, so that the server's console still shows
// it; the line is sent whole, stamped as in the log.
std::string LineRelayPath(const std::string& dataDirectory);

// Sends one stamped line (without "\n") to the server's relay without
// waiting; false when no server takes it (none runs, or its buffer is full).
bool RelayLine(const std::string& dataDirectory, const std::string& line);

// Writes a stamped line (with its "\n") to the log file of a data directory
// with O_APPEND; when that fails, relays it to the server, and when that
// fails too, writes it to standard error (the server's output for the
// tasks it starts). False when the log file did not take it.
bool AppendLogLine(const std::string& dataDirectory, const std::string& line);
// The same for several stamped lines, the file opened once: each line is
// still written by one write of its own. False when the file did not take
// one of them.
bool AppendLogLines(const std::string& dataDirectory, const std::vector<std::string>& lines);

}  // namespace console_wire

#endif  // PLATFORM_NOTES_WIRE_CONSOLE_WIRE_H
