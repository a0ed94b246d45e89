// Text extraction per document kind, one document per iteration, through
// the filtering library's exported file call (kvlb_hf_extractTextF: the
// virus-scan engine stand-in types the file, the conversion kit converts
// it) beside, on the same file:
//   - the command-line extractor of the kind (pdftotext, docx2txt, catdoc,
//     antiword, xls2csv, catppt), its output read through a pipe;
//   - the conversion kit called directly (dtssConvertFile2, type detected);
//   - for PDF, poppler-cpp called directly (every page's text in the
//     layout the kit asks for).
// Every benchmark checks first, over three runs, that its output holds the
// document's marker word; a tool that cannot read a document ends with an
// error (the table then notes the ratio as not run), and a run that fails
// later is counted in failed_runs.
//
// Documents are made at start-up into a private folder: for each kind a
// small one and a large one of generated prose. The benchmark names are
// "<kind>-<size>/<extractor>".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "../../int_common/src/tests/test_support.h"
#include "document_corpus.h"
#include "dtsearch/dts_kit.h"
#include "lumbrin/api/kvlb.h"
#include "lumbrin/extract/text_extract_wrapper.h"

extern char** environ;

namespace corpus = dts_corpus;

namespace {

const char kMarker[] = "zebracorn";

std::string Words(std::mt19937& rng, size_t words) {
  static const char* const kWords[] = {"report",   "quarterly", "invoice",  "customer", "delivery", "figures",
                                       "attached", "meeting",   "schedule", "budget",   "contract", "review",
                                       "regards",  "please",    "confirm",  "shipment", "account",  "balance"};
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    if (i) text += ' ';
    text += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
  }
  return text;
}

// `count` lines of about ten words, the first holding the marker.
std::vector<std::string> Lines(std::mt19937& rng, size_t count) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) lines.push_back((i == 0 ? std::string(kMarker) + " " : "") + Words(rng, 10));
  return lines;
}

std::string Join(const std::vector<std::string>& lines, size_t from, size_t count, const char* separator) {
  std::string text;
  for (size_t i = from; i < from + count && i < lines.size(); ++i) {
    if (i > from) text += separator;
    text += lines[i];
  }
  return text;
}

// Pages (or slides) of `perPage` lines each.
std::vector<std::string> Pages(const std::vector<std::string>& lines, size_t perPage, const char* separator) {
  std::vector<std::string> pages;
  for (size_t i = 0; i < lines.size(); i += perPage) pages.push_back(Join(lines, i, perPage, separator));
  return pages;
}

