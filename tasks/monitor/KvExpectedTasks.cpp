// KvExpectedTasks.cpp - the product tasks of ServerTasks, loaded again with
// a back-off while they do not run.
#include "KvExpectedTasks.h"

#include <dirent.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "KvCommonUtil.h"
#include "notes/addin.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "notes/stats.h"

namespace {

// The tasks the monitor keeps running when the server is set to run them.
const char* const kKeptTasks[] = {"zrnemf", "zrnreal", "zrnsch", "zrnzelk", "zrnhg"};
// A task just loaded gets this long to show its process.
const time_t kStartGrace = 60;
const time_t kLongestBackOff = 960;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string DataDirectory() {
  char lmbcs[MAXPATH > 256 ? MAXPATH : 256] = {0};
  OSGetDataDirectory(lmbcs);
  char real[PATH_MAX] = {0};
  return realpath(lmbcs, real) != nullptr ? real : lmbcs;
}

}  // namespace

KvExpectedTasks::KvExpectedTasks(std::function<void(const std::string&)> load,
                                 std::function<void(const std::string&)> mail)
    : m_load(std::move(load)), m_mail(std::move(mail)) {}

void KvExpectedTasks::ReadServerTasks() {
  char list[1024] = {0};
  m_names.clear();
  if (!OSGetEnvironmentString("ServerTasks", list, sizeof list - 1)) return;
  std::stringstream entries(list);
  std::string entry;
  while (std::getline(entries, entry, ',')) {
    size_t first = entry.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    entry = entry.substr(first, entry.find_first_of(" \t", first) - first);
    for (const char* kept : kKeptTasks) {
      if (strcasecmp(entry.c_str(), kept) == 0) m_names.push_back(kept);
    }
  }
}

bool KvExpectedTasks::Runs(const std::string& task) {
  int running = 0, crashed = 0;
  KvCommonUtil::CheckTaskStatus(task.c_str(), &running, &crashed, false, nullptr);
  if (running > 0) return true;
  // A process that has not written its pid file yet still runs the task.
  const std::string dir = DataDirectory();
  bool found = false;
  DIR* proc = opendir("/proc");
  while (dirent* entry = (proc != nullptr && !found) ? readdir(proc) : nullptr) {
    if (atoi(entry->d_name) <= 0) continue;
    std::string base = std::string("/proc/") + entry->d_name;
    std::string argv0 = ReadWhole(base + "/cmdline");
    argv0 = argv0.substr(0, argv0.find('\0'));
    if (argv0 != task) continue;
    char cwd[PATH_MAX] = {0};
    ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
    found = n > 0 && std::string(cwd, static_cast<size_t>(n)) == dir;
  }
  if (proc != nullptr) closedir(proc);
  return found;
}

time_t KvExpectedTasks::BackOff(int attempts) {
  time_t delay = 60;
  for (int i = 1; i < attempts && delay < kLongestBackOff; ++i) delay *= 2;
  return delay < kLongestBackOff ? delay : kLongestBackOff;
}

void KvExpectedTasks::NoteLoaded(const std::string& task, time_t now) { m_states[task].lastLoad = now; }

void KvExpectedTasks::NoteStopped(const std::string& task) {
  State& state = m_states[task];
  state = State();
  state.stopped = true;
}

void KvExpectedTasks::Check(time_t now, const std::function<bool(const std::string&)>& watched) {
  LONG down = 0;
  for (const std::string& task : m_names) {
    State& state = m_states[task];
    if (watched(task)) {  // registered: past its start, so up again
      if (state.down) AddInLogMessageText("ZRN: the task %s runs again", NOERROR, task.c_str());
      if (state.down) state = State();
      continue;
    }
    if (state.stopped) {
      if (Runs(task)) state.stopped = false;
      continue;
    }
    bool starting = state.lastLoad != 0 && now - state.lastLoad < kStartGrace;
    bool runs = Runs(task);
    if (starting || runs) {
      // A task that was down is up again only once it still runs at the
      // next check: an instance that fails in its start runs for a moment.
      if (state.down && !starting && state.seenRunning) {
        AddInLogMessageText("ZRN: the task %s runs again", NOERROR, task.c_str());
        state = State();
      } else if (state.down && runs) {
        state.seenRunning = true;
      }
      if (state.down) ++down;
      continue;
    }
    state.seenRunning = false;
    ++down;
    if (!state.down) {
      state.down = true;
      state.nextLoad = now;
      m_mail(task);
    }
    if (now >= state.nextLoad) {
      ++state.attempts;
      state.lastLoad = now;
      state.nextLoad = now + BackOff(state.attempts);
      AddInLogMessageText("ZRN: the task %s is not running; loading it again (attempt %d)", NOERROR, task.c_str(),
                          state.attempts);
      m_load(task);
    } else {
      AddInLogMessageText("ZRN: the task %s is not running; it is loaded again in %d seconds", NOERROR, task.c_str(),
                          static_cast<int>(state.nextLoad - now));
    }
  }
  StatUpdate("ZRN", KV_MON_TASKS_DOWN_STAT, ST_UNIQUE, VT_LONG, &down);
}
