// The text subset of libmagic's database (src/magic_text_subset.h) held
// against the whole installed database: for every content it covers, a
// cookie of the subset must describe it, and give it the MIME type, exactly
// as a cookie of the whole database does.
#include <gtest/gtest.h>
#include <magic.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../src/test_screen.h"
#include "../src/magic_database.h"
#include "../src/magic_entry.h"
#include "../src/magic_text_subset.h"
#include "../src/plain_text.h"
#include "sample_files.h"

using namespace noksi_test;

namespace {

// A libmagic cookie, closed at the end of the scope.
class Cookie {
 public:
  Cookie() : cookie_(magic_open(MAGIC_NONE)) {}
  ~Cookie() {
    if (cookie_ != nullptr) magic_close(cookie_);
  }
  Cookie(const Cookie&) = delete;
  Cookie& operator=(const Cookie&) = delete;
  magic_t get() const { return cookie_; }
  // libmagic's answer with the flags, as a string ("(null)" on failure).
  std::string Answer(const std::string& bytes, int flags) const {
    magic_setflags(cookie_, flags);
    const char* answer = magic_buffer(cookie_, bytes.data(), bytes.size());
    return answer != nullptr ? answer : "(null)";
  }

 private:
  magic_t cookie_;
};

std::string Padded(std::string bytes) {
  bytes.resize(4096, '\0');
  return bytes;
}

constexpr size_t kLineNumberAt = 20;  // uint32: the test's line in its source file

// Calls visit(line, offset) for each first line of a chain in the installed
// compiled database that tests the data at a fixed offset from the start
// (no indirect offset, none from the end), up to 8 KiB in.
template <typename Visit>
void ForEachFirstLineAtAFixedOffset(Visit visit) {
  namespace entry = noksi::magic_entry;
  constexpr size_t kEntrySize = noksi::MagicTextSubset::kEntrySize;
  const noksi::MagicDatabase& database = noksi::MagicDatabase::Instance();
  for (size_t file = 0; file < database.buffers().size(); ++file) {
    const uint8_t* bytes = static_cast<const uint8_t*>(database.buffers()[file]);
    for (size_t at = kEntrySize; at + kEntrySize <= database.sizes()[file]; at += kEntrySize) {
      const uint8_t* line = bytes + at;
      const int32_t offset = entry::Field<int32_t>(line, entry::kOffsetAt);
      if (entry::Field<uint16_t>(line, entry::kLevelAt) != 0 ||
          (line[entry::kFlagAt] & (entry::kIndirectOffset | entry::kFromEnd)) != 0 || offset < 0 || offset > 8192)
        continue;
      visit(line, offset);
    }
  }
}

class MagicTextSubsetTest : public ::testing::Test {
 protected:
  MagicTextSubsetTest() : subsets_(noksi::MagicTextSubset::kKeys) {}

  void SetUp() override {
    ASSERT_TRUE(subsets_.available()) << "no subset of the installed database";
    ASSERT_NE(whole_.get(), nullptr);
    ASSERT_EQ(0, noksi::MagicDatabase::Instance().Load(whole_.get()));
  }

  // The cookie of one subset, loaded on first use.
  const Cookie& SubsetCookie(int key) {
    std::unique_ptr<Cookie>& cookie = cookies_[key];
    if (cookie == nullptr) {
      cookie.reset(new Cookie());
      EXPECT_EQ(0, subsets_.Load(cookie->get(), key)) << "subset " << key;
    }
    return *cookie;
  }

  // The first byte of the subset the typer takes for the content.
  int FirstByteKey(const std::string& bytes) const {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    return subsets_.OneFirstByteIsSound(data, bytes.size()) ? data[0] : noksi::MagicTextSubset::kAnyFirstByte;
  }

  // Both answers (description and MIME type) of the whole database and of
  // the subsets for the content (of its first byte, and of any), for one
  // content the subsets must cover. Returns false on a difference.
  bool SameAnswers(const std::string& what, const std::string& bytes, bool anyFirstByte = true) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_TRUE(noksi::MagicTextSubset::Covers(data, bytes.size())) << what << ": not covered, tests nothing";
    bool same = true;
    for (int flags : {MAGIC_NONE, MAGIC_MIME_TYPE}) {
      std::string expected = whole_.Answer(bytes, flags);
      // Each kind that may type the content: plain text padded or not too.
      std::vector<noksi::MagicTextSubset::Kind> kinds = {noksi::MagicTextSubset::kText};
      if (noksi::MagicTextSubset::KindOf(data, bytes.size()) == noksi::MagicTextSubset::kPlainText) {
        kinds.push_back(noksi::MagicTextSubset::kPlainText);
      }
      for (noksi::MagicTextSubset::Kind kind : kinds) {
        for (int key : {FirstByteKey(bytes), noksi::MagicTextSubset::kAnyFirstByte}) {
          if (key == noksi::MagicTextSubset::kAnyFirstByte && !anyFirstByte) continue;
          const int subset = noksi::MagicTextSubset::KeyOf(kind, key);
          std::string got = SubsetCookie(subset).Answer(bytes, flags);
          EXPECT_EQ(expected, got) << what << (flags == MAGIC_NONE ? " (description" : " (MIME type") << ", subset "
                                   << subset << ")";
          same = same && expected == got;
        }
      }
      // Text the text screen passes: the undecided tests alone.
      if (subsets_.TextIsScreened(data, bytes.size())) {
        const int undecided = noksi::MagicTextSubset::KeyOf(noksi::MagicTextSubset::kTextUndecided,
                                                            noksi::MagicTextSubset::kAnyFirstByte);
        std::string got = SubsetCookie(undecided).Answer(bytes, flags);
        EXPECT_EQ(expected, got) << what << (flags == MAGIC_NONE ? " (description" : " (MIME type") << ", screened)";
        same = same && expected == got;
        if (flags == MAGIC_NONE) screenedTexts_.push_back(what);
        // Text the literal screen passes too: without the expressions it decides.
        if (subsets_.TextIsScreenedByLiterals(data, bytes.size())) {
          const int rest = noksi::MagicTextSubset::KeyOf(noksi::MagicTextSubset::kTextUndecidedRest,
                                                         noksi::MagicTextSubset::kAnyFirstByte);
          got = SubsetCookie(rest).Answer(bytes, flags);
          EXPECT_EQ(expected, got) << what << (flags == MAGIC_NONE ? " (description" : " (MIME type")
                                   << ", screened by literals)";
          same = same && expected == got;
          if (flags == MAGIC_NONE) literalScreenedTexts_.push_back(what);
          // And the second-level screen: without the silent chains it decides.
          if (subsets_.TextIsScreenedBySecondLevel(data, bytes.size())) {
            const int last = noksi::MagicTextSubset::KeyOf(noksi::MagicTextSubset::kTextUndecidedLast,
                                                           noksi::MagicTextSubset::kAnyFirstByte);
            got = SubsetCookie(last).Answer(bytes, flags);
            EXPECT_EQ(expected, got) << what << (flags == MAGIC_NONE ? " (description" : " (MIME type")
                                     << ", screened by second levels)";
            same = same && expected == got;
            if (flags == MAGIC_NONE) secondLevelScreenedTexts_.push_back(what);
          }
        }
      }
    }
    if (noksi::PlainText::TextTestsCannotMatter(data, bytes.size()))
      same = SamePlainAnswers(what, bytes, anyFirstByte) && same;
    return same;
  }

