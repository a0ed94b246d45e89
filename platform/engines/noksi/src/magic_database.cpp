// magic_database.cpp - see magic_database.h.
#include "magic_database.h"

#include <fcntl.h>
#include <magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace noksi {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A text magic file with nothing but comments and blank lines adds no test.
bool HoldsNoTests(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find_first_not_of(" \t\r");
    if (at != std::string::npos && line[at] != '#') return false;
  }
  return true;
}

}  // namespace

MagicDatabase& MagicDatabase::Instance() {
  static MagicDatabase* database = new MagicDatabase();  // mapped for the process's life
  return *database;
}

MagicDatabase::MagicDatabase() {
  const char* list = magic_getpath(nullptr, 0);
  if (list == nullptr) return;
  std::vector<std::string> compiled;
  std::string entries = list;
  for (size_t start = 0; start <= entries.size();) {
    size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    std::string entry = entries.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    if (EndsWith(entry, ".mgc") && IsRegularFile(entry)) {
      compiled.push_back(entry);
    } else if (IsRegularFile(entry + ".mgc")) {
      compiled.push_back(entry + ".mgc");
    } else if (IsRegularFile(entry)) {
      if (!HoldsNoTests(entry)) return;  // tests only a text load reads: as before
    } else {
      struct stat info;
      if (stat(entry.c_str(), &info) == 0) return;  // a folder of magic files: as before
    }
  }
  if (compiled.empty()) return;
  for (const std::string& path : compiled) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size <= 0) {
      if (fd >= 0) close(fd);
      return;
    }
    // Private and writable, as a buffer libmagic may adjust; what it only
    // reads stays the file's shared pages.
    void* data = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    close(fd);
    if (data == MAP_FAILED) return;
    buffers_.push_back(data);
    sizes_.push_back(static_cast<size_t>(info.st_size));
  }
  shared_ = true;
}

int MagicDatabase::Load(magic_t cookie) const {
  if (!shared_) return magic_load(cookie, nullptr);
  std::vector<void*> buffers = buffers_;
  std::vector<size_t> sizes = sizes_;
  return magic_load_buffers(cookie, buffers.data(), sizes.data(), buffers.size());
}

}  // namespace noksi
