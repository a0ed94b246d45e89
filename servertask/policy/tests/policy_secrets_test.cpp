// The passwords of the configuration documents as the loaded tree and the
// database hold them: the tree gives every reader the clear text, whether
// the document still holds it in clear (typed in by the administrator, or
// stored before secrets were sealed) or sealed; a clear value is sealed in
// its document at that first load, and no byte of the database or of its
// write-ahead log keeps the clear text afterwards.
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "KvPolicy.h"
#include "KvRegKey.h"
#include "KvSealedSecret.h"
#include "policy_fixture.h"

namespace {

const char kServer[] = "CN=Mail01/O=Acme";

struct Secret {
  const char* form;
  const char* item;
  const char* key;  // where the loaded tree keeps it
  const char* clear;
};

// One secret of each kind, each in the document its reader takes it from.
const Secret kSecrets[] = {
    {"LocalSettings", "ProxyPassword", "local", "local-proxy-pass-7f3a"},
    {"LocalSettings", "QRPXProxyPassword", "local", "rating-proxy-pass-91c2"},
    {"HGAgentSettings", "HGPassword", "hgagent/hgsetting", "management-pass-5d0e"},
    {"OnDemandUpdate", "PXPassword", "action/update", "update-source-pass-c4b8"},
};

class SecretsTest : public PolicyTest {
 protected:
  void SetUp() override {
    PolicyTest::SetUp();
    if (HasFatalFailure()) return;
    NoteBuilder local(conf_);
    local.Text("Form", "LocalSettings").Text("Server", kServer).Text("ProxyEnabled", "Y");
    NoteBuilder hg(conf_);
    hg.Text("Form", "HGAgentSettings").Text("DefaultRule", "1").Text("Server", "*").Text("HGUser", "admin");
    NoteBuilder update(conf_);
    update.Text("Form", "OnDemandUpdate").Text("DocID", "U1").Text("PXServer", "px");
    for (const Secret& s : kSecrets) {
      NoteBuilder& note = std::string(s.form) == "LocalSettings" ? local : std::string(s.form) == "HGAgentSettings" ? hg
                                                                                                                   : update;
      note.Text(s.item, s.clear);
    }
    ids_.push_back(local.Save());
    ids_.push_back(hg.Save());
    ids_.push_back(update.Save());
  }
  std::unique_ptr<KvRegKey> Load() {
    KvPolicy policy;
    policy.m_loadMask = 0x18;  // with the update settings
    std::unique_ptr<KvRegKey> root(new KvRegKey());
    EXPECT_EQ(0, policy.LoadConfig(root.get(), nullptr));
    return root;
  }
  static std::string Value(KvRegKey* root, const Secret& s) {
    KvRegKey* key = nullptr;
    char text[1024] = {0};
    if (root->GetSubkey(s.key, &key) != 0 || key == nullptr ||
        key->GetValue(s.item, text, KV_REG_TEXT, sizeof text, nullptr) != 0)
      return "<absent>";
    return text;
  }
  // The item as its document stores it now.
  std::string Stored(const Secret& s) {
    for (NOTEID id : ids_) {
      NOTEHANDLE note = NULLHANDLE;
      if (NSFNoteOpen(conf_, id, 0, &note) != NOERROR) continue;
      char form[64] = {0}, text[2048] = {0};
      NSFItemGetText(note, "Form", form, sizeof form);
      WORD length = NSFItemGetText(note, s.item, text, sizeof text);
      NSFNoteClose(note);
      if (std::string(form) == s.form) return std::string(text, length);
    }
    return "<no document>";
  }
  std::string FileBytes(const char* suffix) {
    std::ifstream in(dir_ + "/zrn/zrconf.nsf" + suffix, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void ExpectNoClearTextInTheFiles(const char* when) {
    SCOPED_TRACE(when);
    for (const char* suffix : {"", "-wal"}) {
      std::string bytes = FileBytes(suffix);
      for (const Secret& s : kSecrets)
        EXPECT_EQ(std::string::npos, bytes.find(s.clear)) << "zrconf.nsf" << suffix << " keeps " << s.item;
    }
  }
  std::vector<NOTEID> ids_;
};

TEST_F(SecretsTest, AClearPasswordIsReadOnceThenSealedAndNeverLeftInTheFiles) {
  // What the administrator typed in is in the files until a reader seals it.
  ASSERT_NE(std::string::npos, (FileBytes("") + FileBytes("-wal")).find(kSecrets[0].clear));
  std::unique_ptr<KvRegKey> first = Load();
  for (const Secret& s : kSecrets) {
    SCOPED_TRACE(s.item);
    EXPECT_EQ(s.clear, Value(first.get(), s)) << "the clear value is read as it was";
    EXPECT_TRUE(KvSealedSecret::IsSealed(Stored(s))) << Stored(s);
  }
  ExpectNoClearTextInTheFiles("after the first load");

  // The sealed values open for the next reader; nothing is written again.
  std::string sealedBefore = Stored(kSecrets[2]);
  std::unique_ptr<KvRegKey> again = Load();
  for (const Secret& s : kSecrets) EXPECT_EQ(s.clear, Value(again.get(), s)) << s.item;
  EXPECT_EQ(sealedBefore, Stored(kSecrets[2]));

  // A new password set in clear later is sealed the same way.
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(conf_, ids_[1], 0, &note));
  const std::string changed = "management-pass-changed-2b61";
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "HGPassword", changed.c_str(), static_cast<WORD>(changed.size())));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  std::unique_ptr<KvRegKey> later = Load();
  EXPECT_EQ(changed, Value(later.get(), kSecrets[2]));
  EXPECT_TRUE(KvSealedSecret::IsSealed(Stored(kSecrets[2])));
  ExpectNoClearTextInTheFiles("after a new password was set");
  EXPECT_EQ(std::string::npos, (FileBytes("") + FileBytes("-wal")).find(changed));
}

// A sealed value that does not open (the key file replaced) gives no
// password rather than the sealed text, and the document keeps it.
TEST_F(SecretsTest, ASealedValueThatDoesNotOpenGivesNoPassword) {
  Load();
  std::string sealed = Stored(kSecrets[3]);
  ASSERT_TRUE(KvSealedSecret::IsSealed(sealed));
  ASSERT_EQ(0, unlink((dir_ + "/zrn/zrnsecret.key").c_str()));
  std::unique_ptr<KvRegKey> root = Load();
  EXPECT_EQ("", Value(root.get(), kSecrets[3]));
  EXPECT_EQ(sealed, Stored(kSecrets[3]));
}

}  // namespace
