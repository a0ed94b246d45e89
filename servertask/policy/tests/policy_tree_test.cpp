// Configuration tree: paths, typed reads and their buffer rules, replacing
// values, shared items across deep copies, and the text dump.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KvRegKey.h"
#include "KvText.h"
#include "policy_fixture.h"

namespace {

// Exercises KvRegKey directly: keys are created below a root, filled with SetValue from the items
// of a note, and read back by path and type. Tests that need values first call Note, add items
// through builder_, and then pass the note handle to SetValue. Calls answer 0 or a KV_REG_ERR
// code, and the tests check both the code and what a refused call leaves unchanged. Key pointers
// from CreateKey and GetSubkey are borrowed from their tree, so they end with it; only roots and
// copies are deleted.
class TreeTest : public PolicyTest {
 protected:
  // A stored note with the given items, open in note_.
  NOTEHANDLE Note() {
    builder_.reset(new NoteBuilder(conf_));
    return builder_->handle();
  }
  std::unique_ptr<NoteBuilder> builder_;
};

TEST_F(TreeTest, PathsFindKeysExactly) {
  KvRegKey root;
  KvRegKey* policy = nullptr;
  KvRegKey* settings = nullptr;
  KvRegKey* mail = nullptr;
  ASSERT_EQ(0, root.CreateKey("policy", &policy));
  ASSERT_EQ(0, policy->CreateKey("settingdocument", &settings));
  ASSERT_EQ(0, settings->CreateKey("mailscan", &mail));
  // The reported path starts and ends with a slash, but a path given to GetSubkey may do neither,
  // so the one cannot be passed back as the other.
  EXPECT_STREQ("/policy/settingdocument/mailscan/", mail->GetPath());
  KvRegKey* found = nullptr;
  EXPECT_EQ(0, root.GetSubkey("policy/settingdocument/mailscan", &found));
  EXPECT_EQ(mail, found);
  // Each part must match a key name exactly, including case; an empty part, from a leading,
  // trailing or doubled slash, matches nothing.
  for (const char* bad : {"", "/policy", "policy/", "Policy", "policy//settingdocument", "nothing"}) {
    EXPECT_EQ(KV_REG_ERR_NO_SUBKEY, root.GetSubkey(bad, &found)) << bad;
  }
  EXPECT_EQ(KV_REG_ERR_NO_SUBKEY, root.GetSubkey(nullptr, &found));
  // An existing name is refused and the existing key is kept.
  EXPECT_EQ(KV_REG_ERR_NO_SUBKEY, root.CreateKey("policy", &found));
  // The refused call must not have added a second key, nor have emptied the first, which still has
  // its child.
  EXPECT_EQ(1u, root.SubkeyCount());
  EXPECT_EQ(1u, policy->SubkeyCount());
  KvRegKey* local = nullptr;
  ASSERT_EQ(0, root.CreateKey("local", &local));
  EXPECT_STREQ("/local/", local->GetPath());
  char name[8];
  uint32_t length = 0;
  // "policy" needs 7 bytes with its terminator. A buffer of 4 is refused, and length reports the
  // size to ask for next time.
  EXPECT_EQ(KV_REG_ERR_SUBKEY_BUFFER, root.EnumSubkey(0, name, 4, &length));
  EXPECT_EQ(7u, length);
  // Indexes follow the order of creation, and the first index past the end answers
  // KV_REG_ERR_NO_SUBKEY, which can end a loop.
  EXPECT_EQ(0, root.EnumSubkey(1, name, sizeof(name), &length));
  EXPECT_STREQ("local", name);
  EXPECT_EQ(KV_REG_ERR_NO_SUBKEY, root.EnumSubkey(2, name, sizeof(name), &length));
}

TEST_F(TreeTest, TypedReadsFollowTheBufferAndKindRules) {
  NOTEHANDLE note = Note();
  NoteBuilder& b = *builder_;
  b.Text("T1234", "1234")
      .Text("T123", "123")
      .Text("TYes", "Yes")
      .Text("Tno", "no")
      .Text("Tempty", "")
      .Text("T12abc", "12abc")
      .Text("Tabc", "abc")
      .Text("TY", "Y")
      .Number("N", 42)
      .List("L", {"a", "b"});
  KvRegKey key;
  for (const char* item : {"T1234", "T123", "TYes", "Tno", "Tempty", "T12abc", "Tabc", "TY"}) {
    ASSERT_EQ(0, key.SetValue(item, KV_REG_TEXT, note, item)) << item;
  }
  ASSERT_EQ(0, key.SetValue("N", KV_REG_NUMBER, note, "N"));
  ASSERT_EQ(0, key.SetValue("L", KV_REG_TEXTLIST, note, "L"));

  int32_t number = -7;
  uint32_t length = 0;
  // The size check uses the stored text, not the number it converts to: "1234" needs 5 bytes, so a
  // 4-byte integer is refused although the result would fit.
  EXPECT_EQ(KV_REG_ERR_VALUE_BUFFER, key.GetValue("T1234", &number, KV_REG_NUMBER, 4, &length));
  EXPECT_EQ(5u, length);
  EXPECT_EQ(-7, number);  // untouched: the caller's default applies
  // Leading digits are converted and the rest is ignored, so "12abc" gives 12; "Yes" gives 1, and
  // text without digits otherwise gives 0 here.
  struct Case {
    const char* name;
    int32_t expected;
  } cases[] = {{"T123", 123}, {"TYes", 1}, {"Tno", 0}, {"Tempty", 0}, {"T12abc", 12}, {"Tabc", 0}};
  for (const Case& c : cases) {
    // The buffer must hold the text as well as the number: "12abc" takes 6 bytes, more than an
    // int32_t has.
    char buffer[16];
    ASSERT_EQ(0, key.GetValue(c.name, buffer, KV_REG_NUMBER, sizeof(buffer), nullptr)) << c.name;
    int32_t value;
    memcpy(&value, buffer, sizeof(value));
    EXPECT_EQ(c.expected, value) << c.name;
  }
  // Two bytes are just enough for "Y" and its terminator.
  char flag[2] = {'x', 'x'};
  EXPECT_EQ(0, key.GetValue("TY", flag, KV_REG_TEXT, sizeof(flag), nullptr));
  EXPECT_STREQ("Y", flag);
  char small[2] = {'x', 'x'};
  // "Yes" needs 4 bytes; the read is refused as a whole, with no shortened text written.
  EXPECT_EQ(KV_REG_ERR_VALUE_BUFFER, key.GetValue("TYes", small, KV_REG_TEXT, sizeof(small), nullptr));
  EXPECT_EQ('x', small[0]);
  char text[16];
  // Conversion goes one way: text can be read as a number, but a number or a list cannot be read
  // as text.
  EXPECT_EQ(KV_REG_ERR_TYPE, key.GetValue("N", text, KV_REG_TEXT, sizeof(text), nullptr));
  EXPECT_EQ(0, key.GetValue("N", &number, KV_REG_NUMBER, 4, nullptr));
  EXPECT_EQ(42, number);
  KvTextList* list = nullptr;
  // The 8 is the size of a pointer: the caller receives the key's own list and must not free it.
  EXPECT_EQ(0, key.GetValue("L", &list, KV_REG_TEXTLIST, 8, nullptr));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(2, list->GetCount());
  EXPECT_EQ(KV_REG_ERR_TYPE, key.GetValue("L", text, KV_REG_TEXT, sizeof(text), nullptr));
  EXPECT_EQ(KV_REG_ERR_NO_VALUE, key.GetValue("missing", text, KV_REG_TEXT, sizeof(text), nullptr));
}

TEST_F(TreeTest, MissingOrWronglyTypedItemsLeaveTheValueOut) {
  NOTEHANDLE note = Note();
  builder_->Text("Threads", "4").Number("Limit", 10);
  KvRegKey key;
  // Storing is stricter than reading: a text item holding "4" is not accepted as a number, though
  // a stored text could be read as one.
  EXPECT_EQ(KV_REG_ERR_READ_ITEM, key.SetValue("Threads", KV_REG_NUMBER, note, "Threads"));
  EXPECT_EQ(KV_REG_ERR_READ_ITEM, key.SetValue("Absent", KV_REG_TEXT, note, "Absent"));
  EXPECT_EQ(KV_REG_ERR_READ_ITEM, key.SetValue("Limit", KV_REG_TEXTLIST, note, "Limit"));
  EXPECT_EQ(KV_REG_ERR_READ_ITEM, key.SetValue("Odd", 9, note, "Limit"));
  // A null name has its own error code, and the log line names the item that was meant to be read.
  EXPECT_EQ(KV_REG_ERR_NO_VALUE, key.SetValue(nullptr, KV_REG_TEXT, note, "Limit"));
  EXPECT_EQ(0u, key.ValueCount());
  EXPECT_TRUE(Logged("warinning , itemName is null: Limit"));
}

TEST_F(TreeTest, SettingAgainReplacesInPlaceAndMaximaOnlyGrow) {
  NOTEHANDLE note = Note();
  builder_->Text("Long", "a long text value").Text("Short", "s").Text("Other", "o");
  KvRegKey key;
  ASSERT_EQ(0, key.SetValue("A", KV_REG_TEXT, note, "Long"));
  ASSERT_EQ(0, key.SetValue("B", KV_REG_TEXT, note, "Other"));
  // "A" takes the short text but keeps its place before "B", so the count stays at 2.
  ASSERT_EQ(0, key.SetValue("A", KV_REG_TEXT, note, "Short"));
  ASSERT_EQ(2u, key.ValueCount());
  EXPECT_STREQ("A", key.Values()[0]->name);
  uint32_t count, longest, largest;
  // Here longest is the longest name plus terminator, 1 + 1 = 2, while largest remains 17 + 1 = 18
  // from the replaced text. A buffer of that size is large enough, if sometimes larger than
  // needed.
  key.QueryValueInfo(&count, &longest, &largest);
  EXPECT_EQ(18u, largest);  // the first text's length + 1 stays the maximum
  EXPECT_EQ(2u, longest);
  char text[32];
  EXPECT_EQ(0, key.GetValue("A", text, KV_REG_TEXT, sizeof(text), nullptr));
  EXPECT_STREQ("s", text);
}

TEST_F(TreeTest, CopiesShareItemsAndOutliveEachOther) {
  NOTEHANDLE note = Note();
  builder_->Text("Name", "shared");
  KvRegKey* root = new KvRegKey();
  KvRegKey* local = nullptr;
  ASSERT_EQ(0, root->CreateKey("local", &local));
  ASSERT_EQ(0, local->SetValue("Name", KV_REG_TEXT, note, "Name"));
  local->m_strDLPTemplateNames = "T1,T2";
  KvRegKey* copy = new KvRegKey(local);
  // Copying a subkey makes it the root of a separate tree, so it has no parent.
  EXPECT_EQ(nullptr, copy->GetParent());
  // Equal pointers show that the item itself is shared; the count of 2 is the original plus this
  // copy.
  EXPECT_EQ(local->Values()[0]->item, copy->Values()[0]->item);
  EXPECT_EQ(2, copy->Values()[0]->item->Count());
  EXPECT_EQ("T1,T2", copy->m_strDLPTemplateNames);
  delete copy;
  EXPECT_EQ(1, local->Values()[0]->item->Count());
  KvRegKey* second = new KvRegKey(local);
  delete root;  // the copy is now the last holder
  char text[16];
  EXPECT_EQ(0, second->GetValue("Name", text, KV_REG_TEXT, sizeof(text), nullptr));
  EXPECT_STREQ("shared", text);
  delete second;
}

// Copies take and drop the references of a whole tree at once: every value
// at every depth counts each live copy, whatever threads copy and free
// trees at the same time, and is back to the tree's own reference after.
TEST_F(TreeTest, CopiesCountEveryValueAtEveryDepthAcrossThreads) {
  NOTEHANDLE note = Note();
  builder_->Text("Name", "deep");
  std::unique_ptr<KvRegKey> root(new KvRegKey());
  KvRegKey* key = root.get();
  std::vector<KvRegKey*> levels;
  for (const char* name : {"policy", "settingdocument", "mailscan", "rule1", "Message"}) {
    // key is both the parent and the output, so each round goes one level deeper.
    ASSERT_EQ(0, key->CreateKey(name, &key));
    ASSERT_EQ(0, key->SetValue("Name", KV_REG_TEXT, note, "Name"));
    // Two values on each of five levels give the 10 counts compared below.
    ASSERT_EQ(0, key->SetValue("Other", KV_REG_TEXT, note, "Name"));
    levels.push_back(key);
  }
  KvRegKey* top = levels.front();
  auto counts = [&levels]() {
    std::vector<int32_t> all;
    for (KvRegKey* level : levels)
      for (const KvRegValue* value : level->Values()) all.push_back(value->item->Count());
    return all;
  };
  const std::vector<int32_t> alone(10, 1);
  ASSERT_EQ(alone, counts());
  {
    std::unique_ptr<KvRegKey> one(new KvRegKey(top));
    std::unique_ptr<KvRegKey> two(new KvRegKey(one.get()));  // a copy of a copy shares the same items
    // Every count is 3: the tree itself, the copy, and the copy of the copy.
    EXPECT_EQ(std::vector<int32_t>(10, 3), counts());
  }
  EXPECT_EQ(alone, counts());

  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed; the slots are read after the join.
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([top, t, &wrong]() {
      for (int round = 0; round < kRounds; ++round) {
        std::unique_ptr<KvRegKey> copy(new KvRegKey(top));
        KvRegKey* deepest = nullptr;
        char text[16] = {0};
        // The path starts below "policy", the key that was copied. The exact count varies with the
        // other threads, but the original and this copy guarantee at least 2.
        if (copy->GetSubkey("settingdocument/mailscan/rule1/Message", &deepest) != 0 ||
            deepest->GetValue("Name", text, KV_REG_TEXT, sizeof(text), nullptr) != 0 || std::string(text) != "deep" ||
            deepest->Values()[0]->item->Count() < 2)
          ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(kThreads, 0), wrong);
  EXPECT_EQ(alone, counts());
}

TEST_F(TreeTest, DumpWritesEveryLevelAndHidesPasswords) {
  KvRegKey empty;
  std::string path = dir_ + "/empty.txt";
  empty.DumpRegKeyTree(path.c_str());
  EXPECT_EQ("/ value count=0\n\n/ subkey count=0\n\n\n", ReadFile(path));

  NOTEHANDLE note = Note();
  builder_->Text("ProxyPassword", "secret").List("Servers", {"a", "b"}).Number("Count", 3);
  KvRegKey root;
  KvRegKey* local = nullptr;
  root.CreateKey("local", &local);
  local->SetValue("ProxyPassword", KV_REG_TEXT, note, "ProxyPassword");
  local->SetValue("Servers", KV_REG_TEXTLIST, note, "Servers");
  local->SetValue("Count", KV_REG_NUMBER, note, "Count");
  path = dir_ + "/tree.txt";
  root.DumpRegKeyTree(path.c_str());
  std::string dump = ReadFile(path);
  EXPECT_EQ(std::string::npos, dump.find("secret"));
  // Eight stars stand for the six letters of "secret", so the mask does not give away the length.
  EXPECT_NE(std::string::npos, dump.find("  ProxyPassword:  (Text)=********\n"));
  // The separator follows every entry, including the last.
  EXPECT_NE(std::string::npos, dump.find("  Servers:  (TextList)=a | b | \n"));
  EXPECT_NE(std::string::npos, dump.find("  Count:  (Number)=3\n"));
  EXPECT_NE(std::string::npos, dump.find("  /local/ subkey count=0\n"));
  root.DumpRegKeyTree((dir_ + "/no/such/folder/tree.txt").c_str());
  EXPECT_TRUE(Logged("Fail to open file " + dir_ + "/no/such/folder/tree.txt"));
}

}  // namespace
