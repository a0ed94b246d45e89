// The update manifest: what is refused, what a record finds, and the checks
// of signatures and file digests that stand between a download (or the
// component store) and a deployment.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "kvpexline/kvu_manifest.h"
#include "update_source.h"

namespace {

// Tests the manifest from text to file: what Parse refuses, which component Find picks, which
// files CheckFile accepts and which signatures Verify accepts. Parser texts share kDigest, which
// has the right form but belongs to no content, since Parse looks only at the form. Tests that
// need real files use a fixture with a temporary folder, and take digests, keys and signatures
// from the helpers in kvu_test.
const std::string kDigest(64, 'a');

// Puts the header and the "end" line around a body. The body must finish with a newline, or "end"
// would run into its last line. This function shares its name with the class, which is therefore
// written kvu::Manifest in the tests.
std::string Manifest(const std::string& body) { return "zrn-update-manifest 1\n" + body + "end\n"; }

// Each text breaks one rule and is otherwise acceptable, so a case that passes by mistake points
// to the rule that was lost. New cases should keep to that, or an earlier check may hide the one
// meant.
TEST(ManifestTest, RefusesEveryMalformedOrEscapingStatement) {
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"no header", "component class=3 type=4 version=1\nfile a 1 " + kDigest + " a\nend\n"},
      {"cut before end", "zrn-update-manifest 1\ncomponent class=3 type=4 version=1\nfile a 1 " + kDigest + " a\n"},
      {"text after end", Manifest("component class=3 type=4 version=1\nfile a 1 " + kDigest + " a\n") + "x\n"},
      {"unknown statement", Manifest("component class=3 type=4 version=1\nfile a 1 " + kDigest + " a\nrun x\n")},
      {"class out of range", Manifest("component class=4 type=4 version=1\nfile a 1 " + kDigest + " a\n")},
      {"no version", Manifest("component class=3 type=4\nfile a 1 " + kDigest + " a\n")},
      {"unknown key", Manifest("component class=3 type=4 version=1 color=2\nfile a 1 " + kDigest + " a\n")},
      {"negative number", Manifest("component class=3 type=-4 version=1\nfile a 1 " + kDigest + " a\n")},
      {"component without files", Manifest("component class=3 type=4 version=1\n")},
      {"file before component", Manifest("file a 1 " + kDigest + " a\n")},
      {"name with a folder", Manifest("component class=3 type=4 version=1\nfile ../a 1 " + kDigest + " a\n")},
      {"name dot-dot", Manifest("component class=3 type=4 version=1\nfile .. 1 " + kDigest + " a\n")},
      {"path leaving the source", Manifest("component class=3 type=4 version=1\nfile a 1 " + kDigest + " x/../../a\n")},
      {"absolute path", Manifest("component class=3 type=4 version=1\nfile a 1 " + kDigest + " /etc/passwd\n")},
      {"url as path", Manifest("component class=3 type=4 version=1\nfile a 1 " + kDigest + " http://x/a\n")},
      {"short digest", Manifest("component class=3 type=4 version=1\nfile a 1 abc a\n")},
      {"upper-case digest", Manifest("component class=3 type=4 version=1\nfile a 1 " + std::string(64, 'A') + " a\n")},
      {"bad size", Manifest("component class=3 type=4 version=1\nfile a 1x " + kDigest + " a\n")},
      {"extra word", Manifest("component class=3 type=4 version=1\nfile a 1 " + kDigest + " a b\n")},
      {"patch without base", Manifest("component class=3 type=4 version=1\nfile a 1 " + kDigest + " a\npatch a 1 " +
                                      kDigest + " a\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    kvu::Manifest manifest;
    std::string error;
    EXPECT_FALSE(manifest.Parse(c.text, &error));
    EXPECT_FALSE(error.empty());
    // Holds even where good component lines come before the fault, as in "text after end": nothing
    // half-read may be left to deploy.
    EXPECT_TRUE(manifest.components().empty());
  }
}

TEST(ManifestTest, FindsComponentsByClassTypeAndForTheProgramByPlatformAndLanguage) {
  kvu::Manifest manifest;
  std::string error;
  // One text covers a comment line, decimal and hexadecimal types, a Windows line end, two program
  // entries that differ in language, and a component with base and patch.
  ASSERT_TRUE(manifest.Parse(Manifest("# the virus pattern\n"
                                      "component class=3 type=4 version=1895200 build=0\n"
                                      "file kqz$vpn.952 10 " + kDigest + " p/kqz$vpn.952\n"
                                      "component class=2 type=0x20000400 version=9800 build=1030 third=2\r\n"
                                      "file libnoksi.so 5 " + kDigest + " e/libnoksi.so\n"
                                      "component class=1 type=94 platform=7133 language=4 version=5700 build=3200\n"
                                      "file p.txt 1 " + kDigest + " j/p.txt\n"
                                      "component class=1 type=94 platform=7133 language=0 version=5700 build=3201\n"
                                      "file p.txt 1 " + kDigest + " any/p.txt\n"
                                      "component class=3 type=0x4000001 version=1058003 base=1057000\n"
                                      "file kv001058.rules 3 " + kDigest + " k/full\n"
                                      "patch kv001058.rules 3 " + kDigest + " k/patch\n"),
                             &error))
      << error;
  ASSERT_EQ(manifest.components().size(), 5u);
  // Platform and language are passed as 0 here because Find ignores them outside class 1.
  const kvu::ManifestComponent* engine = manifest.Find(2, 0x20000400, 0, 0);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->version.version, 9800u);
  EXPECT_EQ(engine->version.build, 1030u);
  EXPECT_EQ(engine->version.third, 2u);
  // The same type in another class is another component.
  EXPECT_EQ(manifest.Find(3, 0x20000400, 0, 0), nullptr);
  // The program: the Japanese build for Japanese, the any-language one else.
  EXPECT_EQ(manifest.Find(1, 94, 7133, 4)->version.build, 3200u);
  // Language 1 does not fit the first entry, which is for language 4, so the search goes on to the
  // language 0 entry with build 3201. Were the two entries swapped in the text, language 4 would
  // get 3201 as well.
  EXPECT_EQ(manifest.Find(1, 94, 7133, 1)->version.build, 3201u);
  // Language 0 in an entry widens the language only; the platform must still be equal.
  EXPECT_EQ(manifest.Find(1, 94, 257, 1), nullptr);
  const kvu::ManifestComponent* rule = manifest.Find(3, 0x4000001, 0, 0);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->base, 1057000u);
  // The file and the patch carry the same name, yet each stays in its own list.
  EXPECT_EQ(rule->files.size(), 1u);
  EXPECT_EQ(rule->patches.size(), 1u);
}

