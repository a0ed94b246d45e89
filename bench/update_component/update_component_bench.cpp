// Download, verify and deploy of a 50 MB component.
//
// zrnupd: one pass of the update library (signed manifest fetched and its
// Ed25519 signature checked, the file downloaded under a temporary name
// with its SHA-256 computed on the way and compared, then renamed into the
// download area) and the deployment of the update task (the version folder
// copied under a temporary name beside the installed versions, renamed into
// place, the "latest" link replaced), under the pattern lock.
// curl_sha256sum_cp: "curl -o" of the same file from the same source,
// "sha256sum" of it (compared with the expected digest), "cp" into the
// installation folder.
//
// Source: Python's static HTTP server on a loopback port over a folder of
// 50 MB of random bytes (incompressible, as engine files are). Each
// iteration starts from empty download and installation folders.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KvPupdateLib.h"
#include "KvUpdateTypes.h"
#include "notes/runtime.h"
#include "update_source.h"

extern char** environ;

namespace {

const size_t kSize = 50u << 20;

// Runs a program without a shell; its standard output.
bool Run(const std::vector<std::string>& args, std::string* output) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buffer[512];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Workspace {
 public:
  Workspace() {
    char pattern[] = "/tmp/update-component-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::string data(kSize, '\0');
    std::mt19937 random(5);
    for (size_t i = 0; i < kSize; i += 4) {
      uint32_t word = random();
      memcpy(&data[i], &word, 4);
    }
    component_ = {2, KV_OWN_NOKSI, {9800, 1030, 0}, 0, 0, 0, {{"engine.dat", data}}};
    digest_ = kvu_test::Sha256Of(data);
    source_.reset(new kvu_test::UpdateSource(dir_ + "/source", key_));
    source_->Add(component_);
    source_->Publish();
    path_ = source_->PathOf(component_, component_.files[0]).substr(source_->folder().size() + 1);
    key_.WritePublicKey(dir_ + "/zrnupdate.pub");
    kvu_test::WriteFile(dir_ + "/notes.ini",
                        "[Notes]\nDirectory=" + dir_ + "\nPostsiftInstallPath=" + dir_ + "/install\n");
    Run({"mkdir", "-p", dir_ + "/zrntemp", dir_ + "/install"}, &ignored_);
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "bench";
    char* argv[] = {program, &arg[0], nullptr};
    runtime_ = NotesInitExtended(2, argv) == NOERROR;
    ready_ = runtime_ && server_.Start(source_->folder());
    KvuLoaderInit(dir_.c_str());  // the signing key's folder
  }
  ~Workspace() {
    server_.Stop();
    if (runtime_) NotesTerm();
    if (!dir_.empty()) Run({"rm", "-rf", dir_}, &ignored_);
  }
  bool ready() const { return ready_; }
  const std::string& dir() const { return dir_; }
  std::string url() const { return server_.url(); }
  const std::string& path() const { return path_; }
  const std::string& digest() const { return digest_; }

 private:
  std::string dir_, path_, digest_, ignored_;
  kvu_test::SigningKey key_;
  kvu_test::OfferedComponent component_;
  std::unique_ptr<kvu_test::UpdateSource> source_;
  kvu_test::StaticHttpServer server_;
  bool runtime_ = false, ready_ = false;
};

Workspace& Space() {
  static Workspace space;
  return space;
}

void Reset(const std::vector<std::string>& folders) {
  std::string ignored;
  std::vector<std::string> remove = {"rm", "-rf"};
  remove.insert(remove.end(), folders.begin(), folders.end());
  Run(remove, &ignored);
  std::vector<std::string> make = {"mkdir", "-p"};
  make.insert(make.end(), folders.begin(), folders.end());
  Run(make, &ignored);
}

void Zrnupd(benchmark::State& state) {
  Workspace& space = Space();
  if (!space.ready()) {
    state.SkipWithError("no static HTTP server (python3) or runtime");
    return;
  }
  std::string source = space.url();
  KvuParameter parameter;
  memset(&parameter, 0, sizeof parameter);
  parameter.source = source.c_str();
  std::string folder = space.dir() + "/zrntemp/px/engine/noksi/V9.800.1030";
  for (auto _ : state) {
    state.PauseTiming();
    Reset({space.dir() + "/zrntemp/px", space.dir() + "/install/engine"});
    state.ResumeTiming();
    char* destination = &folder[0];
    KvuComponentRecord record;
    memset(&record, 0, sizeof record);
    record.klass = KV_CLASS_ENGINE;
    record.type = KV_OWN_NOKSI;
    record.action = KVU_ACTION_UPDATE;
    record.destination = &destination;
    KVU_HANDLE handle = KvuCreateContext(0);
    KvuSetPropertyEx("PublicKeyFile", KvUpdateSigningKeyFile(), handle);
    uint32_t code = KvuUpdateEx(&record, 1, &parameter, KVU_OPT_BASE | KVU_OPT_SECURE, 0, nullptr, handle);
    KvuReleaseContext(handle);
    KvPupdateLib lib;
    if (code != KVU_OK || lib.ComponentUpdate(KV_OWN_NOKSI, "engine/noksi", 0) != 0) {
      state.SkipWithError("the update failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void CurlSha256sumCp(benchmark::State& state) {
  Workspace& space = Space();
  if (!space.ready()) {
    state.SkipWithError("no static HTTP server (python3) or runtime");
    return;
  }
  std::string download = space.dir() + "/peer/download/engine.dat";
  std::string install = space.dir() + "/peer/install/V9.800.1030/";
  std::string url = space.url() + space.path();
  for (auto _ : state) {
    state.PauseTiming();
    Reset({space.dir() + "/peer/download", install});
    state.ResumeTiming();
    std::string output;
    if (!Run({"curl", "-s", "-f", "-o", download, url}, &output) || !Run({"sha256sum", download}, &output) ||
        output.compare(0, 64, space.digest()) != 0 || !Run({"cp", download, install}, &output)) {
      state.SkipWithError("curl, sha256sum or cp failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(Zrnupd)->Name("update/50MB/zrnupd")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlSha256sumCp)->Name("update/50MB/curl_sha256sum_cp")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
