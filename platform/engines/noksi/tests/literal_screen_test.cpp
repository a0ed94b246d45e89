// The literal screen of regular-expression tests (src/literal_screen.h):
// the runs it reads from an expression are held against glibc's own
// matcher, on hand-made expressions and on every expression of the
// installed database that it screens; the probes against the lines they
// come from.
#include <gtest/gtest.h>
#include <regex.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../src/literal_screen.h"
#include "../src/magic_database.h"
#include "../src/magic_entry.h"
#include "../src/magic_text_subset.h"

namespace {

namespace entry = noksi::magic_entry;

std::string Lowered(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
  return text;
}

// An expression compiled as libmagic compiles a regex test's.
class Expression {
 public:
  Expression(const std::string& pattern, bool foldCase)
      : ok_(regcomp(&regex_, pattern.c_str(), REG_EXTENDED | REG_NEWLINE | (foldCase ? REG_ICASE : 0)) == 0) {}
  ~Expression() {
    if (ok_) regfree(&regex_);
  }
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;
  bool ok() const { return ok_; }
  bool Matches(const std::string& text) const { return ok_ && regexec(&regex_, text.c_str(), 0, nullptr, 0) == 0; }

 private:
  regex_t regex_;
  bool ok_;
};

// The runs a matching text lacks (folded where the expression ignores case).
std::string MissingRuns(const std::vector<std::string>& runs, const std::string& text, bool foldCase) {
  const std::string searched = foldCase ? Lowered(text) : text;
  std::string missing;
  for (const std::string& run : runs) {
    if (searched.find(foldCase ? Lowered(run) : run) == std::string::npos) missing += " \"" + run + "\"";
  }
  return missing;
}

// A compiled first line (format 18) of a regex test.
std::vector<uint8_t> RegexRecord(const std::string& pattern, uint32_t stringFlags = 0, uint8_t relation = '=',
                                 uint8_t flag = 0, int32_t offset = 0) {
  std::vector<uint8_t> line(noksi::MagicTextSubset::kEntrySize, 0);
  line[entry::kFlagAt] = flag;
  line[entry::kRelationAt] = relation;
  line[entry::kValueLengthAt] = static_cast<uint8_t>(pattern.size());
  line[entry::kTypeAt] = entry::kRegex;
  memcpy(line.data() + entry::kOffsetAt, &offset, sizeof(offset));
  memcpy(line.data() + entry::kStringFlagsAt, &stringFlags, sizeof(stringFlags));
  memcpy(line.data() + entry::kValueAt, pattern.data(), pattern.size());
  return line;
}

// Texts of the kinds the screened expressions look for, and others.
const char* const kTexts[] = {
    "const fs = require('fs');\n",
    "var x = 1;\nlet path = require(\"path\");\n",
    "import x from './x';\n",
    "export default function f() {}\n",
    "export const a = 1;\n",
    "module.exports = f;\n",
    "module[\"exports\"] = f;\n",
    "(function() { return 1; })();\n",
    "x = (async function(y) { return y; });\n",
    "class Foo\n  def bar; end\nend\n",
    "module Bar\nend\n",
    "SUBDIRS = lib src\n",
    "CFLAGS = -O2\nall: x\n",
    ".include <bsd.prog.mk>\n.BEGIN:\n",
    "PROC main = VOID:\n",
    "(ns app.core)\n(defn f [x] x)\n",
    "(ns ^{:doc \"x\"} app.core)\n",
    ": square ( n -- n ) dup * ;\n",
    "r001\t99\tref\t7\t30\t8M2I4M1D3M\t=\t37\t39\tTTAGATAAAGGATACTG\t*\tNM:i:1\n",
    "=encoding utf8\n\n=head1 NAME\n",
    "The meeting is at 10:30 in the large room.\n",
    "report quarterly NOKSI-TEST-INFECTION:CLEANABLE-PAYLOAD-7F3A invoice customer",
    "Version=1\n[Section]\nkey=value\n",
    "Windows Registry Editor Version 5.00\n",
    "FROM the REQUIRE( of a shouting text\n",
};

// Expressions as the database writes them, what each requires, and
// those read no further (an escape of a letter, a quantifier of nothing).
TEST(LiteralScreenTest, RunsAreWhatEveryMatchHolds) {
  const struct {
    const char* pattern;
    bool read;
    std::vector<std::string> runs;
  } cases[] = {
      {"^(const|var|let).*=.*require\\(", true, {"=", "require("}},
      {"^(import|export).* from ", true, {" from "}},
      {"module(\\.|\\[[\"'])exports.*=", true, {"module", "exports", "="}},
      {"\\((async )?function[( ]", true, {"(", "function"}},
      {"^[!-?A-~]{1,255}(\t[^\t]+){11}", true, {"\t"}},
      {"^\\(defn-?[[:space:]]", true, {"(defn"}},
      {"^\\(ns[[:space:]]+\\^\\{:", true, {"(ns", "^{:"}},
      {"ab+c", true, {"ab", "c"}},
      {"ab*c", true, {"a", "c"}},
      {"ab?c{2}d", true, {"a", "c", "d"}},
      {"ab{0,3}c", true, {"a", "c"}},
      {"ab{,3}c", true, {"a", "c"}},
      {"x(yz)+w", true, {"x", "yz", "w"}},
      {"x(yz)*w", true, {"x", "w"}},
      {"x(y|z)w", true, {"x", "w"}},
      {"x[]a]y", true, {"x", "y"}},
      {"x[^]a]y", true, {"x", "y"}},
      {"x[[:alpha:]]y", true, {"x", "y"}},
      {"x[)]y", true, {"x", "y"}},
      {"(x[)]y)z", true, {"x", "y", "z"}},
      {"a.b^c$d", true, {"a", "b", "c", "d"}},
      {"a}b]c", true, {"a}b]c"}},
      {"x|y", true, {}},
      {"^(CFLAGS|VPATH|all:)", true, {}},
      {"a\\wb", true, {"a", "b"}},
      {"a\\<b\\>c", true, {"a", "b", "c"}},
      {"(a)\\1b", true, {"a", "b"}},
      {"*a", false, {}},
      {"a{x}", false, {}},
      {"a{2", false, {}},
      {"(ab", false, {}},
      {"ab)", false, {}},
      {"a[bc", false, {}},
      {"a\\", false, {}},
      {"a\xe9", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> runs;
    EXPECT_EQ(c.read, noksi::LiteralScreen::RequiredRuns(c.pattern, strlen(c.pattern), &runs)) << c.pattern;
    EXPECT_EQ(c.runs, runs) << c.pattern;
    Expression expression(c.pattern, false);
    if (!c.read || !expression.ok()) continue;
    for (const char* text : kTexts) {
      if (expression.Matches(text)) EXPECT_EQ("", MissingRuns(runs, text, false)) << c.pattern << " on " << text;
    }
  }
}

// The strings of which every match holds one, for each group of
// alternatives an expression cannot do without; an alternative with no run
// makes its group ask nothing.
TEST(LiteralScreenTest, ChoicesAreWhatEveryMatchHoldsOneOf) {
  using Choices = std::vector<std::vector<std::string>>;
  const struct {
    const char* pattern;
    bool read;
    std::vector<std::string> runs;
    Choices choices;
  } cases[] = {
      {"^[[:space:]]*(class|module)[[:space:]][A-Z]", true, {}, {{"class", "module"}}},
      {"^(CFLAGS|VPATH|LDFLAGS|all:|\\.PRECIOUS)", true, {}, {{"CFLAGS", "VPATH", "LDFLAGS", "all:", ".PRECIOUS"}}},
      {"^\\.(BEGIN|endif|include)", true, {"."}, {{"BEGIN", "endif", "include"}}},
      {"^(const|var|let).*=.*require\\(", true, {"=", "require("}, {{"const", "var", "let"}}},
      {"require|import", true, {}, {{"require", "import"}}},
      {"x(ab+c|de)y", true, {"x", "y"}, {{"ab", "de"}}},
      {"x(a[0-9]bc|d)y", true, {"x", "y"}, {{"bc", "d"}}},
      {"(ab|cd)+e", true, {"e"}, {{"ab", "cd"}}},
      {"(ab|cd){2}e", true, {"e"}, {{"ab", "cd"}}},
      {"((ab|cd)ef|gh)", true, {}, {{"ef", "gh"}}},
      {"(a\\|b|cd)", true, {}, {{"a|b", "cd"}}},
      {"(a[|]b|cd)", true, {}, {{"a", "cd"}}},
      {"x(ab|cd)?y", true, {"x", "y"}, {}},
      {"x(ab|cd)*y", true, {"x", "y"}, {}},
      {"x(ab|.*)y", true, {"x", "y"}, {}},
      {"x(ab|)y", true, {"x", "y"}, {}},
      {"(ab|\\w+)", true, {}, {}},
      {"ab|", true, {}, {}},
      {"(ab|c{x})", false, {}, {}},
      {"(ab|cd", false, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> runs;
    Choices choices;
    EXPECT_EQ(c.read, noksi::LiteralScreen::RequiredChoices(c.pattern, strlen(c.pattern), &runs, &choices))
        << c.pattern;
    EXPECT_EQ(c.runs, runs) << c.pattern;
    EXPECT_EQ(c.choices, choices) << c.pattern;
    Expression expression(c.pattern, false);
    if (!c.read || !expression.ok()) continue;
    for (const char* text : kTexts) {
      if (!expression.Matches(text)) continue;
      EXPECT_EQ("", MissingRuns(runs, text, false)) << c.pattern << " on " << text;
      for (const std::vector<std::string>& choice : choices) {
        EXPECT_TRUE(std::any_of(choice.begin(), choice.end(),
                                [&](const std::string& run) { return strstr(text, run.c_str()) != nullptr; }))
            << c.pattern << " on " << text;
      }
    }
  }
}

// Every expression of the installed database the screen reads: no text it
// matches lacks one of its runs.
TEST(LiteralScreenTest, EveryScreenedExpressionOfTheDatabaseMatchesOnlyTextsWithItsRuns) {
  constexpr size_t kEntrySize = noksi::MagicTextSubset::kEntrySize;
  const noksi::MagicDatabase& database = noksi::MagicDatabase::Instance();
  ASSERT_FALSE(database.buffers().empty()) << "no compiled database";
  // Texts that hold the expressions' own runs too, so that the expressions
  // have more to match than the texts above.
  std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
  size_t screened = 0, matched = 0;
  std::vector<std::string> patterns;
  for (size_t file = 0; file < database.buffers().size(); ++file) {
    const uint8_t* bytes = static_cast<const uint8_t*>(database.buffers()[file]);
    for (size_t at = kEntrySize; at + kEntrySize <= database.sizes()[file]; at += kEntrySize) {
      const uint8_t* line = bytes + at;
      if (line[entry::kTypeAt] != entry::kRegex) continue;
      const char* value = reinterpret_cast<const char*>(line + entry::kValueAt);
      const std::string pattern(value,
                                strnlen(value, std::min<size_t>(line[entry::kValueLengthAt], entry::kValueSize)));
      std::vector<std::string> runs;
      std::vector<std::vector<std::string>> choices;
      if (!noksi::LiteralScreen::RequiredChoices(pattern.data(), pattern.size(), &runs, &choices) ||
          (runs.empty() && choices.empty())) {
        continue;
      }
      patterns.push_back(pattern);
      // A text of its runs, and one more for each alternative of its
      // choices: each a candidate match that holds one string of each.
      std::string joined;
      for (const std::string& run : runs) joined += run + " ";
      for (const std::vector<std::string>& choice : choices) joined += choice.front() + " ";
      texts.push_back(joined + "\n");
      for (const std::vector<std::string>& choice : choices) {
        for (const std::string& alternative : choice) texts.push_back(alternative + " " + joined + "\n");
      }
    }
  }
  size_t chosen = 0;
  for (const std::string& pattern : patterns) {
    std::vector<std::string> runs;
    std::vector<std::vector<std::string>> choices;
    noksi::LiteralScreen::RequiredChoices(pattern.data(), pattern.size(), &runs, &choices);
    for (bool foldCase : {false, true}) {
      Expression expression(pattern, foldCase);
      if (!expression.ok()) continue;
      ++screened;
      for (const std::string& text : texts) {
        if (!expression.Matches(text)) continue;
        ++matched;
        EXPECT_EQ("", MissingRuns(runs, text, foldCase))
            << pattern << (foldCase ? " (either case)" : "") << " on " << text;
        for (const std::vector<std::string>& choice : choices) {
          ++chosen;
          const bool held = std::any_of(choice.begin(), choice.end(), [&](const std::string& run) {
            return MissingRuns({run}, text, foldCase).empty();
          });
          EXPECT_TRUE(held) << pattern << (foldCase ? " (either case)" : "") << ": no alternative of a choice in "
                            << text;
        }
      }
    }
  }
  EXPECT_GE(screened, 100u) << "the database's expressions were not read";
  EXPECT_GE(matched, 20u) << "too few matches to hold the runs against";
  EXPECT_GE(chosen, 10u) << "too few matches to hold the choices against";
}

// A line is decided only when it is a regular expression that matches, at
// an offset of its own, with a run; its probe passes exactly the texts that
// hold all of its runs (in either case where it ignores case).
TEST(LiteralScreenTest, AProbePassesTheTextsThatHoldAllItsRuns) {
  constexpr uint32_t kIgnoreLower = entry::kIgnoreLowercase, kLines = entry::kRegexLineCount;
  const std::vector<uint8_t> string = [] {
    std::vector<uint8_t> line = RegexRecord("require(");
    line[entry::kTypeAt] = 5;  // a string test
    return line;
  }();
  const struct {
    const char* what;
    std::vector<uint8_t> line;
    bool decided;
    const char* text;
    bool mayPass;
  } cases[] = {
      {"all runs", RegexRecord("^(const|var).*=.*require\\("), true, "const a = require('a')", true},
      {"all runs, other lines", RegexRecord("^(const|var).*=.*require\\("), true, "var x;\nx = 1\nrequire(", true},
      {"a run missing", RegexRecord("^(const|var).*=.*require\\("), true, "const a = requir('a')", false},
      {"another case", RegexRecord("^(const|var).*=.*require\\("), true, "CONST A = REQUIRE('A')", false},
      {"another case, ignored", RegexRecord("^(const|var).*=.*require\\(", kIgnoreLower), true,
       "CONST A = REQUIRE('A')", true},
      {"range in lines", RegexRecord("module.*exports", kLines), true, "module.exports", true},
      {"range in lines, a run missing", RegexRecord("module.*exports", kLines), true, "module.export", false},
      {"a tab alone", RegexRecord("^[a-z]+(\t[^\t]+){11}"), true, "r001\tref", true},
      {"a tab alone, none in the text", RegexRecord("^[a-z]+(\t[^\t]+){11}"), true, "r001 ref", false},
      {"a choice of runs", RegexRecord("^(class|module)[[:space:]]"), true, "module Foo", true},
      {"a choice of runs, none in the text", RegexRecord("^(class|module)[[:space:]]"), true, "modules: a class", true},
      {"a choice of runs, neither", RegexRecord("^(class|module)[[:space:]]"), true, "a clas of modul", false},
      {"a choice of runs, another case", RegexRecord("^(class|module)[[:space:]]"), true, "MODULE Foo", false},
      {"a choice of runs, another case, ignored", RegexRecord("^(class|module)[[:space:]]", kIgnoreLower), true,
       "MODULE Foo", true},
      {"one printable character and a choice", RegexRecord("^\\.(BEGIN|endif)"), true, ".endif\n", true},
      {"one printable character and a choice, the character missing", RegexRecord("^\\.(BEGIN|endif)"), true, "endif\n",
       false},
      {"one printable character and a choice, no alternative", RegexRecord("^\\.(BEGIN|endif)"), true, ".END\n", false},
      {"an alternation", RegexRecord("require|import"), true, "x = require", true},
      {"an alternation, neither", RegexRecord("require|import"), true, "x = requir", false},
      {"a choice of single characters", RegexRecord("^(:|;)"), false, "", false},
      {"a choice with an alternative of no run", RegexRecord("^(class|.)"), false, "", false},
      {"not read", RegexRecord("a{x}"), false, "", false},
      {"negated", RegexRecord("require", 0, '!'), false, "", false},
      {"indirect offset", RegexRecord("require", 0, '=', entry::kIndirectOffset), false, "", false},
      {"from the end", RegexRecord("require", 0, '=', entry::kFromEnd), false, "", false},
      {"not a regex", string, false, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.decided, noksi::LiteralScreen::Decides(c.line.data())) << c.what;
    if (!c.decided) continue;
    noksi::LiteralScreen screen;
    screen.Add(c.line.data());
    EXPECT_EQ(c.mayPass, screen.MayPass(reinterpret_cast<const uint8_t*>(c.text), strlen(c.text))) << c.what;
  }
  // Of several lines, any one passing lets the text pass.
  noksi::LiteralScreen screen;
  screen.Add(RegexRecord("require\\(").data());
  screen.Add(RegexRecord("exports", kIgnoreLower).data());
  for (const auto& text : {std::make_pair("x = require(y)", true), std::make_pair("module.EXPORTS = f", true),
                           std::make_pair("report quarterly", false)}) {
    EXPECT_EQ(text.second, screen.MayPass(reinterpret_cast<const uint8_t*>(text.first), strlen(text.first)))
        << text.first;
  }
}

}  // namespace
