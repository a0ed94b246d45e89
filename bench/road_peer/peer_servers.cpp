// peer_servers.cpp - see peer_servers.h.
#include "peer_servers.h"

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../bench_scratch.h"
#include "process_cpu.h"

namespace road_peer {

namespace {

using Clock = std::chrono::steady_clock;

// Modules that ask DNS, the network or Redis; all off.
const char* const kNetworkModules[] = {
    "rbl",        "surbl",          "emails",      "asn",         "fuzzy_check",  "dcc",           "dkim",
    "spf",        "dmarc",          "arc",         "mx_check",    "phishing",     "url_redirector", "neural",
    "reputation", "ratelimit",      "greylist",    "replies",     "history_redis", "clickhouse",   "elastic",
    "metadata_exporter", "metric_exporter", "rspamd_update", "external_services", "p0f", "bimi", "aws_s3",
    "dkim_signing", "hfilter",      "spamassassin", "multimap",   "whitelist"};

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return out.good();
}

// A file that does not exist reads as an empty string, so LoadedWorkers can poll a log that rspamd
// has not created yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Binds to port 0 (sin_port stays zero from the initialiser), lets the kernel pick an unused port
// and reads it back with getsockname. The socket is closed again because rspamd binds the port
// itself. Returns 0 on failure, which WriteConfiguration reports.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// Returns the child's pid, or 0 when fork fails, so 0 means "not running" throughout PeerServers.
// A program that cannot be executed still yields a pid; its child ends with status 127 and Exited
// notices it.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& output) {
  pid_t pid = fork();
  if (pid != 0) return pid < 0 ? 0 : pid;
  FILE* out = freopen(output.c_str(), "a", stdout);
  if (out) dup2(fileno(stdout), 2);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into words, which must therefore stay unchanged until execv has copied the
  // arguments.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // _exit, not exit: the child must not run the parent's exit handlers or flush its copied stdio
  // buffers.
  _exit(127);
}

