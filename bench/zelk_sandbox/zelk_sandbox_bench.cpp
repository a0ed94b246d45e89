// The sandbox task's digests, sample archives and uploads beside public
// tools doing the same work on the same files:
//   sha1/<input>/OpenSSLWrapper   OpenSSLWrapper::CalcSHA1 of the file
//   sha1/<input>/openssl_dgst     "openssl dgst -sha1 <file>"
//   archive/<input>/ZlibWrapper   the sample archive (.dat the file, .log and
//                                 .meta texts), deflate at the default level
//   archive/<input>/zip_command   "zip -q -j -6" of the same three files
//   upload/10MB/CURLWrapper       ZELKClient::UploadFile of a 10 MB archive to
//                                 the test peer over loopback HTTPS
//   upload/10MB/curl_T            "curl -T" of the same file to the same peer
// Inputs: a 1 MB text document (a realistic sample), 64 MB of random bytes
// (the large, incompressible worst case). The tools run as processes, so
// their start-up is part of their time, as it is of a task's call.
// Both uploads send the same bytes over TLS 1.2+ with verification to the
// same peer; the peer reads every body before it answers.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../bench_inputs.h"
#include "ZelkClient.h"
#include "ZelkDigest.h"
#include "ZelkSettings.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "program_runner.h"
#include "zelkpeer/analysis_peer.h"

