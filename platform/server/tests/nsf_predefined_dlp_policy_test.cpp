// The predefined DLP policy (data/zrn/PredefinedDLPPolicy.dat) as the tasks
// load it: TinyXML parses it, every template names assets that exist, every
// entity pattern compiles with PCRE and finds (or refuses) the sample values
// of its identifier, and the building-block documents of zrconf.nsf name the
// same assets with the same patterns.
#include <gtest/gtest.h>
#include <pcre.h>
#include <tinyxml.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "note_source.h"

namespace domsim {
namespace {

// Each test loads the policy file afresh and works on an index of its assets by name. From there
// the tests follow the references of the templates, run the entity patterns over sample texts, and
// compare the assets with the .note sources of zrconf.nsf. Patterns are compiled on first use and
// kept until TearDown. LuhnValid and IbanValid check the sample numbers themselves, as a pattern
// can only judge their form.
const std::string kDataDir = DOMSIM_PRODUCT_DATA_DIR;

// Pads the number to 12 digits as the last group of the id: 3 gives
// 00000000-0000-0000-0001-000000000003. The id has 36 characters, which fit the buffer with the
// terminating zero.
std::string EntityId(int number) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0001-%012d", number);
  return text;
}

// TinyXML returns null for an attribute that is not there, and a string must not be made from
// null. A missing attribute and an empty one therefore look the same to the callers.
std::string Attribute(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "";
}

// Reads the first child of that name; a missing child and a child without text both give "".
std::string ChildText(const TiXmlElement* element, const char* name) {
  const TiXmlElement* child = element->FirstChildElement(name);
  return child && child->GetText() ? child->GetText() : "";
}

// Luhn sum over the digits of a text.
bool LuhnValid(const std::string& text) {
  int sum = 0, position = 0;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    // Separators are skipped before position is advanced, so blanks and hyphens do not shift which
    // digits are doubled.
    if (*it < '0' || *it > '9') continue;
    int digit = *it - '0';
    // Counted from the right, each second digit is doubled, and 9 is taken off a result above 9: 8
    // becomes 16 and then 7. For 4111 1111 1111 1111 the doubled digits add up to 8 + 7 * 2 = 22
    // and the others to 8, so the sum is 30 and the number is valid.
    if (position++ % 2 == 1) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
    sum += digit;
  }
  // Without the minimum of four digits, a text with no digits would pass with the sum 0.
  return position >= 4 && sum % 10 == 0;
}

// ISO 13616 check: the country code and check digits moved to the end,
// letters as numbers 10 to 35, the whole number modulo 97 is 1.
bool IbanValid(const std::string& text) {
  std::string compact;
  for (char c : text) {
    if (c != ' ') compact += c;
  }
  // The first four characters are moved to the end, so at least one more must remain in front of
  // them.
  if (compact.size() < 5) return false;
  std::string moved = compact.substr(4) + compact.substr(0, 4);
  int remainder = 0;
  for (char c : moved) {
    // Only capital letters are turned into 10 to 35. Any other character is taken for a digit, so
    // the text must consist of capitals, digits and blanks.
    int value = c >= 'A' && c <= 'Z' ? c - 'A' + 10 : c - '0';
    // A letter stands for two decimal digits and shifts the remainder by 100, a digit by 10: D is
    // 13, so the step is remainder * 100 + 13. Reducing at each step keeps the value below 10000,
    // however long the number is.
    remainder = (remainder * (value >= 10 ? 100 : 10) + value) % 97;
  }
  return remainder == 1;
}

class PredefinedDlpPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(document_.LoadFile((kDataDir + "/PredefinedDLPPolicy.dat").c_str())) << document_.ErrorDesc();
    const TiXmlElement* root = document_.RootElement();
    ASSERT_NE(nullptr, root);
    ASSERT_STREQ("SAPolicy", root->Value());
    const TiXmlElement* assets = root->FirstChildElement("digitalAssets");
    ASSERT_NE(nullptr, assets);
    for (const TiXmlElement* e = assets->FirstChildElement(); e; e = e->NextSiblingElement()) {
      std::string name = Attribute(e, "name");
      ASSERT_FALSE(name.empty());
      // Templates refer to assets by name alone, across entities and dictionaries, so a name may
      // occur only once in the whole section.
      ASSERT_EQ(0u, assetKinds_.count(name)) << "asset named twice: " << name;
      assetKinds_[name] = e->Value();
      // The pointer leads into document_ and stays valid only as long as the document is neither
      // changed nor loaded again.
      if (std::strcmp(e->Value(), "entity") == 0) entities_[name] = e;
    }
  }
  void TearDown() override {
    // The patterns belong to the cache, so callers of Pattern must not free them.
    for (auto& entry : compiled_) pcre_free(entry.second);
  }

  // The compiled pattern of an entity, as the engine compiles it.
  pcre* Pattern(const std::string& id) {
    // A pattern that failed to compile is kept as null too, so it is found here and not compiled
    // again.
    auto found = compiled_.find(id);
    if (found != compiled_.end()) return found->second;
    // An id that the file does not define makes at() throw, which fails the test instead of adding
    // an empty entry.
    const TiXmlElement* entity = entities_.at(id);
    // Matching ignores case unless the attribute is exactly "true"; a missing attribute means
    // caseless.
    int options = Attribute(entity, "caseSensitive") == "true" ? 0 : PCRE_CASELESS;
    const char* error = nullptr;
    int offset = 0;
    pcre* pattern = pcre_compile(ChildText(entity, "regularExpression").c_str(), options, &error, &offset, nullptr);
    compiled_[id] = pattern;
    return pattern;
  }

  // The first value (group 1) the entity's pattern finds in the text, or "".
  std::string Find(int number, const std::string& text) {
    pcre* pattern = Pattern(EntityId(number));
    if (!pattern) return "";
    // PCRE uses two thirds of the vector for start and end pairs and the rest as work space, so 30
    // entries hold the whole match and nine groups.
    int vector[30];
    int count = pcre_exec(pattern, nullptr, text.data(), static_cast<int>(text.size()), 0, 0, vector, 30);
    // A negative count means no match or an error, 0 means that the groups did not fit the vector,
    // and 1 means that only the whole match was set. In none of these cases is group 1 reported.
    if (count < 2) return "";
    // Entries 0 and 1 bound the whole match, 2 and 3 bound group 1. The pattern may thus look at
    // surrounding text without making it part of the value.
    return text.substr(vector[2], vector[3] - vector[2]);
  }

  TiXmlDocument document_;
  std::map<std::string, std::string> assetKinds_;        // name -> element name
  std::map<std::string, const TiXmlElement*> entities_;  // name -> entity element
  std::map<std::string, pcre*> compiled_;
};

TEST_F(PredefinedDlpPolicy, TemplatesNameExistingAssetsAndCarryDisplayNames) {
  const TiXmlElement* templates = document_.RootElement()->FirstChildElement("complianceTemplates");
  ASSERT_NE(nullptr, templates);
  std::set<std::string> names;
  for (const TiXmlElement* t = templates->FirstChildElement(); t; t = t->NextSiblingElement()) {
    ASSERT_STREQ("template", t->Value());
    std::string name = Attribute(t, "name");
    // Template ids carry 0004 in the fourth group, where the entity ids built by EntityId carry
    // 0001.
    EXPECT_EQ(0u, name.find("00000000-0000-0000-0004-")) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_FALSE(Attribute(t, "display_name").empty()) << name;
    int rules = 0;
    for (const TiXmlElement* rule = t->FirstChildElement("matchRule"); rule;
         rule = rule->NextSiblingElement("matchRule"), ++rules) {
      // The operation links a rule to the one before it, so the first rule has none and each later
      // one says OR. The counter moves in the loop step and is still 0 for the first rule.
      EXPECT_EQ(rules == 0 ? "" : "OR", Attribute(rule, "operation")) << name;
      int blocks = 0;
      for (const TiXmlElement* block = rule->FirstChildElement("buildingBlock"); block;
           block = block->NextSiblingElement("buildingBlock"), ++blocks) {
        std::string source = Attribute(block, "sourceName");
        std::string type = Attribute(block, "sourceType");
        // This has to stop the test, because the lookup by [] below would add an empty entry for a
        // missing asset.
        ASSERT_EQ(1u, assetKinds_.count(source)) << name << " names a missing asset " << source;
        EXPECT_EQ(type == "ENTITY" ? "entity" : "dictionary", assetKinds_[source]) << source;
        // An entity block must state entityHits, and a dictionary block must not.
        EXPECT_EQ(type == "ENTITY", !Attribute(block, "entityHits").empty()) << source;
        // Blocks within a rule are joined by AND in the same way: the first has no operation, each
        // later one does.
        EXPECT_EQ(blocks == 0 ? "" : "AND", Attribute(block, "operation")) << name;
      }
      EXPECT_GT(blocks, 0) << name;
    }
    EXPECT_GT(rules, 0) << name;
  }
  // The exact count makes a lost or added template visible; it has to change together with the
  // policy file.
  EXPECT_EQ(5u, names.size());
}