void StopProgram(pid_t pid) {
  // kill with pid 0 would signal the caller's whole process group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Up to 200 waits of 50 ms, so about 10 seconds to end on SIGTERM before SIGKILL follows.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Also reaps the child when it has ended. After a true result the pid no longer belongs to the
// child and must not be signalled or waited for.
bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

PeerServers::PeerServers(const std::string& signatures, int workers) : signatures_(signatures), workers_(workers) {}

PeerServers::~PeerServers() {
  // The servers must be down before their folders, with the sockets, logs and database in use, are
  // removed.
  Stop();
  if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  if (!scratch_.empty()) std::system(("rm -rf '" + scratch_ + "'").c_str());
}

bool PeerServers::WriteConfiguration(std::string* error) {
  char pattern[] = "/tmp/road-peer-XXXXXX";
  if (!mkdtemp(pattern)) {
    *error = "no temporary folder";
    return false;
  }
  // Set as soon as the folder exists, so that the destructor removes it even when a later step
  // fails.
  dir_ = pattern;
  for (const char* sub : {"/clamdb", "/run", "/log", "/tmp", "/db", "/local.d", "/override.d"})
    mkdir((dir_ + sub).c_str(), 0700);
  // Chosen before the files are written, because worker-normal.inc holds the port and Check sends
  // its requests there.
  port_ = FreePort();
  // clamd's per-scan folders where the engine keeps its own (memory), else
  // in the peer's folder.
  scratch_ = bench_scratch::MemoryFolder("road-peer-clamd-");
  const std::string clamdTemp = scratch_.empty() ? dir_ + "/tmp" : scratch_;
  // "Foreground yes" keeps clamd in the process that StartProgram forked, so clamd_ stays the pid
  // to watch, measure and stop. The socket path must agree with the one in antivirus.conf below
  // and in ClamdAnswers.
  bool ok = WriteFile(dir_ + "/clamdb/engine.ndb", signatures_) &&
            WriteFile(dir_ + "/clamd.conf", "Foreground yes\nLocalSocket " + dir_ + "/run/clamd.sock\n" +
                                                "DatabaseDirectory " + dir_ + "/clamdb\nLogFile " + dir_ +
                                                "/log/clamd.log\nTemporaryDirectory " + clamdTemp +
                                                "\nBytecode no\nMaxThreads " + std::to_string(workers_) + "\n");
  for (const char* module : kNetworkModules)
    ok = ok && WriteFile(dir_ + "/local.d/" + module + ".conf", "enabled = false;\n");
  // Local maps only; DNS to a closed local port, so that anything left
  // that asks fails at once instead of leaving the machine.
  ok = ok && WriteFile(dir_ + "/override.d/mime_types.conf", "file = [\"" RSPAMD_MAPS "/mime_types.inc\"];\n") &&
       WriteFile(dir_ + "/override.d/mid.conf", "source {\n  url = [\"" RSPAMD_MAPS "/mid.inc\"];\n}\n") &&
       WriteFile(dir_ + "/local.d/options.inc",
                 "dns {\n  nameserver = [\"127.0.0.1:1\"];\n  timeout = 0.1s;\n  retransmits = 1;\n}\n"
                 "disable_monitoring = true;\n") &&
       WriteFile(dir_ + "/local.d/antivirus.conf", "clamav {\n  type = \"clamav\";\n  symbol = \"CLAM_VIRUS\";\n"
                                                   "  servers = \"" + dir_ + "/run/clamd.sock\";\n"
                                                   "  scan_mime_parts = true;\n  log_clean = false;\n}\n") &&
       WriteFile(dir_ + "/local.d/worker-normal.inc",
                 "bind_socket = \"127.0.0.1:" + std::to_string(port_) + "\";\ncount = " + std::to_string(workers_) +
                     ";\n") &&
       WriteFile(dir_ + "/local.d/worker-controller.inc", "enabled = false;\n") &&
       WriteFile(dir_ + "/local.d/worker-proxy.inc", "enabled = false;\n") &&
       WriteFile(dir_ + "/local.d/logging.inc", "level = \"info\";\n");
  if (!ok || port_ == 0) *error = "cannot write the peer's configuration in " + dir_;
  return ok && port_ != 0;
}

// One PING over a fresh connection. The 'z' prefix marks a command ended by a NUL byte, hence 6
// bytes: five characters and the literal's terminator.
bool PeerServers::ClamdAnswers() const {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = dir_ + "/run/clamd.sock";
  // Strictly shorter than sun_path, so that one zero byte remains after the path; copy below adds
  // none itself and relies on the zeroed address.
  if (fd < 0 || path.size() >= sizeof address.sun_path) {
    if (fd >= 0) close(fd);
    return false;
  }
  path.copy(address.sun_path, path.size());
  char answer[16] = {0};
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            write(fd, "zPING", 6) == 6 && read(fd, answer, sizeof answer - 1) > 0 &&
            std::string(answer).compare(0, 4, "PONG") == 0;
  close(fd);
  return ok;
}

// rspamd's workers say so in the log once they have loaded the regular
// expressions its hyperscan helper compiled.
int PeerServers::LoadedWorkers() const {
  // Reads the whole log anew on each poll and counts matching lines; Start compares the count with
  // workers_.
  std::istringstream log(ReadFile(dir_ + "/log/rspamd.log"));
  int loaded = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("(normal)") != std::string::npos && line.find("hyperscan database") != std::string::npos &&
        line.find("has been loaded") != std::string::npos)
      ++loaded;
  }
  return loaded;
}

