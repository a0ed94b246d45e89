// Scan speed of the DLP engine interface (ScanMemory2 on a per-policy
// engine) with 20 entities and 50 keyword lists of 5,000 keywords in all,
// on 64 KiB, 1 MiB and 6 MiB texts, beside the public pipeline that does the
// same work: one Hyperscan database of all 70 patterns (the entity patterns
// as prefilters, one caseless alternation per keyword list) followed by a
// PCRE2 JIT confirm of the entity patterns that hit, their values validated
// as the engine validates them. Both sides count the same entity positions
// and keyword hits (checked before the timed runs). Beside them: the 20
// entity patterns alone run one by one with PCRE2 JIT, all 70 that way, and
// the keywords alone as one Hyperscan literal set. Also the scan on 1 to 16
// threads, the policy reload time for 100 templates and 10,000 keywords, and
// the worst scan latency on other threads while it runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvdlpxmlpolicy/KVSAPolicy.h"
#include "qxe/qxeEntityMatch.h"
#include "qxe/qxeEntityValidation.h"
#include "varnexapi/VarnexApi.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <hs/hs.h>
#include <pcre2.h>

namespace {

struct Corpus {
  std::vector<kvdlpxmlpolicy::_KVEntity> entities;  // 20 of the shipped ones
  std::vector<std::string> keywords;                // 5,000, in 50 lists
  std::string policyXml;
  std::set<std::string> ruleNames;
};

std::string makeWord(std::mt19937& random) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string word;
  const int length = 5 + static_cast<int>(random() % 6);
  for (int i = 0; i < length; ++i) word += letters[random() % 26];
  return word;
}

std::string escape(const std::string& text) { return kvxsdrdom::XsdrDomNode::escapeXMLChar(text); }

// A policy of `templates` keyword templates over `keywords` keywords, plus
// the 20 entity templates.
std::string composePolicy(const Corpus& corpus, int lists, std::set<std::string>& names) {
  std::ostringstream xml;
  xml << "<SAPolicy><digitalAssets>";
  for (size_t i = 0; i < corpus.entities.size(); ++i) {
    const auto& e = corpus.entities[i];
    xml << "<entity name='E" << i << "' validator='" << e._validator << "' type='" << e._type << "' minLength='"
        << e._minLength << "' maxLength='" << e._maxLength << "' caseSensitive='true'><regularExpression>"
        << escape(e._regularExpression) << "</regularExpression><alphabetCharset>" << escape(e._alphabetCharset)
        << "</alphabetCharset></entity>";
  }
  const size_t perList = corpus.keywords.size() / static_cast<size_t>(lists);
  for (int l = 0; l < lists; ++l) {
    xml << "<dictionary name='K" << l << "' type='Any'>";
    for (size_t k = 0; k < perList; ++k)
      xml << "<keyword score='1'>" << corpus.keywords[l * perList + k] << "</keyword>";
    xml << "</dictionary>";
  }
  xml << "</digitalAssets><complianceTemplates>";
  for (size_t i = 0; i < corpus.entities.size(); ++i) {
    xml << "<template name='TE" << i << "'><matchRule><buildingBlock sourceType='ENTITY' sourceName='E" << i
        << "' entityHits='1'/></matchRule></template>";
    names.insert("TE" + std::to_string(i));
  }
  for (int l = 0; l < lists; ++l) {
    xml << "<template name='TK" << l << "'><matchRule><buildingBlock sourceType='KEYWORD' sourceName='K" << l
        << "'/></matchRule></template>";
    names.insert("TK" + std::to_string(l));
  }
  xml << "</complianceTemplates></SAPolicy>";
  return xml.str();
}

