// mail_meta.cpp - collecting one mail and deciding its verdict.
#include "mail_meta.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "content_extract.h"
#include "literal_screen.h"
#include "engine_log.h"
#include "engine_version.h"

namespace korvi {

namespace {

// Turns one mail into a verdict. AddContent stores copies of the caller's records; Scan has a
// ContentExtractor turn them into texts, tries the rules in file order, sums the weights per class
// and picks the mail type. Type, score, gray category and header strings stay in the object, and
// scanned_ guards them: GetResult and GetXHeader answer only while it is set, and AddContent or
// Clean resets it. So the order is callbacks and content, then Scan, then the getters.
const size_t kMaxUrlsPerMail = 500;
// Threshold factor per detection level 1 .. 6 (4 = as written).
const double kLevelFactor[7] = {1.0, 1.6, 1.35, 1.15, 1.0, 0.85, 0.7};

// Reads at most limit bytes, so a longer or unterminated field is cut: a 300-byte name with limit
// 256 keeps its first 256 bytes. A null pointer gives an empty string.
std::string CopyText(const char* text, size_t limit = 1024) {
  return text ? std::string(text, strnlen(text, limit)) : "";
}

const char* TypeName(int type) {
  switch (type) {
    case KV_AS_TYPE_SPAM:
      return "Spam";
    case KV_AS_TYPE_PHISHING:
      return "Phishing";
    case KV_AS_TYPE_MALWARE:
      return "Malware";
    case KV_AS_TYPE_SUSPICIOUS:
      return "Suspicious";
    case KV_AS_TYPE_GRAYMAIL:
      return "Graymail";
    default:
      return "Unknown";
  }
}

// Graymail comes out of the default branch, so a class added to RuleClass needs its own case here
// or it is reported as graymail.
int TypeOfClass(RuleClass c) {
  switch (c) {
    case RuleClass::kMalware:
      return KV_AS_TYPE_MALWARE;
    case RuleClass::kPhishing:
      return KV_AS_TYPE_PHISHING;
    case RuleClass::kSpam:
      return KV_AS_TYPE_SPAM;
    case RuleClass::kSuspicious:
      return KV_AS_TYPE_SUSPICIOUS;
    default:
      return KV_AS_TYPE_GRAYMAIL;
  }
}

// Stops at the first matching text, so a rule adds its weight once however many texts match. An
// empty list gives false even for a pattern that matches the empty string.
bool MatchesAny(const CompiledPattern& pattern, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (pattern.Matches(text.data(), text.size())) return true;
  }
  return false;
}

// The texts of a list target (the targets the literal screen reads).
const std::vector<std::string>& TextsOf(RuleTarget target, const MailTexts& texts) {
  // Must pick the same list as RuleMatches does for the target; with a different one the screen
  // would drop rules that match.
  switch (target) {
    case RuleTarget::kHtml:
      return texts.htmlSources;
    case RuleTarget::kUrl:
      return texts.urls;
    case RuleTarget::kFileName:
      return texts.fileNames;
    case RuleTarget::kContentType:
      return texts.contentTypes;
    default:
      return texts.bodies;
  }
}

bool RuleMatches(const Rule& rule, const MailTexts& texts) {
  const CompiledPattern& p = *rule.pattern;
  switch (rule.target) {
    case RuleTarget::kSubject:
      return p.Matches(texts.subject.data(), texts.subject.size());
    case RuleTarget::kFrom:
      return p.Matches(texts.from.data(), texts.from.size());
    case RuleTarget::kHeader:
      // A field may occur several times, so a header whose name fits but whose value fails does
      // not end the search.
      for (const auto& header : texts.headers) {
        if (strcasecmp(header.first.c_str(), rule.headerName.c_str()) == 0 &&
            p.Matches(header.second.data(), header.second.size())) {
          return true;
        }
      }
      return false;
    case RuleTarget::kAnyHeader:
      for (const auto& header : texts.headers) {
        std::string line = header.first + ": " + header.second;
        if (p.Matches(line.data(), line.size())) return true;
      }
      return false;
    case RuleTarget::kBody:
      return MatchesAny(p, texts.bodies);
    case RuleTarget::kHtml:
      return MatchesAny(p, texts.htmlSources);
    case RuleTarget::kUrl:
      return MatchesAny(p, texts.urls);
    case RuleTarget::kFileName:
      return MatchesAny(p, texts.fileNames);
    case RuleTarget::kContentType:
      return MatchesAny(p, texts.contentTypes);
  }
  return false;
}

}  // namespace

int MailMeta::SetCallback(int id, void* callback, void* user) {
  if (id == KV_AS_CB_CHARSET) {
    charsetCallback_ = reinterpret_cast<KV_AS_CharsetCallback>(callback);
    return KV_AS_OK;
  }
  if (id == KV_AS_CB_URL) {
    urlCallback_ = reinterpret_cast<KV_AS_UrlCallback>(callback);
    urlUser_ = user;
    return KV_AS_OK;
  }
  return KV_AS_E_ARGUMENT;
}