// Brings clamd up first and starts rspamd only once clamd answers, so the socket its antivirus
// module uses is already served. Waits at most 120 seconds for clamd and then 300 for rspamd; a
// program that exits earlier ends its wait at once, and its captured output goes into the error.
bool PeerServers::Start(std::string* error) {
  if (!WriteConfiguration(error)) return false;
  clamd_ = StartProgram(CLAMD, {"-c", dir_ + "/clamd.conf"}, dir_ + "/log/clamd.out");
  auto deadline = Clock::now() + std::chrono::seconds(120);
  while (!ClamdAnswers()) {
    // The test for 0 has to come before Exited, since waitpid with pid 0 would wait for any child
    // in the process group.
    if (clamd_ == 0 || Exited(clamd_) || Clock::now() > deadline) {
      clamd_ = 0;
      *error = "clamd did not start: " + ReadFile(dir_ + "/log/clamd.out");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // -f keeps rspamd from detaching, so rspamd_ is the parent of its workers and Cpu can find them.
  // The variables point the installed configuration at the local.d and override.d folders written
  // above.
  rspamd_ = StartProgram(RSPAMD, {"-f", "-i", "-c", RSPAMD_CONFIG, "--var=LOCAL_CONFDIR=" + dir_,
                                  "--var=DBDIR=" + dir_ + "/db", "--var=RUNDIR=" + dir_ + "/run",
                                  "--var=LOGDIR=" + dir_ + "/log"},
                         dir_ + "/log/rspamd.out");
  deadline = Clock::now() + std::chrono::seconds(300);
  while (LoadedWorkers() < workers_) {
    if (rspamd_ == 0 || Exited(rspamd_) || Clock::now() > deadline) {
      rspamd_ = 0;
      *error = "rspamd did not start (log in " + dir_ + "/log): " + ReadFile(dir_ + "/log/rspamd.out");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

PeerCheck PeerServers::Check(const Corpus& corpus, size_t count, int parallel) const {
  PeerCheck check;
  std::vector<std::string> args = {"-h", "127.0.0.1:" + std::to_string(port_), "-n", std::to_string(parallel),
                                   "-t", "60", "symbols"};
  // Clamped so that the iterator range below stays inside files(); the completeness check at the
  // end uses the clamped value too.
  count = std::min(count, corpus.files().size());
  args.insert(args.end(), corpus.files().begin(), corpus.files().begin() + static_cast<long>(count));
  Clock::time_point start = Clock::now();
  ChildResult run = ChildProgram::Run(RSPAMC, args);
  // Covers the whole client run, including starting rspamc and reading back its output.
  check.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  check.clientCpuSeconds = run.cpuSeconds;
  // Parsing goes on after a failure, so the results that did arrive are still counted. The first
  // error is kept; the later checks set one only while it is empty.
  if (run.exitCode != 0) check.error = "rspamc failed: " + run.output.substr(0, 400);
  // One block per mail: "Results for file: <path> (<seconds> seconds)",
  // then its symbols.
  const std::string kHead = "Results for file: ";
  for (size_t at = run.output.find(kHead); at != std::string::npos;) {
    size_t next = run.output.find(kHead, at + kHead.size());
    std::string block = run.output.substr(at, next == std::string::npos ? std::string::npos : next - at);
    // The path lies between the heading and " (": "Results for file: /tmp/c/road-27.eml (0.1
    // seconds)" gives mail 27. A path outside the corpus gives -1 and is not counted.
    size_t end = block.find(" (");
    int number = corpus.NumberOfFile(block.substr(kHead.size(), end - kHead.size()));
    if (number >= 0) ++check.answered;
    // The failure symbol begins with the name of the detection symbol. The space after CLAM_VIRUS
    // in the next test keeps a failed scan from counting as a detection, also once an error is
    // already set.
    if (block.find("CLAM_VIRUS_FAIL") != std::string::npos && check.error.empty())
      check.error = "rspamd could not ask clamd: " + block.substr(0, 400);
    else if (number >= 0 && block.find("Symbol: CLAM_VIRUS ") != std::string::npos)
      check.detected.insert(number);
    at = next;
  }
  if (check.error.empty() && check.answered != static_cast<int>(count))
    check.error = "rspamd answered " + std::to_string(check.answered) + " of " + std::to_string(count) + " mails";
  return check;
}

std::map<std::string, double> PeerServers::Cpu() const {
  // A pid of 0 must stay out of the roots: process 1 has parent 0, so ByName would take in the
  // whole system.
  std::vector<pid_t> roots;
  if (rspamd_) roots.push_back(rspamd_);
  if (clamd_) roots.push_back(clamd_);
  return ProcessCpu::ByName(roots);
}

// Stops rspamd first, as it is clamd's client. Clearing the pids makes a second call, such as the
// destructor's, do nothing.
void PeerServers::Stop() {
  StopProgram(rspamd_);
  StopProgram(clamd_);
  rspamd_ = clamd_ = 0;
}

}  // namespace road_peer
