// kv_file_op_util_paths.cpp - path tests and splitting, the wildcard match,
// the folder listing KvZRNDirList and ChangeOwner.
//
// The listing is a snapshot: the folder is read once in the constructor and
// the names are handed out in directory order.
#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "KvZRNFileOpUtil.h"
#include "notes/addin.h"

extern char** environ;

namespace {

std::string Normalized(const char* path) {
  std::string text = path ? path : "";
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// Runs a program with its arguments, without a shell; true on exit 0.
bool RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool KvZRNFileOpUtil::isDir(const char* path) {
  if (!path || !*path) return false;
  std::string text = path;
  // "/" keeps its slash: dropping it would leave an empty path.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  struct stat info;
  return lstat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool KvZRNFileOpUtil::isDirName(const char* path) { return path && *path && path[strlen(path) - 1] == '/'; }

bool KvZRNFileOpUtil::isExist(const char* path) { return path && *path && access(path, F_OK) == 0; }

bool KvZRNFileOpUtil::exist(const char* path) {
  if (!path || !*path) return false;
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  fclose(file);
  return true;
}

std::string KvZRNFileOpUtil::getDirName(const char* path) {
  if (!path || !*path) return "";
  const char* last = strrchr(path, '/');
  if (!last || last == path) return "";
  return std::string(path, last - path + 1);
}

std::string KvZRNFileOpUtil::getFileName(const char* path) {
  if (!path || !*path) return "";
  const char* last = strrchr(path, '/');
  return last ? std::string(last + 1) : std::string(path);
}

bool KvZRNFileOpUtil::matchWildcard(const char* pattern, const char* name) {
  // Iterative form of the recursive rule: remember the last '*' and let it
  // take one more byte whenever the rest fails, so no input can recurse deep.
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name) {
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (starPattern) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

KvZRNDirList::KvZRNDirList(const char* pattern) {
  std::string text = Normalized(pattern);
  if (!text.empty() && text.back() != '/' && KvZRNFileOpUtil::isDir(text.c_str())) text += '/';
  m_folder = text == "/" ? text : KvZRNFileOpUtil::getDirName(text.c_str());
  m_filter = KvZRNFileOpUtil::getFileName(text.c_str());
  if (m_filter.empty()) m_filter = "*";
  _init();
}

void KvZRNDirList::_init() {
  DIR* folder = opendir(m_folder.empty() ? "./" : m_folder.c_str());
  if (!folder) return;
  while (struct dirent* item = readdir(folder)) {
    if (strcmp(item->d_name, ".") == 0 || strcmp(item->d_name, "..") == 0) continue;
    if (KvZRNFileOpUtil::matchWildcard(m_filter.c_str(), item->d_name)) m_names.push_back(item->d_name);
  }
  closedir(folder);
}

std::string KvZRNDirList::getNext() {
  if (!hasNext()) return "";
  return m_folder + m_names[m_cursor++];
}

namespace {

const char kProductGroup[] = "zrngroup";

// True when the product's group exists; a missing group is said once per
// process on the console (chgrp would complain on its error output at
// every call).
bool ProductGroupExists() {
  group entry;
  group* found = nullptr;
  char buffer[4096];
  bool exists = getgrnam_r(kProductGroup, &entry, buffer, sizeof buffer, &found) == 0 && found;
  if (!exists) {
    static std::once_flag said;
    std::call_once(said, [] {
      AddInLogMessageText("ZRN: the group %s does not exist: the product's files keep their group.", NOERROR,
                          kProductGroup);
    });
  }
  return exists;
}

}  // namespace

int ChangeOwner(const char* path, bool groupWrite) {
  if (!path || !*path) return -1;
  // "--" ends the options, so a path starting with '-' stays a path.
  bool ok = ProductGroupExists() && RunProgram({"chgrp", "-R", kProductGroup, "--", path});
  ok = RunProgram({"chmod", "-R", groupWrite ? "g+rw" : "g+rX,g-w", "--", path}) && ok;
  ok = RunProgram({"chmod", "-R", "o-w", "--", path}) && ok;
  return ok ? 0 : -1;
}
