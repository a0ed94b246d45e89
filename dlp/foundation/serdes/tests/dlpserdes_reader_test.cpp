// The in-place struct text reader against the reference reader it replaced
// (struct_text_reference.h): written structs, then the same texts cut,
// spliced and corrupted at random places, read whole and in ranges.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "qfbasic/QFStruct.h"
#include "qfbasic/QFStructReader.h"
#include "struct_text_reference.h"

using qfbasic::QFStruct;
using qfbasic::QFStructElementReader;
using qfbasic::QFStructReader;

namespace {

std::string write(const QFStruct& s) { return QFStruct::serialize(s, qfbasic::QF_FORMAT_STRUCT_TEXT); }

// Short texts over an alphabet heavy in structural bytes and backslashes.
std::string randomText(std::mt19937& random, size_t maxLength) {
  static const char kBytes[] = "ab#$()*<>[\\]^{}\\\\";
  std::string text;
  const size_t length = random() % (maxLength + 1);
  for (size_t i = 0; i < length; ++i) {
    // Picks 0 to 16 take a byte from the table, where three of the 17 are backslashes. The other
    // seven of 24 give an arbitrary byte, NUL included. sizeof counts the terminating NUL, hence
    // the - 1.
    const unsigned pick = random() % 24;
    text += pick < sizeof kBytes - 1 ? kBytes[pick] : static_cast<char>(random() % 256);
  }
  return text;
}

QFStruct randomStruct(std::mt19937& random, int depth) {
  QFStruct s;
  s.theName() = randomText(random, 3);
  const int members = random() % 6;
  for (int i = 0; i < members; ++i) {
    const std::string name = randomText(random, 4);
    // At depth 0 the choice stops at 4, so the nested case cannot come up and the recursion ends.
    // Two of the cases make scalars, which makes them more frequent.
    switch (random() % (depth > 0 ? 6 : 5)) {
      case 0:
      case 1:
        s.theScalar(name) = randomText(random, 8);
        break;
      case 2:
        // A count of 0 never calls theVector, so no empty member is created here; the map and set
        // cases work the same way.
        for (int e = random() % 4; e > 0; --e) s.theVector(name).push_back(randomText(random, 5));
        break;
      case 3:
        for (int e = random() % 4; e > 0; --e) s.theMap(name)[randomText(random, 3)] = randomText(random, 5);
        break;
      case 4:
        for (int e = random() % 4; e > 0; --e) s.theSet(name).insert(randomText(random, 5));
        break;
      default:
        s.theStruct(name) = randomStruct(random, depth - 1);
        break;
    }
  }
  // A struct carried as a scalar, as the policy nests its levels.
  if (depth > 0 && random() % 3 == 0) s.theScalar(randomText(random, 2) + "n") = write(randomStruct(random, depth - 1));
  return s;
}

// One random damage: a cut, a byte dropped, a byte put in, a byte changed.
std::string damaged(std::mt19937& random, std::string text) {
  static const char kStructural[] = "#$()*<>[\\]^{}";
  // Returned early because the modulo below would divide by zero. A cut at position 0 empties the
  // text, so a later damage in the same round can meet this.
  if (text.empty()) return text;
  const size_t at = random() % text.size();
  switch (random() % 4) {
    case 0:
      text.resize(at);
      break;
    case 1:
      text.erase(at, 1);
      break;
    case 2:
      text.insert(at, 1, kStructural[random() % (sizeof kStructural - 1)]);
      break;
    default:
      text[at] = kStructural[random() % (sizeof kStructural - 1)];
      break;
  }
  return text;
}

TEST(DlpSerdesReader, ReadsAsTheReferenceOnWrittenAndDamagedTexts) {
  // The fixed seed makes a failing round repeatable. The standard defines the output of mt19937
  // exactly, and plain modulo avoids the distributions, whose results differ between libraries.
  std::mt19937 random(20240611);
  int damagedCases = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = write(randomStruct(random, 3));
    ASSERT_EQ(struct_text_reference::read(text, 0, text.size()), QFStruct::deserialize(text, 0, text.size()))
        << "written: " << text;
    // Counts down to 0 inclusive, so one to four damages are applied, each to the result of the
    // one before.
    for (int damage = random() % 4; damage >= 0; --damage) text = damaged(random, text);
    ASSERT_EQ(struct_text_reference::read(text, 0, text.size()), QFStruct::deserialize(text, 0, text.size()))
        << "damaged: " << text;
    ++damagedCases;
    const size_t begin = text.empty() ? 0 : random() % text.size();
    // With 10 bytes and begin 4 the added length is 0 to 13, so end runs from 4 to 17; both
    // readers must treat an end past the text alike.
    const size_t end = begin + random() % (text.size() - begin + 8);  // may pass the end
    ASSERT_EQ(struct_text_reference::read(text, begin, end), QFStruct::deserialize(text, begin, end))
        << "range " << begin << ".." << end << " of " << text;
  }
  // A failed ASSERT_EQ leaves the test at once, so this count confirms that no round was skipped.
  EXPECT_EQ(3000, damagedCases);
}