  // Plain text: libmagic's binary tests alone (MAGIC_NO_CHECK_TEXT), as the
  // typer asks them, by the whole database and by the plain subsets.
  bool SamePlainAnswers(const std::string& what, const std::string& bytes, bool anyFirstByte) {
    ++plainCompared_;
    bool same = true;
    for (int flags : {MAGIC_NO_CHECK_TEXT, MAGIC_NO_CHECK_TEXT | MAGIC_MIME_TYPE}) {
      std::string expected = whole_.Answer(bytes, flags);
      for (int key : {FirstByteKey(bytes), noksi::MagicTextSubset::kAnyFirstByte}) {
        if (key == noksi::MagicTextSubset::kAnyFirstByte && !anyFirstByte) continue;
        const int subset = noksi::MagicTextSubset::KeyOf(noksi::MagicTextSubset::kPlainTextBinaryTests, key);
        std::string got = SubsetCookie(subset).Answer(bytes, flags);
        EXPECT_EQ(expected, got) << what << " (plain text, binary tests"
                                 << (flags & MAGIC_MIME_TYPE ? ", MIME type" : "") << ", subset " << subset << ")";
        same = same && expected == got;
      }
      // Text the screen passes: the undecided binary tests alone.
      if (!subsets_.PlainTextIsScreened(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) continue;
      const int undecided = noksi::MagicTextSubset::KeyOf(noksi::MagicTextSubset::kPlainTextUndecided,
                                                          noksi::MagicTextSubset::kAnyFirstByte);
      std::string got = SubsetCookie(undecided).Answer(bytes, flags);
      EXPECT_EQ(expected, got) << what << " (plain text, screened" << (flags & MAGIC_MIME_TYPE ? ", MIME type" : "")
                               << ")";
      same = same && expected == got;
      if (flags == MAGIC_NO_CHECK_TEXT) ++screenedCompared_;
      // As the typer runs them on text without a comma: without libmagic's
      // encoding and CSV checks, where the subset never asks the first.
      if (bytes.find(',') != std::string::npos || !subsets_.PlainTextUndecidedIgnoresEncoding()) continue;
      got = SubsetCookie(undecided).Answer(bytes, flags | MAGIC_NO_CHECK_ENCODING | MAGIC_NO_CHECK_CSV);
      EXPECT_EQ(expected, got) << what << " (plain text, screened, no encoding check"
                               << (flags & MAGIC_MIME_TYPE ? ", MIME type" : "") << ")";
      same = same && expected == got;
    }
    return same;
  }

  noksi::MagicTextSubset subsets_;  // outlives the cookies loaded from it
  Cookie whole_;
  std::map<int, std::unique_ptr<Cookie>> cookies_;
  int plainCompared_ = 0;                              // contents held against the plain subsets
  int screenedCompared_ = 0;                           // plain contents the screen passed
  std::vector<std::string> screenedTexts_;             // contents the text screen passed
  std::vector<std::string> literalScreenedTexts_;      // of those, contents the literal screen passed
  std::vector<std::string> secondLevelScreenedTexts_;  // of those, contents the second-level screen passed
};

// Text of many kinds, text that starts or carries what binary tests look
// for at their offsets, and each content zero-padded to 4096 bytes as the
// attachment filter types small parts (odd and even lengths).
TEST_F(MagicTextSubsetTest, TextAndPaddedTextAreTypedAsByTheWholeDatabase) {
  std::string prose;
  while (prose.size() < 5000) prose += "The figures of the quarter, line " + std::to_string(prose.size()) + ".\r\n";
  std::string words;
  while (words.size() < 4096) words += "report quarterly invoice customer ";
  words.resize(4096);
  const std::pair<const char*, std::string> cases[] = {
      {"prose", prose},
      {"one word", "report"},
      {"odd small part", "Item 10 of the inventory.\r\n"},
      {"even small part", "Item 7 of the inventory.\r\n"},
      {"html", HtmlDocument()},
      {"html later in the text", "Quarterly report\n\n<p>figures</p>\n"},
      {"xml", "<?xml version=\"1.0\"?>\n<order><item n=\"1\"/></order>\n"},
      {"svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n"},
      {"shell script", "#!/bin/sh\necho hi\n"},
      {"perl script", "#!/usr/bin/perl\nprint \"hi\\n\";\n"},
      {"python", "import os\ndef f():\n    return 1\n"},
      {"c source", "#include <stdio.h>\nint main(void) { return 0; }\n"},
      {"mail header", "From: bob@example.test\nTo: alice@example.test\nSubject: x\n\nbody\n"},
      {"mbox", "From bob Tue Jan  1 00:00:00 2026\nSubject: x\n\nbody\n"},
      {"mime entity", "MIME-Version: 1.0\nContent-Type: text/plain\n\nx\n"},
      {"news", "Path: a!b\nNewsgroups: comp.mail\n\nx\n"},
      {"uuencode", "begin 644 eicar.com\nM6#5/(5`E0$%06S1<4%I8-30H4%XI-T-#*3=])\"1%24-!4BU35$%.1$%21\"U!\n`\nend\n"},
      {"yenc", "=ybegin line=128 size=5 name=a.txt\nhello\n=yend size=5\n"},
      {"base64", "UEsDBBQAAAAIAAAAIQBkYXRhIGZvciBhIHRlc3QgYXR0YWNobWVudA==\n"},
      {"csv", "name,amount\nalice,10\nbob,20\n"},
      {"json", "{\"name\": \"alice\", \"amounts\": [1, 2, 3]}\n"},
      {"postscript", "%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n"},
      {"pdf", PdfDocument()},
      {"rtf", RtfDocument()},
      {"binhex", "(This file must be converted with BinHex 4.0)\n:!!!!\n"},
      {"ssh key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaA==\n"},
      {"pgp message", "-----BEGIN PGP MESSAGE-----\n\nhQEMA\n-----END PGP MESSAGE-----\n"},
      {"calendar", "BEGIN:VCALENDAR\nVERSION:2.0\nEND:VCALENDAR\n"},
      {"vcard", "BEGIN:VCARD\nVERSION:3.0\nFN:Alice\nEND:VCARD\n"},
      {"diff", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n"},
      {"makefile", "all:\n\tcc -o x x.c\n"},
      {"gif header as text", "GIF89a hello there"},
      {"bzip2 header as text", "BZh91AY&SY hello"},
      {"id3 header as text", "ID3 tag of a song"},
      {"ascii cpio", "070707000000000000000000000000000000000000000000000000000000000000000000000000"},
      {"new ascii cpio", "070701000000000000000000000000000000000000000000000000000000000000000000000000"},
      {"cabinet magic", "MSCF is not a cabinet"},
      {"cabinet magic alone", "MSCF"},
      {"riff header as text", "RIFF1234WAVEfmt "},
      {"rar header as text", "Rar! said the lion"},
      {"7z letters", "7z and some words"},
      {"zip letters", "PK and some words"},
      {"lha letters", "  -lh5- a text"},
      {"arj-like letters", "`\xea"},  // not covered: holds a byte of 128 or more
      {"tar magic at 257", std::string(257, ' ') + "ustar  \0"},
      {"tar magic at 257, posix", std::string(257, 'a') + std::string("ustar\0"
                                                                      "00",
                                                                      8)},
      {"tar header of digits",
       std::string(100, 'a') + "0000644 0000000 0000000 00000000000 00000000000 0000000" + std::string(100, ' ')},
      {"dos boot sector letters", std::string(510, ' ') + "U\xaa"},  // not covered
      {"iso 9660 at 32769", std::string(32769, ' ') + "CD001"},
      {"text with a nul", std::string("report\0figures\n", 15)},
      {"utf-16 letters without a mark", std::string("r\0e\0p\0o\0r\0t\0\n\0", 14)},
      {"tabs and form of a table", "a\tb\tc\n1\t2\t3\n"},
      {"words with a test marker",
       words.substr(0, 100) + "NOKSI-TEST-INFECTION:CLEANABLE-PAYLOAD-7F3A" + words.substr(143)},
      {"prose with a time", "The meeting is at 10:30 in the large room, with the figures of the quarter.\n"},
      {"javascript require", "const fs = require('fs');\nmodule.exports = fs;\n"},
      {"javascript require misspelt", "const fs = requir('fs');\nmodule.export = fs;\n"},
      {"javascript import", "import x from './x';\nexport default function f() {}\n"},
      {"javascript function", "(function() { return 1; })();\n"},
      {"ruby class", "class Foo\n  def bar; end\nend\n"},
      {"automake", "SUBDIRS = lib src\n"},
      {"bsd makefile", ".include <bsd.prog.mk>\n"},
      {"clojure", "(ns app.core)\n(defn f [x] x)\n"},
      {"forth", ": square ( n -- n ) dup * ;\n"},
      {"tab-separated alignment", "r001\t99\tref\t7\t30\t8M2I4M1D3M\t=\t37\t39\tTTAGATAAAGGATACTG\t*\tNM:i:1\n"},
      {"words of a script without its literals", "report: the quarterly figures (delivery) of the customer\n"},
      {"fortran", "C     A COMMENT\n      PROGRAM HELLO\n      PRINT *, 'HI'\n      END\n"},
      {"fortran in lower case", "c     a comment\n      program hello\n      end\n"},
      {"fortran-like, a line of another start", "C     A COMMENT\nX     PROGRAM: HELLO\n"},
      {"fortran-like, no comment line", "      PROGRAM: HELLO\n      END\n"},
      {"a comment line alone", "c comment: a word\n"},
      {"perl pod", "=pod\n\n=head1 NAME\n\nx - a module: of words\n\n=cut\n"},
      {"perl pod heading later", "report: the figures\n\n=head2 Figures\n"},
      {"perl pod encoding", "words: a\n=encoding utf8\n"},
      {"ruby module", "module Foo\n  include Bar\nend\n"},
      {"ruby class", "require 'x'\nclass Foo < Bar\n  def baz; end\nend\n"},
      {"words: class and module", "the class: of a module\n"},
      {"makefile of flags", "CFLAGS = -O2\nall: x\n"},
      {"makefile of a target", "all: x\n\tcc -o x x.c\n"},
      {"bsd makefile target", ".BEGIN:\n\techo hi\n"},
      {"bsd makefile endif", ".if defined(X)\n.endif\n"},
  };
  int compared = 0;
  for (const auto& c : cases) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(c.second.data());
    if (!noksi::MagicTextSubset::Covers(data, c.second.size())) {
      // Bytes outside the subset's class are typed by the whole database.
      EXPECT_TRUE(strcmp(c.first, "arj-like letters") == 0 || strcmp(c.first, "dos boot sector letters") == 0)
          << c.first << " was meant to be covered";
      continue;
    }
    SameAnswers(c.first, c.second);
    if (c.second.size() < 4096) SameAnswers(std::string(c.first) + ", zero-padded", Padded(c.second));
    ++compared;
  }
  EXPECT_GE(compared, 45);
  EXPECT_GE(plainCompared_, 10);
  // Text that is not plain and that no screened test may pass: typed by the
  // undecided tests alone.
  for (const char* text : {"words with a test marker", "prose with a time"}) {
    EXPECT_NE(std::find(screenedTexts_.begin(), screenedTexts_.end(), text), screenedTexts_.end()) << text;
  }
  // Of those, text without the literals of the screened expressions: typed
  // without them; text that holds them: with them.
  for (const char* text : {"words with a test marker", "prose with a time", "words of a script without its literals"}) {
    EXPECT_NE(std::find(literalScreenedTexts_.begin(), literalScreenedTexts_.end(), text), literalScreenedTexts_.end())
        << text;
  }
  for (const char* text :
       {"javascript require", "javascript import", "javascript function", "forth", "words: class and module"}) {
    EXPECT_EQ(std::find(literalScreenedTexts_.begin(), literalScreenedTexts_.end(), text), literalScreenedTexts_.end())
        << text;
  }
  // Of those, text no second-level line of a silent chain may pass: typed
  // without those chains; text such a line may pass: with them.
  for (const char* text : {"words with a test marker", "prose with a time"}) {
    EXPECT_NE(std::find(secondLevelScreenedTexts_.begin(), secondLevelScreenedTexts_.end(), text),
              secondLevelScreenedTexts_.end())
        << text;
  }
  for (const char* text : {"fortran", "fortran in lower case", "a comment line alone"}) {
    EXPECT_EQ(std::find(secondLevelScreenedTexts_.begin(), secondLevelScreenedTexts_.end(), text),
              secondLevelScreenedTexts_.end())
        << text;
  }
}

// A corpus made from the database itself: for every string test at a fixed
// offset of a chain's first line (the tests the subset keeps and those it
// leaves out), the pattern at its offset with each byte text cannot hold
// made a blank, alone, followed by text, with each letter's case swapped,
// without its blanks, with each character plain text never holds made a
// blank (held also against the plain subsets), and zero-padded. A subset that left
// out one chain too many (a test that covered bytes can pass) answers
// differently for the content made from it.
TEST_F(MagicTextSubsetTest, ContentsMadeFromEveryStringTestAreTypedAsByTheWholeDatabase) {
  namespace entry = noksi::magic_entry;
  std::set<std::pair<int32_t, std::string>> patterns;  // offset, pattern
  ForEachFirstLineAtAFixedOffset([&](const uint8_t* line, int32_t offset) {
    const uint8_t type = line[entry::kTypeAt];
    if (type != entry::kString && type != entry::kSearch) return;
    std::string pattern(reinterpret_cast<const char*>(line + entry::kValueAt),
                        std::min<size_t>(line[entry::kValueLengthAt], entry::kValueSize));
    for (char& c : pattern) {
      const uint8_t byte = static_cast<uint8_t>(c);
      if (!noksi::MagicTextSubset::Covers(&byte, 1)) c = ' ';
    }
    patterns.emplace(offset, pattern);
  });
  ASSERT_GT(patterns.size(), 1000u) << "the database's string tests were not read";
  // Each distinct content once: the contents, then their padded copies.
  std::map<std::string, std::string> contents;  // content, what it was made from
  for (const auto& test : patterns) {
    const std::string content = std::string(static_cast<size_t>(test.first), ' ') + test.second;
    const std::string what = "pattern \"" + test.second + "\" at " + std::to_string(test.first);
    std::string swapped = content;  // for tests that ignore case
    for (char& c : swapped) c = static_cast<char>(isalpha(static_cast<unsigned char>(c)) ? c ^ 0x20 : c);
    std::string unblanked = std::string(static_cast<size_t>(test.first), ' ');  // for tests whose blanks are optional
    for (char c : test.second) {
      if (c != ' ' && c != '\t') unblanked += c;
    }
    std::string plain = content;  // for the binary tests that plain text can pass
    for (char& c : plain) {
      if (!noksi::PlainText::IsPlainByte(static_cast<uint8_t>(c))) c = ' ';
    }
    for (const std::string& variant : {content, content + " and words of a letter\n", swapped, unblanked, plain}) {
      if (!variant.empty()) contents.emplace(variant, what);
    }
    if (content.size() < 4096) {
      contents.emplace(Padded(content), what + ", zero-padded");
      contents.emplace(Padded(plain), what + ", plain, zero-padded");
    }
  }
  // The subset of the content's first byte leaves out the most; the subset
  // of any first byte is held on the table above.
  size_t differences = 0;
  for (const auto& content : contents) {
    if (!SameAnswers(content.second, content.first, false)) ++differences;
    if (differences > 20) FAIL() << "more than 20 differences";
  }
  EXPECT_GT(plainCompared_, 1000) << "plain contents held against the plain subsets";
  EXPECT_GT(screenedTexts_.size(), 2000u) << "contents held against the undecided tests";
  EXPECT_GT(literalScreenedTexts_.size(), 1000u) << "contents held against the undecided tests but the expressions";
}

// Plain text the screen of binary tests passes is typed by the undecided
// tests alone: for words of every first letter, prose with figures, and
// text that holds what the screened tests look for (a drawing's "0" line,
// a CAD version, a tar magic, an ID3 tag) at their offsets or near them.
TEST_F(MagicTextSubsetTest, ScreenedPlainTextIsTypedAsByTheWholeDatabase) {
  static const char* const kWords[] = {"report",  "quarterly", "invoice", "customer", "delivery", "figures",
                                       "meeting", "schedule",  "budget",  "contract", "review",   "regards"};
  std::vector<std::pair<std::string, std::string>> cases;
  unsigned seed = 1;
  for (char first = 'A'; first <= 'z'; ++first) {
    if (!isalpha(static_cast<unsigned char>(first))) continue;
    std::string text(1, first);
    while (text.size() < 4096) {
      seed = seed * 1103515245 + 12345;
      text += std::string(" ") + kWords[(seed >> 16) % 12];
    }
    text.resize(4096);
    cases.emplace_back(std::string("words after ") + first, text);
    cases.emplace_back(std::string("short words after ") + first, text.substr(0, 37));
  }
  for (const char* word : kWords) {
    std::string text = word;
    while (text.size() < 4096) {
      seed = seed * 1103515245 + 12345;
      text += std::string(" ") + kWords[(seed >> 16) % 12];
    }
    text.resize(4096);
    cases.emplace_back(std::string("words from ") + word, text);
  }
  std::string prose;
  while (prose.size() < 3000) prose += "The figures of line " + std::to_string(prose.size()) + " are final.\r\n";
  const std::pair<const char*, std::string> fixed[] = {
      {"prose with figures", prose},
      {"drawing exchange lines", "  0\nSECTION\n  2\nHEADER\n  0\nENDSEC\n  0\nEOF\n"},
      {"a zero alone on a line later", "report figures\n0\nmore words\n"},
      {"cad version after four bytes", "abcdP12.3456.7890.1 and words"},
      {"cad version later", "report figures abcdP12.3456.7890.1 and words"},
      {"tar magic at 257", std::string(257, ' ') + "ustar  words"},
      {"id3 first", "ID3 tag of a song"},
      {"riff wave", "RIFF1234WAVEfmt words"},
      {"zlib-like first bytes", "x^ words of a letter"},
      {"eights", "8888 8888 8888 8888"},
      {"blank then letters", "   report"},
      {"one letter", "r"},
  };
  for (const auto& c : fixed) cases.emplace_back(c.first, c.second);
  std::string unscreened;
  for (const auto& c : cases) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(c.second.data());
    ASSERT_TRUE(noksi::PlainText::TextTestsCannotMatter(data, c.second.size()))
        << c.first << ": not plain, tests nothing";
    SamePlainAnswers(c.first, c.second, true);
    if (!subsets_.PlainTextIsScreened(data, c.second.size())) unscreened += " [" + c.first + "]";
  }
  // Words are what the screen is for: a text of words from each of them
  // passes, and prose with figures.
  for (const char* word : kWords)
    EXPECT_EQ(unscreened.find(std::string("[words from ") + word + "]"), std::string::npos) << unscreened;
  EXPECT_EQ(unscreened.find("[prose with figures]"), std::string::npos) << unscreened;
  EXPECT_GE(screenedCompared_, 80) << "of " << cases.size() << " plain contents; not screened:" << unscreened;
}

