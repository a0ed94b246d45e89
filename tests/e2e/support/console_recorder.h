// console_recorder.h - a stand-in for the server's console in tests of a
// task that sends console commands: it listens on the data directory's
// console socket, records each command with the time it came and answers
// it with nothing.
#ifndef E2E_CONSOLE_RECORDER_H
#define E2E_CONSOLE_RECORDER_H

#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_socket.h"

namespace e2e {

// Records every console command sent to the data directory's server and
// answers each with "" (the server's console socket, without a server).
class ConsoleRecorder {
 public:
  struct Command {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  explicit ConsoleRecorder(const std::string& dataDirectory) {
    std::string error;
    open_ = socket_.Open(domsim::ConsoleSocketServer::PathIn(dataDirectory), &error);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd ready = {socket_.fd(), POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) continue;
        socket_.ServeOne([this](const std::string& line) {
          std::lock_guard<std::mutex> guard(lock_);
          commands_.push_back({line, std::chrono::steady_clock::now()});
          return std::string();
        });
      }
    });
  }
  ~ConsoleRecorder() {
    stop_ = true;
    thread_.join();
    socket_.Close();
  }
  bool open() const { return open_; }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> texts;
    for (const Command& command : commands_) texts.push_back(command.text);
    return texts;
  }
  std::vector<Command> Commands() {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
  }

 private:
  domsim::ConsoleSocketServer socket_;
  bool open_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<Command> commands_;
};

}  // namespace e2e

#endif  // E2E_CONSOLE_RECORDER_H