int MailMeta::AddContent(const KV_AS_CONTENT& record) {
  std::string name = CopyText(record.name, 256);
  if (name.empty()) return KV_AS_E_ARGUMENT;
  std::string content;
  // The length decides, not a NUL, so content_length must not exceed the bytes behind content; a
  // null content is stored as empty.
  if (record.content != nullptr) content.assign(record.content, record.content_length);
  if (name == "body") {
    bodies_.push_back({std::move(content), CopyText(record.content_type), CopyText(record.declared_charset, 64),
                       CopyText(record.file_name)});
  } else {
    std::string charset = CopyText(record.declared_charset, 64);
    if (charset.empty()) charset = CopyText(record.default_charset, 64);
    headers_.push_back({std::move(name), std::move(content), std::move(charset)});
  }
  // New content makes the last verdict stale; the getters refuse until Scan runs again. A record
  // refused above for its empty name leaves the verdict standing.
  scanned_ = false;
  return KV_AS_OK;
}

bool MailMeta::ConvertCharset(const std::string& charset, const std::string& in, std::string* out) const {
  if (charsetCallback_ == nullptr) return false;
  // Converted text is at most four bytes per input byte; the callback writes
  // a NUL-terminated text and may report its length through the size.
  std::vector<char> buffer(in.size() * 4 + 16, 0);
  unsigned int size = static_cast<unsigned int>(buffer.size());
  if (charsetCallback_(charset.c_str(), "utf-8", in.data(), static_cast<unsigned int>(in.size()), buffer.data(),
                       &size) != 0) {
    return false;
  }
  buffer.back() = 0;
  // The text ends at the first NUL, not at the size the callback reports; the last byte was just
  // set to NUL, so the search ends inside the buffer even if the callback filled it. Ten input
  // bytes get a 56-byte buffer, thus at most 55 bytes of text.
  out->assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  return true;
}

int MailMeta::Scan(const RuleSet& rules, const EngineContext& context) {
  MailTexts texts;
  CharsetConverter converter = [this](const std::string& charset, const std::string& in, std::string* out) {
    return ConvertCharset(charset, in, out);
  };
  ContentExtractor extractor(&texts, converter, context.partLimitBytes(), context.nestedDepth(), kMaxUrlsPerMail);
  for (const Header& header : headers_) extractor.AddHeader(header.name, header.value, header.charset);
  for (const Body& body : bodies_) extractor.AddBody(body.content, body.contentType, body.charset, body.fileName);

  double scores[static_cast<int>(RuleClass::kCount)] = {0, 0, 0, 0, 0};
  double grayWeight[3] = {0, 0, 0};
  std::string matched;
  int listed = 0;
  const int maxIds = context.maxRuleIds();
  // Each target's texts are read once for the literals of its screened
  // rules, when the first of them comes up.
  const LiteralScreen& screen = rules.screen();
  // One bit mask per rule, at the rule's position in rules(); the screen was built from the same
  // vector, so the indices agree.
  std::vector<uint32_t> found(rules.rules().size(), 0);
  bool marked[static_cast<int>(RuleTarget::kContentType) + 1] = {};
  for (size_t index = 0; index < rules.rules().size(); ++index) {
    const Rule& rule = rules.rules()[index];
    if (screen.Screens(index)) {
      bool& done = marked[static_cast<int>(rule.target)];
      if (!done) screen.Mark(rule.target, TextsOf(rule.target, texts), &found);
      done = true;
      if (!screen.MayMatch(index, found)) continue;
    }
    if (!RuleMatches(rule, texts)) continue;
    scores[static_cast<int>(rule.ruleClass)] += rule.weight;
    // grayCategory indexes three slots; the rule parser admits 0 to 2 only. Slot 0 collects
    // graymail rules without a category, which count for the class but not for the choice of
    // category below.
    if (rule.ruleClass == RuleClass::kGraymail) grayWeight[rule.grayCategory] += rule.weight;
    // The cap limits the listed ids, not the score: with a cap of 2 and matches R1, R2, R3 the
    // list is "R1,R2" while all three weights count.
    if (listed < maxIds) {
      if (!matched.empty()) matched += ",";
      matched += rule.id;
      ++listed;
    }
    if (context.trace())
      EngineLog::Get().Write(kLogTrace, "rule %s matched (%s %+.2f)", rule.id.c_str(), RuleClassName(rule.ruleClass),
                             rule.weight);
  }

  const int level = context.level();
  mailType_ = KV_AS_TYPE_UNKNOWN;
  // Stays when no class reaches its threshold, so an Unknown mail still reports its spam score.
  score_ = scores[static_cast<int>(RuleClass::kSpam)];
  for (int c = 0; c < static_cast<int>(RuleClass::kCount); ++c) {
    RuleClass ruleClass = static_cast<RuleClass>(c);
    double threshold = rules.threshold(ruleClass);
    if (ruleClass == RuleClass::kSpam || ruleClass == RuleClass::kSuspicious || ruleClass == RuleClass::kGraymail) {
      // level must lie in 0 to 6, the bounds of the table. A spam threshold of 5 becomes 8 at
      // level 1 and 3.5 at level 6, so a score of 4 is spam at level 6 but not at level 4.
      threshold *= kLevelFactor[level];
    }
    if (scores[c] > 0 && scores[c] >= threshold) {
      mailType_ = TypeOfClass(ruleClass);
      score_ = scores[c];
      break;
    }
  }
  grayCategory_ = KV_AS_GRAY_UNKNOWN;
  if (mailType_ == KV_AS_TYPE_GRAYMAIL) {
    if (grayWeight[KV_AS_GRAY_MML] > 0 || grayWeight[KV_AS_GRAY_SOCIAL_NETWORK] > 0) {
      grayCategory_ = grayWeight[KV_AS_GRAY_SOCIAL_NETWORK] > grayWeight[KV_AS_GRAY_MML] ? KV_AS_GRAY_SOCIAL_NETWORK
                                                                                         : KV_AS_GRAY_MML;
    }
  }

  char text[160];
  snprintf(text, sizeof(text), "%s; score=%.2f; level=%d", TypeName(mailType_), score_, level);
  resultHeader_ = text;
  snprintf(text, sizeof(text), "%d.%d.%d-%s", kEngineMajor, kEngineMinor, kEngineBuild, rules.patch().c_str());
  versionHeader_ = text;
  matchedHeader_ = matched;
  scanned_ = true;
  if (EngineLog::Get().Enabled(kLogDebug)) {
    EngineLog::Get().Write(kLogDebug, "%s: scanned %zu headers, %zu bodies, %zu URLs: %s", context.product().c_str(),
                           headers_.size(), bodies_.size(), texts.urls.size(), resultHeader_.c_str());
  }

  if (urlCallback_ != nullptr && context.extractUrls() && !texts.urls.empty()) {
    std::vector<KV_AS_URL> urls;
    urls.reserve(texts.urls.size());
    // The entries point into texts.urls, which ends with this call, so the callback must copy any
    // URL it wants to keep.
    for (const std::string& url : texts.urls) urls.push_back({url.c_str(), static_cast<uint32_t>(url.size())});
    urlCallback_(urls.data(), static_cast<int>(urls.size()), urlUser_);
  }
  return KV_AS_OK;
}

