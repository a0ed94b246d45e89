// scanner_lists_bench.cpp - KvScanner::_matchedInTwoList (a file name
// against an extension list and a name list, case-blind, with wildcards)
// beside glibc fnmatch(FNM_CASEFOLD) over the same entries, split once.
//
// Lists: "realistic" (30 extensions, 10 name entries, a few wildcards, a
// name that matches nothing - the common case, every entry looked at),
// "long_list" (2000 entries each), "long_name" (a 250-character name),
// "star_heavy" (entries "*a*a*a*a*b" that make wildcard matching backtrack).
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>
#include <vector>

#include "KvScanner.h"

namespace {

struct Workload {
  std::string extensions;  // ",EXE,COM,"
  std::string names;       // ",setup*.*,"
  std::string fileName;
};

// Every entry ends up between two commas, the first and last included; an empty list gives a
// single ",".
std::string Join(const std::vector<std::string>& entries) {
  std::string list = ",";
  for (const std::string& entry : entries) list += entry + ",";
  return list;
}

Workload Make(int kind) {
  std::vector<std::string> extensions = {"EXE", "COM", "BAT", "CMD", "PIF", "SCR", "VBS", "VBE", "JS",  "JSE",
                                         "WSF", "WSH", "MSI", "MSP", "CPL", "HTA", "JAR", "PS1", "REG", "LNK",
                                         "DLL", "SYS", "OCX", "INF", "ISO", "IMG", "VHD", "DO?", "XL?", "PP?"};
  std::vector<std::string> names = {"setup*.*",     "invoice_*.pdf", "readme.txt", "autorun.inf", "*.exe.*",
                                    "payment?.zip", "update.bin",    "install.*",  "~$*",         "thumbs.db"};
  // Its extension is in no list, and "invoice_*.pdf" fails on the start of the name, so no entry
  // can end the search early.
  std::string fileName = "Quarterly Report 2026 final.pdf";
  switch (kind) {
    case 1:
      // Brings the lists to 2030 extensions and 2010 names. Every tenth name has a wildcard:
      // "file10*.tmp", but "file11.tmp".
      for (int i = 0; i < 2000; ++i) {
        extensions.push_back("X" + std::to_string(i));
        names.push_back("file" + std::to_string(i) + (i % 10 == 0 ? "*.tmp" : ".tmp"));
      }
      break;
    case 2:
      // 246 letters and the four characters of ".pdf" make 250.
      fileName = std::string(246, 'n') + ".pdf";
      break;
    case 3:
      // The name holds no "b", so these patterns cannot match, yet its 120 letters "a" offer many
      // ways to place the stars before a matcher gives up.
      for (int i = 0; i < 50; ++i) names.push_back("*a*a*a*a*b" + std::to_string(i));
      fileName = std::string(120, 'a') + ".txt";
      break;
    default:
      break;
  }
  return {Join(extensions), Join(names), fileName};
}

// Indexed by the benchmark argument, so the order must follow the cases in Make; 0 is its default
// case.
const char* const kKinds[] = {"realistic", "long_list", "long_name", "star_heavy"};

void BM_MatchedInTwoList(benchmark::State& state) {
  Workload work = Make(static_cast<int>(state.range(0)));
  state.SetLabel(kKinds[state.range(0)]);
  for (auto _ : state) {
    // The lists go in joined, so finding the entries is part of the timed work here, unlike in
    // BM_Fnmatch.
    bool hit = KvScanner::_matchedInTwoList(work.fileName.c_str(), work.extensions.c_str(), work.names.c_str());
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}

// Needs the commas Join writes at both ends. In ",EXE,COM," it cuts 3 characters at 1, then 3 at
// 5, and stops at 9, the size. Without the last comma, npos + 1 would wrap to 0 and start the list
// over.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = 1;
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    entries.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return entries;
}

void BM_Fnmatch(benchmark::State& state) {
  Workload work = Make(static_cast<int>(state.range(0)));
  state.SetLabel(kKinds[state.range(0)]);
  std::vector<std::string> extensions = Split(work.extensions), names = Split(work.names);
  for (auto _ : state) {
    // Cut inside the loop because it depends on the file name. A name without a dot would give the
    // whole name, as npos + 1 is 0.
    std::string extension = work.fileName.substr(work.fileName.rfind('.') + 1);
    bool hit = false;
    for (const std::string& entry : extensions)
      if (fnmatch(entry.c_str(), extension.c_str(), FNM_CASEFOLD) == 0) hit = true;
    // Once there is a hit the remaining names are passed over without a call to fnmatch, while the
    // extension loop above tries all its entries.
    for (const std::string& entry : names)
      if (!hit && fnmatch(entry.c_str(), work.fileName.c_str(), FNM_CASEFOLD) == 0) hit = true;
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}

// DenseRange includes both ends, giving one row for each entry of kKinds.
BENCHMARK(BM_MatchedInTwoList)->DenseRange(0, 3);
BENCHMARK(BM_Fnmatch)->DenseRange(0, 3);

}  // namespace