// Contents made from every number test of a chain's first line at a fixed
// offset that plain text can pass: its value's bytes at its offset, alone
// and followed by words, held against the plain subsets and, where the
// screen passes them, the undecided tests. A probe that ruled out a test the
// content passes answers differently.
TEST_F(MagicTextSubsetTest, ContentsMadeFromEveryNumberTestAreTypedAsByTheWholeDatabase) {
  namespace entry = noksi::magic_entry;
  std::map<std::string, std::string> contents;  // content, what it was made from
  ForEachFirstLineAtAFixedOffset([&](const uint8_t* line, int32_t offset) {
    const uint8_t type = line[entry::kTypeAt];
    const size_t width = entry::NumberWidth(type);
    if (width == 0) return;
    const uint64_t mask = entry::Field<uint64_t>(line, entry::kMaskAt);
    uint64_t number = entry::Field<uint64_t>(line, entry::kValueAt);
    if (mask != 0) number &= mask;
    const bool bigEndian = entry::IsBigEndian(type);
    std::string value;
    for (size_t i = 0; i < width; ++i) value += static_cast<char>(number >> (8 * (bigEndian ? width - 1 - i : i)));
    const std::string content = std::string(static_cast<size_t>(offset), ' ') + value;
    if (!noksi::PlainText::TextTestsCannotMatter(reinterpret_cast<const uint8_t*>(content.data()), content.size()))
      return;
    const std::string what = "number test of line " + std::to_string(entry::Field<uint32_t>(line, kLineNumberAt)) +
                             " at " + std::to_string(offset);
    contents.emplace(content, what);
    contents.emplace(content + " and words of a letter\n", what + ", then words");
  });
  ASSERT_GT(contents.size(), 50u) << "the database's number tests were not read";
  size_t differences = 0;
  for (const auto& content : contents) {
    if (!SamePlainAnswers(content.second, content.first, true)) ++differences;
    if (differences > 20) FAIL() << "more than 20 differences";
  }
}

