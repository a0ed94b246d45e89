// process_cpu.cpp - see process_cpu.h.
#include "process_cpu.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace road_peer {

namespace {

// Measures CPU time in two ways: for running process trees from one pass over /proc, and for a
// single child program from the usage the kernel reports when it is reaped. For trees, each stat
// line becomes a record with parent and time, the records below the given roots are selected, and
// their seconds are summed by name. Those sums are running totals, so the cost of an interval is
// the difference of two snapshots.
struct ProcStat {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  double seconds = 0;  // own and reaped children's user and system time
};

// Returns false for a process that has ended meanwhile, since its file then reads as empty.
// Searching for the last ')' keeps a name such as "a) b" whole.
bool ReadStat(pid_t pid, ProcStat* stat) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name is in parentheses and may hold spaces and parentheses itself.
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  stat->pid = pid;
  stat->name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 1));
  std::vector<std::string> field;
  for (std::string word; fields >> word;) field.push_back(word);
  // field[0] is the state (the third field of the line): ppid is the
  // fourth, utime, stime, cutime and cstime the 14th to 17th.
  if (field.size() < 15) return false;
  stat->parent = static_cast<pid_t>(atol(field[1].c_str()));
  static const double kTick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double ticks = 0;
  // Line field 14 is field[11], because field[0] is line field 3. At 100 ticks a second, 250 + 50
  // + 0 + 0 ticks make 3 seconds.
  for (int i = 11; i <= 14; ++i) ticks += atof(field[i].c_str());
  stat->seconds = ticks / kTick;
  return true;
}

std::vector<ProcStat> AllProcesses() {
  std::vector<ProcStat> all;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    // Entries that are not process folders, such as "meminfo", convert to 0 and are skipped.
    pid_t pid = static_cast<pid_t>(atol(entry->d_name));
    ProcStat stat;
    if (pid > 0 && ReadStat(pid, &stat)) all.push_back(stat);
  }
  if (proc) closedir(proc);
  return all;
}

}  // namespace

std::map<std::string, double> ProcessCpu::ByName(const std::vector<pid_t>& roots) {
  std::vector<ProcStat> all = AllProcesses();
  std::set<pid_t> inside(roots.begin(), roots.end());
  // Parents are listed before most of their children, not all: repeat
  // until no process joins.
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcStat& stat : all) {
      // The insert stands left of || so that it runs even when grew is already true. With root 10
      // and the list 12 (parent 11), 11 (parent 10), the first pass adds 11, the second 12, and
      // the third ends the loop.
      if (!inside.count(stat.pid) && inside.count(stat.parent)) grew = inside.insert(stat.pid).second || grew;
    }
  }
  std::map<std::string, double> byName;
  for (const ProcStat& stat : all) {
    if (inside.count(stat.pid)) byName[stat.name] += stat.seconds;
  }
  return byName;
}

double ProcessCpu::Total(const std::map<std::string, double>& byName) {
  double total = 0;
  for (const auto& entry : byName) total += entry.second;
  return total;
}

std::map<std::string, double> ProcessCpu::Delta(const std::map<std::string, double>& after,
                                                const std::map<std::string, double>& before) {
  std::map<std::string, double> delta = after;
  // A name found only in before starts at 0 here and comes out negative.
  for (const auto& entry : before) delta[entry.first] -= entry.second;
  return delta;
}

// Output goes to a temporary file, not a pipe, so the child cannot block on a full pipe while the
// parent waits for it to end before reading.
ChildResult ChildProgram::Run(const std::string& program, const std::vector<std::string>& args) {
  ChildResult result;
  char pattern[] = "/tmp/road-peer-out-XXXXXX";
  int out = mkstemp(pattern);
  if (out < 0) return result;
  // The file has no name from here on and vanishes when the last descriptor closes.
  unlink(pattern);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(out, 2);
    int none = open("/dev/null", O_RDONLY);
    if (none >= 0) dup2(none, 0);
    // Without a '/' in program, rfind gives npos and npos + 1 is 0, so the whole string is used.
    std::vector<std::string> words = {program.substr(program.rfind('/') + 1)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    rusage usage{};
    pid_t waited;
    while ((waited = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    // A failed execv shows as 127; a child killed by a signal gives -1.
    result.exitCode = waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  // The child shares this file offset and has left it at the end of its output; without the rewind
  // nothing would be read.
  lseek(out, 0, SEEK_SET);
  char buffer[65536];
  for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<size_t>(n));
  close(out);
  return result;
}

}  // namespace road_peer
