// rule_set.cpp - loading and checking an anti-spam rule folder.
//
// Checking order: the end line first (count and CRC-32 of the bytes before
// it, so a truncated or edited file is refused before anything is parsed),
// then the format line, then every line. Any fault refuses the folder.
#include "rule_set.h"

#include <dirent.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "korvi/korvi_api.h"
#include "literal_screen.h"

namespace korvi {

// Reads a rule file into compiled, weighted rules. Load finds the file and passes its whole text
// to Parse, which checks the end line, hands the remaining lines one by one to ParseLine, and
// builds the literal screen last, from the finished rule list. ParseLine fills version, patch,
// thresholds and rules, and compiles each pattern as it reads it. The first fault ends the work
// with a code and a reason, possibly with rules_ part filled, so a set may be used only after
// KV_AS_OK.
const char* const RuleSet::kFileName = "korvi.rules";

// The screen exists from construction on, so screen() has an object to refer to even before a
// Parse.
RuleSet::RuleSet() : screen_(new LiteralScreen()) {}
// Defined here because the header only forward-declares LiteralScreen, and unique_ptr needs the
// complete type to delete it.
RuleSet::~RuleSet() = default;

namespace {

// Backtracking budget per match: a pattern that would need more is taken as
// not matching, so one hostile mail costs milliseconds, not minutes.
const unsigned long kMatchLimit = 200000;
// Bounds how deep PCRE's interpreter may nest, and so its stack use; hitting this limit also makes
// Matches answer false.
const unsigned long kRecursionLimit = 5000;
const size_t kMaxRuleFileBytes = 16u << 20;

// One table serves both directions, ParseClass from word to value and RuleClassName back, so the
// words in the rule file and in the trace log stay the same.
struct ClassName {
  const char* name;
  RuleClass value;
};
const ClassName kClassNames[] = {{"malware", RuleClass::kMalware},
                                 {"phishing", RuleClass::kPhishing},
                                 {"spam", RuleClass::kSpam},
                                 {"suspicious", RuleClass::kSuspicious},
                                 {"graymail", RuleClass::kGraymail}};

struct TargetName {
  const char* name;
  RuleTarget value;
};
const TargetName kTargetNames[] = {{"subject", RuleTarget::kSubject},
                                   {"from", RuleTarget::kFrom},
                                   {"header", RuleTarget::kHeader},
                                   {"anyheader", RuleTarget::kAnyHeader},
                                   {"body", RuleTarget::kBody},
                                   {"html", RuleTarget::kHtml},
                                   {"url", RuleTarget::kUrl},
                                   {"filename", RuleTarget::kFileName},
                                   {"contenttype", RuleTarget::kContentType}};

bool ParseClass(const std::string& word, RuleClass* out) {
  for (const ClassName& c : kClassNames) {
    if (word == c.name) {
      *out = c.value;
      return true;
    }
  }
  return false;
}

// Takes the word only if strtod consumes all of it: "2.5x" fails. The comparison of value with
// itself refuses NaN, and the range check refuses infinity, so sums of weights stay finite.
bool ParseDouble(const std::string& word, double* out) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double value = strtod(word.c_str(), &end);
  if (errno != 0 || end == word.c_str() || *end != 0 || value != value || value > 1e6 || value < -1e6) return false;
  *out = value;
  return true;
}

// Both bounds are inclusive. Empty input is refused first because strtol would read it as 0;
// overflow shows in errno, and trailing characters as in "12a" show at end. Base 10 makes "010"
// ten, not eight.
bool ParseInt(const std::string& word, long min, long max, long* out) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long value = strtol(word.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || value < min || value > max) return false;
  *out = value;
  return true;
}

std::string LineError(int lineNumber, const std::string& what) {
  return "line " + std::to_string(lineNumber) + ": " + what;
}

}  // namespace

// Returns a pointer to static text, which the caller must not free; a value without a table entry,
// such as kCount, gives "?".
const char* RuleClassName(RuleClass c) {
  for (const ClassName& entry : kClassNames) {
    if (entry.value == c) return entry.name;
  }
  return "?";
}

CompiledPattern::~CompiledPattern() {
  // Study data may hold JIT code, which pcre_free_study releases and a plain pcre_free would not.
  if (extra_) pcre_free_study(extra_);
  if (code_) pcre_free(code_);
}

