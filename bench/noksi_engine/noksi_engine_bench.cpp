// Throughput of the virus-scan engine stand-in (libnoksi) beside libclamav
// called directly on the same files with the same signatures, and of its
// archive extraction beside bsdtar.
//
// Corpus (generated once per run into a private folder, NOKSI_BENCH_MB
// megabytes, default 100): plain text, Office 2007 documents, PDF files and
// zip archives of text, in equal shares by size; one file in fifty carries a
// test infection. Signatures: the shipped test patterns plus 5000 generated
// body signatures and 5000 hash signatures, so that the matcher has a real
// automaton to walk. Adversarial inputs: an archive nested twelve deep, and a
// zip of 20000 tiny members.
//
// The engine's memo of clean contents is switched off (NOKSI_CLEAN_MEMO=off),
// as libclamav's clean-file cache is: both sides scan the same files in
// every iteration and would otherwise compare remembering.
//
// The engine does more per file than libclamav alone: it types every file
// and member with libmagic and unpacks archives with libarchive before
// handing each member to libclamav; libclamav direct unpacks zip itself.
#include <benchmark/benchmark.h>
#include <clamav.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../bench_scratch.h"
#include "noksi/nkapi.h"
#include "sample_files.h"

using namespace noksi_test;

namespace {

struct Corpus {
  TempFolder folder;
  TempFolder patterns;
  std::vector<std::string> files;
  std::vector<std::string> archives;  // tar.gz and zip for the extraction benchmark
  std::string nested, manyMembers;    // adversarial archives
  uint64_t bytes = 0;
  uint64_t archiveBytes = 0;  // uncompressed member bytes of `archives`
  NKCONTEXT engine = 0;
  cl_engine* clam = nullptr;
};

std::string Words(std::mt19937& rng, size_t size) {
  static const char* const kWords[] = {"report",   "quarterly", "invoice",  "customer", "delivery", "figures",
                                       "attached", "meeting",   "schedule", "budget",   "contract", "review",
                                       "regards",  "please",    "confirm",  "shipment", "account",  "balance"};
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    text += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    text += (rng() % 12 == 0) ? "\n" : " ";
  }
  text.resize(size);
  return text;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Extra signatures in the engine's pattern format, also written as ClamAV
// databases for the direct run.
void WriteSignatures(Corpus* corpus, std::mt19937& rng) {
  std::string ndb, hdb;
  for (int i = 0; i < 5000; ++i) {
    std::string bytes;
    for (int j = 0; j < 16; ++j) bytes += static_cast<char>(rng() & 0xFF);
    ndb += "Bench.Body." + std::to_string(i) + ":0:*:" + Hex(bytes) + "\n";
    char md5[33];
    for (int j = 0; j < 32; ++j) md5[j] = "0123456789abcdef"[rng() % 16];
    md5[32] = 0;
    hdb += std::string(md5) + ":" + std::to_string(1000 + i) + ":Bench.Hash." + std::to_string(i) + "\n";
  }
  WriteFile(corpus->patterns.File("bench.ndb"), ndb);
  WriteFile(corpus->patterns.File("bench.hdb"), hdb);
}

std::string PdfOf(std::mt19937& rng, size_t size) {
  std::string text = "%PDF-1.4\n1 0 obj\n<< /Length " + std::to_string(size) + " >>\nstream\n";
  text += Words(rng, size);
  text += "\nendstream\nendobj\ntrailer\n<<>>\n%%EOF\n";
  return text;
}

Corpus& GetCorpus() {
  static Corpus* corpus = [] {
    // Before the engine's first scan: its memo of clean contents is off, as
    // libclamav's own cache is, since every iteration scans the same files.
    setenv("NOKSI_CLEAN_MEMO", "off", 1);
    auto* c = new Corpus;
    std::mt19937 rng(20261217);
    const char* mb = getenv("NOKSI_BENCH_MB");
    uint64_t target = (mb != nullptr ? strtoull(mb, nullptr, 10) : 100) * 1024 * 1024;
    CopyShippedPatterns(c->patterns.path());
    WriteSignatures(c, rng);
    int index = 0;
    while (c->bytes < target) {
      size_t size = 64 * 1024 + rng() % (768 * 1024);
      std::string data;
      switch (index % 4) {
        case 0:
          data = Words(rng, size);
          break;
        case 1:
          data = MakeArchive({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", Words(rng, size)}},
                             ArchiveKind::kZip);
          break;
        case 2:
          data = PdfOf(rng, size);
          break;
        case 3:
          data = MakeArchive({{"a.txt", Words(rng, size / 2)}, {"b.txt", Words(rng, size / 2)}}, ArchiveKind::kZip);
          break;
      }
      if (index % 50 == 7) data += kCleanableMarker;
      std::string path = c->folder.File("file" + std::to_string(index));
      WriteFile(path, data);
      c->files.push_back(path);
      c->bytes += data.size();
      ++index;
    }
    // Extraction set: 10 tar.gz and 10 zip archives of 1 MB of text each.
    for (int i = 0; i < 20; ++i) {
      std::vector<Member> members;
      for (int m = 0; m < 8; ++m) members.push_back({"dir/m" + std::to_string(m) + ".txt", Words(rng, 128 * 1024)});
      std::string data = MakeArchive(members, i % 2 == 0 ? ArchiveKind::kTarGz : ArchiveKind::kZip);
      std::string path = c->folder.File(std::string("arch") + std::to_string(i) + (i % 2 == 0 ? ".tar.gz" : ".zip"));
      WriteFile(path, data);
      c->archives.push_back(path);
      c->archiveBytes += 8 * 128 * 1024;
    }
    c->nested = Eicar();
    for (int depth = 0; depth < 12; ++depth) c->nested = MakeArchive({{"layer.zip", c->nested}}, ArchiveKind::kZip);
    std::vector<Member> tiny;
    for (int m = 0; m < 20000; ++m) tiny.push_back({"t" + std::to_string(m), "x"});
    c->manyMembers = MakeArchive(tiny, ArchiveKind::kZip);

    NKInit(0, "ZRN3.0", 0, &c->engine);
    NKSetPatternPath(c->engine, c->patterns.path().c_str());
    NKReadVirusPattern(c->engine, 0, nullptr, nullptr);
    NKReadVirusPattern(c->engine, 0, "xwaptn.", nullptr);

    // libclamav direct: the same signatures (the engine's patterns as databases).
    cl_init(CL_INIT_DEFAULT);
    c->clam = cl_engine_new();
    // The engine's own libclamav settings, so that both sides do the same
    // work: no clean-file cache (a repeated file would cost nothing), no size
    // bound, and every member of the 20000-member zip looked at.
    cl_engine_set_num(c->clam, CL_ENGINE_DISABLE_CACHE, 1);
    cl_engine_set_num(c->clam, CL_ENGINE_MAX_FILESIZE, 0x7FFFFFFFLL);
    cl_engine_set_num(c->clam, CL_ENGINE_MAX_SCANSIZE, 0x7FFFFFFFLL);
    cl_engine_set_num(c->clam, CL_ENGINE_MAX_FILES, 100000);
    // libclamav makes and removes a folder per scan: where the engine keeps
    // its own (a memory filesystem), not on the disk /tmp may be.
    static const std::string scratch = bench_scratch::MemoryFolder("noksi-bench-clamav-");
    if (!scratch.empty()) {
      cl_engine_set_str(c->clam, CL_ENGINE_TMPDIR, scratch.c_str());
      atexit([] { std::system(("rm -rf '" + scratch + "'").c_str()); });
    }
    unsigned int count = 0;
    std::string ours = std::string(c->patterns.path()) + "/ours.ndb";
    std::string text = ReadFile(c->patterns.File("kqz$vpn.002")) + ReadFile(c->patterns.File("xwaptn.001"));
    std::string ndb;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line[0] != '#' && line[0] != '@') ndb += line + "\n";
      at = end == std::string::npos ? text.size() : end + 1;
    }
    WriteFile(ours, ndb);
    cl_load(ours.c_str(), c->clam, &count, CL_DB_STDOPT);
    cl_load(c->patterns.File("bench.ndb").c_str(), c->clam, &count, CL_DB_STDOPT);
    cl_load(c->patterns.File("bench.hdb").c_str(), c->clam, &count, CL_DB_STDOPT);
    cl_engine_compile(c->clam);
    return c;
  }();
  return *corpus;
}

