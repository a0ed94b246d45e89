// Anti-spam verdicts per 10 KB mail with the shipped rule folder, side by
// side on the same mails (RFC 822 text: plain text, HTML with links, and
// adversarial bodies - backtracking bait, deeply nested HTML, one 10 KB
// word):
//   spam/<mail>/prepare_verdict  the scanner's work: the mail parsed by the
//                                MIME library, its meta content records
//                                built as the anti-spam scanner builds them,
//                                the engine's scan and its verdict
//   spam/<mail>/engine_call      the engine call alone: the same records,
//                                prepared once, added and scanned
//   spam/<mail>/spamassassin     SpamAssassin (Debian spamassassin) over the
//                                same mail text, rules compiled once, local
//                                tests only (spamassassin_check.pl)
//   spam/<mail>/pcre_patterns    the body and HTML rule patterns run with
//                                PCRE directly over the body: what matching
//                                alone costs, without header decoding, HTML
//                                reading, URL finding or verdicts
// Each side reports its verdict (counter "spam": 1 when the mail was judged
// spam) so the sides can be seen to do the same work. Wall time throughout:
// SpamAssassin runs in a child process.
#include <benchmark/benchmark.h>
#include <pcre.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KvSpamContent.h"
#include "korvi/korvi_api.h"
#include "kvmsg/kvmsg.h"

namespace {

const size_t kBodyBytes = 10 * 1024;

std::string Repeat(const std::string& piece, size_t bytes) {
  std::string text;
  while (text.size() + piece.size() <= bytes) text += piece;
  return text;
}

struct BenchMail {
  const char* name;
  std::string body;
  std::string text;  // the whole RFC 822 mail
};

BenchMail MakeMail(int kind) {
  static const char* const kNames[] = {"plain_text", "html_links", "near_misses", "nested_html", "one_word"};
  std::string contentType, subject, body;
  switch (kind) {
    case 0:
      contentType = "text/plain; charset=us-ascii";
      subject = "Q3 figures";
      body = Repeat("The quarterly figures are attached; see https://intranet.example/q3 for the "
                    "details and let me know before Friday whether the budget holds.\r\n",
                    kBodyBytes);
      break;
    case 1:
      contentType = "text/html; charset=utf-8";
      subject = "=?utf-8?B?U3BlY2lhbCBvZmZlciBmb3IgeW91?=";
      body = Repeat("<p>Limited time offer on <b>replica watches</b>! <a href=\"https://deals.example.click/"
                    "w?id=1\">Buy now</a> <img src=\"https://cdn.example/p.png\"></p>\r\n",
                    kBodyBytes);
      break;
    case 2:
      contentType = "text/plain";
      subject = "Your account";
      body = Repeat("verify your accoun ", kBodyBytes);  // near misses for every alternative
      break;
    case 3:
      contentType = "text/html";
      subject = "Nested";
      body = Repeat("<div>", kBodyBytes / 2) + "x";  // nesting
      break;
    default:
      contentType = "text/plain";
      subject = "One word";
      body = std::string(kBodyBytes, 'a');  // one long word
      break;
  }
  std::string text =
      "Received: from mx.shop.example (mx.shop.example [192.0.2.7]) by mail.example.com with ESMTP id 4711;"
      " Thu, 17 Dec 2026 10:00:01 +0000\r\n"
      "From: Sales <sales@shop.example>\r\n"
      "To: user@example.com\r\n"
      "Subject: " + subject + "\r\n"
      "Date: Thu, 17 Dec 2026 10:00:00 +0000\r\n"
      "Message-ID: <" + std::to_string(kind) + "@shop.example>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: " + contentType + "\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n" + body;
  return {kNames[kind], body, text};
}

const int kMailKinds = 5;

int IgnoreUrls(const KV_AS_URL*, int, void*) { return 0; }

// The engine with the shipped rules, started once for the program.
struct Engine {
  KV_AS_CTX ctx = nullptr;
  KV_AS_RULESET rules = nullptr;
  Engine() {
    if (!KvMsg_Initialize()) {
      fprintf(stderr, "korvi_spam bench: the MIME library did not start\n");
      exit(1);
    }
    KV_AS_initEngine();
    KV_AS_initCtx(&ctx);
    if (KV_AS_initRuleSet(0, KORVI_SHIPPED_RULES, KORVI_SHIPPED_RULES, &rules) <= 0) {
      fprintf(stderr, "korvi_spam bench: rule folder %s not loaded\n", KORVI_SHIPPED_RULES);
      exit(1);
    }
  }
  static Engine& Get() {
    static Engine engine;
    return engine;
  }
};

// One meta object of a benchmark, with the URL callback the scanner sets.
class Meta {
 public:
  Meta() { KV_AS_initMeta(&meta_); }
  ~Meta() { KV_AS_uninitMeta(meta_); }
  KV_AS_META get() const { return meta_; }
  void Add(const KV_AS_CONTENT& record) {
    KV_AS_addMetaContent(meta_, KV_AS_CONTENT_MAIL, &record, sizeof record);
  }
  // Scans what was added; the verdict type; the meta object is emptied.
  int Verdict() {
    KV_AS_setMetaCallback(meta_, KV_AS_CB_URL, reinterpret_cast<void*>(&IgnoreUrls), nullptr);
    Engine& engine = Engine::Get();
    KV_AS_scanContent(engine.rules, engine.ctx, meta_);
    int type = 0;
    int size = sizeof type;
    KV_AS_getMetaResult(meta_, KV_AS_RESULT_TYPE, &type, &size);
    KV_AS_cleanMeta(meta_);
    return type;
  }

