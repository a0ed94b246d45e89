// file_copy.h - copying one file with the mode the product's loaders check.
#ifndef PLATFORM_SERVER_FILE_COPY_H
#define PLATFORM_SERVER_FILE_COPY_H

#include <sys/types.h>

#include <string>

namespace domsim {

// Copies `from` to `to` (replacing it) and sets `mode` whatever the umask
// made of it. False with a message in `error`.
bool CopyFileWithMode(const std::string& from, const std::string& to, mode_t mode, std::string* error);

}  // namespace domsim

#endif  // PLATFORM_SERVER_FILE_COPY_H