// The subset is worth a cookie of its own only when it leaves much out: a
// change of libmagic or its database that left little out would cost a
// second cookie for nothing.
TEST_F(MagicTextSubsetTest, LeavesOutAQuarterOfTheChains) {
  EXPECT_GT(subsets_.chains(), 1000u);
  EXPECT_GT(subsets_.dropped() * 4, subsets_.chains()) << subsets_.dropped() << " of " << subsets_.chains();
}

// The encoding check is most of what typing plain text costs: the installed
// database's undecided binary tests must not need it (the chains libmagic
// skips for text, strings forced to binary data, are left out of them).
TEST_F(MagicTextSubsetTest, UndecidedPlainTextTestsNeedNoEncodingCheck) {
  EXPECT_TRUE(subsets_.PlainTextUndecidedIgnoresEncoding());
}

// Tests that run the whole database again from an offset of the data see
// another first byte: data that may reach one is typed by the subset of any
// first byte. The database holds such tests under "ID3" and "xar!".
TEST_F(MagicTextSubsetTest, DataThatMayRunTheDatabaseAgainFromAnOffsetTakesAnyFirstByte) {
  EXPECT_GT(subsets_.indirectGuards(), 5u);
  const std::pair<std::string, bool> cases[] = {
      {"report figures", true},
      {"ID3 tag of a song", false},
      {std::string("xar!\0\0", 6), false},
      {"xar", true},  // too short for the test: libmagic reads nothing past the end
      {"ID4 tag", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(subsets_.OneFirstByteIsSound(reinterpret_cast<const uint8_t*>(c.first.data()), c.first.size()), c.second)
        << c.first;
  }
}

// What the guards above rest on: libmagic matches no test that would read
// past the end of the data (with zeros there, each would match).
TEST(MagicTextSubsetEndTest, NoTestMatchesPastTheEndOfTheData) {
  TempFolder folder;
  const std::string file = folder.path() + "/end.magic";
  WriteFile(file,
            "82\tbyte\t0\tbyte past the end\n0\tstring\tab\\0\\0\tstring past the end\n"
            "10\tlelong\t0\tnumber past the end\n");
  Cookie cookie;
  ASSERT_EQ(0, magic_load(cookie.get(), file.c_str())) << magic_error(cookie.get());
  EXPECT_EQ("ASCII text, with no line terminators", cookie.Answer("ab", MAGIC_NONE));
  EXPECT_EQ("ASCII text, with no line terminators", cookie.Answer("abc", MAGIC_NONE));
  EXPECT_EQ("string past the end", cookie.Answer(std::string("ab\0\0", 4), MAGIC_NONE)) << "the magic file is read";
  std::string zeros(100, '\0');
  zeros[0] = 'q';
  EXPECT_EQ("number past the end", cookie.Answer(zeros, MAGIC_NONE)) << "the magic file is read";
}

// The process keeps subsets of a bounded number of first bytes, of all
// kinds: text of other first bytes gets the subset of any first byte.
TEST(MagicTextSubsetBoundTest, SubsetsOfABoundedNumberOfFirstBytes) {
  using Subset = noksi::MagicTextSubset;
  Subset subsets(2);
  ASSERT_TRUE(subsets.available());
  Cookie a, b, c, again, any, anyPlain;
  EXPECT_EQ(0, subsets.Load(a.get(), Subset::KeyOf(Subset::kText, 'a')));
  EXPECT_EQ(0, subsets.Load(b.get(), Subset::KeyOf(Subset::kPlainTextBinaryTests, 'b')));
  EXPECT_NE(0, subsets.Load(c.get(), Subset::KeyOf(Subset::kPlainText, 'c'))) << "a third first byte";
  EXPECT_EQ(0, subsets.Load(again.get(), Subset::KeyOf(Subset::kText, 'a'))) << "one kept is loaded again";
  EXPECT_EQ(0, subsets.Load(any.get(), Subset::KeyOf(Subset::kText, Subset::kAnyFirstByte)));
  EXPECT_EQ(0, subsets.Load(anyPlain.get(), Subset::KeyOf(Subset::kPlainText, Subset::kAnyFirstByte)));
}

}  // namespace