 private:
  KV_AS_META meta_ = nullptr;
};

// A parsed mail (the MIME library's message over the mail text).
class ParsedMail {
 public:
  explicit ParsedMail(const std::string& text) : message_(KvMsg_CreateMailMessage(0)) {
    KvMsgResourceLocator* input = KvMsg_CreateResourceLocator(text.data(), 1, text.size(), text.size(), 1);
    ok_ = message_ != nullptr && input != nullptr && message_->Parse(input) == 0;
  }
  ~ParsedMail() {
    if (message_ != nullptr) KvMsg_DeleteMailMessage(message_);
  }
  ParsedMail(const ParsedMail&) = delete;
  ParsedMail& operator=(const ParsedMail&) = delete;
  bool ok() const { return ok_; }
  KvMsgEntity* root() const { return message_->GetRootEntity(); }

 private:
  KvMsgMessage* message_;
  bool ok_ = false;
};

void Report(benchmark::State& state, const BenchMail& mail, bool spam) {
  state.counters["spam"] = spam ? 1 : 0;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mail.text.size()));
}

void BM_PrepareAndVerdict(benchmark::State& state, int kind) {
  BenchMail mail = MakeMail(kind);
  Meta meta;
  int type = 0;
  for (auto _ : state) {
    ParsedMail parsed(mail.text);
    if (!parsed.ok()) {
      state.SkipWithError("mail not parsed");
      return;
    }
    KvASContent content;
    KvSpamContentBuilder builder(&content, [&meta](const KV_AS_CONTENT& record) { meta.Add(record); });
    builder.AddHeaders(parsed.root());
    builder.AddEntities(parsed.root(), false);
    type = meta.Verdict();
  }
  Report(state, mail, type == KV_AS_TYPE_SPAM);
}

void BM_EngineCall(benchmark::State& state, int kind) {
  BenchMail mail = MakeMail(kind);
  ParsedMail parsed(mail.text);
  if (!parsed.ok()) {
    state.SkipWithError("mail not parsed");
    return;
  }
  KvASContent content;
  std::vector<KV_AS_CONTENT> records;
  KvSpamContentBuilder builder(&content, [&records](const KV_AS_CONTENT& record) { records.push_back(record); });
  builder.AddHeaders(parsed.root());
  builder.AddEntities(parsed.root(), false);
  Meta meta;
  int type = 0;
  for (auto _ : state) {
    for (const KV_AS_CONTENT& record : records) meta.Add(record);
    type = meta.Verdict();
  }
  Report(state, mail, type == KV_AS_TYPE_SPAM);
}