// Gives each test a fresh folder and removes it afterwards, also when an assertion has failed, so
// tests cannot see each other's files.
class ManifestFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kvu_manifest_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(ManifestFilesTest, AFileMustHaveTheSignedSizeAndDigestUnderItsName) {
  kvu::ManifestComponent component;
  // The sizes are the byte counts of the contents: 6 for "engine" and 5 for "patch".
  component.files.push_back({"libnoksi.so", 6, kvu_test::Sha256Of("engine"), "e/libnoksi.so"});
  component.patches.push_back({"kv.rules", 5, kvu_test::Sha256Of("patch"), "e/kv.rules"});
  kvu_test::WriteFile(dir_ + "/good", "engine");
  kvu_test::WriteFile(dir_ + "/patch", "patch");
  // As long as "engine", so the size agrees and only the digest can refuse it.
  kvu_test::WriteFile(dir_ + "/changed", "enginE");
  std::string error;
  // The file on disk is called "good"; what counts is the component's name passed beside the path.
  EXPECT_TRUE(kvu::Manifest::CheckFile(component, "libnoksi.so", dir_ + "/good", &error)) << error;
  EXPECT_TRUE(kvu::Manifest::CheckFile(component, "kv.rules", dir_ + "/patch", &error)) << error;
  EXPECT_FALSE(kvu::Manifest::CheckFile(component, "libnoksi.so", dir_ + "/changed", &error));
  // The right bytes under a name the component does not carry.
  EXPECT_FALSE(kvu::Manifest::CheckFile(component, "libplom.so", dir_ + "/good", &error));
  // Fails while reading, before any entry is compared.
  EXPECT_FALSE(kvu::Manifest::CheckFile(component, "libnoksi.so", dir_ + "/missing", &error));
}

TEST_F(ManifestFilesTest, OnlyTheKeysSignatureOverTheExactTextVerifies) {
  kvu_test::SigningKey key, other;
  // Asserted, because without a written key file the refusals below would succeed for the wrong
  // reason.
  ASSERT_TRUE(key.WritePublicKey(dir_ + "/key.pem"));
  ASSERT_TRUE(other.WritePublicKey(dir_ + "/other.pem"));
  // The file opens and has the PEM marker lines, but its body is no key, so this case fails at
  // PEM_read_PUBKEY and not at fopen as the missing file does.
  kvu_test::WriteFile(dir_ + "/garbage.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  const std::string text = Manifest("component class=3 type=4 version=1\nfile a 1 " + kDigest + " a\n");
  const std::string signature = key.Sign(text);
  std::string flipped = signature;
  // Swaps one digit for another valid one, so the signature still decodes to 64 bytes and the
  // refusal has to come from the Ed25519 check itself.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  // The first case adds a newline to the signature, which Verify trims, while a single space added
  // to the text must fail because the text is taken byte for byte. The cut signature fails on its
  // length of 100 digits; the row of 128 'x' has the right length and fails on its first digit.
  struct Case {
    const char* why;
    std::string keyFile, text, signature;
    bool verifies;
  } cases[] = {
      {"signed text", dir_ + "/key.pem", text, signature + "\n", true},
      {"one byte changed", dir_ + "/key.pem", text + " ", signature, false},
      {"another key", dir_ + "/other.pem", text, signature, false},
      {"signature changed", dir_ + "/key.pem", text, flipped, false},
      {"signature cut", dir_ + "/key.pem", text, signature.substr(0, 100), false},
      {"not hexadecimal", dir_ + "/key.pem", text, std::string(128, 'x'), false},
      {"no key file", dir_ + "/none.pem", text, signature, false},
      {"no key in the file", dir_ + "/garbage.pem", text, signature, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string error;
    EXPECT_EQ(kvu::ManifestSignature::Verify(c.keyFile, c.text, c.signature, &error), c.verifies) << error;
  }
}

}  // namespace