bool CompiledPattern::Compile(const std::string& slashed, std::string* error) {
  // The last slash closes the expression, so slashes inside need no escape: "/a/b/i" gives the
  // expression "a/b" and the flag i. In "/abc" the last slash is also the first, position 0, and
  // the pattern is refused.
  size_t close = slashed.rfind('/');
  if (slashed.size() < 2 || slashed[0] != '/' || close == 0) {
    *error = "pattern must be written /expression/flags";
    return false;
  }
  std::string expression = slashed.substr(1, close - 1);
  int options = 0;
  for (char flag : slashed.substr(close + 1)) {
    switch (flag) {
      case 'i':
        options |= PCRE_CASELESS;
        break;
      case 'm':
        options |= PCRE_MULTILINE;
        break;
      case 's':
        options |= PCRE_DOTALL;
        break;
      case 'x':
        options |= PCRE_EXTENDED;
        break;
      default:
        *error = std::string("unknown pattern flag '") + flag + "'";
        return false;
    }
  }
  if (expression.empty()) {
    *error = "empty pattern";
    return false;
  }
  const char* message = nullptr;
  int offset = 0;
  code_ = pcre_compile(expression.c_str(), options, &message, &offset, nullptr);
  if (code_ == nullptr) {
    *error =
        std::string("pattern does not compile at offset ") + std::to_string(offset) + ": " + (message ? message : "?");
    return false;
  }
  // PCRE_STUDY_EXTRA_NEEDED asks for a block even when the study finds nothing useful; the match
  // limits set below need that block to live in.
  extra_ = pcre_study(code_, PCRE_STUDY_JIT_COMPILE | PCRE_STUDY_EXTRA_NEEDED, &message);
  if (extra_ == nullptr) {
    *error = std::string("pattern cannot be studied: ") + (message ? message : "?");
    return false;
  }
  extra_->flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  extra_->match_limit = kMatchLimit;
  extra_->match_limit_recursion = kRecursionLimit;
  // PCRE reads the expression up to a NUL byte; what it did not read is no
  // part of the pattern (the literal screen reads this copy).
  expression_ = std::string(expression.c_str());
  options_ = options;
  return true;
}

bool CompiledPattern::Matches(const char* text, size_t length) const {
  if (code_ == nullptr || text == nullptr) return false;
  if (length > 0x7FFFFFFF) length = 0x7FFFFFFF;
  int vector[3];
  // The vector has room for the whole match only. A pattern with capture groups then returns 0 on
  // a match, which is why 0 counts as success below; no match, an exhausted limit and other errors
  // are negative.
  int rc = pcre_exec(code_, extra_, text, static_cast<int>(length), 0, 0, vector, 3);
  return rc >= 0;
}

// The rule file of a folder: "korvi.rules", or else the one file named
// "kv<rule number in six digits>.rules", as a rule folder of the update
// service names it; "" when there is none or more than one.
std::string RuleSet::RuleFileOf(const std::string& folder) {
  std::string path = folder + "/" + kFileName;
  // Tests existence only, so a korvi.rules that cannot be read is still chosen, and Load reports
  // it instead of turning to a numbered file.
  if (access(path.c_str(), F_OK) == 0) return path;
  std::string found;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    // Two letters, six digits and the six characters of ".rules" make 14, as in "kv001234.rules";
    // the first non-digit from position 2 on must be the dot at 8.
    bool numbered = name.size() == 14 && name.compare(0, 2, "kv") == 0 && name.compare(8, 6, ".rules") == 0 &&
                    name.find_first_not_of("0123456789", 2) == 8;
    if (!numbered) continue;
    if (!found.empty()) {
      found.clear();
      break;
    }
    found = folder + "/" + name;
  }
  if (dir) closedir(dir);
  // With no numbered file, or several, the answer is the korvi.rules path, so that Load's open
  // fails and its message names that file.
  return found.empty() ? path : found;
}

int RuleSet::Load(const std::string& folder, std::string* error) {
  folder_ = folder;
  std::string path = RuleFileOf(folder);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return KV_AS_E_NO_RULES;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad() || text.str().size() > kMaxRuleFileBytes) {
    *error = "cannot read " + path + " (unreadable or over 16 MB)";
    return KV_AS_E_NO_RULES;
  }
  return Parse(text.str(), error);
}