// SpamAssassin in a child process (perl with Mail::SpamAssassin), rules
// compiled once before the first mail.
class SpamAssassinPeer {
 public:
  static SpamAssassinPeer& Get() {
    static SpamAssassinPeer peer;
    return peer;
  }
  // The child's answer for one mail: true when judged spam; its score.
  bool Check(const std::string& mail, double* score) {
    fprintf(to_, "%zu\n", mail.size());
    fwrite(mail.data(), 1, mail.size(), to_);
    fflush(to_);
    int spam = 0;
    if (fscanf(from_, "%lf %d", score, &spam) != 2) Fail("SpamAssassin gave no answer");
    return spam != 0;
  }

 private:
  SpamAssassinPeer() {
    char folder[] = "/tmp/korvi-spam-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) Fail("no state folder");
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) Fail("no pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execlp("perl", "perl", SPAMASSASSIN_CHECK, folder, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    char ready[16] = {0};
    if (fgets(ready, sizeof ready, from_) == nullptr || strcmp(ready, "ready\n") != 0)
      Fail("SpamAssassin did not start (Debian package spamassassin, perl module Mail::SpamAssassin)");
  }
  ~SpamAssassinPeer() {
    fclose(to_);
    fclose(from_);
    waitpid(pid_, nullptr, 0);
  }
  // The benchmark cannot run its peer: it stops, it never skips.
  [[noreturn]] static void Fail(const char* what) {
    fprintf(stderr, "korvi_spam bench: %s\n", what);
    exit(1);
  }
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

void BM_SpamAssassin(benchmark::State& state, int kind) {
  BenchMail mail = MakeMail(kind);
  SpamAssassinPeer& peer = SpamAssassinPeer::Get();
  bool spam = false;
  double score = 0;
  for (auto _ : state) spam = peer.Check(mail.text, &score);
  Report(state, mail, spam);
  state.counters["score"] = score;
}

// The body and HTML rule patterns of the shipped file (those the engine runs
// over a body), compiled as the engine compiles them.
std::vector<std::pair<pcre*, pcre_extra*>> ShippedPatterns() {
  std::ifstream in(std::string(KORVI_SHIPPED_RULES) + "/korvi.rules");
  std::vector<std::pair<pcre*, pcre_extra*>> patterns;
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "rule ") != 0) continue;
    if (line.find(" body /") == std::string::npos && line.find(" html /") == std::string::npos) continue;
    size_t open = line.find(" /");
    size_t close = line.rfind('/');
    std::string expression = line.substr(open + 2, close - open - 2);
    int options = line.find('i', close) != std::string::npos ? PCRE_CASELESS : 0;
    const char* error = nullptr;
    int offset = 0;
    pcre* code = pcre_compile(expression.c_str(), options, &error, &offset, nullptr);
    if (code) patterns.emplace_back(code, pcre_study(code, PCRE_STUDY_JIT_COMPILE, &error));
  }
  return patterns;
}

void BM_PcreReference(benchmark::State& state, int kind) {
  BenchMail mail = MakeMail(kind);
  auto patterns = ShippedPatterns();
  int matches = 0;
  for (auto _ : state) {
    for (const auto& pattern : patterns) {
      int vector[3];
      if (pcre_exec(pattern.first, pattern.second, mail.body.data(), static_cast<int>(mail.body.size()), 0, 0, vector,
                    3) >= 0) {
        ++matches;
      }
    }
  }
  benchmark::DoNotOptimize(matches);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mail.body.size()));
}

void RegisterAll() {
  Engine::Get();
  SpamAssassinPeer::Get();  // stops the program here when SpamAssassin is missing
  for (int kind = 0; kind < kMailKinds; ++kind) {
    const std::string prefix = std::string("spam/") + MakeMail(kind).name + "/";
    benchmark::RegisterBenchmark((prefix + "prepare_verdict").c_str(), BM_PrepareAndVerdict, kind)->UseRealTime();
    benchmark::RegisterBenchmark((prefix + "engine_call").c_str(), BM_EngineCall, kind)->UseRealTime();
    // About 100 ms a mail: at least a second per repetition for a steady figure.
    benchmark::RegisterBenchmark((prefix + "spamassassin").c_str(), BM_SpamAssassin, kind)
        ->UseRealTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((prefix + "pcre_patterns").c_str(), BM_PcreReference, kind)->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