TEST_F(PredefinedDlpPolicy, EveryEntityPatternCompilesAndCapturesItsValue) {
  // Without a lower bound, a file with few or no entities would pass, as the loop below would have
  // little to check.
  ASSERT_GE(entities_.size(), 30u);
  for (const auto& entry : entities_) {
    SCOPED_TRACE(entry.first);
    pcre* pattern = Pattern(entry.first);
    ASSERT_NE(nullptr, pattern) << ChildText(entry.second, "regularExpression");
    int groups = 0;
    ASSERT_EQ(0, pcre_fullinfo(pattern, nullptr, PCRE_INFO_CAPTURECOUNT, &groups));
    // Find returns group 1, so a pattern without a group could never yield a value.
    EXPECT_GE(groups, 1);
    EXPECT_FALSE(Attribute(entry.second, "type").empty());
    int minLength = std::atoi(Attribute(entry.second, "minLength").c_str());
    int maxLength = std::atoi(Attribute(entry.second, "maxLength").c_str());
    // A missing length reads as "" and atoi turns that into 0, so this check also catches an
    // absent attribute.
    EXPECT_GT(minLength, 0);
    EXPECT_GE(maxLength, minLength);
  }
  for (const auto& entry : assetKinds_) {
    if (entry.second != "dictionary") continue;
    const TiXmlElement* dictionary = nullptr;
    const TiXmlElement* assets = document_.RootElement()->FirstChildElement("digitalAssets");
    // assetKinds_ keeps only the element name, so the dictionary's element is looked up again by
    // its asset name.
    for (const TiXmlElement* e = assets->FirstChildElement("dictionary"); e; e = e->NextSiblingElement("dictionary")) {
      if (Attribute(e, "name") == entry.first) dictionary = e;
    }
    ASSERT_NE(nullptr, dictionary);
    std::string type = Attribute(dictionary, "type");
    EXPECT_TRUE(type == "Threshold" || type == "Distance") << entry.first;
    EXPECT_NE(nullptr, dictionary->FirstChildElement("keyword")) << entry.first;
  }
}