int RuleSet::Parse(const std::string& text, std::string* error) {
  rules_.clear();
  version_ = -1;
  patch_.clear();
  // The end line: the last non-empty line.
  size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) {
    *error = "empty rule file";
    return KV_AS_E_RULES_CORRUPT;
  }
  // Start of the end line: one past the newline before it, or 0 when the text is a single line. It
  // also marks where the checksummed bytes stop.
  size_t endLineStart = text.rfind('\n', end);
  endLineStart = endLineStart == std::string::npos ? 0 : endLineStart + 1;
  std::string endLine = text.substr(endLineStart, end + 1 - endLineStart);
  char word[8] = {0};
  unsigned long count = 0;
  char crcText[16] = {0};
  char trailing = 0;
  // The fourth conversion is there to fail: exactly three results mean nothing but blanks follows
  // the checksum. The width limits keep word and crcText inside their arrays.
  if (sscanf(endLine.c_str(), "%7s %lu %15s %c", word, &count, crcText, &trailing) != 3 || strcmp(word, "end") != 0 ||
      strlen(crcText) != 8) {
    *error = "no end line (file truncated?)";
    return KV_AS_E_RULES_CORRUPT;
  }
  char* crcEnd = nullptr;
  unsigned long expected = strtoul(crcText, &crcEnd, 16);
  // Covers the raw bytes, including comments, carriage returns and the newline before the end
  // line, so even converting line endings changes the sum.
  unsigned long actual = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(endLineStart));
  if (*crcEnd != 0 || expected != actual) {
    *error = "checksum mismatch";
    return KV_AS_E_RULES_CORRUPT;
  }

  std::istringstream lines(text.substr(0, endLineStart));
  std::string line;
  int lineNumber = 0;
  bool formatSeen = false;
  while (std::getline(lines, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // Skipped lines were already counted, so errors name the line as an editor shows it. A #
    // starts a comment only as the first non-blank character; later in the line it may belong to a
    // pattern.
    if (first == std::string::npos || line[first] == '#') continue;
    if (!formatSeen) {
      int major = 0, minor = 0;
      if (sscanf(line.c_str(), "korvi-rules %d.%d", &major, &minor) != 2) {
        *error = LineError(lineNumber, "the first line must be \"korvi-rules <major>.<minor>\"");
        return KV_AS_E_RULES_FORMAT;
      }
      // Only the major number decides: 1.7 is read, 2.0 is refused.
      if (major != kFormatMajor) {
        *error = LineError(lineNumber, "rule format " + std::to_string(major) + " is not read by this engine");
        return KV_AS_E_RULES_FORMAT;
      }
      formatSeen = true;
      continue;
    }
    int rc = ParseLine(line.substr(first), lineNumber, error);
    if (rc != KV_AS_OK) return rc;
  }
  if (!formatSeen) {
    *error = "no format line";
    return KV_AS_E_RULES_FORMAT;
  }
  // ParseLine accepts no negative version, so -1 still standing means that no version line came.
  if (version_ < 0) {
    *error = "no version line";
    return KV_AS_E_RULES_SYNTAX;
  }
  if (count != rules_.size()) {
    *error = "end line counts " + std::to_string(count) + " rules, the file has " + std::to_string(rules_.size());
    return KV_AS_E_RULES_CORRUPT;
  }
  // Has to follow the last rule: the screen knows rules by their position in rules_, and Scan
  // looks them up by the same index.
  screen_->Build(rules_);
  return KV_AS_OK;
}

