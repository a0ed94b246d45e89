// Struct text: writer output byte for byte, round trips, and the reader's
// behaviour on malformed or hostile input.
#include <gtest/gtest.h>

#include "qfbasic/QFStruct.h"

using qfbasic::QFStruct;

namespace {

// Checks the struct text format from both sides: built structs must produce exact literal texts,
// and texts must read back into equal structs. The tests mainly go through write and read, which
// fix the format argument, while a few call the QFStruct body decoders or the range overload
// directly. Malformed texts are expected to give the members read so far, not an exception. Const
// access is used wherever a lookup must not add the member it looks for.
std::string write(const QFStruct& s) { return QFStruct::serialize(s, qfbasic::QF_FORMAT_STRUCT_TEXT); }
QFStruct read(const std::string& text) { return QFStruct::deserialize(text, qfbasic::QF_FORMAT_STRUCT_TEXT); }

// Holds one member of each kind, plus the awkward cases: a scalar with bytes that need escaping,
// an empty vector element, and a set filled out of order.
QFStruct workedExample() {
  QFStruct s;
  s.theName() = "req";
  s.theScalar("id") = "7";
  s.theScalar("note") = "a(b)#1";
  s.theVector("list") = {"x", ""};
  s.theMap("m")["colour"] = "red";
  s.theSet("s") = {"b", "a"};
  s.theStruct("sub").theScalar("z") = "1";
  return s;
}

TEST(DlpSerdesStruct, WorkedExampleByteForByteAndBack) {
  // Members come out grouped by kind, and the bracket pair tells the kind: () scalar, [] vector,
  // ^$ map, *# set, {} struct. The set given as b, a is written sorted, and the unnamed nested
  // struct starts with an empty name.
  const std::string expected =
      "<req><id>(7)<note>(a\\(b\\)\\#1)<list>[(x)()]<m>^<colour>(red)$<s>*(a)(b)#<sub>{<><z>(1)}";
  EXPECT_EQ(expected, write(workedExample()));
  EXPECT_EQ(workedExample(), read(expected));
}

TEST(DlpSerdesStruct, EmptyMembersWriteAndSurvive) {
  struct Case {
    const char* what;
    void (*build)(QFStruct&);
    const char* text;
  } cases[] = {
      {"default", [](QFStruct&) {}, "<>"},
      {"empty vector", [](QFStruct& s) { s.theVector("v"); }, "<><v>[]"},
      {"empty map", [](QFStruct& s) { s.theMap("m"); }, "<><m>^$"},
      {"empty set", [](QFStruct& s) { s.theSet("s"); }, "<><s>*#"},
      {"empty scalar", [](QFStruct& s) { s.theScalar("x"); }, "<><x>()"},
      {"nested default", [](QFStruct& s) { s.theStruct("n"); }, "<><n>{<>}"},
      {"one empty element", [](QFStruct& s) { s.theVector("v").push_back(""); }, "<><v>[()]"},
      {"scalar before vector",
       [](QFStruct& s) {
         // One name may exist in two kinds at once. The vector is added first here, yet the scalar
         // is written first, so the order follows kind and not insertion.
         s.theVector("a").push_back("1");
         s.theScalar("a") = "2";
       },
       "<><a>(2)<a>[(1)]"},
  };
  for (const Case& c : cases) {
    QFStruct s;
    c.build(s);
    EXPECT_EQ(c.text, write(s)) << c.what;
    EXPECT_EQ(s, read(c.text)) << c.what;
  }
}

TEST(DlpSerdesStruct, AnyBytesRoundTrip) {
  std::string all;
  // The counter is an int because a char could never reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // The explicit length 8 keeps the bytes after the embedded NUL, where the plain literal
  // constructor would stop.
  const std::string values[] = {"#$()*<>[\\]^{}", "line\r\nbreak\ttab", std::string("nul\0byte", 8), "ends\\", all};
  for (const std::string& value : values) {
    QFStruct s;
    s.theName() = value;
    // The same bytes serve as name, key, element and value, so a missing escape in one position
    // breaks the comparison.
    s.theScalar(value) = value;
    s.theVector(value).push_back(value);
    s.theMap(value)[value] = value;
    s.theSet(value).insert(value);
    s.theStruct(value).theScalar(value) = value;
    EXPECT_EQ(s, read(write(s)));
  }
}

TEST(DlpSerdesStruct, NestingByValueEscapesOnceMorePerLevel) {
  QFStruct inner;
  inner.theName() = "a";
  inner.theScalar("b") = "(";
  const std::string innerText = write(inner);
  EXPECT_EQ("<a><b>(\\()", innerText);
  QFStruct outer;
  outer.theName() = "o";
  outer.theScalar("v") = innerText;
  const std::string outerText = write(outer);
  // The inner text already holds \( for the one parenthesis. Writing it as a value escapes both of
  // those bytes, giving \\\(, so one byte has grown to four after two levels.
  EXPECT_EQ("<o><v>(\\<a\\>\\<b\\>\\(\\\\\\(\\))", outerText);
  EXPECT_EQ(inner, read(read(outerText).theScalar("v")));
}

TEST(DlpSerdesStruct, ReaderStopsQuietlyAndKeepsWhatItRead) {
  struct Case {
    const char* text;
    std::vector<std::string> scalars;  // names present afterwards
    const char* valueOfA;
  } cases[] = {
      {"", {}, ""},
      {"x<a>(1)", {}, ""},
      {"<", {}, ""},
      {"<><a>(1)<a>(2)", {"a"}, "2"},          // last duplicate wins
      {"<><>(skip)<a>(1)", {"a"}, "1"},        // empty member name skipped
      {"<><a>(1)trailing<b>(2)", {"a"}, "1"},  // trailing bytes end reading
      {"<><a>(1)<b>?(2)<c>(3)", {"a"}, "1"},   // unknown kind byte
      {"<><a>(1)<b>(x\\)<c>(3)", {"a"}, "1"},  // value ending in a lone backslash never closes
      {"<><a>(1)<b>", {"a"}, "1"},             // name at the very end
      {"<><a>(1)<b>[(x)", {"a"}, "1"},         // unclosed body
  };
  for (const auto& c : cases) {
    QFStruct s = read(c.text);
    EXPECT_EQ(c.scalars, s.theScalarNames()) << c.text;
    // The cast selects the const accessor, which returns an empty string for a missing name and
    // creates nothing.
    EXPECT_EQ(c.valueOfA, static_cast<const QFStruct&>(s).theScalar("a")) << c.text;
  }
}

TEST(DlpSerdesStruct, BodyDecodersFollowTheirGrammar) {
  std::vector<std::string> vector;
  // The x after (b) is not an opening parenthesis, so the list ends there and c is dropped.
  QFStruct::decode("(a)(b)x(c)", vector);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), vector);
  std::set<std::string> set;
  QFStruct::decode("(b)(a)(b)", set);
  EXPECT_EQ((std::set<std::string>{"a", "b"}), set);
  std::map<std::string, std::string> map;
  // The pair with the empty key is skipped, the second k replaces the first, and j is dropped for
  // lack of a value.
  QFStruct::decode("<k>(1)<>(skip)<k>(2)<j>", map);
  EXPECT_EQ((std::map<std::string, std::string>{{"k", "2"}}), map);
  std::string decoded;
  QFStruct::decode("a\\", decoded);
  EXPECT_EQ("a", decoded);
}

