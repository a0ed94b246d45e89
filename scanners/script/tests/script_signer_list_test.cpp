// The script filter's allowed signers: whole names in canonical form,
// compared without case; nothing less than a listed name is exempt.
#include <gtest/gtest.h>

#include "KvScriptSignerList.h"

namespace {

TEST(ScriptSignerListTest, OnlyAWholeListedNameMatches) {
  KvScriptSignerList list;
  // The setting joins its entries with a carriage return; blanks around an
  // entry and empty entries are no names.
  list.Load("CN=Admin/O=Acme\r  Ops/Mail/Acme  \r\r\nLocalDomainAdmins\r");
  EXPECT_EQ(3u, list.GetCount());
  struct Case {
    const char* signer;
    int listed;
  } cases[] = {
      {"CN=Admin/O=Acme", 1},
      {"Admin/Acme", 1},
      {"CN=ADMIN/O=acme", 1},
      {"CN=Ops/OU=Mail/O=Acme", 1},
      {"LocalDomainAdmins", 1},
      {"CN=Admin/O=Acm", 0},
      {"CN=Admin/O=Acme2", 0},
      {"CN=Admin", 0},
      {"O=Acme", 0},
      {"CN=Ops/O=Acme", 0},
      {"Acme", 0},
      {"", 0},
      {"   ", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.listed, list.Contains(c.signer)) << c.signer;
}

TEST(ScriptSignerListTest, AnEmptyListExemptsNobody) {
  KvScriptSignerList list;
  list.Load("");
  EXPECT_EQ(0u, list.GetCount());
  EXPECT_EQ(0, list.Contains("CN=Admin/O=Acme"));
  list.Load("\r\r");
  EXPECT_EQ(0, list.Contains(""));
}

// The filter loads its setting for every document: each text loaded gives
// exactly its own names, whether it is new, the one before or an earlier one.
TEST(ScriptSignerListTest, EachLoadGivesTheNamesOfItsText) {
  struct Case {
    const char* text;
    size_t count;
    const char* listed;    // a signer the text names
    const char* unlisted;  // one it does not
  } cases[] = {
      {"Admin/Acme", 1, "CN=Admin/O=Acme", "CN=Ops/O=Acme"},
      {"Admin/Acme", 1, "CN=Admin/O=Acme", "CN=Ops/O=Acme"},
      {"Ops/Acme\rAdmin/Acme", 2, "CN=Ops/O=Acme", "CN=Dev/O=Acme"},
      {"Ops/Acme", 1, "CN=Ops/O=Acme", "CN=Admin/O=Acme"},
      {"Dev/Acme", 1, "CN=Dev/O=Acme", "CN=Ops/O=Acme"},
      {"", 0, nullptr, "CN=Dev/O=Acme"},
      {"", 0, nullptr, "CN=Ops/O=Acme"},
      {"Admin/Acme", 1, "CN=Admin/O=Acme", "CN=Ops/O=Acme"},
      {" Admin/Acme", 1, "CN=Admin/O=Acme", "CN=Ops/O=Acme"},
      {"Dev/Acme", 1, "CN=Dev/O=Acme", "CN=Admin/O=Acme"},
  };
  KvScriptSignerList list;
  for (const Case& c : cases) {
    list.Load(c.text);
    EXPECT_EQ(c.count, list.GetCount()) << c.text;
    if (c.listed) {
      EXPECT_EQ(1, list.Contains(c.listed)) << c.text;
    }
    EXPECT_EQ(0, list.Contains(c.unlisted)) << c.text;
  }
}

}  // namespace
