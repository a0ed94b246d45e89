// Benchmarks of the DLP matching core beside public libraries on the same
// inputs (6 MiB of mixed-script text):
//   Normalize / Memcpy                 normalization MB/s beside a plain copy
//   KeywordCore / HyperscanLiteral     10, 1000, 10000 keywords, occurrences with start offsets
//   KeywordLong                        5000 long keywords (word and number), as a policy's lists hold
//   Entities / Pcre2Jit                20 entities, text without hits and with dense hits;
//                                      PCRE2 JIT runs each pattern once over the whole text
//   FingerprintGenerate / FingerprintSearch   generation MB/s, search latency in a repository
//   StrongTableSearch                  the strong table search one signature at a time and in batches
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fingerprint_repo_writer.h"
#include "qxe/qf_search_system.h"
#include "qxe/qxeEntityMatch.h"
#include "qxe/qxeEntityValidation.h"
#include "qxe/qxeKeyword.h"
#include "qxe/qxeSignatureGenerator.h"
#include "qxe/qxeTextNormalize.h"

#ifdef DLP_BENCH_HS
#include <hs/hs.h>
#endif
#ifdef DLP_BENCH_PCRE2
// Has to come before the include, which picks the 8-bit functions by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif

namespace {

// 6,291,456 bytes. The text builders run up to or past this size and then cut to it, so rates from
// different texts compare directly; the value also fits the int lengths the matchers take.
const size_t kTextSize = 6u << 20;

// Words in Latin, accented Latin, Cyrillic, Greek and CJK, with punctuation,
// line breaks and a few four-byte characters.
const std::string& mixedText() {
  static const std::string text = [] {
    // The words are UTF-8 bytes. The literal with \x9F is split before its last letter because e
    // is a hex digit and would otherwise be read as part of the escape.
    static const char* const kWords[] = {"report",
                                         "quarterly",
                                         "r\xC3\xA9sum\xC3\xA9",
                                         "na\xC3\xAFve",
                                         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                                         "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1",
                                         "\xE4\xBF\xA1\xE6\x81\xAF",
                                         "\xE5\xAE\x89\xE5\x85\xA8",
                                         "budget",
                                         "Stra\xC3\x9F"
                                         "e",
                                         "\xF0\x9F\x93\x88",
                                         "total",
                                         "2024",
                                         "client",
                                         "delivery",
                                         "note"};
    std::mt19937 rng(7);
    std::string out;
    // The loop can overshoot by one word and one separator, at most 12 + 3 bytes, so 64 spare
    // bytes avoid a reallocation.
    out.reserve(kTextSize + 64);
    while (out.size() < kTextSize) {
      out += kWords[rng() % 16];
      const unsigned r = rng() % 20;
      // Of 20 draws, 17 give a single space; the others give a line break, a comma with two
      // spaces, or a tab.
      out += r == 0 ? ".\n" : r == 1 ? ",  " : r == 2 ? "\t" : " ";
    }
    // The cut is made at a byte count, so the last character may be incomplete.
    out.resize(kTextSize);
    return out;
  }();
  return text;
}

void BM_Normalize(benchmark::State& state) {
  startUTF8EntityMatcher();
  const std::string& text = mixedText();
  std::string copy;
  for (auto _ : state) {
    // Normalization works in place, so each pass needs the unchanged text again. This copy is part
    // of the measured time.
    copy = text;
    // The length is passed by address and may be changed by the call, so it is set anew in each
    // pass.
    int len = static_cast<int>(copy.size());
    normalizeUTF8Text(&copy[0], &len);
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  shutdownUTF8EntityMatcher();
}

// Plain ASCII mail text: words, single spaces, line breaks after sentences.
const std::string& asciiText() {
  static const std::string text = [] {
    std::mt19937 rng(9);
    std::string out;
    out.reserve(kTextSize + 64);
    while (out.size() < kTextSize) {
      // Draws the length once, 3 to 10 letters, and counts it down.
      for (int k = 3 + static_cast<int>(rng() % 8); k > 0; --k) out += static_cast<char>('a' + rng() % 26);
      out += rng() % 17 == 0 ? ".\r\n" : " ";
    }
    out.resize(kTextSize);
    return out;
  }();
  return text;
}

// The scan's one-pass copy and normalization (0: the mixed text, 1: plain
// ASCII mail text; the in-place form beside it for 1 as arg 2).
void BM_NormalizeCopy(benchmark::State& state) {
  startUTF8EntityMatcher();
  // Args 1 and 2 both take the ASCII text, so their difference comes from the method and not from
  // the input.
  const std::string& text = state.range(0) == 0 ? mixedText() : asciiText();
  // Both methods write into one buffer allocated before timing, longer than the text by
  // kQxeNormalizeSlack.
  std::string target(text.size() + kQxeNormalizeSlack, '\0');
  for (auto _ : state) {
    int len = static_cast<int>(text.size());
    if (state.range(0) == 2) {
      // The in-place form needs its own copy first, which is counted here so that it can be set
      // against the one-pass form.
      memcpy(&target[0], text.data(), text.size());
      normalizeUTF8Text(&target[0], &len);
    } else {
      normalizeUTF8TextCopy(text.data(), static_cast<int>(text.size()), &target[0], &len);
    }
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  shutdownUTF8EntityMatcher();
}

// Gives the upper bound for the normalization figures: the same number of bytes moved with no work
// on them.
void BM_Memcpy(benchmark::State& state) {
  const std::string& text = mixedText();
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    memcpy(&copy[0], text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Keywords: generated words of 4 to 12 letters; every 50th appears in the text.
std::vector<std::string> keywordSet(size_t n) {
  // The fixed seed makes a small set the beginning of a larger one: keywordSet(10) equals the
  // first ten words of keywordSet(10000). The planted words in keywordText depend on this to be
  // found by the smaller sets.
  std::mt19937 rng(11);
  std::vector<std::string> words;
  for (size_t i = 0; i < n; ++i) {
    std::string w;
    const size_t len = 4 + rng() % 9;
    for (size_t k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  return words;
}

const std::string& keywordText() {
  static const std::string text = [] {
    std::string t = mixedText();
    const std::vector<std::string> words = keywordSet(10000);
    std::mt19937 rng(5);
    // The 20-byte margin leaves room for the longest word, 12 letters. A step of 4096 gives 1,536
    // planted places.
    for (size_t at = 0; at + 20 < t.size(); at += 4096) {
      // Picks index 0, 50, up to 9950. With 10 keywords just word 0 can be among them, about 8
      // places; with 1,000 keywords 20 of the 200 candidates are, about 154 places; with 10,000
      // all of them are.
      const std::string& w = words[(rng() % 200) * 50];
      // Replaces as many bytes as it inserts, so the text keeps its size. It may overwrite part of
      // a multi-byte character.
      t.replace(at, w.size(), w);
    }
    return t;
  }();
  return text;
}

// The matcher's keyword records of words, numbered from 1.
std::vector<KeywordRecord> recordsOf(const std::vector<std::string>& words) {
  std::vector<KeywordRecord> records(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    // Zeroing first leaves the bytes after the keyword and the fields not set below at zero.
    memset(&records[i], 0, sizeof(KeywordRecord));
    records[i].id = i + 1;
    // The length is not checked against the text field, so callers must pass words that fit. The
    // longest built here has 14 bytes.
    memcpy(records[i].text, words[i].data(), words[i].size());
    records[i].len = static_cast<uint32_t>(words[i].size());
  }
  return records;
}

// Times the multi-keyword matcher of records over text.
void runKeywordMatcher(benchmark::State& state, std::vector<KeywordRecord>& records, const std::string& text) {
  // Both parameter blocks are cleared, filled once by the preprocessing and then used by each
  // pass, so the loop times matching and not preparation. They are released after the last pass.
  KeywordMatchPara p0, p1;
  clearPara(&p0);
  clearPara(&p1);
  preprocessMultiPatternMatcher(records.data(), static_cast<int>(records.size()), &p0, &p1);
  uint32_t hits = 0;
  for (auto _ : state) {
    // The matcher hands back an array that is freed in the same pass. Starting from null keeps the
    // free harmless if no array is set.
    KeywordOccurrence* found = nullptr;
    qfluxMultiKeywordMatcher(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                             records.data(), static_cast<int>(records.size()), &p0, &p1, &found, &hits);
    free(found);
  }
  // Reports the hits of the last pass, not a sum over passes.
  state.counters["hits"] = hits;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  freeKeywordPara(&p0);
  freeKeywordPara(&p1);
}

void BM_KeywordCore(benchmark::State& state) {
  const std::vector<std::string> words = keywordSet(static_cast<size_t>(state.range(0)));
  std::vector<KeywordRecord> records = recordsOf(words);
  runKeywordMatcher(state, records, keywordText());
}

// 5,000 keywords of five to ten letters and a number, all long enough for
// the one-pass long-keyword matcher; every 50th appears in the text.
void BM_KeywordLong(benchmark::State& state) {
  // Words have 5 to 10 letters and the index i, so 6 to 14 bytes. The index at the end makes each
  // word different even if the letters repeat.
  std::mt19937 rng(13);
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    const int len = 5 + static_cast<int>(rng() % 6);
    for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w + std::to_string(i));
  }
  std::vector<KeywordRecord> records = recordsOf(words);
  // A copy, because the planting below must not change the text shared with the other benchmarks.
  std::string text = mixedText();
  // Places a word every 2048 bytes, 3,072 in all. The index runs from 0 to 4950 in steps of 50.
  for (size_t at = 0; at + 20 < text.size(); at += 2048) {
    const std::string& w = words[(rng() % 100) * 50];
    text.replace(at, w.size(), w);
  }
  runKeywordMatcher(state, records, text);
}

#ifdef DLP_BENCH_HS
// Returning 0 lets the scan go on; another value would stop it at the first hit.
int countHit(unsigned int, unsigned long long, unsigned long long, unsigned int, void* context) {
  ++*static_cast<uint32_t*>(context);
  return 0;
}

void BM_HyperscanLiteral(benchmark::State& state) {
  const std::vector<std::string> words = keywordSet(static_cast<size_t>(state.range(0)));
  std::vector<const char*> literals;
  std::vector<size_t> lengths;
  std::vector<unsigned> flags, ids;
  for (size_t i = 0; i < words.size(); ++i) {
    literals.push_back(words[i].c_str());
    lengths.push_back(words[i].size());
    // The start-of-match flag makes Hyperscan report where a hit begins. Without it just the end
    // is exact, and the work would not equal that of the library's matcher.
    flags.push_back(HS_FLAG_CASELESS | HS_FLAG_SOM_LEFTMOST);
    ids.push_back(static_cast<unsigned>(i + 1));
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  // The literal form takes each keyword with its length and gives no character a regex meaning.
  // Block mode fits a text that is scanned in one call.
  if (hs_compile_lit_multi(literals.data(), flags.data(), ids.data(), lengths.data(),
                           static_cast<unsigned>(words.size()), HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
    state.SkipWithError(error ? error->message : "hs compile");
    hs_free_compile_error(error);
    return;
  }
  hs_scratch_t* scratch = nullptr;
  // Scratch space is sized for this database and must not be used by two scans at once.
  hs_alloc_scratch(db, &scratch);
  const std::string& text = keywordText();
  uint32_t hits = 0;
  for (auto _ : state) {
    // The callback adds to the counter, so it starts from zero in each pass.
    hits = 0;
    hs_scan(db, text.data(), static_cast<unsigned>(text.size()), 0, scratch, countHit, &hits);
  }
  state.counters["hits"] = hits;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  hs_free_scratch(scratch);
  hs_free_database(db);
}
#endif

// Twenty entity patterns of the kinds a policy carries.
const char* const kEntityPatterns[20] = {
    "\\D(\\d{3}-\\d{2}-\\d{4})\\D",
    "\\D(\\d{4}[ -]\\d{4}[ -]\\d{4}[ -]\\d{4})\\D",
    "\\D(\\d{4}[ -]\\d{6}[ -]\\d{5})\\D",
    "\\D(\\(\\d{3}\\) \\d{3}-\\d{4})\\D",
    "\\D(\\d{1,2}/\\d{1,2}/\\d{4})\\D",
    "\\D(\\d{1,2}\\.\\d{1,2}\\.\\d{4})\\D",
    "\\W([A-Z]\\d{9})\\W",
    "\\D(\\d{6}-\\d{7})\\D",
    "\\D(\\d{17}[\\dX])\\W",
    "\\D(\\d{11})\\D",
    "\\D(\\d{9})\\D",
    "\\D(\\d{3} \\d{3} \\d{4})\\D",
    "\\W([A-Z]{2}\\d{2}[A-Z0-9]{11,30})\\W",
    "\\W([A-Z]{6}[A-Z2-9][A-NP-Z0-9]([A-Z0-9]{3})?)\\W",
    "\\W(\\d{5}-\\d{4})\\W",
    "\\W([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,})\\W",
    "\\W((?:\\d{1,3}\\.){3}\\d{1,3})\\W",
    "\\W([0-9A-F]{2}(?::[0-9A-F]{2}){5})\\W",
    "\\W(DE\\d{20})\\W",
    "\\W(GB\\d{2}[A-Z]{4}\\d{14})\\W",
};

const std::string& denseText() {
  static const std::string text = [] {
    // Each sample fits at least one pattern and has a space before and after its value as the
    // delimiter. A123456789 fits two: the letter with nine digits, and the nine digits alone, for
    // which the A counts as \D.
    const char* const samples[] = {
        "ssn 123-45-6789 ", "card 4111 1111 1111 1111 ", "tel (212) 555-1234 ", "date 12/31/2020 ",
        "id A123456789 ",   "mail a.b@example.com ",     "ip 10.0.0.1 ",        "zip 12345-6789 "};
    std::string t;
    std::mt19937 rng(3);
    while (t.size() < kTextSize) {
      t += samples[rng() % 8];
      t += "filler words here ";
    }
    t.resize(kTextSize);
    return t;
  }();
  return text;
}

const std::string& noHitText() {
  static const std::string text = [] {
    std::string t = mixedText();
    // Seventeen patterns need a digit. The other three need an @, six capitals in a row, or pairs
    // of digits or letters A to F, none of which the words contain. Replacing byte for byte keeps
    // the size.
    for (char& c : t)
      if (c >= '0' && c <= '9') c = 'x';
    return t;
  }();
  return text;
}

void BM_Entities(benchmark::State& state) {
  startUTF8EntityMatcher();
  std::vector<EntityDef> entities(20);
  for (int i = 0; i < 20; ++i) {
    memset(&entities[static_cast<size_t>(i)], 0, sizeof(EntityDef));
    entities[static_cast<size_t>(i)].id = static_cast<uint64_t>(i + 1);
    // Copies at most the size of the pattern field and always ends it with a zero; a longer
    // pattern would be cut.
    snprintf(entities[static_cast<size_t>(i)].pattern, sizeof entities[0].pattern, "%s", kEntityPatterns[i]);
    entities[static_cast<size_t>(i)].caseSensitive = 1;
  }
  QxeRegex* templates = nullptr;
  // The expressions are prepared once for all passes, so the loop measures matching alone. A
  // result other than 0 ends the benchmark.
  if (getRegExTemplate(entities.data(), 20, &templates) != 0) {
    state.SkipWithError("templates");
    return;
  }
  const std::string& text = state.range(0) ? denseText() : noHitText();
  int total = 0;
  for (auto _ : state) {
    int* counts = nullptr;
    EntityRecord* records = nullptr;
    // Sets the counts, the records and their total. The total is needed again below, because
    // freeEntityRecord takes the number of records.
    matchPatternByStream(text.data(), static_cast<int>(text.size()), entities.data(), 20, templates, &counts, &records,
                         &total);
    free(counts);
    if (records) freeEntityRecord(records, total);
  }
  state.counters["values"] = total;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // The templates are released before the matcher is shut down, the reverse of the order in which
  // they were set up.
  freeRegExTemplate(templates, 20);
  shutdownUTF8EntityMatcher();
}

#ifdef DLP_BENCH_PCRE2
void BM_Pcre2Jit(benchmark::State& state) {
  std::vector<pcre2_code*> codes;
  for (const char* pattern : kEntityPatterns) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // UTF mode makes PCRE2 read the text as characters, so \D and \W take a whole multi-byte
    // character as the delimiter.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &error,
                                     &offset, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    codes.push_back(code);
  }
  const std::string& text = state.range(0) ? denseText() : noHitText();
  pcre2_match_data* match = pcre2_match_data_create(32, nullptr);
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (pcre2_code* code : codes) {
      PCRE2_SIZE start = 0;
      // A result of at least 2 means that group 1, the value, was captured. The direct JIT call
      // skips the checks of pcre2_match, so the loop itself keeps start inside the text.
      while (start < text.size() && pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                                                    0, match, nullptr) >= 2) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
        ++found;
        // Goes on from the end of group 1, so the closing delimiter can open the next match. In "
        // 123456789 987654321 " the first value ends at offset 10; the search resumes at that
        // space and finds the second value at 11. The start + 1 branch guarantees progress.
        start = ovector[3] > start ? ovector[3] : start + 1;
      }
    }
  }
  state.counters["values"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  pcre2_match_data_free(match);
  for (pcre2_code* code : codes) pcre2_code_free(code);
}
#endif

void BM_FingerprintGenerate(benchmark::State& state) {
  startSignatureEngine(2, 6);
  // Takes the first bytes of the mixed text, 64 KiB or 1 MiB by the argument, before timing
  // starts.
  const std::string text = mixedText().substr(0, static_cast<size_t>(state.range(0)));
  int count = 0;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    int normLen = 0;
    generateQFluxSignature(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), &out, &count,
                           0, &normLen);
    free(out);
  }
  state.counters["signatures"] = count;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  shutdownSignatureEngine();
}

void BM_FingerprintSearch(benchmark::State& state) {
  // mkdtemp writes the unique name over the X characters, so this has to be a writable array.
  char folder[] = "/tmp/dlp_match_bench_XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("mkdtemp");
    return;
  }
  std::mt19937_64 rng(9);
  std::vector<RepoEntry> entries;
  for (int i = 0; i < 400000; ++i) {
    const uint64_t v = rng();
    // A signature is the 8 raw bytes of a random number. Each of the 5,000 values gets 80
    // signatures, and since 40 divides 5000 it always goes with the same second number: 41, 5041
    // and 10041 all give 41 and 1.
    entries.push_back({std::string(reinterpret_cast<const char*>(&v), 8), i % 5000, i % 40});
  }
  // The repository has to be on disk before the search engine is started on its folder.
  FingerprintRepoWriter::write(folder, entries, 0, 6);
  qfInitSearchSystem(QXE_DATA_DIR "/qxe.conf");
  qfStartSearchEngine(folder, 16, nullptr);
  // A document of 500 signatures, a fifth of them registered.
  std::vector<std::string> query;
  for (int i = 0; i < 500; ++i) {
    const uint64_t v = rng();
    // Every fifth signature comes from the repository, 100 of 500. The largest index is 495 * 97 =
    // 48015, well inside the 400,000 entries.
    query.push_back(i % 5 == 0 ? entries[static_cast<size_t>(i) * 97].signature
                               : std::string(reinterpret_cast<const char*>(&v), 8));
  }
  std::sort(query.begin(), query.end());
  std::string block;
  // The sorted signatures are joined without separators, 500 * 8 = 4,000 bytes.
  for (const std::string& s : query) block += s;
  uint32_t files = 0;
  for (auto _ : state) {
    SigSearchFidResult result;
    qfSearchSignatures(500, reinterpret_cast<const unsigned char*>(block.data()), 4096, result);
    files = result.fid_num;
    // Each search fills a new result, which is released in the same pass; the release is part of
    // the latency.
    qfFreeSigSearchFidResultStruct(result);
  }
  state.counters["files"] = files;
  // The engine is stopped before its folder is deleted.
  qfStopSearchEngine();
  system((std::string("rm -rf ") + folder).c_str());
}

// The strong table search alone, one signature at a time (arg 0) against
// batches of neighbouring signatures (arg 1), for documents of 500 and 5000
// signatures (range(1)) at the default chunk of 209600 elements.
void BM_StrongTableSearch(benchmark::State& state) {
  char folder[] = "/tmp/dlp_match_bench_XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("mkdtemp");
    return;
  }
  std::mt19937_64 rng(9);
  std::vector<RepoEntry> entries;
  for (int i = 0; i < 400000; ++i) {
    const uint64_t v = rng();
    entries.push_back({std::string(reinterpret_cast<const char*>(&v), 8), i % 5000, i % 40});
  }
  FingerprintRepoWriter::write(folder, entries, 0, 6);
  IndexSysConfiguration config;
  FidIndexSearchEngine engine;
  SearchTableMetaData header{};
  // Init runs just when setConfig has returned 0.
  if (engine.setConfig(config) != 0 || engine.Init(folder, 16, header) != 0) {
    state.SkipWithError("repository");
    return;
  }
  const size_t n = static_cast<size_t>(state.range(1));
  std::vector<std::string> query;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t v = rng();
    // The remainder is needed for 5,000 signatures: i = 4995 gives 484515, which wraps to 84515.
    query.push_back(i % 5 == 0 ? entries[(i * 97) % entries.size()].signature
                               : std::string(reinterpret_cast<const char*>(&v), 8));
  }
  std::sort(query.begin(), query.end());
  // unique removes neighbours that are equal, so it needs the sort before it. Afterwards the query
  // may be shorter than n, which is why the sizes below come from query.size().
  query.erase(std::unique(query.begin(), query.end()), query.end());
  std::string block;
  for (const std::string& s : query) block += s;
  // One slot per signature in each output array, allocated once and overwritten by each pass.
  std::vector<uint32_t> bFind(query.size()), stPos(query.size()), enPos(query.size());
  const auto* sigs = reinterpret_cast<const unsigned char*>(block.data());
  const uint32_t count = static_cast<uint32_t>(query.size());
  uint32_t found = 0;
  for (auto _ : state) {
    // Both branches get the same input and output arrays, so the times differ by the search method
    // alone.
    if (state.range(0) == 0)
      engine.SearchSignaturesEach(sigs, count, found, bFind.data(), stPos.data(), enPos.data());
    else
      engine.SearchSignatures(sigs, count, found, bFind.data(), stPos.data(), enPos.data());
  }
  state.counters["found"] = found;
  // Clears the engine before the repository files are removed.
  engine.Clear();
  system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace

BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeCopy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordCore)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordLong)->Unit(benchmark::kMillisecond);
#ifdef DLP_BENCH_HS
BENCHMARK(BM_HyperscanLiteral)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Entities)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#ifdef DLP_BENCH_PCRE2
BENCHMARK(BM_Pcre2Jit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_FingerprintGenerate)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FingerprintSearch)->Unit(benchmark::kMicrosecond);
// The first number selects the search method, the second the signatures in the document.
BENCHMARK(BM_StrongTableSearch)
    ->Args({0, 500})
    ->Args({1, 500})
    ->Args({0, 5000})
    ->Args({1, 5000})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
