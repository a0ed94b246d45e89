// program_runner.cpp - fork/exec helpers of the driver programs.
#include "program_runner.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace domsim {
namespace {

// Runs other programs through fork and exec, either in the background with Start and WaitFor or to
// their end with Run. MakeArgv builds the argument array for both: its pointers lead into the
// strings of storage, so storage must stay alive and unchanged until the exec. The child is a copy
// of this process and leaves by exec or _exit, never by returning.
std::vector<char*> MakeArgv(const std::string& program, const std::vector<std::string>& args,
                            std::vector<std::string>* storage) {
  storage->clear();
  storage->push_back(program.substr(program.find_last_of('/') + 1));
  storage->insert(storage->end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : *storage) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string ProgramRunner::OwnFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.find_last_of('/'));
}

pid_t ProgramRunner::Start(const std::string& program, const std::vector<std::string>& args,
                           const std::string& outputFile) {
  std::vector<std::string> storage;
  std::vector<char*> argv = MakeArgv(program, args, &storage);
  int out = -1;
  if (!outputFile.empty()) {
    // The descriptor closes itself on exec, while the copies made by dup2 stay open as output and
    // error.
    out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return 0;
  }
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and stream buffers inherited from the parent. A failed exec
    // thus shows up as exit code 127.
    _exit(127);
  }
  if (out >= 0) close(out);
  return pid > 0 ? pid : 0;
}

int ProgramRunner::Run(const std::string& program, const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> storage;
  std::vector<char*> argv = MakeArgv(program, args, &storage);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its write end, or the read loop would never see the end of the output.
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return -1;
  }
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(got));
  // The output is drained before waiting; a child blocked on a full pipe could otherwise never
  // end.
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool ProgramRunner::WaitFor(pid_t pid, int timeoutMs, int* exitCode) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // Polls without blocking, before the deadline test, so a timeout of 0 still looks once.
    // Success also reaps the child, so its pid cannot be waited for again.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    if (done < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace domsim