// size carries the capacity in and the bytes written out: a double for the score, an int32_t for
// type and gray category. The values go out through memcpy, so out need not be aligned.
int MailMeta::GetResult(int id, void* out, int* size) const {
  if (out == nullptr || size == nullptr) return KV_AS_E_ARGUMENT;
  if (!scanned_) return KV_AS_E_NOT_SCANNED;
  if (id == KV_AS_RESULT_SCORE) {
    if (*size < static_cast<int>(sizeof(double))) return KV_AS_E_BUFFER;
    memcpy(out, &score_, sizeof(double));
    *size = sizeof(double);
    return KV_AS_OK;
  }
  int32_t value;
  if (id == KV_AS_RESULT_TYPE) {
    value = mailType_;
  } else if (id == KV_AS_RESULT_GRAY_CATEGORY) {
    value = grayCategory_;
  } else {
    return KV_AS_E_ARGUMENT;
  }
  if (*size < static_cast<int>(sizeof(int32_t))) return KV_AS_E_BUFFER;
  memcpy(out, &value, sizeof(value));
  *size = sizeof(int32_t);
  return KV_AS_OK;
}

// The pointers reach into this object's own strings and hold until the next Scan or Clean.
const char* MailMeta::GetXHeader(int id) const {
  if (!scanned_) return nullptr;
  switch (id) {
    case KV_AS_XHDR_VERSION:
      return versionHeader_.c_str();
    case KV_AS_XHDR_RESULT:
      return resultHeader_.c_str();
    case KV_AS_XHDR_MATCHED_RID:
      // Null rather than an empty text when no id was listed.
      return matchedHeader_.empty() ? nullptr : matchedHeader_.c_str();
    default:
      return nullptr;
  }
}

// The registered callbacks and urlUser_ stay, so the object can take the next mail without another
// SetCallback.
void MailMeta::Clean() {
  headers_.clear();
  bodies_.clear();
  scanned_ = false;
  mailType_ = KV_AS_TYPE_UNKNOWN;
  score_ = 0;
  grayCategory_ = KV_AS_GRAY_UNKNOWN;
  versionHeader_.clear();
  resultHeader_.clear();
  matchedHeader_.clear();
}

}  // namespace korvi
