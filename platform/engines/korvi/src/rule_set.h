// rule_set.h - a loaded anti-spam rule folder: weighted rules and thresholds.
//
// The rule file "korvi.rules" of a folder is a text file (format in
// platform/engines/korvi/README.md): a format line, the rule version and patch
// text, one threshold per verdict class, the rules, and an end line with the
// rule count and the CRC-32 of every byte before it. A file whose end line,
// count or checksum does not agree, or one rule that does not parse or whose
// pattern does not compile, refuses the whole folder: a half-loaded rule set
// would silently let spam through.
//
// After Load the set is immutable and shared by every scanning thread; PCRE
// patterns are compiled once (with JIT when the library has it) and matched
// with a bounded backtracking budget, so a hostile mail cannot stall a scan.
#ifndef KORVI_RULE_SET_H
#define KORVI_RULE_SET_H

#include <pcre.h>

#include <memory>
#include <string>
#include <vector>

namespace korvi {

// Verdict classes, in the order a verdict is decided.
enum class RuleClass { kMalware = 0, kPhishing, kSpam, kSuspicious, kGraymail, kCount };

// What part of a mail a rule looks at.
enum class RuleTarget {
  kSubject,     // decoded Subject value
  kFrom,        // decoded From value
  kHeader,      // decoded value of the named header field(s)
  kAnyHeader,   // "Name: value" of every header field
  kBody,        // text of the text bodies (HTML reduced to its text)
  kHtml,        // HTML source of the HTML bodies
  kUrl,         // each URL found in the bodies
  kFileName,    // file name of each attachment
  kContentType  // content type of each body part
};

// One compiled PCRE pattern; owns the code and study data.
class CompiledPattern {
 public:
  CompiledPattern() = default;
  ~CompiledPattern();
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;
  // Compiles "/expr/flags" (flags i, m, s, x); false with a reason.
  bool Compile(const std::string& slashed, std::string* error);
  // True when the pattern matches somewhere in text (UTF-8 or bytes).
  bool Matches(const char* text, size_t length) const;
  // The expression between the slashes as PCRE compiled it (up to a NUL
  // byte) and the PCRE options of its flags.
  const std::string& expression() const { return expression_; }
  int options() const { return options_; }

 private:
  pcre* code_ = nullptr;
  pcre_extra* extra_ = nullptr;
  std::string expression_;
  int options_ = 0;
};

struct Rule {
  std::string id;  // "R1001", reported in X-KORVI-MatchedRID
  RuleClass ruleClass;
  int grayCategory = 0;  // graymail rules: 1 mass mailing list, 2 social network
  double weight = 0;     // added to the class score when the rule matches
  RuleTarget target;
  std::string headerName;  // kHeader: field name, compared without case
  std::unique_ptr<CompiledPattern> pattern;
};

class LiteralScreen;

class RuleSet {
 public:
  RuleSet();
  ~RuleSet();
  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;

  static constexpr int kFormatMajor = 1;
  static constexpr int kFormatMinor = 0;
  static const char* const kFileName;  // "korvi.rules"

  // Loads folder/korvi.rules; answers 1 or a KV_AS_E_* code with a reason.
  int Load(const std::string& folder, std::string* error);
  static std::string RuleFileOf(const std::string& folder);
  // The same from the text of a rule file (folder loading and tests).
  int Parse(const std::string& text, std::string* error);

  const std::vector<Rule>& rules() const { return rules_; }
  double threshold(RuleClass c) const { return thresholds_[static_cast<int>(c)]; }
  int version() const { return version_; }
  const std::string& patch() const { return patch_; }
  const std::string& folder() const { return folder_; }
  // Which rules can match a text at all (built with the rules).
  const LiteralScreen& screen() const { return *screen_; }

 private:
  int ParseLine(const std::string& line, int lineNumber, std::string* error);

  std::vector<Rule> rules_;
  std::unique_ptr<LiteralScreen> screen_;
  double thresholds_[static_cast<int>(RuleClass::kCount)] = {5, 5, 5, 3, 4};
  int version_ = -1;
  std::string patch_;
  std::string folder_;
};

const char* RuleClassName(RuleClass c);

}  // namespace korvi

#endif  // KORVI_RULE_SET_H
