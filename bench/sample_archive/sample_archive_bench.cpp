// Sample archive writer and sandbox record benchmarks.
//
// Inputs: a 1 MB text document (realistic sample: compresses well), 5 MB of
// random bytes (incompressible: the deflate worst case) and 20 MB of one
// repeated byte (compresses to almost nothing: the per-byte cost of the
// cipher and the copy loop dominates). Each run writes a fresh archive in a
// private temporary folder.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <minizip/zip.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../bench_inputs.h"
#include "KvZELKHelper.h"
#include "addFile2Zip.h"

namespace {

// The name serves both as the file name in the workspace and as the middle part of the benchmark
// names.
struct Input {
  const char* name;
  std::string bytes;
};

using bench_inputs::RandomBytes;
using bench_inputs::TextDocument;

// A private folder with the input files, removed at exit.
class Workspace {
 public:
  Workspace() {
    char pattern[] = "/tmp/sample-archive-bench-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    // The shifts give binary sizes: 1 << 20 is 1,048,576 bytes, and 20 << 20 is 20,971,520.
    inputs_ = {{"text_1MB", TextDocument(1 << 20)},
               {"random_5MB", RandomBytes(5 << 20)},
               {"repeated_20MB", std::string(20 << 20, 'A')}};
    // Each stream is a temporary that is destroyed at the end of its statement, so the file is
    // flushed and closed before a benchmark opens it.
    for (const Input& input : inputs_) std::ofstream(Path(input.name), std::ios::binary) << input.bytes;
  }
  ~Workspace() {
    // FTW_DEPTH visits a folder's contents before the folder itself, so remove() finds it empty
    // when its turn comes. FTW_PHYS removes links rather than following them.
    nftw(
        dir_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::vector<Input>& Inputs() const { return inputs_; }

 private:
  std::string dir_;
  std::vector<Input> inputs_;
};

// Built at the first call, which RegisterAll makes, and destroyed at exit. The input list does not
// change after construction, so pointers to its elements stay valid for the benchmarks.
Workspace& Files() {
  static Workspace workspace;
  return workspace;
}

// Opening, reading, compressing, encrypting and writing all fall inside the timed loop, as they do
// in LibarchiveEncrypted. Each benchmark has its own archive name and writes over it in every
// iteration.
void AddFile2ZipEncrypted(benchmark::State& state, const Input* input) {
  std::string file = Files().Path(input->name);
  std::string archive = Files().Path("out-a.zip");
  for (auto _ : state) {
    if (addFile2Zip(archive.c_str(), file.c_str(), "kavlopix", "sample.bin", 1) != kZipOk)
      state.SkipWithError("addFile2Zip failed");
  }
  // The rate counts input bytes, not archive bytes: the repeated input adds 20,971,520 per
  // iteration however small its archive gets.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input->bytes.size());
}

void LibarchiveEncrypted(benchmark::State& state, const Input* input) {
  std::string file = Files().Path(input->name);
  std::string archivePath = Files().Path("out-b.zip");
  std::vector<char> buffer(16384);
  for (auto _ : state) {
    // The same work: read the file in 16 KB blocks, deflate, encrypt, write.
    struct archive* writer = archive_write_new();
    // The format has to be chosen before the options, because the "zip:" prefix addresses the zip
    // writer set here. The passphrase must be known before the entry's header is written.
    archive_write_set_format_zip(writer);
    archive_write_set_options(writer, "zip:encryption=zipcrypt");
    archive_write_set_passphrase(writer, "kavlopix");
    archive_write_open_filename(writer, archivePath.c_str());
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "sample.bin");
    // The entry's size and type are part of the header, so they are set before
    // archive_write_header.
    archive_entry_set_size(entry, static_cast<la_int64_t>(input->bytes.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(writer, entry);
    FILE* in = fopen(file.c_str(), "rb");
    size_t got;
    while (in != nullptr && (got = fread(buffer.data(), 1, buffer.size(), in)) > 0)
      archive_write_data(writer, buffer.data(), got);
    if (in != nullptr) fclose(in);
    archive_entry_free(entry);
    // Closing writes what is still pending, including the central directory, so the archive is
    // complete only after this call succeeds.
    if (archive_write_close(writer) != ARCHIVE_OK) state.SkipWithError("libarchive failed");
    archive_write_free(writer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input->bytes.size());
}

// The counterpart of MinizipPlain: a null password takes the place of the one in
// AddFile2ZipEncrypted.
void AddFile2ZipPlain(benchmark::State& state, const Input* input) {
  std::string file = Files().Path(input->name);
  std::string archive = Files().Path("out-c.zip");
  for (auto _ : state) {
    if (addFile2Zip(archive.c_str(), file.c_str(), nullptr, "sample.bin", 1) != kZipOk)
      state.SkipWithError("addFile2Zip failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input->bytes.size());
}

void MinizipPlain(benchmark::State& state, const Input* input) {
  std::string file = Files().Path(input->name);
  std::string archivePath = Files().Path("out-d.zip");
  std::vector<char> buffer(16384);
  for (auto _ : state) {
    // APPEND_STATUS_CREATE starts a new archive in each iteration instead of adding to the last
    // one.
    zipFile archive = zipOpen(archivePath.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info = {};
    // Negative window bits produce raw deflate data without a zlib header, which is what a zip
    // entry holds. The raw argument of 0 lets minizip do the compression, and the null password
    // leaves the entry unencrypted.
    zipOpenNewFileInZip3(archive, "sample.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                         Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0);
    FILE* in = fopen(file.c_str(), "rb");
    size_t got;
    while (in != nullptr && (got = fread(buffer.data(), 1, buffer.size(), in)) > 0)
      zipWriteInFileInZip(archive, buffer.data(), static_cast<unsigned>(got));
    if (in != nullptr) fclose(in);
    // The entry is closed before the archive, since this ends its deflate stream and records its
    // checksum and sizes for the central directory that zipClose writes.
    zipCloseFileInZip(archive);
    if (zipClose(archive, nullptr) != ZIP_OK) state.SkipWithError("minizip failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input->bytes.size());
}

// A scan record of one rule with long notification texts and 20 files.
std::string ScanRecord() {
  KvZELKHelper::SCAN_INFO info;
  info.ruleCfg.ruleName = "Sandbox rule";
  info.ruleCfg.adminSubject = "Suspicious files in a mail\r\n";
  info.ruleCfg.adminBody = std::string(4000, 'a');
  info.ruleCfg.ownerBody = std::string(2000, 'o');
  // Gives file0.exe to file19.exe, with third values from 100000 to 100019, so no two entries are
  // alike.
  for (int i = 0; i < 20; ++i)
    info.files.push_back({"file" + std::to_string(i) + ".exe", "TROJ_GENERIC", 100000 + i, 2});
  info.engineVersion = "12.0";
  info.patternVersion = "2026.12";
  KvZELKHelper helper;
  return helper.SerializeScanInfo(info).Output();
}

void ReadScanRecord(benchmark::State& state) {
  // Made once outside the loop, so only the reading is timed.
  const std::string record = ScanRecord();
  for (auto _ : state) {
    // A new object per iteration keeps one reading from building on the last; making and
    // destroying it is part of the measured time.
    KvZELKHelper::SCAN_INFO info;
    benchmark::DoNotOptimize(KvZELKHelper::DeSerializeScanInfo(record.c_str(), &info));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * record.size());
}

void WriteScanRecord(benchmark::State& state) {
  KvZELKHelper::SCAN_INFO info;
  // The input is filled by reading a record back, so the write benchmark handles the same data as
  // ReadScanRecord.
  KvZELKHelper::DeSerializeScanInfo(ScanRecord().c_str(), &info);
  KvZELKHelper helper;
  size_t bytes = 0;
  // One helper serves all iterations. The sum already covers every iteration, so it is not
  // multiplied by their count below, and using the size keeps the output from being optimised
  // away.
  for (auto _ : state) bytes += helper.SerializeScanInfo(info).Output().size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Registers four rows for each of the three inputs and two record rows, 14 in all. Names have the
// form kind/input/implementation, so a filter such as "plain/" selects one comparison.
int RegisterAll() {
  for (const Input& input : Files().Inputs()) {
    std::string name = input.name;
    benchmark::RegisterBenchmark(("encrypted/" + name + "/addFile2Zip").c_str(), AddFile2ZipEncrypted, &input)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encrypted/" + name + "/libarchive").c_str(), LibarchiveEncrypted, &input)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("plain/" + name + "/addFile2Zip").c_str(), AddFile2ZipPlain, &input)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("plain/" + name + "/minizip").c_str(), MinizipPlain, &input)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("record/read_scan_info", ReadScanRecord);
  benchmark::RegisterBenchmark("record/write_scan_info", WriteScanRecord);
  return 0;
}

// The initialiser is there for its side effect: it registers the benchmarks during static
// initialisation, before main starts.
const int kRegistered = RegisterAll();

}  // namespace
