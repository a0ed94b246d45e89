// Directory names: parsing into records, comparison, hashing, the local
// domain list and the SMTP address-lookup setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KvMemNAB.h"
#include "KvNABdn.h"
#include "nsfext_directory_fixture.h"

namespace {

// Parses names into records and checks their fields, comparison, hash and release, then the
// settings read from the directory. Records are parsed against cache_, whose localDomains text
// decides whether an Internet or hinted domain counts as foreign. Parse hands the record to the
// test, which releases it with _freeNABdn. The cache is created after the directory is ready and
// deleted before it is closed.
class DnTest : public DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    cache_ = KvMemNABCreate(KV_NAB_CACHE_GROUPS, 0);
    ASSERT_NE(nullptr, cache_);
  }
  void TearDown() override {
    KvMemNABDelete(cache_);
    DirectoryTest::TearDown();
  }
  // Starting from a null record asks for a new one; passing an existing record to _parseDN adds
  // another form to it instead. The result can be null although the call reports 1, as for an
  // empty name.
  KvNABdn* Parse(const std::string& name, const char* hint = nullptr) {
    KvNABdn* record = nullptr;
    EXPECT_EQ(1, _parseDN(cache_, &record, name.c_str(), hint)) << name;
    return record;
  }
  KvMemNAB* cache_ = nullptr;
};

