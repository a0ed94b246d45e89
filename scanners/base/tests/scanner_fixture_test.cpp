// scanner_fixture_test.cpp - the shared fixture itself: a deposited mail is
// held in mail.box and opens as a mail with its items; keys read back.
#include "scanner_fixture.h"

#include "KvText.h"

namespace {

class ScannerFixtureTest : public ScannerTest {};

TEST_F(ScannerFixtureTest, DepositedMimeMailOpensHeldWithItsSubject) {
  NOTEID id = DepositMime(
      "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: fixture check\r\n"
      "Message-ID: <fixture-1@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello\r\n");
  // A zero id means nothing was deposited, so the test stops here instead of opening and reading a
  // document that does not exist.
  ASSERT_NE(0u, id);
  auto held = OpenHeld(id);
  ASSERT_NE(NULLHANDLE, held->note.get());
  // The subject is looked up by database and id, not through the held note.
  EXPECT_EQ("fixture check", ItemText(kMailBoxDb, id, "Subject"));
  EXPECT_TRUE(held->mail.IsRFC822Message());
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
}

TEST_F(ScannerFixtureTest, KeyValuesReadBackByKind) {
  KvRegKey* key = Key("filter", {Text("Action", "Q"), List("Ext", {"EXE", "COM"}), Number("Size", 42)});
  char text[16] = {0};
  uint32_t length = 0;
  ASSERT_EQ(0, key->GetValue("Action", text, KV_REG_TEXT, sizeof(text), &length));
  EXPECT_STREQ("Q", text);
  int32_t number = 0;
  ASSERT_EQ(0, key->GetValue("Size", &number, KV_REG_NUMBER, sizeof(number), &length));
  EXPECT_EQ(42, number);
  KvItem* list = nullptr;
  // For a text list the output buffer is the pointer variable itself, so the size passed is that
  // of a pointer, not of the entries.
  ASSERT_EQ(0, key->GetValue("Ext", &list, KV_REG_TEXTLIST, sizeof(list), &length));
  // The static_cast has no runtime check; it relies on "Ext" having been built with List, here
  // with two entries.
  EXPECT_EQ(2, static_cast<KvTextList*>(list)->GetCount());
}

}  // namespace
