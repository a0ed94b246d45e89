// Tests of token substitution: declared and undeclared tokens, stray percent
// signs, abbreviated names, output limits, values owned and borrowed.
#include <string.h>

#include <string>

#include "KvTokenManager.h"
#include "model_fixture.h"
#include "notes/nls.h"

namespace {

// Declares six token names in a table of eight entries, then checks the text that templates turn
// into. Values go in by name through SetItem or SetItemPointer, and Fill runs a template through
// TokenReplaceEx and returns the result. The manager is a fixture member, so values set early in a
// test still hold in its later steps, while the next test starts with a new table.
class TokenTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_EQ(0, tokens_.Initialize(8, OSGetLMBCSCLS()));
    for (const char* name : {"SENDER", "RECIPIENTS", "SUBJECT", "DETECTION", "FILE", "SERVER"})
      tokens_.AddOneToken(name);
  }
  // The replacement appends to what the buffer already holds, so the buffer must be a terminated
  // string before the call; already supplies that start.
  std::string Fill(const char* tmpl, int addCRLF = 0, const char* already = "") {
    char out[512];
    strcpy(out, already);
    EXPECT_EQ(0, tokens_.TokenReplaceEx(tmpl, out, sizeof(out), addCRLF));
    return out;
  }
  KvTokenManager tokens_;
};

// In "100% sure %SENDER%" the first two percent signs enclose " sure ", which is no declared name,
// so that text stays and the second sign can still open SENDER. In "%%SENDER%%" the first and last
// signs are left over as plain text.
TEST_F(TokenTest, TemplatesAreFilled) {
  tokens_.SetItem("DETECTION", "X", 0);
  tokens_.SetItem("FILE", "a.exe", 0);
  tokens_.SetItem("SENDER", "Bob", 0);
  tokens_.SetItem("SUBJECT", "", 0);
  struct {
    const char* tmpl;
    const char* expected;
  } cases[] = {
      {"Virus %DETECTION% in %FILE%", "Virus X in a.exe"},
      {"%FOO% mail", "%FOO% mail"},             // undeclared stays
      {"100% sure %SENDER%", "100% sure Bob"},  // stray '%' pairs, then resumes
      {"[%RECIPIENTS%]", "[]"},                 // declared without value disappears
      {"[%SUBJECT%]", "[]"},                    // empty value
      {"50% off", "50% off"},                   // single '%'
      {"%detection%/%File%", "X/a.exe"},        // names ignore case
      {"%%SENDER%%", "%Bob%"},                  // empty name is not a token
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, Fill(c.tmpl)) << c.tmpl;
  char out[8] = "";
  EXPECT_EQ(-1, tokens_.TokenReplace(nullptr, out, sizeof(out), 0));
  EXPECT_EQ(-1, tokens_.TokenReplaceEx(nullptr, out, sizeof(out), 0));
}