TEST_F(DnTest, ParsedRecordsByNameShape) {
  struct Case {
    std::string name;
    const char* hint;
    const char* form;
    const char* org;
    const char* ext;
    int wildcard;
  };
  const Case cases[] = {
      {"Alice Able/Acme", nullptr, "Alice Able/Acme", "Acme", nullptr, 0},
      {"CN=Carl/OU=Dev/OU=East/O=Acme/C=US", nullptr, "Carl/Dev/East/Acme/US", "Acme", nullptr, 0},
      {"bob@ACME.test", nullptr, "bob@ACME.test", nullptr, nullptr, 0},  // local domain, any case
      {"bob@foreign.com", nullptr, "bob", nullptr, "foreign.com", 0},
      {"bob@sub.acme.test", nullptr, "bob", nullptr, "sub.acme.test", 0},  // a subdomain is not listed
      {"Sales", nullptr, "Sales", nullptr, nullptr, 0},
      {"Server1/Acme", "OtherDom", "Server1/Acme", "Acme", "OtherDom", 0},
      {"*/Acme", nullptr, "*/Acme", "Acme", nullptr, 1},
      {std::string(600, 'x'), nullptr, "InvalidAddr", nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    KvNABdn* record = Parse(c.name, c.hint);
    ASSERT_NE(nullptr, record) << c.name;
    EXPECT_STREQ(c.form, record->names[0]) << c.name;
    EXPECT_EQ(std::string(c.form).size(), record->nameLens[0]) << c.name;
    EXPECT_EQ(1, record->nameCount) << c.name;
    EXPECT_STREQ(c.org, record->org) << c.name;  // both null, or equal texts
    EXPECT_STREQ(c.ext, record->extDomain) << c.name;
    EXPECT_EQ(c.wildcard, record->wildcard) << c.name;
    _freeNABdn(record);
  }
  KvNABdn* none = nullptr;
  EXPECT_EQ(1, _parseDN(cache_, &none, "", nullptr));
  EXPECT_EQ(nullptr, none);
}

TEST_F(DnTest, FormsAccumulateAndTheNinthReplacesTheEighth) {
  KvNABdn* record = nullptr;
  for (int i = 0; i < 9; ++i) {
    std::string name = "Name" + std::to_string(i) + "/Acme";
    ASSERT_EQ(1, _parseDN(cache_, &record, name.c_str(), nullptr));
  }
  // Forms 0 to 7 fill the table; the ninth call overwrites index 7, so Name7 is lost and the first
  // form stays as it was.
  EXPECT_EQ(8, record->nameCount);
  EXPECT_STREQ("Name0/Acme", record->names[0]);
  EXPECT_STREQ("Name8/Acme", record->names[7]);
  KvNABdn* copy = _copyNABdn(record);
  ASSERT_NE(nullptr, copy);
  // The copy has its own texts, so either record can be freed without harming the other.
  EXPECT_NE(record->names[3], copy->names[3]);
  EXPECT_STREQ(record->names[3], copy->names[3]);
  EXPECT_EQ(0, _DNcmpi(record, copy));
  _freeNABdn(copy);
  _freeNABdn(record);
}

TEST_F(DnTest, ComparisonAndHash) {
  KvNABdn* a = Parse("Alice Able/Acme");
  KvNABdn* b = Parse("alice able/acme");
  KvNABdn* foreign = Parse("alice@foreign.com");
  EXPECT_EQ(0, _DNcmpi(a, b));
  // Records that compare equal must hash alike, or a look-up would search the wrong chain.
  EXPECT_EQ(_DNhash(a, 0), _DNhash(b, 0));  // case does not change the hash
  EXPECT_EQ(1, _DNcmpi(a, foreign));
  // Several forms each: only the first forms count.
  ASSERT_EQ(1, _parseDN(cache_, &a, "Shared/Acme", nullptr));
  KvNABdn* c = Parse("Other/Acme");
  ASSERT_EQ(1, _parseDN(cache_, &c, "Shared/Acme", nullptr));
  // Both records hold "Shared/Acme" as their second form, but with several forms on each side just
  // "Alice Able/Acme" and "Other/Acme" are compared, and they differ.
  EXPECT_EQ(1, _DNcmpi(a, c));
  KvNABdn* single = Parse("Shared/Acme");
  EXPECT_EQ(0, _DNcmpi(a, single));  // one side has a single form: any form matches
  // Letters are lowered first, then each step multiplies by 31 and adds: 97 * 31 + 98 = 3105.
  EXPECT_EQ(static_cast<uint64_t>('a') * 31 + 'b', _hash(0, "AB"));
  // The hash of the name is the seed for the domain, so the same name in two domains normally gets
  // different values.
  EXPECT_EQ(_hash(_hash(0, "alice"), "foreign.com"), _DNhash(foreign, 0));
  for (KvNABdn* r : {a, b, foreign, c, single}) _freeNABdn(r);
}

TEST_F(DnTest, ReferenceCountKeepsSharedRecords) {
  KvNABdn* record = Parse("Alice Able/Acme");
  record->refCount = 2;
  // With two holders this only lowers the count; the texts go with the last release.
  _freeNABdn(record);  // one holder left
  EXPECT_EQ(1, record->refCount);
  EXPECT_STREQ("Alice Able/Acme", record->names[0]);
  _freeNABdn(record);
  _freeNABdn(nullptr);
}

TEST_F(DnTest, LocalDomainListAndExclusions) {
  char* list = nullptr;
  int count = 0;
  ASSERT_EQ(1, _loadLocalDomain(&list, &count));
  // The order is the mail domain, the primary Internet domain, its aliases, the server's host name
  // and that host's domain. The last entry repeats the second, and duplicates are kept and
  // counted.
  EXPECT_STREQ("AcmeDom,acme.test,acme.org,acme.net,mail01.acme.test,acme.test", list);
  EXPECT_EQ(6, count);
  free(list);
  ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRNExcludeGlobalDomain", "1"));
  ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRNExcludeFQIN", "1"));
  ASSERT_EQ(1, _loadLocalDomain(&list, &count));
  EXPECT_STREQ("AcmeDom", list);
  EXPECT_EQ(1, count);
  free(list);
}

// A domain is local when it equals an entry of the list as a whole, case
// ignored; empty entries match nothing.
TEST_F(DnTest, DomainIsLocalOnlyWhenItEqualsAnEntry) {
  // The list is a malloc'ed text, so its replacement comes from strdup and keeps the same kind of
  // ownership.
  free(cache_->localDomains);
  cache_->localDomains = strdup(",Acme.Test,,acme.org,x,");
  struct Case {
    const char* domain;
    bool local;
  } cases[] = {{"acme.test", true},  {"ACME.ORG", true},  {"x", true},          {"X", true},
               {"acme.tes", false},  {"acme.testx", false}, {"cme.test", false}, {"acme", false},
               {"acme.test,acme.org", false}, {",", false}, {"y", false}};
  for (const Case& c : cases) {
    KvNABdn* record = Parse("Bob Baker", c.domain);
    ASSERT_NE(nullptr, record) << c.domain;
    // The domain goes in as the hint; a local one leaves no extDomain. "acme.test,acme.org" has to
    // fail even though a longer list could contain it as a substring.
    EXPECT_EQ(c.local, record->extDomain == nullptr) << c.domain;
    if (!c.local && record->extDomain) EXPECT_STREQ(c.domain, record->extDomain);
    _freeNABdn(record);
  }
}

TEST_F(DnTest, SmtpSettingFromServerConfiguration) {
  int setting = -1;
  _getSMTPRouterSetting(&setting);
  EXPECT_EQ(1, setting);  // no configuration entry
  struct Case {
    const char* value;
    int expected;
  };
  const Case cases[] = {{"2", 2}, {"0", 0}, {"1", 1}, {"x", 1}, {"", 1}};
  for (const Case& c : cases) {
    NOTEID id = ServerConfig(c.value);
    // Reset so that a call that stores nothing cannot pass on the value of the previous case.
    setting = -1;
    _getSMTPRouterSetting(&setting);
    EXPECT_EQ(c.expected, setting) << c.value;
    // Removed at once, so the next round finds its own document and not this one.
    ASSERT_EQ(NOERROR, NSFNoteHardDelete(db_, id, 0));
  }
}

TEST_F(DnTest, QueryJoinsTextListsAndSkipsMissingItems) {
  char* text = nullptr;
  ASSERT_EQ(1, _queryDominoName("$Users", "Sales", "Members", &text));
  EXPECT_STREQ("Alice Able/Acme,Bob Baker/Acme", text);
  free(text);
  // The group exists but has no "Members" item, which counts as not found. The pointer still held
  // the freed text, so the null below shows that the call resets it.
  EXPECT_EQ(0, _queryDominoName("$Users", "Empty", "Members", &text));
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(0, _queryDominoName("$Users", "nobody", "Members", &text));
  EXPECT_EQ(0, _queryDominoName("$NoSuchView", "Sales", "Members", &text));
}

}  // namespace