Corpus& corpus() {
  static Corpus* shared = [] {
    Corpus* c = new Corpus();
    std::ifstream file(VARNEX_ZRN_DATA_DIR "/PredefinedDLPPolicy.dat", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    kvdlpxmlpolicy::_KVSAPolicy predefined;
    predefined.deserialize(text.str());
    for (const auto& e : predefined._eKVDigitalAssets.at(0)._eKVEntity) {
      if (c->entities.size() == 20) break;
      c->entities.push_back(e);
    }
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) c->keywords.push_back(makeWord(random) + std::to_string(i));
    c->policyXml = composePolicy(*c, 50, c->ruleNames);
    const VarnexArgs args{{"KVDLPPE_ENTITY_MATCH_MODE", "normal"}};
    InitVarnex4SaaS(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", nullptr, VARNEX_DLP_DATA_DIR "/american-name.txt",
                    VARNEX_DLP_DATA_DIR "/etyv", VARNEX_DLP_DATA_DIR "/qxe.conf", args);
    return c;
  }();
  return *shared;
}

// Mail-like text: words, a few keywords, card numbers, SSNs and IBANs.
std::string makeText(size_t size) {
  std::mt19937 random(11);
  const Corpus& c = corpus();
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    const unsigned pick = random() % 200;
    if (pick == 0) {
      text += "4111 1111 1111 1111 ";
    } else if (pick == 1) {
      text += "SSN 123-45-6789 ";
    } else if (pick == 2) {
      text += "GB82 WEST 1234 5698 7654 32 ";
    } else if (pick < 6) {
      text += c.keywords[random() % c.keywords.size()] + " ";
    } else {
      text += makeWord(random) + (pick % 17 == 0 ? ".\r\n" : " ");
    }
  }
  text.resize(size);
  return text;
}

const std::string& textOf(size_t size) {
  static std::map<size_t, std::string> texts;
  auto it = texts.find(size);
  if (it == texts.end()) it = texts.emplace(size, makeText(size)).first;
  return it->second;
}

kvdlppe::KVDLPPolicyEngine* engine() {
  static kvdlppe::KVDLPPolicyEngine* shared = [] {
    kvdlppd::KVDLPPDCollection collection;
    if (ConvertXmlPolicyToPolColl4SaaS(corpus().policyXml.c_str(), collection) != 0)
      return (kvdlppe::KVDLPPolicyEngine*)nullptr;
    return InitPolicyEngineEx(collection);
  }();
  return shared;
}

// What a scan found: the positions of each entity's values (by entity
// name) and the keyword hits of each keyword list (by list name).
struct Findings {
  std::map<std::string, std::set<size_t>> entityPositions;
  std::map<std::string, size_t> keywordHits;
  size_t entityCount() const {
    size_t n = 0;
    for (const auto& e : entityPositions) n += e.second.size();
    return n;
  }
  size_t keywordCount() const {
    size_t n = 0;
    for (const auto& k : keywordHits) n += k.second;
    return n;
  }
  bool operator==(const Findings& o) const {
    return entityPositions == o.entityPositions && keywordHits == o.keywordHits;
  }
};

// What the engine reports on a text: the positions of the values of every
// fired entity template, the keyword hits of every fired keyword template.
Findings engineFindings(kvdlppe::KVDLPPolicyEngine& e, const std::string& text) {
  std::set<std::string> triggered;
  kvdlppe::KVDLPPEResult result;
  long snippetLength = 0, snippetPosition = 0;
  char snippet[101];
  Findings found;
  if (ScanMemory3(e, text.data(), static_cast<unsigned>(text.size()), corpus().ruleNames, triggered, result,
                  snippetLength, snippet, snippetPosition, 0, -1, -1, -1, nullptr) != 1)
    return found;
  for (const auto& rule : result.rules) {
    for (const auto& item : rule.tmplMatchedItems) {
      for (const auto& em : item.emItems)
        for (const auto& place : em.matchPosAndLen) found.entityPositions[em.entityName].insert(place.first);
      for (const auto& km : item.kmItems)
        if (km.kwOccurence) found.keywordHits[km.dictionaryName] += km.kwOccurence;
    }
  }
  return found;
}

