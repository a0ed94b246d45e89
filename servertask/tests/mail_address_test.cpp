// The address of an address header value, as rules, sender lists and the
// direction of a mail compare it.
#include <gtest/gtest.h>

#include "KvMailAddress.h"

namespace {

struct AddressCase {
  const char* value;
  const char* address;
};

TEST(MailAddressTest, TheFirstMailboxsAddressWhateverItsDisplayName) {
  const AddressCase cases[] = {
      {"alice@example.test", "alice@example.test"},
      {"  alice@example.test\t", "alice@example.test"},
      {"Alice Able <alice@example.test>", "alice@example.test"},
      {"\"Able, Alice\" <alice@example.test>", "alice@example.test"},
      {"\"Alice \\\"the boss\\\" Able\" <alice@example.test>", "alice@example.test"},
      {"alice@example.test (Alice Able)", "alice@example.test"},
      {"(Alice) alice@example.test", "alice@example.test"},
      {"alice@example.test (Alice (the) Able)", "alice@example.test"},
      {"alice@example.test (Able, Alice)", "alice@example.test"},
      {"Alice Able <alice@example.test> (work)", "alice@example.test"},
      {"Alice (<mallory@outside.test>) <alice@example.test>", "alice@example.test"},
      {"alice@example.test (<mallory@outside.test>)", "alice@example.test"},
      {"Alice Able < alice@example.test >", "alice@example.test"},
      // Encoded words, left as they are or decoded into a bare comma or <>.
      {"=?UTF-8?Q?Able=2C_Alice?= <alice@example.test>", "alice@example.test"},
      {"Able, Alice <alice@example.test>", "alice@example.test"},
      {"<mallory@outside.test> <alice@example.test>", "alice@example.test"},
      {"=?ISO-2022-JP?B?GyRCOjRGIxsoQg==?= <kenji@example.test>", "kenji@example.test"},
      // Quoted local parts stay quoted.
      {"\"alice able\"@example.test", "\"alice able\"@example.test"},
      {"Alice <\"alice able\"@example.test>", "\"alice able\"@example.test"},
      {"\"a@b\" <alice@example.test>", "alice@example.test"},
      // Lists and groups: the first mailbox.
      {"alice@example.test, bob@example.test", "alice@example.test"},
      {"Alice <alice@example.test>, Bob <bob@example.test>", "alice@example.test"},
      {"Team: Alice <alice@example.test>, bob@example.test;", "alice@example.test"},
      // Not an Internet address: as written, trimmed.
      {"CN=Alice Able/O=SimOrg", "CN=Alice Able/O=SimOrg"},
      {" Alice Able/SimOrg@SimDomain ", "Alice Able/SimOrg@SimDomain"},
      {"a <b", "a <b"},
      {"", ""},
  };
  for (const AddressCase& c : cases) EXPECT_EQ(c.address, KvMailAddress::Of(c.value)) << c.value;
}

// A mail sent back to a sender goes to one recipient, whatever the value
// holds that an address list would split at; a value it cannot split keeps
// its form (display name and all).
TEST(MailAddressTest, ASenderIsOneRecipientOfWhatIsSentBack) {
  const AddressCase cases[] = {
      // Nothing to split: as it is.
      {"sender@outside.test", "sender@outside.test"},
      {"Sam Sender <sender@outside.test>", "Sam Sender <sender@outside.test>"},
      {"CN=Alice Sender/O=Acme", "CN=Alice Sender/O=Acme"},
      {"CN=Alice Sender/O=Acme@AcmeDomain", "CN=Alice Sender/O=Acme@AcmeDomain"},
      {"", ""},
      // Separators in a display name, quoted, decoded or in a comment.
      {"\"Sender, Sam\" <sender@outside.test>", "sender@outside.test"},
      {"\"alice@example.test, Sam\" <sender@outside.test>", "sender@outside.test"},
      {"\"alice@example.test; bob@example.test\" <sender@outside.test>", "sender@outside.test"},
      {"sender@outside.test (cc alice@example.test, bob@example.test)", "sender@outside.test"},
      // Several mailboxes: the first.
      {"sender@outside.test, alice@example.test", "sender@outside.test"},
      {"Sam <sender@outside.test>; Alice <alice@example.test>", "sender@outside.test"},
      {"alice@example.test, Sam <sender@outside.test>", "alice@example.test"},
      // An address that would split itself: nobody.
      {"Sam <sender@outside.test,alice@example.test>", ""},
      {"\"a,b\"@outside.test", ""},
  };
  for (const AddressCase& c : cases) EXPECT_EQ(c.address, KvMailAddress::SingleRecipient(c.value)) << c.value;
}

}  // namespace
