// console_line_relay.h - the server's end of the console line relay: the
// datagram socket "<data dir>/.console.lines" that carries the console
// lines console.log did not take (a full disk), so that the console still
// shows every line.
#ifndef PLATFORM_SERVER_CONSOLE_LINE_RELAY_H
#define PLATFORM_SERVER_CONSOLE_LINE_RELAY_H

#include <string>
#include <vector>

namespace domsim {

class ConsoleLineRelay {
 public:
  ConsoleLineRelay() = default;
  ~ConsoleLineRelay();
  ConsoleLineRelay(const ConsoleLineRelay&) = delete;
  ConsoleLineRelay& operator=(const ConsoleLineRelay&) = delete;

  // Binds the socket of the data directory (a stale one is replaced).
  bool Open(const std::string& dataDirectory, std::string* error);
  // Appends the lines that arrived since the last call, without waiting.
  void Receive(std::vector<std::string>* lines);
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_CONSOLE_LINE_RELAY_H