void BM_EngineScan(benchmark::State& state) {
  const std::string& text = textOf(static_cast<size_t>(state.range(0)));
  kvdlppe::KVDLPPolicyEngine* e = engine();
  if (e == nullptr) {
    state.SkipWithError("no engine");
    return;
  }
  char snippet[101];
  for (auto _ : state) {
    std::set<std::string> triggered;
    if (ScanMemory2(*e, text.data(), static_cast<unsigned>(text.size()), corpus().ruleNames, triggered, snippet, 100) !=
        1) {
      state.SkipWithError("scan failed");
      return;
    }
    benchmark::DoNotOptimize(triggered);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  if (state.thread_index() == 0) {
    const Findings found = engineFindings(*e, text);
    state.counters["entity_positions"] = static_cast<double>(found.entityCount());
    state.counters["keyword_hits"] = static_cast<double>(found.keywordCount());
  }
}
BENCHMARK(BM_EngineScan)->Name("BM_EngineScan/64KiB")->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineScan)->Name("BM_EngineScan/1MiB")->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineScan)->Name("BM_EngineScan/6MiB")->Arg(6 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineScan)
    ->Name("BM_EngineScanThreads/1MiB")
    ->Arg(1 << 20)
    ->ThreadRange(1, 16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The reload policy: 100 templates (20 entity and 80 keyword templates) over
// 10,000 keywords; names gets the template names.
std::string ReloadPolicy(std::set<std::string>* names) {
  Corpus big;
  big.entities = corpus().entities;
  std::mt19937 random(13);
  for (int i = 0; i < 10000; ++i) big.keywords.push_back(makeWord(random) + std::to_string(i));
  return composePolicy(big, 80, *names);
}

// One reload: the policy converted and applied, its searchers built (on the
// first scan of an environment) and the engine let go. False without engine.
bool ReloadOnce(const std::string& xml, const std::set<std::string>& names) {
  kvdlppd::KVDLPPDCollection collection;
  ConvertXmlPolicyToPolColl4SaaS(xml.c_str(), collection);
  kvdlppe::KVDLPPolicyEngine* e = InitPolicyEngineEx(collection);
  if (e == nullptr) return false;
  std::set<std::string> triggered;
  char snippet[2];
  ScanMemory2(*e, "x", 1, names, triggered, snippet, 1);
  UninitPolicyEngine(e);
  return true;
}

// Policy reload: 100 templates over 10,000 keywords, converted and applied.
void BM_PolicyReload(benchmark::State& state) {
  std::set<std::string> names;
  const std::string xml = ReloadPolicy(&names);
  for (auto _ : state) {
    if (!ReloadOnce(xml, names)) {
      state.SkipWithError("no engine");
      return;
    }
  }
}
BENCHMARK(BM_PolicyReload)->Unit(benchmark::kMillisecond);

// The same reload while four threads scan 64 KiB texts on the shared engine:
// the reload time per iteration, and the worst and typical scan latency on
// the scanning threads meanwhile (counters, in milliseconds).
void BM_ScanLatencyDuringReload(benchmark::State& state) {
  std::set<std::string> names;
  const std::string xml = ReloadPolicy(&names);
  kvdlppe::KVDLPPolicyEngine* shared = engine();
  if (shared == nullptr) {
    state.SkipWithError("no engine");
    return;
  }
  const std::string& text = textOf(64 << 10);
  std::atomic<bool> stop{false};
  std::mutex latencyMutex;
  std::vector<double> latencies;
  std::vector<std::thread> scanners;
  for (int t = 0; t < 4; ++t) {
    scanners.emplace_back([&] {
      std::vector<double> mine;
      char snippet[101];
      while (!stop.load()) {
        std::set<std::string> triggered;
        const auto begin = std::chrono::steady_clock::now();
        ScanMemory2(*shared, text.data(), static_cast<unsigned>(text.size()), corpus().ruleNames, triggered, snippet,
                    100);
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
      }
      std::lock_guard<std::mutex> guard(latencyMutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto _ : state) {
    if (!ReloadOnce(xml, names)) {
      state.SkipWithError("no engine");
      break;
    }
  }
  stop.store(true);
  for (std::thread& scanner : scanners) scanner.join();
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    state.counters["worst_scan_ms"] = latencies.back();
    state.counters["median_scan_ms"] = latencies[latencies.size() / 2];
    state.counters["scans"] = static_cast<double>(latencies.size());
  }
}
BENCHMARK(BM_ScanLatencyDuringReload)->Unit(benchmark::kMillisecond)->UseRealTime();

// A keyword list as the engine matches it: any keyword anywhere (no word
// boundary), letters in any case; as a caseless alternation of the keywords
// with their special characters escaped. The engine also reports keywords
// that overlap one another, a regular expression only the leftmost of them;
// these keywords (ASCII, each ending in its own number) hardly ever overlap,
// and on the benchmark texts both count the same hits.
std::string keywordAlternation(const std::vector<std::string>& keywords, size_t first, size_t count) {
  std::string pattern = "(?:";
  for (size_t k = first; k < first + count; ++k) {
    if (k != first) pattern += '|';
    for (char c : keywords[k]) {
      if (strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern += '\\';
      pattern += c;
    }
  }
  return pattern + ")";
}

struct Pcre2Patterns {
  std::vector<pcre2_code*> codes;
  size_t entityCount = 0;  // the first ones are the entities
  ~Pcre2Patterns() {
    for (pcre2_code* code : codes) pcre2_code_free(code);
  }
  void add(const std::string& pattern, uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
    if (code == nullptr) return;
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    codes.push_back(code);
  }
};

// The 20 entity patterns, and with keywords the 50 keyword lists as well.
void compilePatterns(bool withKeywords, Pcre2Patterns& patterns) {
  for (const auto& e : corpus().entities) patterns.add(e._regularExpression, 0);
  patterns.entityCount = patterns.codes.size();
  if (!withKeywords) return;
  const auto& keywords = corpus().keywords;
  const size_t perList = keywords.size() / 50;
  for (size_t l = 0; l < 50; ++l) patterns.add(keywordAlternation(keywords, l * perList, perList), PCRE2_CASELESS);
}

// Every match of one pattern over the text, one after the other.
size_t matchAll(pcre2_code* code, const std::string& text, pcre2_match_data* match) {
  size_t found = 0;
  PCRE2_SIZE start = 0;
  while (start < text.size()) {
    const int rc = pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, match, nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
    ++found;
    start = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
  }
  return found;
}

// The patterns run one by one over the text; the last pass's entity and
// keyword match counts become counters.
void runPcre2Loop(benchmark::State& state, bool withKeywords) {
  const std::string& text = textOf(static_cast<size_t>(state.range(0)));
  Pcre2Patterns patterns;
  compilePatterns(withKeywords, patterns);
  pcre2_match_data* match = pcre2_match_data_create(16, nullptr);
  size_t entityHits = 0, keywordHits = 0;
  for (auto _ : state) {
    entityHits = keywordHits = 0;
    for (size_t p = 0; p < patterns.codes.size(); ++p)
      (p < patterns.entityCount ? entityHits : keywordHits) += matchAll(patterns.codes[p], text, match);
    benchmark::DoNotOptimize(entityHits);
    benchmark::DoNotOptimize(keywordHits);
  }
  pcre2_match_data_free(match);
  state.counters["patterns"] = static_cast<double>(patterns.codes.size());
  state.counters["entity_hits"] = static_cast<double>(entityHits);
  if (withKeywords) state.counters["keyword_hits"] = static_cast<double>(keywordHits);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The 20 entity patterns alone.
void BM_Pcre2JitLoop(benchmark::State& state) { runPcre2Loop(state, false); }
BENCHMARK(BM_Pcre2JitLoop)->Name("BM_Pcre2JitLoop/64KiB")->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2JitLoop)->Name("BM_Pcre2JitLoop/1MiB")->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2JitLoop)->Name("BM_Pcre2JitLoop/6MiB")->Arg(6 << 20)->Unit(benchmark::kMillisecond);

// Everything the engine scan runs: the 20 entity patterns and the 50
// keyword lists, one pattern per list.
void BM_Pcre2JitLoopAll(benchmark::State& state) { runPcre2Loop(state, true); }
BENCHMARK(BM_Pcre2JitLoopAll)->Name("BM_Pcre2JitLoopAll/64KiB")->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2JitLoopAll)->Name("BM_Pcre2JitLoopAll/1MiB")->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2JitLoopAll)->Name("BM_Pcre2JitLoopAll/6MiB")->Arg(6 << 20)->Unit(benchmark::kMillisecond);

int onLiteral(unsigned int, unsigned long long, unsigned long long, unsigned int, void* context) {
  ++*static_cast<size_t*>(context);
  return 0;
}

void BM_HyperscanLiterals(benchmark::State& state) {
  const std::string& text = textOf(static_cast<size_t>(state.range(0)));
  const auto& keywords = corpus().keywords;
  std::vector<const char*> patterns;
  std::vector<size_t> lengths;
  std::vector<unsigned> ids, flags;
  for (size_t i = 0; i < keywords.size(); ++i) {
    patterns.push_back(keywords[i].c_str());
    lengths.push_back(keywords[i].size());
    ids.push_back(static_cast<unsigned>(i));
    flags.push_back(HS_FLAG_CASELESS);
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(patterns.data(), flags.data(), ids.data(), lengths.data(),
                           static_cast<unsigned>(patterns.size()), HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    state.SkipWithError("hyperscan compile failed");
    return;
  }
  hs_scratch_t* scratch = nullptr;
  hs_alloc_scratch(db, &scratch);
  for (auto _ : state) {
    size_t found = 0;
    hs_scan(db, text.data(), static_cast<unsigned>(text.size()), 0, scratch, &onLiteral, &found);
    benchmark::DoNotOptimize(found);
  }
  hs_free_scratch(scratch);
  hs_free_database(db);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_HyperscanLiterals)->Name("BM_HyperscanLiterals/64KiB")->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HyperscanLiterals)->Name("BM_HyperscanLiterals/1MiB")->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HyperscanLiterals)->Name("BM_HyperscanLiterals/6MiB")->Arg(6 << 20)->Unit(benchmark::kMillisecond);

