// console.cpp - NSFRemoteConsole over the server's console socket, and
// SECKFMGetUserName.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "notes/console.h"
#include "notes/oslib.h"
#include "notes/osmem.h"
#include "os_internal.h"
#include "runtime_internal.h"

namespace notes_sa {
namespace {

// A socket descriptor closed on scope exit.
class Socket {
 public:
  Socket() : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

STATUS NSFRemoteConsole(const char*, const char* command, DHANDLE* hResponse) {
  if (hResponse) *hResponse = NULLHANDLE;
  if (!command || std::strpbrk(command, "\r\n")) return ERR_SA_BAD_ARGUMENT;
  if (DataDirectory().empty()) return ERR_SA_NOT_INITIALIZED;
  std::string path = DataDirectory() + "/.console.sock";
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return ERR_SA_NO_SERVER;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Socket socket;
  if (socket.fd() < 0) return ERR_SA_IO;
  int rc;
  do {
    rc = connect(socket.fd(), reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ERR_SA_NO_SERVER;
  if (!WriteAll(socket.fd(), std::string(command) + "\n")) return ERR_SA_NO_SERVER;
  std::string answer;
  char buffer[4096];
  for (;;) {
    ssize_t got = recv(socket.fd(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ERR_SA_IO;
    if (got == 0) break;
    answer.append(buffer, static_cast<size_t>(got));
    if (answer.size() > 0xFFFFFF00u) return ERR_SA_NO_MEMORY;  // keeps the size a DWORD
  }
  if (!hResponse) return NOERROR;
  DHANDLE handle;
  STATUS status = OSMemAlloc(0, static_cast<DWORD>(answer.size() + 1), &handle);
  if (status != NOERROR) return status;
  char* text = static_cast<char*>(OSLockObject(handle));
  std::memcpy(text, answer.data(), answer.size());
  text[answer.size()] = '\0';
  OSUnlockObject(handle);
  *hResponse = handle;
  return NOERROR;
}

STATUS SECKFMGetUserName(char* retName) {
  if (!retName) return ERR_SA_BAD_ARGUMENT;
  retName[0] = '\0';
  std::string name;
  if (!IniFile::Get("ServerName", &name)) return ERR_SA_FILE_NOT_FOUND;
  size_t n = name.size() < MAXUSERNAME - 1 ? name.size() : MAXUSERNAME - 1;
  std::memcpy(retName, name.data(), n);
  retName[n] = '\0';
  return NOERROR;
}
