// file_copy.cpp - a file copied byte for byte with a fixed mode.
#include "file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace domsim {

bool CopyFileWithMode(const std::string& from, const std::string& to, mode_t mode, std::string* error) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = "Cannot read " + from + ": " + strerror(errno);
    return false;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  bool ok = out >= 0;
  char buffer[65536];
  ssize_t got = 0;
  while (ok && (got = read(in, buffer, sizeof(buffer))) > 0) {
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t wrote = write(out, buffer + done, static_cast<size_t>(got - done));
      ok = wrote > 0;
      done += wrote;
    }
  }
  ok = ok && got == 0;
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  // The mode is set whatever the umask made of it.
  if (ok && chmod(to.c_str(), mode) != 0) ok = false;
  if (!ok) *error = "Cannot write " + to + ": " + strerror(errno);
  return ok;
}

}  // namespace domsim
