// XML and JSON forms of a struct: exact writer output and the JSON reader's
// results and errors, including input that once made the reader spin.
#include <gtest/gtest.h>

#include "qfbasic/QFJson.h"
#include "qfbasic/QFStruct.h"

using qfbasic::JSONParserException;
using qfbasic::QFStruct;

namespace {

// The JSON writer puts these three bytes before its text. The reader does not skip them, so the
// tests that read written text back cut them off with substr(3).
const std::string kMagic("\x0C\x08\x0C", 3);

QFStruct readJson(const std::string& text) { return QFStruct::deserialize(text, qfbasic::QF_FORMAT_JSON); }

TEST(DlpSerdesXml, WriterOutput) {
  QFStruct req;
  req.theName() = "req";
  req.theScalar("id") = "7";
  EXPECT_EQ("<req><id>7</id></req>", QFStruct::serialize(req, qfbasic::QF_FORMAT_XML));
  QFStruct escaped;
  escaped.theScalar("v") = "a<b&c>";
  // Vector elements are written without a separator, so ab and c come out as abc.
  escaped.theVector("vec") = {"ab", "c"};
  escaped.theMap("m")["k"] = "v";
  // A std::set iterates in sorted order, which is why y and x are written as xy.
  escaped.theSet("s") = {"y", "x"};
  escaped.theStruct("n").theName() = "inner";
  EXPECT_EQ(
      "<><v>a&lt;b&c&gt;</v><vec><group type=\"vector\">abc</group></vec>"
      "<m><group type=\"vector\"><k>v</k></group></m><s><group type=\"vector\">xy</group></s>"
      "<n><object><inner></inner></object></n></>",
      QFStruct::serialize(escaped, qfbasic::QF_FORMAT_XML));
  EXPECT_EQ("<></>", QFStruct::serialize(QFStruct(), qfbasic::QF_FORMAT_XML));
  EXPECT_EQ(QFStruct(), QFStruct::deserialize("<req><id>7</id></req>", qfbasic::QF_FORMAT_XML));
}

TEST(DlpSerdesJson, WriterOutput) {
  EXPECT_EQ(kMagic + "{}\n", QFStruct::serialize(QFStruct(), qfbasic::QF_FORMAT_JSON));
  QFStruct req;
  req.theName() = "req";
  req.theScalar("id") = "7";
  // A named struct is wrapped in an outer object with the name as its only key; an unnamed one,
  // like all below, is written without that wrapper.
  EXPECT_EQ(kMagic + "{\"req\":{\"id\":\"7\"}\n\n}", QFStruct::serialize(req, qfbasic::QF_FORMAT_JSON));

  QFStruct all;
  all.theScalar("a") = "";
  all.theScalar("b") = "q\"/\\";
  // A scalar that starts with the marker is taken as finished JSON: the marker is removed, the
  // rest is written without quotes or escapes, and no comma follows it.
  all.theScalar("raw") = kMagic + "{}";
  all.theVector("v") = {"1", "2"};
  all.theSet("s") = {"x"};
  all.theMap("m")["k"] = "v";
  EXPECT_EQ(kMagic +
                "{\"a\":\"\",\"b\":\"q\\\"\\/\\\\\",\"raw\":{}\"v\":\n[\"1\",\"2\"]\n,\"s\":\n<\"x\">\n,"
                "\"m\":\n(\"k\":\"v\")\n}\n",
            QFStruct::serialize(all, qfbasic::QF_FORMAT_JSON));
}

TEST(DlpSerdesJson, ReaderResults) {
  // Text that still carries the marker gives an empty struct without an exception, so forgetting
  // to cut it off goes unnoticed.
  EXPECT_EQ(QFStruct(), readJson(kMagic + "{\"a\":\"x\"}"));  // marker begins no token
  // For a repeated key the last string wins, but of two objects the first is kept, as the next
  // check shows. Maps keep the first value too, hence "1" for k below.
  EXPECT_EQ("y", readJson("{\"a\":\"x\",\"a\":\"y\"}").theScalar("a"));
  EXPECT_EQ("{\"b\":\"c\"}", readJson("{\"a\":{\"b\":\"c\"},\"a\":{\"d\":\"e\"}}").theScalar("a"));
  // Numbers are kept as the text they were written in, not converted.
  EXPECT_EQ("-12.5e3", readJson("{\"n\":-12.5e3}").theScalar("n"));
  // The comma between members may be missing.
  QFStruct flags = readJson(" {\"t\":true \"f\":false}");
  EXPECT_EQ("true", flags.theScalar("t"));
  EXPECT_EQ("false", flags.theScalar("f"));
  // Inside a vector, null, arrays and objects become elements holding their own raw text. The ]
  // within the quoted string must not close anything. Angle brackets make a set and parentheses a
  // map.
  QFStruct arrays =
      readJson("{\"v\":[null,\"a\",[1,2],{\"x\":\"]\"}],\"s\":<\"b\",\"a\",\"b\">,\"m\":(\"k\":\"1\",\"k\":\"2\")}");
  EXPECT_EQ((std::vector<std::string>{"null", "a", "[1,2]", "{\"x\":\"]\"}"}), arrays.theVector("v"));
  EXPECT_EQ((std::set<std::string>{"a", "b"}), arrays.theSet("s"));
  EXPECT_EQ("1", arrays.theMap("m").at("k"));
  // Known escapes are decoded, while the unknown \q vanishes with its letter.
  EXPECT_EQ("e\nt\t\"", readJson("{\"s\":\"e\\nt\\t\\\"\\q\"}").theScalar("s"));
}

TEST(DlpSerdesJson, WrittenStructReadsBackAsRawObject) {
  QFStruct set;
  set.theSet("s") = {"a", "b"};
  std::string text = QFStruct::serialize(set, qfbasic::QF_FORMAT_JSON).substr(3);
  EXPECT_EQ(set.theSet("s"), readJson(text).theSet("s"));

  QFStruct named;
  named.theName() = "req";
  named.theScalar("id") = "7";
  // The name does not return as a name: the wrapper key becomes a scalar whose value is the raw
  // text of the inner object.
  QFStruct back = readJson(QFStruct::serialize(named, qfbasic::QF_FORMAT_JSON).substr(3));
  EXPECT_EQ("", back.theName());
  EXPECT_EQ("{\"id\":\"7\"}", back.theScalar("req"));
}

TEST(DlpSerdesJson, ReaderErrorsCarryMessageAndPosition) {
  QFStruct nested;
  nested.theStruct("n").theScalar("a") = "1";
  // The reader rejects the form the writer gives a nested struct; this text is the last case in
  // the table.
  const std::string nestedText = QFStruct::serialize(nested, qfbasic::QF_FORMAT_JSON).substr(3);
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"{\"n\":-x}", "why i'm here"},
      {"{\"z\":null}", "why i'm here"},
      {"{\"m\":(\"k\":1)}", "need TOKEN_STRING"},
      {"{\"a\" \"b\"}", "need TOKEN_COLON"},
      {"{\"a\":\"b\"", "TOKEN_CURLY_OPEN not match"},
      {"{\"a\":\"b", "\" not match"},
      {"{\"v\":[\"a\"", ""},
      {"{\"s\":<\"a\"", ""},
      {"{\"v\":[[1,2}", "TOKEN_SQUARED_OPEN not match"},
      {"{\"v\":[<1]", "TOKEN_SET_OPEN not match"},
      {"{\"v\":[@]}", "TOKEN_NONE not match"},
      {"{\"m\":(\"k\":\"v\"", "TOKEN_CURLY_OPEN not match"},
      {nestedText, "why i'm here"},
  };
  for (const Case& c : cases) {
    try {
      readJson(c.text);
      // Records the failure without leaving the loop, so the remaining texts are still tried.
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const JSONParserException& e) {
      EXPECT_STREQ(c.message, e.what()) << c.text;
      EXPECT_GE(e.lastIndex(), 0) << c.text;
      // The position may equal the text size, because input that breaks off is noticed only at its
      // end.
      EXPECT_LE(e.lastIndex(), static_cast<long long>(c.text.size())) << c.text;
    }
  }
}

TEST(DlpSerdesJson, NonValueTokensInSequencesEndReadingInsteadOfSpinning) {
  // These tokens begin no value; a reader that does not move on them
  // would loop forever.
  const char* texts[] = {"{\"v\":[)]}", "{\"v\":[:]}", "{\"v\":[^]}", "{\"s\":<}>}", "{\"s\":<(>}", "{\"v\":[}]}"};
  // Each text has a closing or separating token where an element should start. A regression would
  // show as a test that hangs, not as a failed check.
  for (const char* text : texts) {
    try {
      readJson(text);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const JSONParserException& e) {
      EXPECT_STREQ("unexpected token", e.what()) << text;
    }
  }
}

}  // namespace