namespace {

const char kKey[] = "bench-key";

using bench_inputs::RandomBytes;
using bench_inputs::TextDocument;

int Run(const std::vector<std::string>& args) {
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A data directory of the simulated server with the sandbox settings
// pointing at the test peer, the runtime started on it.
class Workspace {
 public:
  Workspace() {
    char pattern[] = "/tmp/zelk-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::string output;
    if (domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/domsim", {"setup", dir_}, &output) != 0) return;
    mkdir((dir_ + "/peer").c_str(), 0700);
    std::string error;
    if (!zelkpeer::MakeCertificates(dir_ + "/peer", false, &certificates_, &error)) return;
    if (!peer_.Start(certificates_, kKey, 0, &error)) return;
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "zelkbench";
    char* argv[] = {program, &arg[0], nullptr};
    if (NotesInitExtended(2, argv) != NOERROR) return;
    domsim::DbGuard conf;
    std::vector<NOTEID> ids;
    if (conf.Open("zrn/zrconf.nsf") != NOERROR || domsim::ListDocuments(conf.get(), &ids) != NOERROR) return;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR || note.Text("Form") != "ZELKsetting") continue;
      note.SetText("ZELKEnable", "1");
      note.SetText("ZELKServer", "localhost");
      note.SetText("ZELKPort", std::to_string(peer_.Port()));
      note.SetText("APIKey", kKey);
      note.SetText("ZELKCAFile", certificates_.caFile);
      NSFNoteUpdate(note.get(), 0);
    }
    ThreadLock::Guard guard(ZELKSettingManager::m_Lock);
    ready_ = ZELKSettingManager::Refresh();
    inputs_ = {{"text_1MB", TextDocument(1 << 20)}, {"random_64MB", RandomBytes(64 << 20)}};
    for (const auto& input : inputs_) std::ofstream(Path(input.first), std::ios::binary) << input.second;
    std::ofstream(dir_ + "/upload_10MB.zip", std::ios::binary) << RandomBytes(10 << 20);
    std::ofstream(dir_ + "/x.log") << "Date=%30&Recipient=%61&Sender=%62&Subject=%63&MessageID=%64";
    std::ofstream(dir_ + "/x.meta") << "ClientUUID=1&SourceID=105&SampleFileSHA1=0&SampleFileExist=1&OrigFileName=%61";
  }
  ~Workspace() {
    peer_.Stop();
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  bool ready() const { return ready_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  size_t Size(const std::string& name) const {
    for (const auto& input : inputs_) {
      if (input.first == name) return input.second.size();
    }
    return 0;
  }
  const std::string& dir() const { return dir_; }
  int Port() const { return peer_.Port(); }
  const std::string& CaFile() const { return certificates_.caFile; }

 private:
  std::string dir_;
  bool ready_ = false;
  zelkpeer::Certificates certificates_;
  zelkpeer::AnalysisPeer peer_;
  std::vector<std::pair<std::string, std::string>> inputs_;
};

Workspace& Space() {
  static Workspace workspace;
  return workspace;
}

const char* const kInputs[] = {"text_1MB", "random_64MB"};

void Sha1Wrapper(benchmark::State& state, const char* input) {
  if (!Space().ready()) return state.SkipWithError("no workspace");
  std::string path = Space().Path(input);
  for (auto _ : state) {
    unsigned char digest[21];
    if (!OpenSSLWrapper::CalcSHA1(path.c_str(), digest, sizeof digest)) return state.SkipWithError("CalcSHA1");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Space().Size(input)));
}

void Sha1Openssl(benchmark::State& state, const char* input) {
  if (!Space().ready()) return state.SkipWithError("no workspace");
  std::string path = Space().Path(input);
  for (auto _ : state) {
    if (Run({"openssl", "dgst", "-sha1", path}) != 0) return state.SkipWithError("openssl dgst");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Space().Size(input)));
}

void ArchiveWrapper(benchmark::State& state, const char* input) {
  if (!Space().ready()) return state.SkipWithError("no workspace");
  std::string path = Space().Path(input);
  std::string zip = Space().Path("wrapper.zip");
  std::string log = Space().Path("x.log"), meta = Space().Path("x.meta");
  for (auto _ : state) {
    {
      ZlibWrapper archive(zip.c_str());
      archive.AddFileToZip("sample.dat", path.c_str());
      archive.AddFileToZip("sample.log", log.c_str());
      archive.AddFileToZip("sample.meta", meta.c_str());
    }
    unlink(zip.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Space().Size(input)));
}

void ArchiveZip(benchmark::State& state, const char* input) {
  if (!Space().ready()) return state.SkipWithError("no workspace");
  std::string zip = Space().Path("command.zip");
  for (auto _ : state) {
    if (Run({"zip", "-q", "-j", "-6", zip, Space().Path(input), Space().Path("x.log"), Space().Path("x.meta")}) != 0)
      return state.SkipWithError("zip (is the zip command installed?)");
    unlink(zip.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Space().Size(input)));
}

void UploadWrapper(benchmark::State& state) {
  if (!Space().ready()) return state.SkipWithError("no workspace");
  std::string path = Space().Path("upload_10MB.zip");
  std::string sha1 = OpenSSLWrapper::FileSHA1Hex(path);
  for (auto _ : state) {
    // The peer stores the archive and answers 400 (it is no zip): the
    // transfer is whole either way.
    ZELKClient().UploadFile("bench.zip", path, sha1);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (10 << 20)));
}

void UploadCurl(benchmark::State& state) {
  if (!Space().ready()) return state.SkipWithError("no workspace");
  std::string url = "https://localhost:" + std::to_string(Space().Port()) + "/web_service/sample_upload/upload_sample";
  for (auto _ : state) {
    if (Run({"curl", "-s", "-o", "/dev/null", "--tlsv1.2", "--cacert", Space().CaFile(), "-T",
             Space().Path("upload_10MB.zip"), url}) != 0)
      return state.SkipWithError("curl");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (10 << 20)));
}

int Register() {
  for (const char* input : kInputs) {
    benchmark::RegisterBenchmark((std::string("sha1/") + input + "/OpenSSLWrapper").c_str(), Sha1Wrapper, input)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("sha1/") + input + "/openssl_dgst").c_str(), Sha1Openssl, input)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("archive/") + input + "/ZlibWrapper").c_str(), ArchiveWrapper, input)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("archive/") + input + "/zip_command").c_str(), ArchiveZip, input)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("upload/10MB/CURLWrapper", UploadWrapper)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("upload/10MB/curl_T", UploadCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
  return 0;
}

const int kRegistered = Register();

}  // namespace