TEST(DlpSerdesReader, WalksMembersInTextOrderWithTheirBodies) {
  // Covers each member kind once, plus an escaped '>' in the struct name, an escaped ')' in a
  // scalar and a member with an empty name.
  const std::string text = "<n\\>><b>(x\\)y)<a>[(1)(2)]<>(e)<m>^<k>(v)$<s>*(z)#<c>{<><d>(1)}?<after>(1)";
  QFStructReader reader(text);
  ASSERT_TRUE(reader.valid());
  EXPECT_EQ("n>", reader.structName());
  struct Member {
    const char* name;
    char kind;
    const char* body;  // as encoded in the text
  } expected[] = {{"b", '(', "x\\)y"},  {"a", '[', "(1)(2)"}, {"", '(', "e"},
                  {"m", '^', "<k>(v)"}, {"s", '*', "(z)"},    {"c", '{', "<><d>(1)"}};
  for (const Member& member : expected) {
    ASSERT_TRUE(reader.next()) << member.name;
    EXPECT_EQ(member.name, reader.member());
    EXPECT_EQ(member.kind, reader.kind());
    // The bounds point into the encoded text, so the backslash is still there; appendBody further
    // down gives the decoded x)y.
    EXPECT_EQ(member.body, text.substr(reader.bodyBegin(), reader.bodyEnd() - reader.bodyBegin()));
  }
  // The byte after the nested struct opens no member: the walk ends there
  // for good.
  EXPECT_FALSE(reader.next());
  // Asked twice because the end must stick: a further call must not resume at <after>.
  EXPECT_FALSE(reader.next());
  std::string value;
  QFStructReader scalar(text);
  ASSERT_TRUE(scalar.next());
  scalar.appendBody(value);
  EXPECT_EQ("x)y", value);

  // Without the opening '<' there is no struct name, so the reader is invalid and yields no
  // members.
  QFStructReader none("n>(1)");
  EXPECT_FALSE(none.valid());
  EXPECT_FALSE(none.next());
}

TEST(DlpSerdesReader, DecodesRangesAndElementsLikeTheWholeTextDecoders) {
  // Includes lone trailing backslashes, unclosed elements and bytes between elements. In
  // (a)(b\))x(c) the x ends the reading, so c is not returned.
  const std::string samples[] = {"",    "a",  "\\", "a\\",  "\\\\",  "a\\(b\\)\\", "(a)(b\\))x(c)",
                                 "(a)", "()", "(",  "(a)(", "(a)()", "x(a)"};
  for (const std::string& sample : samples) {
    // The prefix shows that decodeRange appends instead of replacing.
    std::string whole, ranged = "kept:";
    QFStruct::decode(sample, whole);
    QFStructReader::decodeRange(sample, 0, sample.size(), ranged);
    EXPECT_EQ("kept:" + whole, ranged) << sample;

    // The sample sits two bytes in with more bytes behind it, so a reader that ignored its begin
    // or end would pick up the frame. For the empty sample begin equals end and nothing is read.
    const std::string framed = "<<" + sample + ">>";
    std::vector<std::string> expected, read;
    QFStruct::decode(sample, expected);
    QFStructElementReader elements(framed, 2, 2 + sample.size());
    for (std::string element; elements.next(element);) read.push_back(element);
    EXPECT_EQ(expected, read) << sample;
  }
}

}  // namespace
