// Distinguished names: canonical and abbreviated forms, component parsing.
#include <gtest/gtest.h>

#include <string>

#include "notes/dname.h"

namespace {

// Checks the conversion of names between canonical and abbreviated form and their splitting into
// components. The two helpers call the converters with a roomy buffer and expect success, so one
// table can check both directions for each input. Failure cases call the functions directly, and
// the parsing tests read components through Part.
std::string Canonical(const char* in) {
  char out[256];
  // The preset 99 makes sure the length is written even for an empty name, where it must become 0.
  WORD length = 99;
  EXPECT_EQ(NOERROR, DNCanonicalize(0, nullptr, in, out, sizeof out, &length));
  EXPECT_EQ(std::string(out).size(), length);
  return out;
}

std::string Abbreviated(const char* in) {
  char out[256];
  WORD length = 0;
  EXPECT_EQ(NOERROR, DNAbbreviate(0, nullptr, in, out, sizeof out, &length));
  return out;
}

TEST(DnameTest, CanonicalAndAbbreviatedForms) {
  struct Case {
    const char* in;
    const char* canonical;
    const char* abbreviated;
  };
  // Unlabelled parts are read by position: the first is CN, the last O, and those between are OU.
  // A two-letter last part such as US becomes C, which moves O one place left to Acme. Names
  // without a slash stay as they are, and an @ suffix is kept outside the labels.
  const Case cases[] = {
      {"Alice Able/SimOrg", "CN=Alice Able/O=SimOrg", "Alice Able/SimOrg"},
      {"Bob/Sales/East/Acme", "CN=Bob/OU=Sales/OU=East/O=Acme", "Bob/Sales/East/Acme"},
      {"Bob/Sales/Acme/US", "CN=Bob/OU=Sales/O=Acme/C=US", "Bob/Sales/Acme/US"},
      {"cn=Carl/o=Acme", "CN=Carl/O=Acme", "Carl/Acme"},
      {"Alice Able/SimOrg@SimDomain", "CN=Alice Able/O=SimOrg@SimDomain", "Alice Able/SimOrg@SimDomain"},
      {"Sales", "Sales", "Sales"},
      {"alice@example.test", "alice@example.test", "alice@example.test"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.canonical, Canonical(c.in)) << c.in;
    EXPECT_EQ(c.abbreviated, Abbreviated(c.in)) << c.in;
  }
}

TEST(DnameTest, TooSmallOutputIsRefused) {
  char out[8];
  WORD length = 5;
  // The result "CN=Alice/O=Org" needs 14 characters and a terminator, against 8 bytes of room. The
  // preset length of 5 must be reset to 0 on refusal.
  EXPECT_EQ(ERR_SA_BUFFER_TOO_SMALL, DNCanonicalize(0, nullptr, "Alice/Org", out, sizeof out, &length));
  EXPECT_EQ(0, length);
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, DNCanonicalize(0, nullptr, nullptr, out, sizeof out, &length));
}

// Components come as a pointer and a length, not as terminated strings, and an absent one may be
// null, which reads as empty here.
std::string Part(const char* text, WORD length) { return text ? std::string(text, length) : std::string(); }

TEST(DnameTest, ParseDistinguishedName) {
  const char* name = "CN=Bob/OU=Sales/OU=East/O=Acme/C=US@AcmeDom";
  DN_COMPONENTS c;
  ASSERT_EQ(NOERROR, DNParse(0, nullptr, name, &c, sizeof c));
  EXPECT_EQ(0u, c.Flags & DN_NONDIST);
  EXPECT_EQ("Bob", Part(c.CN, c.CNLength));
  EXPECT_EQ("Acme", Part(c.O, c.OLength));
  EXPECT_EQ("US", Part(c.C, c.CLength));
  EXPECT_EQ("East", Part(c.OU[0], c.OULength[0]));  // nearest to the organization first
  EXPECT_EQ("Sales", Part(c.OU[1], c.OULength[1]));
  // Unused unit slots must report length 0, so a caller can stop at the first empty one.
  EXPECT_EQ(0, c.OULength[2]);
  EXPECT_EQ("AcmeDom", Part(c.Domain, c.DomainLength));
}

TEST(DnameTest, ParseFlatNamesAsNotDistinguished) {
  struct Case {
    const char* in;
    const char* name;
    const char* domain;
  };
  const Case cases[] = {{"Sales", "Sales", ""},
                        {"alice@example.test", "alice", "example.test"},
                        {"a@b.com@NotesDom", "a", "b.com@NotesDom"}};
  for (const Case& k : cases) {
    DN_COMPONENTS c;
    ASSERT_EQ(NOERROR, DNParse(0, nullptr, k.in, &c, sizeof c));
    EXPECT_EQ(DN_NONDIST, c.Flags & DN_NONDIST) << k.in;
    EXPECT_EQ(k.name, Part(c.CN, c.CNLength)) << k.in;
    EXPECT_EQ(k.domain, Part(c.Domain, c.DomainLength)) << k.in;
    EXPECT_EQ(0, c.OLength);
  }
  DN_COMPONENTS c;
  // The size argument states how much room the caller's structure has; 4 bytes cannot hold the
  // components, so the call is refused even though the name is valid.
  EXPECT_EQ(ERR_SA_BUFFER_TOO_SMALL, DNParse(0, nullptr, "x", &c, 4));
}

}  // namespace
