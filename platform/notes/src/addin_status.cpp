// addin_status.cpp - status lines, published per process in
// "<data directory>/.status/<pid>" for the server's "show tasks".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "handle_table.h"
#include "notes/addin.h"
#include "os_internal.h"
#include "runtime_internal.h"

namespace notes_sa {

std::string CurrentTaskName();  // addin.cpp

namespace {

struct StatusLine {
  std::string task;
  std::string text;
};

std::mutex g_status_mutex;              // guards everything below
std::map<DHANDLE, StatusLine> g_lines;  // handles grow, so the map keeps creation order
DHANDLE g_default_line = NULLHANDLE;
HMODULE g_default_module = NULLHANDLE;

std::string OneLine(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// Rewrites the process's status file; called with g_status_mutex held.
void Publish() {
  if (DataDirectory().empty()) return;
  std::string folder = DataDirectory() + "/.status";
  mkdir(folder.c_str(), 0755);
  std::string path = folder + "/" + std::to_string(getpid());
  if (g_lines.empty()) {
    unlink(path.c_str());
    return;
  }
  std::string content;
  for (const auto& entry : g_lines) {
    content += OneLine(entry.second.task) + "\t" + OneLine(entry.second.text) + "\n";
  }
  std::string temp = path + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) unlink(temp.c_str());
}

}  // namespace

void RemoveStatusLines() {
  std::lock_guard<std::mutex> guard(g_status_mutex);
  if (g_lines.empty()) return;
  g_lines.clear();
  g_default_line = NULLHANDLE;
  Publish();
}

}  // namespace notes_sa

using namespace notes_sa;

DHANDLE AddInCreateStatusLine(const char* taskName) {
  std::string task = taskName && *taskName ? taskName : CurrentTaskName();
  std::lock_guard<std::mutex> guard(g_status_mutex);
  DHANDLE handle = NextHandleNumber();
  g_lines[handle] = StatusLine{task, std::string()};
  Publish();
  return handle;
}

void AddInDeleteStatusLine(DHANDLE statusLine) {
  std::lock_guard<std::mutex> guard(g_status_mutex);
  if (g_lines.erase(statusLine) == 0) return;
  if (g_default_line == statusLine) g_default_line = NULLHANDLE;
  Publish();
}

void AddInSetStatusLine(DHANDLE statusLine, const char* text) {
  std::lock_guard<std::mutex> guard(g_status_mutex);
  auto it = g_lines.find(statusLine);
  if (it == g_lines.end()) return;
  std::string next = text ? text : "";
  // A task sets its line each time it goes idle: the file is rewritten only
  // when a line changes, so its readers see the same text for less work.
  if (next == it->second.text) return;
  it->second.text = std::move(next);
  Publish();
}

void AddInSetStatusText(const char* text) {
  DHANDLE line;
  {
    std::lock_guard<std::mutex> guard(g_status_mutex);
    line = g_default_line;
  }
  AddInSetStatusLine(line, text);
}

void AddInQueryDefaults(HMODULE* retModule, DHANDLE* retStatusLine) {
  std::lock_guard<std::mutex> guard(g_status_mutex);
  if (retModule) *retModule = g_default_module;
  if (retStatusLine) *retStatusLine = g_default_line;
}

void AddInSetDefaults(HMODULE module, DHANDLE statusLine) {
  std::lock_guard<std::mutex> guard(g_status_mutex);
  g_default_module = module;
  g_default_line = g_lines.count(statusLine) ? statusLine : NULLHANDLE;
}
