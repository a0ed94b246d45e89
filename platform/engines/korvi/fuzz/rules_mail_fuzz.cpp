// Fuzz target: any rule file and any mail through the anti-spam engine.
//
// An input that holds the line "--korvi-mail--" is a rule file (before it)
// and a mail (after it); any other input is a mail scanned with the shipped
// rules. The rule file is sealed with the end line the engine checks (rule
// count and CRC-32), so that the parser behind the checksum is reached, and
// loaded as a rule folder. The mail is handed over as the anti-spam scanner
// does: one record per header field (decoded value), then the body as one
// part with the content type, charset and file name its headers declare.
// Every answer of the engine is read back.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "korvi/korvi_api.h"

namespace {

const char kSeparator[] = "\n--korvi-mail--\n";

struct Engine {
  KV_AS_CTX ctx = nullptr;
  KV_AS_RULESET shipped = nullptr;
  std::string folder;
  Engine() {
    if (KV_AS_initEngine() < 1 || KV_AS_initCtx(&ctx) < 1) abort();
    int level = 5;
    KV_AS_setCtxOption(ctx, KV_AS_OPT_LEVEL, &level, sizeof level);
    int urls = 1;
    KV_AS_setCtxOption(ctx, KV_AS_OPT_EXTRACT_URLS, &urls, sizeof urls);
    int depth = 3;
    KV_AS_setCtxOption(ctx, KV_AS_OPT_NESTED_DEPTH, &depth, sizeof depth);
    if (KV_AS_initRuleSet(0, KORVI_SHIPPED_RULES, KORVI_SHIPPED_RULES, &shipped) < 1) abort();
    char templ[] = "/tmp/korvi_fuzz_XXXXXX";
    if (mkdtemp(templ) == nullptr) abort();
    folder = templ;
  }
};

int CopyCharset(const char*, const char*, const char* in, unsigned int length, char* out, unsigned int* size) {
  if (*size == 0) return -1;
  unsigned int n = length < *size - 1 ? length : *size - 1;
  memcpy(out, in, n);
  out[n] = '\0';
  *size = n;
  return 0;
}

int CountUrls(const KV_AS_URL* urls, int count, void* user) {
  size_t* total = static_cast<size_t*>(user);
  for (int i = 0; i < count; ++i) *total += urls[i].length;
  return 0;
}

// The rule text with the end line the engine checks.
std::string Sealed(const std::string& body) {
  int count = 0;
  for (size_t at = 0; (at = body.find("rule ", at)) != std::string::npos; ++at) {
    if (at == 0 || body[at - 1] == '\n') ++count;
  }
  std::string text = body;
  if (!text.empty() && text.back() != '\n') text += '\n';
  char end[64];
  snprintf(end, sizeof end, "end %d %08lx\n", count,
           crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  return text + end;
}

std::string Parameter(const std::string& value, const char* name) {
  size_t at = value.find(name);
  if (at == std::string::npos) return "";
  at += strlen(name);
  size_t stop = value.find_first_of("; \t\"", at);
  return value.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
}

void Scan(const Engine& engine, KV_AS_RULESET rules, const std::string& mail) {
  KV_AS_META meta = nullptr;
  if (KV_AS_initMeta(&meta) < 1) abort();
  size_t urlBytes = 0;
  KV_AS_setMetaCallback(meta, KV_AS_CB_CHARSET, reinterpret_cast<void*>(&CopyCharset), nullptr);
  KV_AS_setMetaCallback(meta, KV_AS_CB_URL, reinterpret_cast<void*>(&CountUrls), &urlBytes);
  size_t blank = mail.find("\n\n");
  std::string head = mail.substr(0, blank);
  std::string body = blank == std::string::npos ? "" : mail.substr(blank + 2);
  std::vector<std::pair<std::string, std::string>> fields;
  for (size_t at = 0; at < head.size();) {
    size_t eol = head.find('\n', at);
    std::string line = head.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    at = eol == std::string::npos ? head.size() : eol + 1;
    size_t colon = line.find(':');
    if (colon != std::string::npos) fields.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  std::string type = "text/plain", fileName;
  for (const auto& field : fields) {
    KV_AS_CONTENT record;
    memset(&record, 0, sizeof record);
    record.default_charset = "utf-8";
    record.name = field.first.c_str();
    record.content = field.second.c_str();
    record.content_length = static_cast<uint32_t>(field.second.size());
    KV_AS_addMetaContent(meta, KV_AS_CONTENT_MAIL, &record, sizeof record);
    if (strcasecmp(field.first.c_str(), "Content-Type") == 0) type = field.second;
    if (strcasecmp(field.first.c_str(), "Content-Disposition") == 0) fileName = Parameter(field.second, "filename=");
  }
  std::string charset = Parameter(type, "charset=");
  KV_AS_CONTENT part;
  memset(&part, 0, sizeof part);
  part.default_charset = "us-ascii";
  part.name = "body";
  part.content = body.c_str();
  part.content_length = static_cast<uint32_t>(body.size());
  part.has_parent = 1;
  part.content_type = type.c_str();
  part.declared_charset = charset.empty() ? nullptr : charset.c_str();
  part.transfer_encoding = "8bit";
  part.file_name = fileName.empty() ? nullptr : fileName.c_str();
  KV_AS_addMetaContent(meta, KV_AS_CONTENT_MAIL, &part, sizeof part);
  KV_AS_scanContent(rules, engine.ctx, meta);
  int kind = 0, size = 4;
  double score = 0;
  KV_AS_getMetaResult(meta, KV_AS_RESULT_TYPE, &kind, &size);
  size = 8;
  KV_AS_getMetaResult(meta, KV_AS_RESULT_SCORE, &score, &size);
  size = 4;
  KV_AS_getMetaResult(meta, KV_AS_RESULT_GRAY_CATEGORY, &kind, &size);
  for (int id : {KV_AS_XHDR_VERSION, KV_AS_XHDR_RESULT, KV_AS_XHDR_MATCHED_RID}) {
    const char* text = KV_AS_getXHeader(meta, id);
    if (text != nullptr && strlen(text) > 65536) abort();
  }
  KV_AS_cleanMeta(meta);
  KV_AS_uninitMeta(meta);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (128 << 10)) return 0;
  static Engine* engine = new Engine();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find(kSeparator);
  if (split == std::string::npos) {
    Scan(*engine, engine->shipped, input);
    return 0;
  }
  std::ofstream(engine->folder + "/korvi.rules", std::ios::binary | std::ios::trunc) << Sealed(input.substr(0, split));
  KV_AS_RULESET rules = nullptr;
  if (KV_AS_initRuleSet(0, engine->folder.c_str(), engine->folder.c_str(), &rules) >= 1) {
    int major = 0, minor = 0, count = 0, version = 0;
    char patch[128];
    KV_AS_getRuleVer(rules, &major, &minor, &count, &version, patch, sizeof patch);
    Scan(*engine, rules, input.substr(split + strlen(kSeparator)));
    KV_AS_uninitRuleSet(rules);
  }
  return 0;
}