// The public pipeline that does the engine's work: one Hyperscan database
// of all 70 patterns - the 20 entity patterns as prefilters (a hit says the
// pattern may match somewhere) and the 50 keyword lists as caseless
// alternations, which Hyperscan reports at every end of a keyword - then,
// for each entity pattern that hit, PCRE2 JIT over the text, every value
// (group 1) validated by the entity's own validator, as the engine does.
class Pipeline {
 public:
  Pipeline() {
    kvdlppd::KVDLPPDCollection collection;
    if (ConvertXmlPolicyToPolColl4SaaS(corpus().policyXml.c_str(), collection) != 0) return;
    std::vector<std::string> patterns;
    std::vector<unsigned> flags;
    for (const kvdlppd::QF_SI_ENTITY& row : collection.qf_si_entity_cllctn) {
      Entity entity;
      entity.name = row.name;
      entity.validator = row.validator;
      int error = 0;
      PCRE2_SIZE offset = 0;
      const uint32_t options = PCRE2_UTF | (row.pattern_case_sensitive ? 0 : PCRE2_CASELESS);
      entity.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(row.pattern.data()), row.pattern.size(), options,
                                  &error, &offset, nullptr);
      if (entity.code == nullptr) {
        failure_ = "PCRE2 cannot compile entity " + entity.name;
        return;
      }
      pcre2_jit_compile(entity.code, PCRE2_JIT_COMPLETE);
      entities_.push_back(entity);
      patterns.push_back(row.pattern);
      flags.push_back(HS_FLAG_PREFILTER | HS_FLAG_UTF8 | HS_FLAG_SINGLEMATCH | HS_FLAG_ALLOWEMPTY |
                      (row.pattern_case_sensitive ? 0u : static_cast<unsigned>(HS_FLAG_CASELESS)));
    }
    const auto& keywords = corpus().keywords;
    const size_t perList = keywords.size() / 50;
    for (size_t l = 0; l < 50; ++l) {
      lists_.push_back("K" + std::to_string(l));
      patterns.push_back(keywordAlternation(keywords, l * perList, perList));
      flags.push_back(HS_FLAG_CASELESS);
    }
    std::vector<const char*> expressions;
    std::vector<unsigned> ids;
    for (size_t i = 0; i < patterns.size(); ++i) {
      expressions.push_back(patterns[i].c_str());
      ids.push_back(static_cast<unsigned>(i));
    }
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), static_cast<unsigned>(expressions.size()),
                         HS_MODE_BLOCK, nullptr, &db_, &error) != HS_SUCCESS) {
      const std::string message = error ? error->message : "?";
      hs_free_compile_error(error);
      db_ = nullptr;
      failure_ = "Hyperscan cannot compile the patterns: " + message;
      return;
    }
    ok_ = true;
  }
  ~Pipeline() {
    for (Entity& e : entities_) pcre2_code_free(e.code);
    if (db_) hs_free_database(db_);
  }
  bool ok() const { return ok_; }
  const std::string& failure() const { return failure_; }
  const hs_database_t* database() const { return db_; }

  // One scan with the caller's scratch (one per thread).
  Findings scan(const std::string& text, hs_scratch_t* scratch, pcre2_match_data* match) const {
    Hits hits;
    hits.entityHit.assign(entities_.size(), 0);
    hits.keywordHits.assign(lists_.size(), 0);
    hits.entityCount = entities_.size();
    hs_scan(db_, text.data(), static_cast<unsigned>(text.size()), 0, scratch, &Pipeline::onMatch, &hits);
    Findings found;
    for (size_t i = 0; i < entities_.size(); ++i)
      if (hits.entityHit[i]) confirm(entities_[i], text, match, &found);
    for (size_t l = 0; l < lists_.size(); ++l)
      if (hits.keywordHits[l]) found.keywordHits[lists_[l]] = hits.keywordHits[l];
    return found;
  }

 private:
  struct Entity {
    std::string name;
    int validator = 0;
    pcre2_code* code = nullptr;
  };
  struct Hits {
    std::vector<char> entityHit;
    std::vector<size_t> keywordHits;
    size_t entityCount = 0;
  };
  static int onMatch(unsigned id, unsigned long long, unsigned long long, unsigned, void* context) {
    Hits* hits = static_cast<Hits*>(context);
    if (id < hits->entityCount)
      hits->entityHit[id] = 1;
    else
      ++hits->keywordHits[id - hits->entityCount];
    return 0;
  }
  // Every match of the entity's pattern over the text; a value that passes
  // the validator counts at its position.
  static void confirm(const Entity& entity, const std::string& text, pcre2_match_data* match, Findings* found) {
    PCRE2_SIZE start = 0;
    const PCRE2_SPTR subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    while (start < text.size()) {
      const int rc = pcre2_jit_match(entity.code, subject, text.size(), start, 0, match, nullptr);
      if (rc < 0) break;
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
      if (rc >= 2 && ovector[2] != PCRE2_UNSET && ovector[3] > ovector[2] &&
          validateEntityValue(entity.validator, text.data() + ovector[2], static_cast<int>(ovector[3] - ovector[2])))
        found->entityPositions[entity.name].insert(ovector[2]);
      start = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
    }
  }
  std::vector<Entity> entities_;
  std::vector<std::string> lists_;
  hs_database_t* db_ = nullptr;
  bool ok_ = false;
  std::string failure_;
};

