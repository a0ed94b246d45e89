// status_table.cpp - reading the status files of the processes.
#include "status_table.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace domsim {
namespace {

// Signal 0 delivers nothing; kill just reports whether the pid exists. EPERM means it exists but
// belongs to another user, so it counts as alive. The pid > 0 test comes first because kill takes
// 0 and negative numbers as process groups.
bool ProcessIsAlive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// A status file's name is the decimal pid; anything else is not ours.
int PidOfFileName(const std::string& name) {
  // Nine digits give at most 999999999, which fits an int, so atoi below cannot overflow. The
  // result 0 means "not a pid file", and Read leaves such entries alone.
  if (name.empty() || name.size() > 9) return 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
  }
  return std::atoi(name.c_str());
}

}  // namespace

StatusTable::StatusTable(const std::string& dataDirectory) : folder_(dataDirectory + "/.status") {}

std::vector<StatusLine> StatusTable::Read() const {
  std::vector<StatusLine> lines;
  DIR* dir = opendir(folder_.c_str());
  if (!dir) return lines;
  std::vector<int> pids;
  while (dirent* entry = readdir(dir)) {
    int pid = PidOfFileName(entry->d_name);
    if (pid == 0) continue;
    if (!ProcessIsAlive(pid)) {
      unlink((folder_ + "/" + entry->d_name).c_str());
      continue;
    }
    pids.push_back(pid);
  }
  closedir(dir);
  // readdir returns entries in no useful order, so the pids are sorted before their files are
  // read.
  std::sort(pids.begin(), pids.end());
  for (int pid : pids) {
    std::ifstream file(folder_ + "/" + std::to_string(pid));
    std::string text;
    while (std::getline(file, text)) {
      if (text.empty()) continue;
      StatusLine line;
      line.pid = pid;
      // The first tab splits the line, and later tabs stay in the text. Without a tab the task
      // stays empty and Format shows the pid instead.
      size_t tab = text.find('\t');
      if (tab == std::string::npos) {
        line.text = text;
      } else {
        line.task = text.substr(0, tab);
        line.text = text.substr(tab + 1);
      }
      lines.push_back(line);
    }
  }
  return lines;
}

std::string StatusTable::Format() const { return Format(Read()); }

std::string StatusTable::Format(const std::vector<StatusLine>& lines) {
  std::string table = "Task                      Description\n";
  for (const StatusLine& line : lines) {
    std::string task = line.task.empty() ? "(pid " + std::to_string(line.pid) + ")" : line.task;
    // Short names are padded to 25 characters; a longer one is kept whole and pushes its text to
    // the right.
    if (task.size() < 25) task.resize(25, ' ');
    table += task + " " + line.text + "\n";
  }
  return table;
}

}  // namespace domsim
