// Typing cost per call: the engine's NKDataType beside one full libmagic run
// (magic_buffer on a cookie of the whole installed database) on the same
// bytes, per kind of content. Every call gets bytes of its own (the engine
// keeps the type of contents it has seen), so each kind is a set of
// kVariants distinct contents of one shape, typed once each.
#include <benchmark/benchmark.h>
#include <magic.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "noksi/nkapi.h"
#include "sample_files.h"

using namespace noksi_test;

namespace {

constexpr int kVariants = 1500;

enum Kind {
  kText4K,
  kBinary4K,
  kSmallOdd,
  kSmallEven,
  kSmallOddPadded,
  kSmallEvenPadded,
  kHtml4K,
  kMailHeader,
  kOffice,
  kZip,
  kKinds
};

const char* const kKindNames[kKinds] = {"4 KB text",
                                        "4 KB binary",
                                        "small text, odd length",
                                        "small text, even length",
                                        "small odd, zero-padded",
                                        "small even, zero-padded",
                                        "4 KB HTML",
                                        "mail header text",
                                        "Office 2007 document",
                                        "zip archive"};

std::string Words(std::mt19937& rng, size_t size) {
  static const char* const kWords[] = {"report",  "quarterly", "invoice", "customer", "delivery", "figures",
                                       "meeting", "schedule",  "budget",  "contract", "review",   "regards"};
  std::string text;
  while (text.size() < size) text += std::string(kWords[rng() % 12]) + " ";
  text.resize(size);
  return text;
}

std::string Padded(std::string bytes) {
  bytes.resize(4096, '\0');
  return bytes;
}

std::string Variant(Kind kind, int n, std::mt19937& rng) {
  char item[64];
  switch (kind) {
    case kText4K:
      return Words(rng, 4096);
    case kBinary4K: {
      std::string bytes(4096, '\0');
      for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
      return bytes;
    }
    case kSmallOdd:
    case kSmallOddPadded:
      snprintf(item, sizeof(item), "Item %05d of the inventory.\r\n", n);  // 31 bytes
      return kind == kSmallOdd ? std::string(item) : Padded(item);
    case kSmallEven:
    case kSmallEvenPadded:
      snprintf(item, sizeof(item), "Item %06d of the inventory.\r\n", n);  // 32 bytes
      return kind == kSmallEven ? std::string(item) : Padded(item);
    case kHtml4K: {
      std::string html = "<html><head><title>Report " + std::to_string(n) + "</title></head><body>\n";
      while (html.size() < 4000) html += "<p>" + Words(rng, 60) + "</p>\n";
      return html + "</body></html>\n";
    }
    case kMailHeader:
      return "From: bob" + std::to_string(n) + "@example.test\nTo: alice@example.test\nSubject: figures\n\n" +
             Words(rng, 400) + "\n";
    case kOffice:
      return MakeArchive({{"[Content_Types].xml",
                           "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                           "content-types\"></Types>"},
                          {"word/document.xml", "<w:document>" + Words(rng, 2000) + "</w:document>"}},
                         ArchiveKind::kZip);
    case kZip:
      return MakeArchive({{"report.txt", Words(rng, 2000)}, {"notes.txt", std::to_string(n)}}, ArchiveKind::kZip);
    default:
      return std::string();
  }
}

struct Contents {
  std::vector<std::string> variants[kKinds];
  NKCONTEXT engine = 0;
  magic_t whole = nullptr;
};

Contents& GetContents() {
  static Contents* contents = [] {
    Contents* c = new Contents();
    std::mt19937 rng(43);
    for (int kind = 0; kind < kKinds; ++kind) {
      for (int n = 0; n < kVariants; ++n) c->variants[kind].push_back(Variant(static_cast<Kind>(kind), n, rng));
    }
    if (NKInit(0, "ZRN3.0", 0, &c->engine) != 0) {
      fprintf(stderr, "NKInit failed\n");
      exit(1);
    }
    c->whole = magic_open(MAGIC_NONE);
    if (c->whole == nullptr || magic_load(c->whole, nullptr) != 0) {
      fprintf(stderr, "libmagic's database cannot be loaded\n");
      exit(1);
    }
    // Both sides warmed (database pages, cookies) on bytes not timed.
    NKDTYPE type;
    const std::string warm = "warm up\n";
    NKDataType(c->engine, warm.data(), static_cast<int>(warm.size()), &type);
    magic_buffer(c->whole, warm.data(), warm.size());
    return c;
  }();
  return *contents;
}

void BM_NoksiDataType(benchmark::State& state) {
  Contents& contents = GetContents();
  const std::vector<std::string>& variants = contents.variants[state.range(0)];
  size_t n = 0;
  for (auto _ : state) {
    const std::string& bytes = variants[n++ % variants.size()];
    NKDTYPE type;
    if (NKDataType(contents.engine, bytes.data(), static_cast<int>(bytes.size()), &type) != NK_OK) {
      state.SkipWithError("NKDataType failed");
      return;
    }
    benchmark::DoNotOptimize(type);
  }
  state.SetLabel(kKindNames[state.range(0)]);
}

void BM_LibmagicFullRun(benchmark::State& state) {
  Contents& contents = GetContents();
  const std::vector<std::string>& variants = contents.variants[state.range(0)];
  size_t n = 0;
  for (auto _ : state) {
    const std::string& bytes = variants[n++ % variants.size()];
    benchmark::DoNotOptimize(magic_buffer(contents.whole, bytes.data(), bytes.size()));
  }
  state.SetLabel(kKindNames[state.range(0)]);
}

// Typing a content the engine has kept: a part typed again by another
// handle or thread (the delivered copy's rescan) after a day's worth of
// other parts, none of them among the thread's last few. kKept distinct mail
// texts are typed once before the timing, then each again, in another order.
constexpr int kKept = 20000;

void BM_NoksiDataTypeKept(benchmark::State& state) {
  Contents& contents = GetContents();
  static const std::vector<std::string>* kept = [&contents] {
    auto* texts = new std::vector<std::string>();
    std::mt19937 rng(47);
    for (int n = 0; n < kKept; ++n) {
      texts->push_back("Mail " + std::to_string(n) + "\n" + Words(rng, 700));
      NKDTYPE type;
      NKDataType(contents.engine, texts->back().data(), static_cast<int>(texts->back().size()), &type);
    }
    return texts;
  }();
  size_t n = 0;
  for (auto _ : state) {
    const std::string& bytes = (*kept)[(n++ * 7919) % kept->size()];
    NKDTYPE type;
    if (NKDataType(contents.engine, bytes.data(), static_cast<int>(bytes.size()), &type) != NK_OK) {
      state.SkipWithError("NKDataType failed");
      return;
    }
    benchmark::DoNotOptimize(type);
  }
}

BENCHMARK(BM_NoksiDataType)->DenseRange(0, kKinds - 1)->Iterations(kVariants)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibmagicFullRun)->DenseRange(0, kKinds - 1)->Iterations(kVariants)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoksiDataTypeKept)->Iterations(kKept)->Unit(benchmark::kMicrosecond);

}  // namespace