const Pipeline& pipeline() {
  static Pipeline* shared = new Pipeline();
  return *shared;
}

// Describes where two findings differ (empty when they agree).
std::string difference(const Findings& ours, const Findings& theirs) {
  for (const auto& e : ours.entityPositions) {
    const auto other = theirs.entityPositions.find(e.first);
    if (other == theirs.entityPositions.end() || other->second != e.second) {
      std::string first;
      if (other != theirs.entityPositions.end()) {
        auto a = e.second.begin();
        auto b = other->second.begin();
        while (a != e.second.end() && b != other->second.end() && *a == *b) ++a, ++b;
        first = " (first apart: engine " + (a == e.second.end() ? std::string("-") : std::to_string(*a)) +
                ", pipeline " + (b == other->second.end() ? std::string("-") : std::to_string(*b)) + ")";
      }
      return "entity " + e.first + ": engine " + std::to_string(e.second.size()) + " positions, pipeline " +
             std::to_string(other == theirs.entityPositions.end() ? 0 : other->second.size()) + first;
    }
  }
  for (const auto& e : theirs.entityPositions)
    if (!ours.entityPositions.count(e.first))
      return "entity " + e.first + ": pipeline " + std::to_string(e.second.size()) + " positions, engine none";
  if (ours.keywordHits != theirs.keywordHits)
    return "keyword hits: engine " + std::to_string(ours.keywordCount()) + ", pipeline " +
           std::to_string(theirs.keywordCount());
  return "";
}