// Rows with a value demand exactly that part of the text, without the words around it; rows with
// "" demand that nothing is found. The refused texts are near misses: 123-45 6789 mixes its
// separators, and 41111111111111112 has one digit too many for a card number.
TEST_F(PredefinedDlpPolicy, EntityPatternsFindTheirValuesAndRefuseLookAlikes) {
  // Each number is the last group of an entity id in the policy file, so these constants must
  // follow the file if its ids change.
  const int kSsn = 1, kCard = 3, kPhone = 4, kEmail = 5, kSin = 11, kAba = 14, kChina = 15, kNino = 18, kIban = 19,
            kUkDate = 20, kIsoDate = 25, kSwift = 26, kDni = 31, kSouthAfrica = 41, kTurkish = 44, kJpDate = 46,
            kGermanTin = 16, kInsee = 28, kIrishVat = 34, kRamq = 37, kDominican = 38, kMexicoRfc = 39,
            kPolishDocument = 40, kJpAddress = 47;
  const struct {
    int entity;
    const char* text;
    const char* value;  // "" when nothing may be found
  } cases[] = {
      {kSsn, "SSN 123-45-6789 on file", "123-45-6789"},
      {kSsn, "id 123456789.", "123456789"},
      {kSsn, "000-12-3456", ""},
      {kSsn, "666-12-3456", ""},
      {kSsn, "912-34-5678", ""},
      {kSsn, "123-00-4567", ""},
      {kSsn, "123-45-0000", ""},
      {kSsn, "123-45 6789", ""},
      {kSsn, "order 1123-45-67890", ""},
      {kCard, "card 4111 1111 1111 1111 exp", "4111 1111 1111 1111"},
      {kCard, "4111-1111-1111-1111", "4111-1111-1111-1111"},
      {kCard, "5500000000000004", "5500000000000004"},
      {kCard, "4222222222222", "4222222222222"},
      {kCard, "amex 378282246310005", "378282246310005"},
      {kCard, "3714 496353 98431", "3714 496353 98431"},
      {kCard, "diners 30569309025904", "30569309025904"},
      {kCard, "6011111111111117", "6011111111111117"},
      {kCard, "4111-1111 1111-1111", ""},
      {kCard, "41111111111111112", ""},
      {kCard, "1234 5678 9012 3456", ""},
      {kPhone, "call (415) 555-2671 today", "(415) 555-2671"},
      {kPhone, "415-555-2671", "415-555-2671"},
      {kPhone, "+1 415 555 2671", "+1 415 555 2671"},
      {kPhone, "415.555.2671", "415.555.2671"},
      {kPhone, "115-555-2671", ""},
      {kPhone, "415-155-2671", ""},
      {kEmail, "write to alice@example.test now", "alice@example.test"},
      {kEmail, "a.b+tag@mail.example.org", "a.b+tag@mail.example.org"},
      {kEmail, "alice@localhost", ""},
      {kEmail, "@example.test", ""},
      {kSin, "SIN 130 692 544", "130 692 544"},
      {kSin, "046 454 286", ""},  // no number begins with 0
      {kAba, "routing 021000021", "021000021"},
      {kAba, "991234567", ""},
      {kChina, "11010519491231002X", "11010519491231002X"},
      {kChina, "110105194912310021", "110105194912310021"},
      {kChina, "11010519491331002X", ""},
      {kNino, "NI AB 12 34 56 C", "AB 12 34 56 C"},
      {kNino, "AB123456C", "AB123456C"},
      {kNino, "BG123456A", ""},
      {kNino, "QQ123456C", ""},
      {kIban, "IBAN DE89 3704 0044 0532 0130 00 please", "DE89 3704 0044 0532 0130 00"},
      {kIban, "GB82WEST12345698765432", "GB82WEST12345698765432"},
      {kIban, "FR1420041010050500013M02606", "FR1420041010050500013M02606"},
      {kIban, "de89370400440532013000", ""},
      {kIban, "DE89 37", ""},
      {kUkDate, "due 31/12/2024", "31/12/2024"},
      {kUkDate, "31/12-2024", ""},
      {kIsoDate, "2026-12-17", "2026-12-17"},
      {kIsoDate, "2026-13-01", ""},
      {kSwift, "BIC DEUTDEFF", "DEUTDEFF"},
      {kSwift, "DEUTDEFF500", "DEUTDEFF500"},
      {kSwift, "DOCUMENT", ""},
      {kDni, "DNI 12345678Z", "12345678Z"},
      {kSouthAfrica, "8001015009087", "8001015009087"},
      {kTurkish, "10000000146", "10000000146"},
      {kTurkish, "01234567890", ""},
      {kJpDate,
       "\xe6\x97\xa5\xe4\xbb\x98 2026\xe5\xb9\xb4"
       "12\xe6\x9c\x88"
       "17\xe6\x97\xa5",
       "2026\xe5\xb9\xb4"
       "12\xe6\x9c\x88"
       "17\xe6\x97\xa5"},
      {kGermanTin, "Steuer-ID 12 345 678 901", "12 345 678 901"},
      {kGermanTin, "01234567890", ""},
      {kInsee, "NIR 185057800608436", "185057800608436"},
      {kInsee, "385057800608436", ""},
      {kIrishVat, "VAT IE6388047V", "IE6388047V"},
      {kRamq, "carte TREM 5501 1512", "TREM 5501 1512"},
      {kDominican, "001-1234567-8", "001-1234567-8"},
      {kMexicoRfc, "RFC GODE561231GR8", "GODE561231GR8"},
      {kMexicoRfc, "GODE561331GR8", ""},
      {kPolishDocument, "ABA 300000", "ABA 300000"},
      // Tokyo-to Chiyoda-ku and Kanagawa-ken Yokohama-shi: prefecture, then up to the city.
      {kJpAddress,
       "\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd\xe5\x8d\x83\xe4\xbb\xa3\xe7\x94\xb0\xe5\x8c\xba"
       "1-1",
       "\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd\xe5\x8d\x83\xe4\xbb\xa3\xe7\x94\xb0\xe5\x8c\xba"},
      {kJpAddress, "\xe7\xa5\x9e\xe5\xa5\x88\xe5\xb7\x9d\xe7\x9c\x8c\xe6\xa8\xaa\xe6\xb5\x9c\xe5\xb8\x82",
       "\xe7\xa5\x9e\xe5\xa5\x88\xe5\xb7\x9d\xe7\x9c\x8c\xe6\xa8\xaa\xe6\xb5\x9c\xe5\xb8\x82"},
      {kJpAddress, "Tokyo", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EntityId(c.entity) + " on \"" + c.text + "\"");
    // Find also returns "" for a pattern that does not compile, so the rows with "" rely on the
    // compile test above to report such a pattern.
    EXPECT_EQ(c.value, Find(c.entity, c.text));
  }
  // The samples that stand for valid numbers are valid: the validators the
  // entities name would accept them.
  for (const auto& c : cases) {
    // Rows that expect no match have no number to validate.
    if (!*c.value) continue;
    if (c.entity == kCard || c.entity == kSin || c.entity == kSouthAfrica) {
      EXPECT_TRUE(LuhnValid(c.value)) << c.value;
    }
    if (c.entity == kIban) {
      EXPECT_TRUE(IbanValid(c.value)) << c.value;
    }
  }
  // The validators must also be able to refuse. With 2 as the last digit the Luhn sum is 31
  // instead of 30.
  EXPECT_FALSE(LuhnValid("4111 1111 1111 1112"));
  // The check digits end the rearranged number, so 88 in place of 89 makes it smaller by one and
  // leaves the remainder 0 instead of 1.
  EXPECT_FALSE(IbanValid("DE88 3704 0044 0532 0130 00"));
}