int RuleSet::ParseLine(const std::string& line, int lineNumber, std::string* error) {
  std::istringstream words(line);
  std::string keyword;
  words >> keyword;
  if (keyword == "version") {
    long value = 0;
    std::string word;
    words >> word;
    if (!ParseInt(word, 0, 0x7FFFFFFF, &value)) {
      *error = LineError(lineNumber, "bad version");
      return KV_AS_E_RULES_SYNTAX;
    }
    version_ = static_cast<int>(value);
    return KV_AS_OK;
  }
  if (keyword == "patch") {
    words >> patch_;
    // The patch text is one word. Its limit keeps the version header within Scan's 160-byte
    // buffer: three ints of at most 11 characters, two dots, a dash and 100 characters make 136.
    if (patch_.empty() || patch_.size() > 100) {
      *error = LineError(lineNumber, "bad patch text");
      return KV_AS_E_RULES_SYNTAX;
    }
    return KV_AS_OK;
  }
  if (keyword == "threshold") {
    std::string className, value;
    words >> className >> value;
    RuleClass c;
    double threshold = 0;
    // A class without a threshold line keeps its default. Zero and negative values are refused, so
    // a class needs a positive score to win.
    if (!ParseClass(className, &c) || !ParseDouble(value, &threshold) || threshold <= 0) {
      *error = LineError(lineNumber, "bad threshold");
      return KV_AS_E_RULES_SYNTAX;
    }
    thresholds_[static_cast<int>(c)] = threshold;
    return KV_AS_OK;
  }
  if (keyword != "rule") {
    *error = LineError(lineNumber, "unknown keyword \"" + keyword + "\"");
    return KV_AS_E_RULES_SYNTAX;
  }
  Rule rule;
  std::string classWord, weightWord, targetWord;
  words >> rule.id >> classWord >> weightWord >> targetWord;
  // Commas are barred because Scan joins the matched ids with them. A line that ends early leaves
  // the later words empty, and the checks below refuse those.
  if (rule.id.empty() || rule.id.size() > 32 || rule.id.find(',') != std::string::npos) {
    *error = LineError(lineNumber, "bad rule id");
    return KV_AS_E_RULES_SYNTAX;
  }
  size_t colon = classWord.find(':');
  if (!ParseClass(classWord.substr(0, colon), &rule.ruleClass)) {
    *error = LineError(lineNumber, "unknown class \"" + classWord + "\"");
    return KV_AS_E_RULES_SYNTAX;
  }
  if (colon != std::string::npos) {
    long category = 0;
    // Scan uses the category as an index into an array of three, hence 0 to 2. "graymail:" with
    // nothing behind the colon fails too, since ParseInt refuses an empty word.
    if (rule.ruleClass != RuleClass::kGraymail || !ParseInt(classWord.substr(colon + 1), 0, 2, &category)) {
      *error = LineError(lineNumber, "a category (0 - 2) is given to graymail rules only");
      return KV_AS_E_RULES_SYNTAX;
    }
    rule.grayCategory = static_cast<int>(category);
  }
  if (!ParseDouble(weightWord, &rule.weight)) {
    *error = LineError(lineNumber, "bad weight");
    return KV_AS_E_RULES_SYNTAX;
  }
  colon = targetWord.find(':');
  std::string targetName = targetWord.substr(0, colon);
  bool known = false;
  for (const TargetName& t : kTargetNames) {
    if (targetName == t.name) {
      rule.target = t.value;
      known = true;
    }
  }
  // known is tested first because rule.target has no value until a name has matched. Then header
  // must have a colon and the other targets must not: "header:X-Mailer" passes, while "header",
  // "header:" and "body:x" fail.
  if (!known || (rule.target == RuleTarget::kHeader) != (colon != std::string::npos) ||
      (colon != std::string::npos && colon + 1 == targetWord.size())) {
    *error = LineError(lineNumber, "bad target \"" + targetWord + "\" (header:<Name> names its field)");
    return KV_AS_E_RULES_SYNTAX;
  }
  if (colon != std::string::npos) rule.headerName = targetWord.substr(colon + 1);
  std::string rest;
  // The pattern is the whole rest of the line, not one word, so blanks inside it survive, as in
  // "/free offer/i"; only the blanks around it are trimmed.
  std::getline(words, rest);
  size_t start = rest.find_first_not_of(" \t");
  size_t stop = rest.find_last_not_of(" \t");
  rest = start == std::string::npos ? std::string() : rest.substr(start, stop + 1 - start);
  rule.pattern.reset(new CompiledPattern());
  std::string reason;
  if (!rule.pattern->Compile(rest, &reason)) {
    *error = LineError(lineNumber, "rule " + rule.id + ": " + reason);
    return KV_AS_E_RULES_SYNTAX;
  }
  // Ids are compared exactly, with case, against the rules read so far; a repeated id would make
  // the matched list ambiguous.
  for (const Rule& other : rules_) {
    if (other.id == rule.id) {
      *error = LineError(lineNumber, "rule id " + rule.id + " given twice");
      return KV_AS_E_RULES_SYNTAX;
    }
  }
  rules_.push_back(std::move(rule));
  return KV_AS_OK;
}

}  // namespace korvi