// The text as the engine's matchers see it: ScanMemory2 normalizes a copy
// of the text first (which may shorten it), and reports positions in it.
const std::string& normalizedTextOf(size_t size) {
  static std::map<size_t, std::string> texts;
  auto it = texts.find(size);
  if (it == texts.end()) {
    std::string text = textOf(size);
    int length = static_cast<int>(text.size());
    normalizeUTF8Text(&text[0], &length);
    text.resize(static_cast<size_t>(length));
    it = texts.emplace(size, text).first;
  }
  return it->second;
}

// The pipeline runs on the normalized text, made before the timed runs: its
// positions are then the engine's, and it is spared the normalization that
// the engine's scan pays for. Its speed is counted over the text's size
// before normalization, as the engine's is.
void BM_HsPcre2Pipeline(benchmark::State& state) {
  const std::string& original = textOf(static_cast<size_t>(state.range(0)));
  const std::string& text = normalizedTextOf(original.size());
  const Pipeline& p = pipeline();
  if (!p.ok()) return state.SkipWithError(p.failure().c_str());
  kvdlppe::KVDLPPolicyEngine* e = engine();
  if (e == nullptr) return state.SkipWithError("no engine");
  hs_scratch_t* scratch = nullptr;
  if (hs_alloc_scratch(p.database(), &scratch) != HS_SUCCESS) return state.SkipWithError("no Hyperscan scratch");
  pcre2_match_data* match = pcre2_match_data_create(16, nullptr);
  // The comparison holds only while both sides find the same.
  const Findings theirs = p.scan(text, scratch, match);
  const std::string differs = difference(engineFindings(*e, original), theirs);
  if (!differs.empty()) {
    pcre2_match_data_free(match);
    hs_free_scratch(scratch);
    return state.SkipWithError(("pipeline and engine differ: " + differs).c_str());
  }
  for (auto _ : state) {
    Findings found = p.scan(text, scratch, match);
    benchmark::DoNotOptimize(found);
  }
  pcre2_match_data_free(match);
  hs_free_scratch(scratch);
  state.counters["entity_positions"] = static_cast<double>(theirs.entityCount());
  state.counters["keyword_hits"] = static_cast<double>(theirs.keywordCount());
  state.counters["normalized_bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(original.size()));
}
BENCHMARK(BM_HsPcre2Pipeline)->Name("BM_HsPcre2Pipeline/64KiB")->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HsPcre2Pipeline)->Name("BM_HsPcre2Pipeline/1MiB")->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HsPcre2Pipeline)->Name("BM_HsPcre2Pipeline/6MiB")->Arg(6 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