// The building blocks of zrconf.nsf name the assets of the file: the
// configuration loader takes them for predefined ones by that name.
TEST_F(PredefinedDlpPolicy, ConfigurationBuildingBlocksMatchTheFile) {
  std::string folder = kDataDir + "/zrconf.nsf";
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(nullptr, dir);
  std::vector<std::string> files;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // The size test comes first, so the subtraction cannot wrap around for short names such as "."
    // and "..", and a bare ".note" is left out.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".note") == 0) files.push_back(name);
  }
  closedir(dir);
  std::set<std::string> templateNames;
  const TiXmlElement* templates = document_.RootElement()->FirstChildElement("complianceTemplates");
  for (const TiXmlElement* t = templates->FirstChildElement(); t; t = t->NextSiblingElement()) {
    templateNames.insert(Attribute(t, "name"));
  }
  size_t blocks = 0;
  for (const std::string& file : files) {
    NoteSource note;
    std::string error;
    ASSERT_TRUE(NoteSourceReader::ReadFile(folder + "/" + file, &note, &error)) << error;
    std::string form = note.Text("Form");
    std::string name = note.Text("name");
    // The form of a note has the same word as the element name of its asset, which allows the
    // direct comparison with assetKinds_ below.
    if (form == "entity" || form == "dictionary") {
      ++blocks;
      ASSERT_EQ(1u, assetKinds_.count(name)) << file;
      EXPECT_EQ(form, assetKinds_[name]) << file;
      if (form == "entity") {
        EXPECT_EQ(ChildText(entities_[name], "regularExpression"), note.Text("regularExpression")) << file;
        // An entity without a validator gives "" on the policy side, which the text of the note
        // must then equal.
        EXPECT_EQ(Attribute(entities_[name], "validator"), note.Text("validator")) << file;
      }
    } else if (form == "template") {
      ++blocks;
      EXPECT_EQ(1u, templateNames.count(name)) << file;
    }
  }
  // The checks in the loop only go from the notes to the file. The count covers the other
  // direction: an asset or template without a note makes the total too small.
  EXPECT_EQ(assetKinds_.size() + templateNames.size(), blocks);
}

}  // namespace
}  // namespace domsim