TEST_F(TokenTest, NamesAreAbbreviatedOnlyForNameTokens) {
  tokens_.SetItem("RECIPIENTS", "CN=A B/O=X,CN=C/O=Y", 0);
  tokens_.SetItem("SUBJECT", "CN=A B/O=X,CN=C/O=Y", 0);
  tokens_.SetItem("SERVER", "CN=Mail01/OU=Hub/O=Acme", 0);
  // The list is split at commas and each name loses its labels: "CN=A B/O=X" becomes "A B/X".
  // SUBJECT holds the same text but is not a name token, so it passes unchanged.
  EXPECT_EQ("A B/X,C/Y", Fill("%RECIPIENTS%"));
  EXPECT_EQ("CN=A B/O=X,CN=C/O=Y", Fill("%SUBJECT%"));
  EXPECT_EQ("Mail01/Hub/Acme", Fill("%SERVER%"));

  // Starts as a non-null junk value, so the reads below work only if the call stores its own
  // pointer. On success the caller owns the text and releases it with free; on refusal the pointer
  // is set to null.
  char* out = reinterpret_cast<char*>(1);
  char name[] = "sender", value[] = "CN=Z/O=Q";
  EXPECT_TRUE(tokens_.ChangeToAbbreviate(name, value, out));
  ASSERT_NE(nullptr, out);
  EXPECT_STREQ("Z/Q", out);
  free(out);
  char other[] = "FILE";
  EXPECT_FALSE(tokens_.ChangeToAbbreviate(other, value, out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(TokenTest, OutputIsAppendedAndAlwaysTerminated) {
  tokens_.SetItem("SENDER", "Bob", 0);
  EXPECT_EQ("Hi: Bob\r\n", Fill("%SENDER%", 1, "Hi: "));

  char small[6];
  strcpy(small, "ab");
  // Six bytes hold five characters and the terminator. "ab" takes two, so "cde" still fits and the
  // rest is dropped, yet the call reports success.
  EXPECT_EQ(0, tokens_.TokenReplaceEx("cdefgh", small, sizeof(small), 0));
  EXPECT_STREQ("abcde", small);

  // A piece that would overflow the 10240-byte work text is left out whole.
  std::string big(10000, 'v');
  // "<", the 10000 bytes, ">" and "<" make 10003; the 300 bytes of FILE would give 10303, over
  // 10240. The closing ">" still fits and is kept.
  tokens_.SetItem("SUBJECT", big.c_str(), 0);
  tokens_.SetItem("FILE", std::string(300, 'f').c_str(), 0);
  std::string out(20000, '\0');
  EXPECT_EQ(0, tokens_.TokenReplaceEx("<%SUBJECT%><%FILE%>", &out[0], out.size(), 0));
  std::string result = out.c_str();
  EXPECT_EQ("<" + big + "><>", result);
}

TEST_F(TokenTest, MultibyteTextIsNeverCut) {
  // "ab" then a 3-byte character: a 5-byte buffer holds "ab" only.
  tokens_.SetItem("SUBJECT", "ab\x14\x81\x82", 0);
  // Four bytes are usable beside the terminator. After "ab" two are left, too few for the
  // three-byte character, so it is dropped instead of split.
  char out[5] = "";
  EXPECT_EQ(0, tokens_.TokenReplaceEx("%SUBJECT%", out, sizeof(out), 0));
  EXPECT_STREQ("ab", out);
}

TEST_F(TokenTest, ValuesOwnedBorrowedAndCleaned) {
  EXPECT_EQ(-1, tokens_.SetItem("UNKNOWN", "x", 0));
  EXPECT_EQ(-1, tokens_.SetItemPointer("UNKNOWN", nullptr));
  EXPECT_STREQ("", tokens_.GetItemValue("UNKNOWN"));
  EXPECT_STREQ("", tokens_.GetItemValue("SENDER"));

  char borrowed[] = "shared";
  EXPECT_EQ(0, tokens_.SetItemPointer("FILE", borrowed));
  // The same address comes back, so no copy is made: the caller's array must outlive its use, and
  // later edits to it show in the output.
  EXPECT_EQ(borrowed, tokens_.GetItemValue("FILE"));
  borrowed[0] = 'S';
  EXPECT_EQ("Shared", Fill("%FILE%"));

  EXPECT_EQ(0, tokens_.SetItem("SENDER", nullptr, 0));
  EXPECT_STREQ("", tokens_.GetItemValue("SENDER"));
  std::string owned = "temporary";
  tokens_.SetItem("SENDER", owned.c_str(), 0);
  owned.assign("changed");
  EXPECT_STREQ("temporary", tokens_.GetItemValue("SENDER"));
  tokens_.SetItem("SENDER", "second", 0);  // frees the first copy
  EXPECT_STREQ("second", tokens_.GetItemValue("sender"));

  // Native text is converted to LMBCS: 'é' (UTF-8 C3 A9) is not kept as is.
  tokens_.SetItem("SUBJECT", "caf\xC3\xA9", 1);
  std::string converted = tokens_.GetItemValue("SUBJECT");
  EXPECT_EQ("caf", converted.substr(0, 3));
  EXPECT_NE("caf\xC3\xA9", converted);
  // The length passed leaves out the terminator, so the zero fill is what ends the translated
  // text.
  char back[16] = {0};
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, converted.c_str(), static_cast<WORD>(converted.size()), back, sizeof(back));
  EXPECT_STREQ("caf\xC3\xA9", back);

  tokens_.CleanValue();
  EXPECT_STREQ("", tokens_.GetItemValue("SENDER"));
  EXPECT_STREQ("", tokens_.GetItemValue("FILE"));
  // CleanValue drops values but keeps declarations; an undeclared SENDER would have stayed in the
  // text as "%SENDER%".
  EXPECT_EQ("[]", Fill("[%SENDER%]"));
}

TEST_F(TokenTest, DeclarationsIgnoreDuplicatesAndAFullTable) {
  KvTokenManager small;
  small.AddOneToken("IGNORED");  // no entries yet
  EXPECT_EQ(-1, small.SetItem("IGNORED", "x", 0));
  ASSERT_EQ(0, small.Initialize(2, nullptr));
  small.AddOneToken("A");
  // Must not use up the second of the two entries, or B would be refused below.
  small.AddOneToken("a");  // the same name
  small.AddOneToken("B");
  small.AddOneToken("C");  // full
  small.AddOneToken(nullptr);
  EXPECT_EQ(0, small.SetItem("A", "1", 0));
  EXPECT_EQ(0, small.SetItem("B", "2", 0));
  EXPECT_EQ(-1, small.SetItem("C", "3", 0));
  char out[32] = "";
  small.TokenReplaceEx("%A%%B%%C%", out, sizeof(out), 0);
  EXPECT_STREQ("12%C%", out);
}

}  // namespace
