// dlp_iban_test.cpp - the built validator library under the DLP engine:
// placed beside the entity-validation data file, it makes the engine's IBAN
// entity refuse a number with a bad check digit, which the engine accepts
// when the library is absent.
#include <cstdlib>
#include <cstdio>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>

#include "varnexapi/VarnexApi.h"

namespace {

// The IBAN entity and template as the shipped policy defines them.
const char kPolicy[] =
    "<SAPolicy><digitalAssets>"
    "<entity name='Iban' validator='IBAN' type='WINDOW' minLength='15' maxLength='42' suffixLength='0' "
    "minLeftRadius='0' maxLeftRadius='0' maxRightRadius='0' caseSensitive='true'>"
    "<regularExpression>(?&lt;![A-Za-z\\d])([A-Z]{2}\\d{2}(?: ?[A-Z\\d]{4}){2,7}(?: ?[A-Z\\d]{1,3})?)"
    "(?![A-Za-z\\d])</regularExpression><alphabetCharset></alphabetCharset></entity>"
    "</digitalAssets><complianceTemplates>"
    "<template name='Ibans'><matchRule><buildingBlock sourceType='ENTITY' sourceName='Iban' entityHits='1'/>"
    "</matchRule></template></complianceTemplates></SAPolicy>";

class DataFolder {
 public:
  explicit DataFolder(bool withLibrary) {
    char pattern[] = "/tmp/qxe_dlp_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp /tmp/qxe_dlp_XXXXXX");
      std::abort();
    }
    path_ = pattern;
    for (const char* name : {"etyv", "american-name.txt", "qxe.conf", "kvpeEnum.xml"})
      Copy(std::string(QXE_DLP_DATA_DIR) + "/" + name, path_ + "/" + name);
    if (withLibrary) {
      Copy(QXE_VXE_LIBRARY, path_ + "/libqxe_vxe_dll.so");
      chmod((path_ + "/libqxe_vxe_dll.so").c_str(), 0755);
    }
  }
  ~DataFolder() { system(("rm -rf '" + path_ + "'").c_str()); }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  static void Copy(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
  }
  std::string path_;
};

// Whether the template fires on the text, with or without the library.
bool Fires(bool withLibrary, const std::string& text) {
  DataFolder folder(withLibrary);
  const VarnexArgs args{{"KVDLPPE_ENTITY_MATCH_MODE", "normal"}};
  EXPECT_EQ(1, InitVarnex4SaaS(folder.File("kvpeEnum.xml").c_str(), nullptr, folder.File("american-name.txt").c_str(),
                               folder.File("etyv").c_str(), folder.File("qxe.conf").c_str(), args));
  kvdlppd::KVDLPPDCollection collection;
  EXPECT_EQ(0, ConvertFullXmlPolicyToPolColl4SaaS(kPolicy, collection));
  kvdlppe::KVDLPPolicyEngine* engine = InitPolicyEngineEx(collection);
  EXPECT_NE(nullptr, engine);
  std::set<std::string> triggered;
  if (engine != nullptr) {
    char excerpt[65];
    ScanMemory2(*engine, text.data(), static_cast<unsigned>(text.size()), {"Ibans"}, triggered, excerpt, 64);
    UninitPolicyEngine(engine);
  }
  UnInitVarnex4SaaS();
  return triggered.count("Ibans") == 1;
}

}  // namespace

TEST(DlpIban, ABadCheckDigitNoLongerPasses) {
  const std::string valid = "Please transfer to DE89 3704 0044 0532 0130 00 today.";
  const std::string badCheckDigit = "Please transfer to DE88 3704 0044 0532 0130 00 today.";
  EXPECT_TRUE(Fires(true, valid));
  EXPECT_FALSE(Fires(true, badCheckDigit));
  // Without the library every IBAN-shaped value passes.
  EXPECT_TRUE(Fires(false, badCheckDigit));
}