int CountDetections(NKCONTEXT, NKPFCB* block, int, int*) {
  if (block->status > 0) ++*static_cast<int*>(block->userData);
  return 0;
}

void BM_NoksiScanCorpus(benchmark::State& state) {
  Corpus& corpus = GetCorpus();
  NKCONTEXT h = 0;
  NKInit(0, "ZRN3.0", 0, &h);
  NKReadVirusPattern(h, corpus.engine, nullptr, nullptr);
  NKSetProcessFileCallBackFunc(h, CountDetections);
  int detections = 0;
  for (auto _ : state) {
    detections = 0;
    for (std::string path : corpus.files) {
      RESOURCE resource = {&path[0], &path[0], nullptr, NK_RESOURCE_FILE, 0};
      NKScanResource(h, &resource, &detections);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
  state.counters["files"] = static_cast<double>(corpus.files.size());
  state.counters["detections"] = detections;
  NKQuit(h);
}

void BM_ClamavDirectScanCorpus(benchmark::State& state) {
  Corpus& corpus = GetCorpus();
  cl_scan_options options = {};
  options.parse = ~0u;  // libclamav unpacks zip and parses documents itself
  int detections = 0;
  for (auto _ : state) {
    detections = 0;
    for (const std::string& path : corpus.files) {
      const char* name = nullptr;
      unsigned long scanned = 0;
      if (cl_scanfile(path.c_str(), &name, &scanned, corpus.clam, &options) == CL_VIRUS) ++detections;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
  state.counters["detections"] = detections;
}

void BM_NoksiDecompress(benchmark::State& state) {
  Corpus& corpus = GetCorpus();
  NKCONTEXT h = 0;
  NKInit(0, "ZRN3.0", 0, &h);
  TempFolder out;
  for (auto _ : state) {
    for (std::string path : corpus.archives) {
      RESOURCE resource = {&path[0], &path[0], nullptr, NK_RESOURCE_FILE, 0};
      NKDecompress(h, &resource, out.path().c_str(), 0, nullptr);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.archiveBytes));
  NKQuit(h);
}

void BM_BsdtarExtract(benchmark::State& state) {
  Corpus& corpus = GetCorpus();
  TempFolder out;
  for (auto _ : state) {
    for (const std::string& path : corpus.archives) {
      std::string command = "bsdtar -xf '" + path + "' -C '" + out.path() + "'";
      if (system(command.c_str()) != 0) state.SkipWithError("bsdtar failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.archiveBytes));
}

void BM_NoksiAdversarial(benchmark::State& state) {
  Corpus& corpus = GetCorpus();
  const std::string& data = state.range(0) == 0 ? corpus.nested : corpus.manyMembers;
  NKCONTEXT h = 0;
  NKInit(0, "ZRN3.0", 0, &h);
  NKReadVirusPattern(h, corpus.engine, nullptr, nullptr);
  NKSetDecompressLayer(h, 20);
  for (auto _ : state) {
    NKHANDLE* handle = nullptr;
    NKOpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &handle);
    std::string path = "[n/a]", name = "adversarial.zip";
    RESOURCE resource = {&path[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
    NKScanResource(h, &resource, nullptr);
    NKCloseResource(handle);
  }
  state.SetLabel(state.range(0) == 0 ? "zip nested 12 deep" : "zip of 20000 tiny members");
  NKQuit(h);
}

void BM_ClamavAdversarial(benchmark::State& state) {
  Corpus& corpus = GetCorpus();
  const std::string& data = state.range(0) == 0 ? corpus.nested : corpus.manyMembers;
  cl_scan_options options = {};
  options.parse = ~0u;
  for (auto _ : state) {
    cl_fmap_t* map = cl_fmap_open_memory(data.data(), data.size());
    const char* name = nullptr;
    unsigned long scanned = 0;
    cl_scanmap_callback(map, nullptr, &name, &scanned, corpus.clam, &options, nullptr);
    cl_fmap_close(map);
  }
  state.SetLabel(state.range(0) == 0 ? "zip nested 12 deep" : "zip of 20000 tiny members");
}

BENCHMARK(BM_NoksiScanCorpus)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ClamavDirectScanCorpus)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NoksiDecompress)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BsdtarExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_NoksiAdversarial)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClamavAdversarial)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