TEST(DlpSerdesStruct, DeepNestingIsBoundedWithoutCrashing) {
  // Far deeper than any record: must neither overflow the stack nor hang.
  std::string text;
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) text += "<><n>{";
  // The braces balance, so the nesting limit, not an unclosed body, is what has to stop the
  // reader.
  for (int i = 0; i < depth; ++i) text += "}";
  QFStruct s = read(text);
  int levels = 0;
  const QFStruct* cursor = &s;
  while (cursor->containsStruct("n")) {
    cursor = &cursor->theStruct("n");
    ++levels;
  }
  EXPECT_LE(levels, QFStruct::kMaxNestingDepth);
  QFStruct shallow;
  shallow.theStruct("a").theStruct("b").theScalar("c") = "d";
  EXPECT_EQ(shallow, read(write(shallow)));
}

TEST(DlpSerdesStruct, AccessorsCreateOnlyWhenNonConst) {
  QFStruct s;
  const QFStruct& view = s;
  EXPECT_EQ("", view.theScalar("missing"));
  EXPECT_TRUE(view.theVector("missing").empty());
  EXPECT_FALSE(s.containsScalar("missing"));
  s.theScalar("missing");
  EXPECT_TRUE(s.containsScalar("missing"));
  EXPECT_EQ("<><missing>()", write(s));

  QFStruct names;
  names.theScalar("b");
  names.theVector("a");
  names.theMap("c");
  // The names of the scalar and the vector are listed in sorted order; the map's name is not among
  // them.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), names.theNames());
}

TEST(DlpSerdesStruct, ReadsARangeOfALargerText) {
  const std::string text = "junk<n><a>(1)more";
  // The range is half open: offset 4 is the '<' after junk, and 13 is one past the ')' that closes
  // the scalar.
  QFStruct s = QFStruct::deserialize(text, 4, 13);
  EXPECT_EQ("n", s.theName());
  EXPECT_EQ("1", s.theScalar("a"));
}

}  // namespace