namespace {

// A compiled first line (format 18) of one test.
std::vector<uint8_t> Record(uint8_t type, int32_t offset, const std::string& value, uint32_t stringFlags = 0,
                            uint8_t relation = '=', uint8_t flag = 0) {
  std::vector<uint8_t> entry(noksi::MagicTextSubset::kEntrySize, 0);
  entry[2] = flag;
  entry[4] = relation;
  entry[5] = static_cast<uint8_t>(value.size());
  entry[6] = type;
  memcpy(entry.data() + 12, &offset, sizeof(offset));
  memcpy(entry.data() + 28, &stringFlags, sizeof(stringFlags));
  memcpy(entry.data() + 32, value.data(), value.size());
  return entry;
}

// A compiled first line of a number test with a mask (an AND).
std::vector<uint8_t> MaskedRecord(uint8_t type, const std::string& value, uint64_t mask) {
  std::vector<uint8_t> entry = Record(type, 0, value);
  entry[5] = 0;
  memcpy(entry.data() + 24, &mask, sizeof(mask));
  return entry;
}

// The rules on tests the installed database may not hold: each case is a
// test that text (or text of the first byte) could pass, or one it cannot.
TEST(MagicTextSubsetRuleTest, ATestIsLeftOutOnlyWhenItsValueRulesTheTextOut) {
  constexpr uint8_t kString = 5, kSearch = 20, kRegex = 17, kLeLong = 11, kBeLong = 8;
  constexpr uint32_t kCompact = 1, kOptional = 2, kIgnoreLower = 4;
  const struct {
    const char* what;
    std::vector<uint8_t> entry;
    bool cannotMatchText;
    int first;             // a first byte, or -1
    bool cannotStartWith;  // with that first byte
  } cases[] = {
      {"png signature", Record(kString, 0, "\x89PNG"), true, 'x', true},
      {"letters", Record(kString, 0, "BZh"), false, 'B', false},
      {"letters, another first byte", Record(kString, 0, "BZh"), false, 'b', true},
      {"letters ignoring case", Record(kString, 0, "bzh", kIgnoreLower), false, 'B', false},
      {"letters ignoring case, not a letter first", Record(kString, 0, "bzh", kIgnoreLower), false, '!', true},
      {"optional blank first", Record(kString, 0, " x", kOptional), false, 'x', false},
      {"compacted blank first", Record(kString, 0, " x", kCompact), false, '\t', false},
      {"vertical tab may match a blank", Record(kString, 0, "a\vb", kCompact), false, 'a', false},
      {"nul may be read past the end", Record(kString, 0, std::string("MSCF\0\0", 6)), false, 'M', false},
      {"string at another offset", Record(kString, 4, "BZh"), false, 'x', false},
      {"string not equal", Record(kString, 0, "\x89PNG", 0, '!'), false, 'x', false},
      {"string at an offset read from the data", Record(kString, 0, "\x89PNG", 0, '=', 0x01), false, 'x', false},
      {"string from the end", Record(kString, 0, "BZh", 0, '=', 0x80), false, 'x', false},
      {"search of a control byte", Record(kSearch, 0, "a\x01"), true, 'x', false},
      {"regex", Record(kRegex, 0, "\x01"), false, 'x', false},
      {"number of a high byte",
       Record(kLeLong, 0,
              "AB\x90"
              "C"),
       true, 'x', false},
      {"number of text bytes", Record(kLeLong, 0, "ABCD"), false, 'x', false},
      {"masked number, a kept byte text never holds",
       MaskedRecord(kBeLong, std::string("\0\xff\xd8\xff", 4), 0xffffff00), true, 'x', false},
      {"masked number, a bit the mask clears",
       MaskedRecord(kLeLong,
                    "AB\x80"
                    "C",
                    0x7fffffff),
       true, 'x', false},
      {"masked number a tab passes", MaskedRecord(kLeLong, std::string("\x01\0\0\0", 4), 0xfffffff7), false, 'x',
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(noksi::MagicTextSubset::CannotMatchText(c.entry.data()), c.cannotMatchText);
    EXPECT_EQ(noksi::MagicTextSubset::CannotStartWith(c.entry.data(), static_cast<uint8_t>(c.first)),
              c.cannotStartWith);
  }
}

// The screen's probes on first lines the installed database may not hold:
// whether a line is decided, and for decided ones whether the data may
// pass it. A probe that said "cannot" of data the line matches would type
// such data without the test.
TEST(TestScreenRuleTest, AProbeRulesOutOnlyWhatItsLineCannotMatch) {
  constexpr uint8_t kString = 5, kSearch = 20, kRegex = 17, kLeLong = 11, kBeShort = 7, kByte = 1;
  constexpr uint32_t kCompact = 1, kOptional = 2, kIgnoreLower = 4, kTrim = 1u << 13;
  std::vector<uint8_t> opMask = MaskedRecord(kLeLong, "ABCD", 0xff);
  opMask[9] = 7;  // a modulo, not an AND
  std::vector<uint8_t> inverted = Record(kLeLong, 0, "ABCD");
  inverted[9] = 0x40;
  const struct {
    const char* what;
    std::vector<uint8_t> entry;
    bool decided;
    std::string data;  // for decided lines
    bool mayPass;
  } cases[] = {
      {"string at its offset", Record(kString, 2, "BZh"), true, "xxBZh9", true},
      {"string elsewhere", Record(kString, 2, "BZh"), true, "BZh9 words", false},
      {"string past the end", Record(kString, 2, "BZh"), true, "xxBZ", false},
      {"string of another case", Record(kString, 0, "bzh"), true, "BZH", false},
      {"string ignoring case", Record(kString, 0, "bzh", kIgnoreLower), true, "BZH words", true},
      {"string ignoring case, other letters", Record(kString, 0, "bzh", kIgnoreLower), true, "BZX words", false},
      {"compacted blanks: the bytes before the first blank", Record(kString, 0, "ab cd", kCompact), true, "ab\t\tzz",
       true},
      {"compacted blanks: another first word", Record(kString, 0, "ab cd", kCompact), true, "ax cd", false},
      {"optional blank first: the bytes after it, anywhere past the offset", Record(kString, 0, " x", kOptional), true,
       "\t\tx", true},
      {"optional blank first, those bytes missing", Record(kString, 0, " x", kOptional), true, "  y", false},
      {"compacted blank first: its longest run between blanks", Record(kSearch, 0, "\n=head1 ", kCompact), true,
       "text\n=head1 NAME", true},
      {"compacted blank first, that run only before the offset", Record(kSearch, 6, "\n=head1 ", kCompact), true,
       "=head1 text", false},
      {"compacted blank first, a shorter run found only", Record(kSearch, 0, " a =head1", kCompact), true, "a =head",
       false},
      {"compacted blank first ignoring case", Record(kSearch, 0, "\n=head1", kCompact | kIgnoreLower), true, "\n=HEAD1",
       true},
      {"blanks only", Record(kSearch, 0, " \t ", kCompact), false, "", false},
      {"trimmed string", Record(kString, 0, "ab", kTrim), false, "", false},
      {"string not equal", Record(kString, 0, "ab", 0, '!'), false, "", false},
      {"string below", Record(kString, 0, "ab", 0, '<'), false, "", false},
      {"string at an offset read from the data", Record(kString, 0, "ab", 0, '=', 0x01), false, "", false},
      {"string from the end", Record(kString, 0, "ab", 0, '=', 0x80), false, "", false},
      {"number at its offset", Record(kLeLong, 0, "ABCD"), true, "ABCD", true},
      {"number of other bytes", Record(kLeLong, 0, "ABCD"), true, "ABCE", false},
      {"number past the end", Record(kLeLong, 0, "ABCD"), true, "ABC", false},
      {"big-endian number", Record(kBeShort, 0, "BA"), true, "AB", true},
      {"big-endian number, bytes swapped", Record(kBeShort, 0, "BA"), true, "BA", false},
      {"masked number", MaskedRecord(kLeLong, "A\0\0\0", 0xdf), true, "abcd", true},
      {"masked number, a masked bit differs", MaskedRecord(kLeLong, "A\0\0\0", 0xdf), true, "bbcd", false},
      {"byte", Record(kByte, 3, "x"), true, "abcx", true},
      {"number by another operation", opMask, false, "", false},
      {"inverted number", inverted, false, "", false},
      {"number below", Record(kLeLong, 0, "ABCD", 0, '<'), false, "", false},
      {"search found", Record(kSearch, 0, "needle"), true, "hay and a needle", true},
      {"search before its offset only", Record(kSearch, 9, "needle"), true, "needle and hay", false},
      {"search ignoring case", Record(kSearch, 0, "needle", kIgnoreLower), true, "hay and a NeeDLE", true},
      {"search ignoring case, not found", Record(kSearch, 0, "needle", kIgnoreLower), true, "hay and a needl", false},
      {"search of compacted blanks", Record(kSearch, 0, "two words", kCompact), true, "hay, two\t\twords", true},
      {"search of compacted blanks, another first word", Record(kSearch, 0, "two words", kCompact), true,
       "hay, too words", false},
      {"search of an optional blank first", Record(kSearch, 0, " x", kOptional), true, "hay x", true},
      {"search of an optional blank first, not found", Record(kSearch, 0, " x", kOptional), true, "hay y", false},
      {"trimmed search", Record(kSearch, 0, "ab", kTrim), false, "", false},
      {"regex of a needed character", Record(kRegex, 0, "^[ \t]*0\r?$"), true, "words\n  0\n", true},
      {"regex, the character missing", Record(kRegex, 0, "^[ \t]*0\r?$"), true, "words\n  o\n", false},
      {"regex of a range", Record(kRegex, 0, "v[0-9]+"), true, "release v7", true},
      {"regex of a range, no digit", Record(kRegex, 0, "v[0-9]+"), true, "release v", false},
      {"regex ignoring case", Record(kRegex, 0, "ab", kIgnoreLower), true, "AB", true},
      {"regex up to its nul", Record(kRegex, 0, std::string("a\0z", 3)), true, "a", true},
      {"regex of an escaped dot", Record(kRegex, 0, "a\\.b"), true, "a.b", true},
      {"regex of an escaped dot, no dot", Record(kRegex, 0, "a\\.b"), true, "ab", false},
      {"regex of an interval from one", Record(kRegex, 0, "x{1,3}"), true, "y", false},
      {"regex of optional atoms only", Record(kRegex, 0, "x*y?z{0,2}"), false, "", false},
      {"regex of an alternation", Record(kRegex, 0, "ab|cd"), false, "", false},
      {"regex of a group", Record(kRegex, 0, "(ab)+"), false, "", false},
      {"regex of a word boundary", Record(kRegex, 0, "\\<ab"), false, "", false},
      {"regex of a buffer anchor", Record(kRegex, 0, "\\`ab"), false, "", false},
      {"regex of a class escape", Record(kRegex, 0, "\\w+"), false, "", false},
      {"regex of a named class", Record(kRegex, 0, "[[:digit:]]"), false, "", false},
      {"regex of an open bracket", Record(kRegex, 0, "[ab"), false, "", false},
      {"regex, a negated class only", Record(kRegex, 0, "[^a]"), false, "", false},
      {"regex of a bracket that starts with ]", Record(kRegex, 0, "[]a]"), true, "]", true},
      {"regex at a line's start, past blanks", Record(kRegex, 0, "^[ \t]*0\r?"), true, "words\n \t0\n", true},
      {"regex at the first line's start", Record(kRegex, 0, "^[ \t]*0\r?"), true, "0", true},
      {"regex at a line's start, a figure inside the line", Record(kRegex, 0, "^[ \t]*0\r?"), true,
       "Item 00001 of the inventory.\r\n", false},
      {"regex at a line's start, a word first", Record(kRegex, 0, "^ab"), true, "xab\nxab", false},
      {"regex at a later line's start", Record(kRegex, 0, "^ab"), true, "x\nab", true},
      {"regex of a run of classes", Record(kRegex, 0, "P[0-9][0-9]\\.[0-9]"), true, "abcdP12.3 words", true},
      {"regex of a run, its classes apart", Record(kRegex, 0, "P[0-9][0-9]\\.[0-9]"), true, "Page 12. The 3 of P",
       false},
      {"regex of a repeated atom", Record(kRegex, 0, "ca+b"), true, "caaab", true},
      {"regex of a repeated atom, its first run missing", Record(kRegex, 0, "ca+b"), true, "c aab", false},
      {"regex of any character", Record(kRegex, 0, "x.y"), true, "xzy", true},
      {"regex of any character, none between", Record(kRegex, 0, "x.y"), true, "xy yx", false},
      {"regex of an optional atom between", Record(kRegex, 0, "ab?c"), true, "ac", true},
      {"regex of an interval of one", Record(kRegex, 0, "ab{1}c"), true, "abc", true},
      {"regex of an interval of one, apart", Record(kRegex, 0, "ab{1}c"), true, "ab c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(noksi::TestScreen::Decides(c.entry.data()), c.decided);
    if (!c.decided) continue;
    noksi::TestScreen screen;
    screen.Add(c.entry.data());
    EXPECT_EQ(screen.MayPass(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.mayPass);
  }
}

// A screen of many lines, several at the same offset and first byte, with
// masks and case folding that let more than one byte through, and lines
// added between those of other kinds: each line is still asked, whichever
// line before it shares its offset or its byte.
TEST(TestScreenRuleTest, EveryLineOfAScreenIsAskedWhateverItsNeighbours) {
  constexpr uint8_t kString = 5, kSearch = 20, kLeLong = 11, kByte = 1;
  constexpr uint32_t kIgnoreLower = 4;
  auto at = [](std::vector<uint8_t> entry, int32_t offset) {
    memcpy(entry.data() + 12, &offset, sizeof(offset));
    return entry;
  };
  const std::vector<uint8_t> lines[] = {
      Record(kString, 0, "BZh"),
      Record(kSearch, 0, "needle"),
      Record(kString, 0, "PK"),
      Record(kString, 0, "bzx", kIgnoreLower),
      MaskedRecord(kLeLong, "A\0\0\0", 0xdf),
      Record(kByte, 3, "x"),
      Record(kSearch, 4, "pin"),
      Record(kString, 0, "GIF8"),
      Record(kString, 2, "%!"),
      at(Record(kLeLong, 0, "ABCD"), 60),
  };
  noksi::TestScreen screen;
  for (const std::vector<uint8_t>& line : lines) {
    ASSERT_TRUE(noksi::TestScreen::Decides(line.data()));
    screen.Add(line.data());
  }
  ASSERT_EQ(screen.probes(), sizeof lines / sizeof lines[0]);
  const struct {
    const char* what;
    std::string data;
    bool mayPass;
  } cases[] = {
      {"the first line at 0", "BZh9 words", true},
      {"a later line of another byte at 0", "PKzz", true},
      {"a line added after a search", "GIF89a", true},
      {"a second line of the same first byte", "BZX words", true},
      {"that line in the other case", "bzx", true},
      {"a masked number, its upper-case byte", "Abcd", true},
      {"a masked number, its lower-case byte", "abcd", true},
      {"a masked number cut short", "ABC", false},
      {"lines of the first byte, none matching", "BZy words", false},
      {"a byte at 3", "zzzx", true},
      {"a string at 2", "zz%!", true},
      {"a number at 60", std::string(60, ' ') + "ABCD", true},
      {"a number at 60 cut short", std::string(60, ' ') + "ABC", false},
      {"a search", "hay and a needle", true},
      {"a search from 4, found later", "hay pin", true},
      {"a search from 4, found before only", "pin and hay", false},
      {"nothing any line needs", "hay and straw", false},
      {"no data", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screen.MayPass(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.mayPass) << c.what;
  }
}

// A chain whose first line says nothing gives plain text nothing when no
// line under it can match plain text; anything the first line says, or one
// line of the second level plain text may pass, keeps it.
TEST(MagicTextSubsetRuleTest, AChainSaysNothingOfPlainTextOnlyWhenNoLineUnderItsFirstCanMatch) {
  constexpr uint8_t kByte = 1, kSearch = 20, kUse = 46;
  auto level = [](std::vector<uint8_t> entry, uint16_t depth) {
    memcpy(entry.data(), &depth, sizeof(depth));
    return entry;
  };
  auto described = [](std::vector<uint8_t> entry, size_t at) {
    entry[at] = 'x';
    return entry;
  };
  const std::vector<uint8_t> first = Record(kByte, 0, "b");
  const std::vector<uint8_t> binary = level(Record(kSearch, 2, "_\x81\x44"), 1);
  const std::vector<uint8_t> plain = level(Record(kSearch, 2, "words"), 1);
  const struct {
    const char* what;
    std::vector<std::vector<uint8_t>> lines;
    bool saysNothing;
  } cases[] = {
      {"a silent line alone", {first}, true},
      {"a second level plain text cannot pass", {first, binary}, true},
      {"deeper lines under it do not count", {first, binary, level(plain, 2)}, true},
      {"the next chain does not count", {first, binary, level(plain, 0)}, true},
      {"a second level plain text may pass", {first, binary, plain}, false},
      {"a first line with a description", {described(first, 160), binary}, false},
      {"a first line with a MIME type", {described(first, 224), binary}, false},
      {"a first line with extensions", {described(first, 312), binary}, false},
      {"a first line that uses named tests", {Record(kUse, 0, "name"), binary}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> chain;
    for (const std::vector<uint8_t>& line : c.lines) chain.insert(chain.end(), line.begin(), line.end());
    EXPECT_EQ(noksi::MagicTextSubset::SaysNothingOfPlainText(chain.data(), chain.data() + chain.size()), c.saysNothing);
    EXPECT_EQ(noksi::MagicTextSubset::SaysNothingOfText(chain.data(), chain.data() + chain.size()), c.saysNothing);
  }
  // A character of text that plain text never holds: said nothing of plain
  // text only.
  std::vector<uint8_t> chain = first;
  const std::vector<uint8_t> colon = level(Record(kSearch, 2, "a:b"), 1);
  chain.insert(chain.end(), colon.begin(), colon.end());
  EXPECT_TRUE(noksi::MagicTextSubset::SaysNothingOfPlainText(chain.data(), chain.data() + chain.size()));
  EXPECT_FALSE(noksi::MagicTextSubset::SaysNothingOfText(chain.data(), chain.data() + chain.size()));
}

// A chain is screened by its second level only when its first line says
// nothing of itself and each line of the second level has a probe at an
// offset of its own; anything else keeps it in every subset of text.
TEST(MagicTextSubsetRuleTest, AChainIsScreenedBySecondLevelOnlyWhenEachSecondLevelLineHasAProbe) {
  constexpr uint8_t kByte = 1, kString = 5, kRegex = 17, kSearch = 20, kUse = 46, kDefault = 3;
  auto level = [](std::vector<uint8_t> entry, uint16_t depth) {
    memcpy(entry.data(), &depth, sizeof(depth));
    return entry;
  };
  auto described = [](std::vector<uint8_t> entry, size_t at) {
    entry[at] = 'x';
    return entry;
  };
  const std::vector<uint8_t> first = Record(kRegex, 0, "^[^Cc \t].*$", 0, '!');
  const std::vector<uint8_t> regex = level(Record(kRegex, 0, "^[Cc][ \t]"), 1);
  const std::vector<uint8_t> literals = level(Record(kRegex, 0, "(modul|includ)e [A-Z]"), 1);
  const std::vector<uint8_t> search = level(Record(kSearch, 2, "words"), 1);
  const struct {
    const char* what;
    std::vector<std::vector<uint8_t>> lines;
    bool screened;
  } cases[] = {
      {"a regex of the test screen under a silent line", {first, regex}, true},
      {"a regex of the literal screen", {first, literals}, true},
      {"several lines, each with a probe", {first, regex, search, literals}, true},
      {"deeper lines of no probe do not count", {first, regex, level(Record(kUse, 0, "name"), 2)}, true},
      {"a silent number first", {Record(kByte, 0, "b"), search}, true},
      {"no second level", {first}, false},
      {"the next chain does not count", {first, level(search, 0)}, false},
      {"a second-level line of no probe", {first, regex, level(Record(kRegex, 0, "\\w+"), 1)}, false},
      {"a second-level default", {first, regex, level(Record(kDefault, 0, ""), 1)}, false},
      {"a second-level use", {first, level(Record(kUse, 0, "name"), 1)}, false},
      {"a second-level line at an offset after the line above",
       {first, level(Record(kString, 0, "ab", 0, '=', 0x02), 1)},
       false},
      {"a second-level line at an offset read from the data",
       {first, level(Record(kString, 0, "ab", 0, '=', 0x01), 1)},
       false},
      {"a second-level line from the end", {first, level(Record(kString, 0, "ab", 0, '=', 0x80), 1)}, false},
      {"a first line with a description", {described(first, 160), regex}, false},
      {"a first line with a MIME type", {described(first, 224), regex}, false},
      {"a first line with an Apple type", {described(first, 304), regex}, false},
      {"a first line with extensions", {described(first, 312), regex}, false},
      {"a first line that uses named tests", {Record(kUse, 0, "name"), regex}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> chain;
    for (const std::vector<uint8_t>& line : c.lines) chain.insert(chain.end(), line.begin(), line.end());
    EXPECT_EQ(noksi::MagicTextSubset::ScreenedBySecondLevel(chain.data(), chain.data() + chain.size()), c.screened);
  }
}

}  // namespace
