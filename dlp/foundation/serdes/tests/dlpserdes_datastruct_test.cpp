// Typed records through the serializer registry: built-in scalar texts,
// registration rules, vectors of policy rows and the pair-table helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kvdlppd/PolicyRowSerdes.h"
#include "qfbasic/QFDataStruct.h"

using qfbasic::QFDataStruct;

namespace {

// A serializer offered for int in RegistrationRules. Its fixed output text would show at once if
// it replaced the built-in one; deserialize writes a std::string, so it must not be given the
// address of an int.
class UppercaseStringSerdes : public qfbasic::QFSerdes {
 public:
  void deserialize(const std::string& text, void* value) override { *static_cast<std::string*>(value) = "X" + text; }
  void serialize(const void*, std::string& text) override { text = "OVERRIDDEN"; }
};

// Has no serializer, so calls that need one for it must return false.
struct Unregistered {};

TEST(DlpSerdesDataStruct, BuiltinScalarTexts) {
  QFDataStruct data;
  struct tm calendar;
  std::memset(&calendar, 0, sizeof calendar);
  // struct tm counts years from 1900 and months from 0, so 113 and 4 are written as 2013-05.
  calendar.tm_year = 113;
  calendar.tm_mon = 4;
  calendar.tm_mday = 7;
  calendar.tm_hour = 9;
  calendar.tm_min = 3;
  calendar.tm_sec = 1;
  EXPECT_TRUE(data.setScalar("int", -5));
  EXPECT_TRUE(data.setScalar("bool", true));
  EXPECT_TRUE(data.setScalar("double", 1234.56789));
  // Doubles are written with six decimals, so 1e-7 becomes 0.000000 and the value is lost; the
  // read further down gives exactly 0.0.
  EXPECT_TRUE(data.setScalar("tiny", 1e-7));
  EXPECT_TRUE(data.setScalar("str", std::string("text")));
  EXPECT_TRUE(data.setScalar("ll", -9000000000LL));
  // An unsigned char is written as the character with that code, not as digits: 65 gives A.
  EXPECT_TRUE(data.setScalar("uc", static_cast<unsigned char>(65)));
  EXPECT_TRUE(data.setScalar("tm", calendar));
  EXPECT_TRUE(data.setScalar("f", 0.5f));
  const std::pair<const char*, const char*> expected[] = {
      {"int", "-5"},         {"bool", "true"}, {"double", "1234.567890"},     {"tiny", "0.000000"}, {"str", "text"},
      {"ll", "-9000000000"}, {"uc", "A"},      {"tm", "2013-05-07 09:03:01"}, {"f", "0.500000"}};
  for (const auto& entry : expected) EXPECT_EQ(entry.second, data.theScalar(entry.first)) << entry.first;

  // Starts at 1 so that reading 0.0 proves the target was written.
  double tiny = 1;
  EXPECT_TRUE(data.getScalar("tiny", tiny));
  EXPECT_EQ(0.0, tiny);
  struct tm back;
  EXPECT_TRUE(data.getScalar("tm", back));
  EXPECT_EQ(113, back.tm_year);
  EXPECT_EQ(9, back.tm_hour);
}

TEST(DlpSerdesDataStruct, BoolAndMissingScalars) {
  QFDataStruct data;
  data.theScalar("yes") = "YES";
  data.theScalar("one") = "1";
  bool value = false;
  EXPECT_TRUE(data.getScalar("yes", value));
  EXPECT_TRUE(value);
  // value is still true from the read before, so false here shows that "1" was read and does not
  // count as true.
  EXPECT_TRUE(data.getScalar("one", value));
  EXPECT_FALSE(value);

  int untouched = 42;
  EXPECT_FALSE(data.getScalar("missing", untouched));
  EXPECT_EQ(42, untouched);
  // The typed getScalar reports a missing member and leaves the target alone, while this form,
  // given a type name, returns true and sets the int to 0. Neither adds the member, as the last
  // check shows.
  EXPECT_TRUE(data.getScalar("missing", typeid(int).name(), &untouched));
  EXPECT_EQ(0, untouched);
  EXPECT_FALSE(data.containsScalar("missing"));
}

TEST(DlpSerdesDataStruct, StringMembersUseTheCompilersTypeName) {
  // A key spelled differently from typeid(std::string).name() would make
  // every string member vanish silently.
  QFDataStruct data;
  EXPECT_TRUE(QFDataStruct::isRegistered(typeid(std::string).name()));
  EXPECT_TRUE(data.setScalar("s", std::string("v")));
  std::string back;
  EXPECT_TRUE(data.getScalar("s", back));
  EXPECT_EQ("v", back);
}

TEST(DlpSerdesDataStruct, RegistrationRules) {
  // Static, so the object is still alive after this test if the registry keeps the reference it is
  // given.
  static UppercaseStringSerdes takeover;
  // int already has a serializer and the first registration wins: the value below is written as 3,
  // not as OVERRIDDEN.
  QFDataStruct::plugin(typeid(int).name(), takeover);
  QFDataStruct data;
  EXPECT_TRUE(data.setScalar("i", 3));
  EXPECT_EQ("3", data.theScalar("i"));  // the built-in stays

  Unregistered none;
  // A refused write must not leave an empty member behind, hence a contains check after each
  // refusal.
  EXPECT_FALSE(data.setScalar("u", none));
  EXPECT_FALSE(data.containsScalar("u"));
  EXPECT_FALSE(data.addVectorElement("u", typeid(Unregistered).name(), &none));
  EXPECT_FALSE(data.containsVector("u"));
  int key = 1;
  // The key type has a serializer and only the value type lacks one; the map must still not be
  // created.
  EXPECT_FALSE(data.addMapElement("m", typeid(int).name(), &key, typeid(Unregistered).name(), &none));
  EXPECT_FALSE(data.containsMap("m"));
}

TEST(DlpSerdesDataStruct, CollectionsThroughSerializers) {
  QFDataStruct data;
  int one = 1, two = 2;
  std::string a = "a", b = "b";
  EXPECT_TRUE(data.addSetElement("s", typeid(int).name(), &one));
  // Sets hold the serialized texts, so the same int added twice stays one element.
  EXPECT_TRUE(data.addSetElement("s", typeid(int).name(), &one));
  EXPECT_EQ(1u, data.theSet("s").size());
  EXPECT_TRUE(data.addMapElement("m", typeid(int).name(), &one, typeid(std::string).name(), &a));
  // Both keys serialize to "1", and the later value replaces the earlier one.
  EXPECT_TRUE(data.addMapElement("m", typeid(int).name(), &one, typeid(std::string).name(), &b));
  EXPECT_EQ("b", data.theMap("m").at("1"));
  EXPECT_TRUE(data.addVectorElement("v", typeid(int).name(), &two));
  EXPECT_EQ((std::vector<std::string>{"2"}), data.theVector("v"));

  EXPECT_EQ("<>", QFDataStruct::serialize(QFDataStruct()));
  // Text that is no struct gives an empty struct, not an error.
  EXPECT_EQ(QFDataStruct(), QFDataStruct::deserialize("not struct text"));
  EXPECT_EQ(data, QFDataStruct::deserialize(QFDataStruct::serialize(data)));
}

TEST(DlpSerdesDataStruct, PolicyRowVectorsRoundTripAndKeepDefaults) {
  kvdlppd::pluginSerdes();
  kvdlppd::pluginSerdes();  // a second registration changes nothing
  // Pins the registry key of the row type. The name follows the Itanium C++ ABI, where 7 and 12
  // are the lengths of the namespace and type names, so renaming either changes the key.
  EXPECT_STREQ("N7kvdlppd12QF_ST_DOMAINE", typeid(kvdlppd::QF_ST_DOMAIN).name());

  kvdlppd::QF_ST_DOMAIN domain;
  domain.id = 12;
  // Parentheses are structural in struct text, so this name survives only if each nesting level
  // escapes and unescapes it.
  domain.name = "corp(1)";
  domain.is_domain = true;
  domain.isKeyOnId = false;
  QFDataStruct collection;
  EXPECT_TRUE(collection.addVectorElement("qf_st_domain_cllctn", typeid(kvdlppd::QF_ST_DOMAIN).name(), &domain));
  // A row written by hand with a single column, to see what the other fields hold after reading.
  collection.theVector("qf_st_domain_cllctn").push_back("<><name>(partial)");

  QFDataStruct stored;
  // The collection travels as a scalar inside another struct, so its text is escaped once more.
  // The inner deserialize below undoes the outer struct and the outer one reads the collection
  // from its scalar.
  stored.theScalar(qfbasic::QFSerdeser::THE_DEFAULT_INSTANCE_NAME) = QFDataStruct::serialize(collection);
  QFDataStruct reread = QFDataStruct::deserialize(QFDataStruct::deserialize(QFDataStruct::serialize(stored))
                                                      .theScalar(qfbasic::QFSerdeser::THE_DEFAULT_INSTANCE_NAME));

  std::vector<kvdlppd::QF_ST_DOMAIN> rows;
  ASSERT_TRUE(reread.getVector("qf_st_domain_cllctn", rows));
  // An ASSERT, because the checks below index both rows.
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(12, rows[0].id);
  EXPECT_EQ("corp(1)", rows[0].name);
  EXPECT_TRUE(rows[0].is_domain);
  EXPECT_FALSE(rows[0].isKeyOnId);
  EXPECT_EQ("", rows[0].parent_name);  // the column starts empty
  EXPECT_EQ("partial", rows[1].name);  // missing columns keep their start values
  EXPECT_EQ(-1, rows[1].id);
  EXPECT_TRUE(rows[1].isKeyOnId);

  kvdlppd::QF_SI_SOURCE_DEF source;
  source.id = 5;
  source.path = "/docs";
  // Set to false here while continue_on_error is left alone; the read must bring back the false
  // and the untouched true.
  source.is_recursive = false;
  source.time_created.tm_year = 120;
  source.time_created.tm_mday = 2;
  QFDataStruct sources;
  EXPECT_TRUE(sources.addVectorElement("src", typeid(kvdlppd::QF_SI_SOURCE_DEF).name(), &source));
  std::vector<kvdlppd::QF_SI_SOURCE_DEF> sourceRows;
  ASSERT_TRUE(sources.getVector("src", sourceRows));
  EXPECT_EQ("/docs", sourceRows[0].path);
  EXPECT_FALSE(sourceRows[0].is_recursive);
  EXPECT_TRUE(sourceRows[0].continue_on_error);
  EXPECT_EQ(120, sourceRows[0].time_created.tm_year);
}

TEST(DlpSerdesDataStruct, GetVectorEdgeCases) {
  QFDataStruct data;
  // Starts with an element to show that reading an empty vector returns true and does not clear
  // the target.
  std::vector<int> out = {9};
  EXPECT_FALSE(data.getVector("missing", out));
  // Asking for the member by reference is enough to create it.
  data.theVector("empty");
  EXPECT_TRUE(data.getVector("empty", out));
  EXPECT_EQ((std::vector<int>{9}), out);
  data.theVector("things").push_back("x");
  std::vector<Unregistered> things;
  // The member exists, but its element type has no serializer: the call fails and appends nothing.
  EXPECT_FALSE(data.getVector("things", things));
  EXPECT_TRUE(things.empty());
}

TEST(DlpSerdesDataStruct, RegistryIsSafeAcrossThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        kvdlppd::pluginSerdes();
        QFDataStruct data;
        // Each thread and round writes its own number, such as 3017 for t = 3 and i = 17, so a
        // value mixed up between threads would show. Registration runs in the same loop to overlap
        // with lookups in other threads.
        data.setScalar("n", t * 1000 + i);
        int back = -1;
        data.getScalar("n", back);
        EXPECT_EQ(t * 1000 + i, back);
      }
    });
  }
  // Destroying a std::thread that is still joinable ends the process, so each one is joined first.
  for (std::thread& thread : threads) thread.join();
}

TEST(DlpSerdesDataStruct, PairTables) {
  // The first entry of a repeated key wins, so a stays 1. An entry with an empty key ends the
  // table, even when it has a value and others follow, as emptyFirst shows.
  const std::pair<const std::string, const std::string> table[] = {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"", ""}};
  auto forward = qfbasic::convertToMapUsingConstKey(table);
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}), forward);
  const std::pair<const std::string, const std::string> emptyFirst[] = {{"", "x"}, {"a", "1"}};
  EXPECT_TRUE(qfbasic::convertToMapUsingConstKey(emptyFirst).empty());
  const std::pair<const std::string, const std::string>* none = nullptr;
  EXPECT_TRUE(qfbasic::convertToMapUsingConstKey(none).empty());

  // The second argument is the value that ends the table, so "end" is not taken. Of two names for
  // the same number the first is kept: 1 gives a, not c.
  const std::pair<const std::string, const int> reverse[] = {{"a", 1}, {"b", 2}, {"c", 1}, {"end", 0}};
  auto backwards = qfbasic::reverseConvertToMap(reverse, 0);
  EXPECT_EQ((std::map<int, std::string>{{1, "a"}, {2, "b"}}), backwards);
}

}  // namespace
