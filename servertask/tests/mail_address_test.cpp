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

// A From item holds the From field with its encoded words decoded: what a
// decoded word adds (a separator, an '@', <>, quotes, a group, a comment's
// parentheses) is display text and never chooses the recipient; the field
// as received does. Plain decoded names and fields without encoded words
// keep the form they had.
struct DecodedCase {
  const char* value;  // the From item: the field decoded
  const char* field;  // the field as received
  const char* recipient;
};

TEST(MailAddressTest, WhatADecodedWordAddsNeverChoosesTheSendersRecipient) {
  const DecodedCase cases[] = {
      // Decoding added structure: the field's first mailbox.
      {"victim@example.com, <attacker@example.net>", "=?utf-8?q?victim=40example=2Ecom=2C?= <attacker@example.net>",
       "attacker@example.net"},
      {"victim@example.com <attacker@example.net>", "=?utf-8?q?victim=40example=2Ecom?= <attacker@example.net>",
       "attacker@example.net"},
      {"<victim@example.com>, <attacker@example.net>",
       "=?utf-8?q?=3Cvictim=40example=2Ecom=3E=2C?= <attacker@example.net>", "attacker@example.net"},
      {"victim@example.com> <attacker@example.net>", "=?utf-8?b?dmljdGltQGV4YW1wbGUuY29tPg==?= <attacker@example.net>",
       "attacker@example.net"},
      {"victim@example.com, \" <attacker@example.net> \"",
       "=?utf-8?q?victim=40example=2Ecom=2C_=22?= <attacker@example.net> =?utf-8?q?=22?=", "attacker@example.net"},
      {"x: victim@example.com; <attacker@example.net>",
       "=?utf-8?q?x=3A_victim=40example=2Ecom=3B?= <attacker@example.net>", "attacker@example.net"},
      {"(victim@example.com,) <attacker@example.net>", "(=?utf-8?q?victim=40example=2Ecom=2C?=) <attacker@example.net>",
       "attacker@example.net"},
      {"() victim@example.com, () <attacker@example.net>",
       "(=?utf-8?q?=29_victim=40example=2Ecom=2C_=28?=) <attacker@example.net>", "attacker@example.net"},
      // Words decoded inside the address itself: the address as received.
      {"victim@example.com, <attacker@example.net>", "=?utf-8?q?victim=40example=2Ecom=2C?= <=?utf-8?q?attacker?=@example.net>",
       "=?utf-8?q?attacker?=@example.net"},
      // No address to fall back on, or one that would split: nobody.
      {"victim@example.com, x", "=?utf-8?q?victim=40example=2Ecom=2C_x?=", ""},
      {"victim@example.com, attacker@example.net", "=?utf-8?q?victim=40example=2Ecom=2C?= attacker@example.net", ""},
      {"victim@example.com; <\"a,b\"@example.net>", "=?utf-8?q?victim=40example=2Ecom=3B?= <\"a,b\"@example.net>", ""},
      // Plain decoded names keep their form.
      {"Sam Sender <sender@outside.test>", "=?utf-8?q?Sam_Sender?= <sender@outside.test>",
       "Sam Sender <sender@outside.test>"},
      {"Sender, Sam <sender@outside.test>", "=?utf-8?q?Sender?=, =?utf-8?q?Sam?= <sender@outside.test>",
       "sender@outside.test"},
      // Nothing was decoded, or no field: as the value alone says.
      {"\"Sender, Sam\" <sender@outside.test>", "\"Sender, Sam\" <sender@outside.test>", "sender@outside.test"},
      {"Sam <sender@outside.test>, carol@example.test", "Sam <sender@outside.test>, carol@example.test",
       "sender@outside.test"},
      {"CN=Alice Sender/O=Acme", "", "CN=Alice Sender/O=Acme"},
      {"sender@outside.test, carol@example.test", "", "sender@outside.test"},
  };
  for (const DecodedCase& c : cases)
    EXPECT_EQ(c.recipient, KvMailAddress::SingleRecipient(c.value, c.field)) << c.field;
}

}  // namespace