corpus::Rows RowsOf(const std::vector<std::string>& lines) {
  corpus::Rows rows;
  for (const std::string& line : lines) {
    std::vector<std::string> row;
    size_t start = 0;
    // Five cells of two words each.
    for (int cell = 0; cell < 5 && start < line.size(); ++cell) {
      size_t end = line.find(' ', line.find(' ', start) + 1);
      if (end == std::string::npos) end = line.size();
      row.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

struct Document {
  std::string name;  // "<kind>-<size>"
  std::string path;
  std::vector<std::string> tools;  // command-line extractors of the kind
  bool pdf = false;
};

std::vector<Document> MakeDocuments(const TempDir& folder) {
  std::mt19937 rng(20261217);
  std::vector<Document> documents;
  auto add = [&](const std::string& name, const std::string& extension, const std::string& bytes,
                 std::vector<std::string> tools) {
    const std::string path = folder.file(name + "." + extension);
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      exit(1);
    }
    fclose(file);
    documents.push_back({name, path, std::move(tools), extension == "pdf"});
  };
  // Sizes in lines of ten words: small about a page, large about forty.
  for (const auto& size : std::vector<std::pair<std::string, size_t>>{{"small", 40}, {"large", 1600}}) {
    const std::vector<std::string> lines = Lines(rng, size.second);
    add("pdf-" + size.first, "pdf", corpus::Pdf(Pages(lines, 40, "\n")), {"pdftotext"});
    add("docx-" + size.first, "docx", corpus::Docx(lines), {"docx2txt"});
    add("doc-" + size.first, "doc", corpus::WordDoc(Join(lines, 0, lines.size(), "\n")), {"catdoc", "antiword"});
    add("xls-" + size.first, "xls", corpus::ExcelXls({RowsOf(lines)}), {"xls2csv"});
    add("ppt-" + size.first, "ppt", corpus::PowerPointPpt(Pages(lines, 8, "\r")), {"catppt"});
    add("xlsx-" + size.first, "xlsx", corpus::Xlsx(RowsOf(lines)), {});
    add("pptx-" + size.first, "pptx", corpus::Pptx(Pages(lines, 8, " ")), {});
    add("odt-" + size.first, "odt", corpus::Odt(lines), {});
  }
  return documents;
}

// Runs a tool with the file as its argument (and "-" for tools that take
// an output name), its output read whole; false when it did not exit 0.
bool RunTool(const std::string& tool, const std::string& path, std::string* output) {
  std::vector<std::string> words = {tool, path};
  if (tool == "pdftotext" || tool == "docx2txt") words.push_back("-");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  output->clear();
  char buffer[65536];
  ssize_t got = 0;
  while (spawned == 0 && (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) output->append(buffer, got);
  close(pipeEnds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ExtractKvlb(const std::string& path, std::string* text) {
  KvlbErrorCode err = 0x01D10000u;
  VecTextData out = {nullptr, 0, 0};
  kvlb_uint32 libraryType = 0;
  kvlb_hf_extractTextF(&err, path.c_str(), &out, 0, &libraryType);
  text->clear();
  for (uint32_t i = 0; i < out.uiCount; ++i) text->append(out.pData[i].pText, out.pData[i].uiSize);
  kvlb_hf_freeTextData(&out);
  return static_cast<int32_t>(err) >= 0;
}

int AppendText(void* data, const char* text, int length) {
  static_cast<std::string*>(data)->append(text, length);
  return 0;
}

bool ExtractKit(const std::string& path, std::string* text) {
  text->clear();
  dtsOutputInfo output;
  output.outputCallback = AppendText;
  output.callbackData = text;
  dtsErrorInfo errors(8, 1024);
  dtsFileConvertJob2 job;
  job.inputFile = path.c_str();
  job.output = &output;
  job.errorHandler = &errors;
  short result = dtsResultBadJob;
  dtssConvertFile2(&job, &result);
  return result == dtsResultOk;
}

bool ExtractPoppler(const std::string& path, std::string* text) {
  text->clear();
  std::unique_ptr<poppler::document> pdf(poppler::document::load_from_file(path));
  if (!pdf || pdf->is_locked()) return false;
  for (int index = 0; index < pdf->pages(); ++index) {
    std::unique_ptr<poppler::page> page(pdf->create_page(index));
    if (!page) continue;
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    text->append(utf8.data(), utf8.size());
    text->push_back('\n');
  }
  return true;
}

// Whether the extractor gives the document's text, decided once per
// benchmark over three runs (so that every repetition of a benchmark is
// measured or skipped alike), and the size of that text.
struct Verdict {
  bool usable = false;
  size_t textBytes = 0;
};

const Verdict& Check(const std::string& benchmarkName, const std::string& path,
                     const std::function<bool(const std::string&, std::string*)>& extract) {
  static std::map<std::string, Verdict> verdicts;
  auto known = verdicts.find(benchmarkName);
  if (known != verdicts.end()) return known->second;
  Verdict verdict;
  verdict.usable = true;
  std::string text;
  for (int run = 0; run < 3 && verdict.usable; ++run)
    verdict.usable = extract(path, &text) && text.find(kMarker) != std::string::npos;
  verdict.textBytes = text.size();
  return verdicts[benchmarkName] = verdict;
}

void Measure(benchmark::State& state, const std::string& name, const std::string& path,
             const std::function<bool(const std::string&, std::string*)>& extract) {
  const Verdict& verdict = Check(name, path, extract);
  if (!verdict.usable) {
    state.SkipWithError("the extractor did not give the document's text");
    return;
  }
  std::string text;
  int failed = 0;
  for (auto _ : state) {
    if (!extract(path, &text)) ++failed;
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_bytes"] = static_cast<double>(verdict.textBytes);
  state.counters["failed_runs"] = failed;
  state.SetItemsProcessed(state.iterations());
}

void StartLibrary() {
  static TempDir home;
  static LbSGlobalSettingInfo settings = {};
  KvlbErrorCode err = 0x01D10000u;
  kvlb_hf_loadICU_ex(&err, kTestICUCommon, kTestICUI18n);
  err = 0x01D10000u;
  kvlb_hf_setOption(&err, nullptr, "TempPath", home.path().c_str(), 0);
  kvlb_hf_setOption(&err, nullptr, "EnableTextExtractCache", "no", 0);
  settings.DefaultCharset = "us-ascii";
  settings.MaxDeComposeDepth = 20;
  settings.MaxFrontScanSize = 100;
  settings.MaxBackScanSize = 100;
  settings.ExtractFileSizeLimit = 100;
  settings.HomePath = home.path().c_str();
  kvlb_hf_staticInit(&err, &settings, "", nullptr, nullptr, nullptr, BENCH_NOKSI_PATH, nullptr);
  if (static_cast<int32_t>(err) < 0) {
    fprintf(stderr, "the library did not start: %08x\n", err);
    exit(1);
  }
  snprintf(g_textExtractLibPath, sizeof g_textExtractLibPath, "%s", BENCH_DTSEARCH_PATH);
}

}  // namespace

int main(int argc, char** argv) {
  const TempDir folder;
  StartLibrary();
  const std::vector<Document> documents = MakeDocuments(folder);
  for (const Document& document : documents) {
    const std::string& path = document.path;
    const std::string kvlb = document.name + "/kvlb", kit = document.name + "/kit",
                      poppler = document.name + "/poppler_cpp";
    benchmark::RegisterBenchmark(kvlb.c_str(),
                                 [path, kvlb](benchmark::State& state) { Measure(state, kvlb, path, ExtractKvlb); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(kit.c_str(),
                                 [path, kit](benchmark::State& state) { Measure(state, kit, path, ExtractKit); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    if (document.pdf)
      benchmark::RegisterBenchmark(poppler.c_str(), [path, poppler](benchmark::State& state) {
        Measure(state, poppler, path, ExtractPoppler);
      })
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    for (const std::string& tool : document.tools) {
      const std::string name = document.name + "/" + tool;
      benchmark::RegisterBenchmark(name.c_str(), [path, tool, name](benchmark::State& state) {
        Measure(state, name, path,
                [tool](const std::string& file, std::string* text) { return RunTool(tool, file, text); });
      })
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  KvlbErrorCode err = 0x01D10000u;
  kvlb_hf_staticCleanup(&err);
  return 0;
}
