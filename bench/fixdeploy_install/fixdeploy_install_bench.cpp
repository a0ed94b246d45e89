// The hotfix installer's installation of a package's files into a new
// program folder (each listed file copied, folders made as needed) beside
// "cp -a" of the same package folder, on two packages made at start:
//   mixed200    200 files of mixed sizes (8 KiB to 1.4 MiB), about 100 MB
//   small2000   2,000 files of 1 to 8 KiB in 20 folders
// Both sides copy into a fresh target each iteration; the target is removed
// outside the timing. Counters: files (items) and bytes per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "FixdeployLog.h"
#include "HotfixPackage.h"
#include "HotfixUpdate.h"
#include "SafeFiles.h"

namespace {

struct PackageSet {
  const char* name;
  std::string folder;  // the FileGroup1 folder
  std::vector<std::string> files;
  int64_t bytes = 0;
  PackageFiles checked;  // the package as the installer's check opened it
};

std::string g_root;

void MakeFile(const std::string& path, size_t size, unsigned seed) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + seed * 7919) >> 3);
  std::ofstream(path, std::ios::binary) << content;
}

PackageSet MakeSet(const char* name, int count, int folders, const std::vector<size_t>& sizes) {
  PackageSet set;
  set.name = name;
  set.folder = g_root + "/" + name + "/FileGroup1";
  for (int f = 0; f < folders; ++f) {
    std::string sub = set.folder + "/d" + std::to_string(f);
    if (system(("mkdir -p '" + sub + "'").c_str()) != 0) abort();
  }
  for (int i = 0; i < count; ++i) {
    std::string relative = "d" + std::to_string(i % folders) + "/file" + std::to_string(i) + ".so";
    size_t size = sizes[static_cast<size_t>(i) % sizes.size()];
    MakeFile(set.folder + "/" + relative, size, static_cast<unsigned>(i));
    set.files.push_back(relative);
    set.bytes += static_cast<int64_t>(size);
  }
  // The installer copies from what its check opened, so the benchmark does.
  _PatchSetting setting;
  setting.Files = set.files;
  if (!CheckPackageFiles(g_root + "/" + name, set.folder, setting, &set.checked)) abort();
  return set;
}

std::vector<PackageSet>& Sets() {
  static std::vector<PackageSet> sets = [] {
    char pattern[] = "/tmp/fixdeploy_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    g_root = pattern;
    // Every checked file stays open, as in the installer: 2,200 of them.
    rlimit files = {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }
    FixdeployLog::SetFolder(g_root);  // the installer logs every copy, as it does in a run
    std::vector<PackageSet> made;
    made.push_back(MakeSet("mixed200", 200, 4, {8 << 10, 64 << 10, 256 << 10, 768 << 10, 1400 << 10}));
    made.push_back(MakeSet("small2000", 2000, 20, {1 << 10, 2 << 10, 4 << 10, 8 << 10, 3000}));
    return made;
  }();
  return sets;
}

void Remove(const std::string& path) {
  if (system(("rm -rf '" + path + "'").c_str()) != 0) abort();
}

int RunCp(const std::string& from, const std::string& to) {
  pid_t child = fork();
  if (child == 0) {
    execlp("cp", "cp", "-a", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Finish(benchmark::State& state, const PackageSet& set) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set.files.size()));
  state.SetBytesProcessed(state.iterations() * set.bytes);
}

void HotfixInstall(benchmark::State& state, size_t index) {
  const PackageSet& set = Sets()[index];
  std::string target = g_root + "/target/";
  for (auto _ : state) {
    state.PauseTiming();
    Remove(target);
    mkdir(target.c_str(), 0775);
    FileDescriptor folder(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    state.ResumeTiming();
    if (!folder.valid() || !InstallHotfixFiles(set.checked, folder.get(), set.files)) {
      state.SkipWithError("a file was not copied");
      break;
    }
  }
  Finish(state, set);
}

void CpA(benchmark::State& state, size_t index) {
  const PackageSet& set = Sets()[index];
  std::string target = g_root + "/target";
  for (auto _ : state) {
    state.PauseTiming();
    Remove(target);
    state.ResumeTiming();
    if (RunCp(set.folder, target) != 0) {
      state.SkipWithError("cp -a failed");
      break;
    }
  }
  Finish(state, set);
}

const int kRegistered = [] {
  for (size_t i = 0; i < Sets().size(); ++i) {
    std::string name = Sets()[i].name;
    benchmark::RegisterBenchmark(("BM_HotfixInstall/" + name).c_str(), HotfixInstall, i)->UseRealTime();
    benchmark::RegisterBenchmark(("BM_CpA/" + name).c_str(), CpA, i)->UseRealTime();
  }
  std::atexit([] { Remove(g_root); });
  return 0;
}();

}  // namespace
