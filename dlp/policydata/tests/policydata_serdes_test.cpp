// Policy collection, its row serializers and the serialized policy text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <typeinfo>
#include <vector>

#include "kvdlppd/KVDLPPDCollection.h"
#include "kvdlppd/PolicyRowSerdes.h"
#include "kvdlppd/SerializedPolicy.h"
#include "qfbasic/QFStruct.h"

using namespace kvdlppd;
using qfbasic::QFDataStruct;

namespace {

class PolicyData : public ::testing::Test {
 protected:
  // Runs before each test, so in one process the registration is repeated many times and must
  // tolerate that.
  void SetUp() override { pluginSerdes(); }
};

// Row text through the registry, as the collection writer makes it.
template <typename Row>
std::string rowText(const Row& row) {
  QFDataStruct data;
  // The typed setScalar runs the serializer registered under the type name. theScalar then gives
  // the row text itself, not yet escaped as it would be inside a serialized outer struct.
  EXPECT_TRUE(data.setScalar("r", typeid(Row).name(), &row));
  return data.theScalar("r");
}

// The row starts with its constructor's values and the text is read over them, so a column the
// text lacks shows its start value. StartValuesAndMissingColumns relies on this.
template <typename Row>
Row readRow(const std::string& text) {
  Row row;
  EXPECT_TRUE(QFDataStruct::deserialize(text, typeid(Row).name(), &row));
  return row;
}

// Every structural byte of the struct text, a backslash and non-ASCII bytes.
const std::string kNasty = std::string("a\\b#c$d(e)f*g<h>i[j]k^l{m}n \x01\xff") + std::string(1, '\0') + "z";

// Above 4294967296, so an id that passed through 32 bits anywhere would come back changed.
void fill(long long& v, int seed) { v = 5000000000LL + seed; }
void fill(int& v, int seed) { v = -seed; }
void fill(bool& v, int seed) { v = (seed % 2) == 0; }
void fill(std::string& v, int seed) { v = kNasty + std::to_string(seed); }
// Gives 2013-05-07 08:MM:10, as tm_year counts from 1900 and tm_mon from 0. Only the minute
// follows the seed: seed 61 gives minute 1, the same as seed 1.
void fill(struct tm& v, int seed) {
  v = tm();
  v.tm_year = 113;
  v.tm_mon = 4;
  v.tm_mday = 7;
  v.tm_hour = 8;
  v.tm_min = seed % 60;
  v.tm_sec = 10;
}

bool same(long long a, long long b) { return a == b; }
bool same(int a, int b) { return a == b; }
bool same(bool a, bool b) { return a == b; }
bool same(const std::string& a, const std::string& b) { return a == b; }
// Compares just the six members the text carries. The weekday, day of year and daylight saving
// flag are not written, so comparing them would fail for times that travelled correctly.
bool same(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The seed grows by one per column, so neighbouring columns of one type get different values and a
// mix-up of two columns shows in the comparison. The macro expects row and seed in the scope where
// it is expanded.
#define FILL_COLUMN(type, column, start) fill(row.column, seed++);
#define SAME_COLUMN(type, column, start) EXPECT_TRUE(same(a.column, b.column)) << table << "." #column;

// Fill functions and comparators for every row type, from the same column lists.
#define DEFINE_ROW_HELPERS(member, Row)            \
  Row make##Row(int seed) {                        \
    Row row;                                       \
    KVDLPPD_COLUMNS_##Row(FILL_COLUMN) return row; \
  }                                                \
  void expectSame(const Row& a, const Row& b, const char* table) { KVDLPPD_COLUMNS_##Row(SAME_COLUMN) }
// Gives each row type a makeRow function and an expectSame overload. A row type may stand only
// once in KVDLPPD_TABLES, or its functions would be defined twice.
KVDLPPD_TABLES(DEFINE_ROW_HELPERS)

}  // namespace

TEST_F(PolicyData, WorkedExampleByteForByteAtEveryLevel) {
  QF_REGEX_COMPLEX row;
  row.id = 3;
  row.is_active = true;
  row.regex_pattern = "\\d{3}";
  // The pattern \d{3} has one backslash and two structural braces; each of the three gets a
  // backslash in front, giving \\d\{3\}.
  EXPECT_EQ("<><id>(3)<is_active>(true)<regex_pattern>(\\\\d\\{3\\})", rowText(row));

  KVDLPPDCollection collection;
  collection.qf_regex_complex_cllctn.push_back(row);
  QFDataStruct holder;
  ASSERT_TRUE(holder.setScalar("c", typeid(KVDLPPDCollection).name(), &collection));
  // The row text is now an element of a vector and is escaped once more: the two backslashes
  // before d become four, and \{ becomes \\\{.
  EXPECT_EQ(
      "<><qf_regex_complex_cllctn>[(\\<\\>\\<id\\>\\(3\\)\\<is_active\\>\\(true\\)\\<regex_pattern\\>\\(\\\\\\\\d"
      "\\\\\\{3\\\\\\}\\))]",
      holder.theScalar("c"));
  // The third level escapes the whole collection text again: eight backslashes stand before d and
  // seven before each brace, since \\\{ has three to double and the brace adds one.
  EXPECT_EQ(
      "<><TheDefaultInstanceName>(\\<\\>\\<qf_regex_complex_cllctn\\>\\[\\(\\\\\\<\\\\\\>\\\\\\<id\\\\\\>\\\\\\("
      "3\\\\\\)"
      "\\\\\\<is_active\\\\\\>\\\\\\(true\\\\\\)\\\\\\<regex_pattern\\\\\\>\\\\\\(\\\\\\\\\\\\\\\\d\\\\\\\\\\\\\\{3"
      "\\\\\\\\\\\\\\}\\\\\\)\\)\\])",
      SerializedPolicy::write(collection));

  KVDLPPDCollection back;
  ASSERT_TRUE(SerializedPolicy::read(SerializedPolicy::write(collection), back));
  ASSERT_EQ(1u, back.qf_regex_complex_cllctn.size());
  EXPECT_EQ("\\d{3}", back.qf_regex_complex_cllctn[0].regex_pattern);
  EXPECT_EQ(3, back.qf_regex_complex_cllctn[0].id);
}

TEST_F(PolicyData, EmptyCollection) {
  KVDLPPDCollection empty;
  // A table without rows leaves no vector in the text, because the writer adds a vector element
  // per row and nothing else. The collection is then just <>, escaped once for the outer scalar.
  EXPECT_EQ("<><TheDefaultInstanceName>(\\<\\>)", SerializedPolicy::write(empty));
  KVDLPPDCollection back;
  EXPECT_TRUE(SerializedPolicy::read("<><TheDefaultInstanceName>(\\<\\>)", back));
#define EXPECT_EMPTY_TABLE(member, Row) EXPECT_TRUE(back.member.empty()) << #member;
  KVDLPPD_TABLES(EXPECT_EMPTY_TABLE)
}

TEST_F(PolicyData, FiftyTablesFullOfEscapeCharactersRoundTrip) {
  KVDLPPDCollection collection;
  int seed = 1;
// Two rows per table show that row order is kept. Their seeds lie 1000 apart, which moves the
// minute by 40 (1000 % 60), so their times differ too.
#define ADD_ROWS(member, Row)                          \
  collection.member.push_back(make##Row(seed));        \
  collection.member.push_back(make##Row(seed + 1000)); \
  seed += 37;
  KVDLPPD_TABLES(ADD_ROWS)

  const std::string text = SerializedPolicy::write(collection);
  KVDLPPDCollection back;
  ASSERT_TRUE(SerializedPolicy::read(text, back));
#define EXPECT_TABLE_EQUAL(member, Row)                      \
  ASSERT_EQ(2u, back.member.size()) << #member;              \
  expectSame(collection.member[0], back.member[0], #member); \
  expectSame(collection.member[1], back.member[1], #member);
  KVDLPPD_TABLES(EXPECT_TABLE_EQUAL)
  // A second write of what was read is the same text.
  EXPECT_EQ(text, SerializedPolicy::write(back));

  // Reading the same text again appends: every table doubles.
  ASSERT_TRUE(SerializedPolicy::read(text, back));
  // With the library's own serializers registered, this second read is served from the rows the
  // first one kept, so the count of 2 + 2 also checks that this path appends and does not replace.
  EXPECT_EQ(4u, back.qf_si_entity_cllctn.size());
  EXPECT_EQ(4u, back.qf_file_meta_size_unit_enum_cllctn.size());
}

TEST_F(PolicyData, BackslashesMultiplyPerLevel) {
  KVDLPPDCollection collection;
  QF_SI_ENTITY entity;
  entity.pattern = "\\";
  collection.qf_si_entity_cllctn.push_back(entity);
  const std::string row = rowText(entity);
  // One backslash in the value is two in the row text; the collection makes that four and the
  // outer struct eight, which is the run looked for below. The brackets around the value grow from
  // ( to \\\( over the same two steps.
  EXPECT_NE(std::string::npos, row.find("<pattern>(\\\\)"));
  EXPECT_NE(std::string::npos,
            SerializedPolicy::write(collection).find("pattern\\\\\\>\\\\\\(" + std::string(8, '\\') + "\\\\\\)"));
}

TEST_F(PolicyData, VectorsStandInKeyOrderAndMissingTablesStayEmpty) {
  KVDLPPDCollection collection;
  // Rows are added in neither table order nor key order, so the order found in the text can only
  // come from the writer.
  collection.qf_st_domain_cllctn.push_back(QF_ST_DOMAIN());                    // table 6
  collection.qf_boundary_type_enum_cllctn.push_back(QF_BOUNDARY_TYPE_ENUM());  // table 1
  collection.qf_file_meta_def_cllctn.push_back(QF_FILE_META_DEF());            // table 43
  QFDataStruct holder;
  holder.setScalar("c", typeid(KVDLPPDCollection).name(), &collection);
  const std::string text = holder.theScalar("c");
  const size_t boundary = text.find("<qf_boundary_type_enum_cllctn>");
  const size_t meta = text.find("<qf_file_meta_def_cllctn>");
  const size_t domain = text.find("<qf_st_domain_cllctn>");
  // Checking domain alone is enough: npos is the largest size_t, so a missing boundary or meta
  // would fail one of the two comparisons below.
  ASSERT_NE(std::string::npos, domain);
  EXPECT_LT(boundary, meta);
  EXPECT_LT(meta, domain);

  // Dropping one vector from the text leaves that table empty only.
  QFDataStruct parsed = QFDataStruct::deserialize(text);
  parsed.vectors.erase("qf_file_meta_def_cllctn");
  // Neither this vector nor the stray scalar has a name the collection looks up as a table, so
  // both must be passed over without disturbing the tables around them.
  parsed.theVector("unknown_cllctn").push_back("<><id>(1)");
  parsed.theScalar("stray") = "x";
  KVDLPPDCollection back;
  QFDataStruct::deserialize(QFDataStruct::serialize(parsed), typeid(KVDLPPDCollection).name(), &back);
  EXPECT_EQ(1u, back.qf_st_domain_cllctn.size());
  EXPECT_EQ(1u, back.qf_boundary_type_enum_cllctn.size());
  EXPECT_TRUE(back.qf_file_meta_def_cllctn.empty());
}

TEST_F(PolicyData, MalformedTextKeepsWhatWasReadBeforeTheFault) {
  KVDLPPDCollection collection;
  collection.qf_boundary_type_enum_cllctn.push_back(QF_BOUNDARY_TYPE_ENUM());
  collection.qf_st_domain_cllctn.push_back(QF_ST_DOMAIN());
  QFDataStruct holder;
  holder.setScalar("c", typeid(KVDLPPDCollection).name(), &collection);
  std::string text = holder.theScalar("c");
  // The question mark opens no kind of value, so reading ends there. The boundary vector stands
  // before it, as keys are written in order, and is complete; the domain vector after it is never
  // reached.
  text.insert(text.find("<qf_st_domain_cllctn>"), "<broken>?");
  KVDLPPDCollection back;
  QFDataStruct::deserialize(text, typeid(KVDLPPDCollection).name(), &back);
  EXPECT_EQ(1u, back.qf_boundary_type_enum_cllctn.size());
  EXPECT_TRUE(back.qf_st_domain_cllctn.empty());
  // Well-formed, but without the instance scalar, so read gives false before any table is looked
  // at.
  EXPECT_FALSE(SerializedPolicy::read("<><Other>(x)", back));
}

TEST_F(PolicyData, RegistryKeysAndSecondRegistration) {
  // The registry keys are the mangled names of the Itanium C++ ABI, in which each part follows its
  // length: 7 for kvdlppd, 17 for KVDLPPDCollection. Renaming a type or its namespace, or building
  // for another ABI, changes the key and fails here.
  EXPECT_STREQ("N7kvdlppd17KVDLPPDCollectionE", typeid(KVDLPPDCollection).name());
  EXPECT_STREQ("N7kvdlppd34QF_SI_COND_TEMPLATE_BUILDING_BLOCKE", typeid(QF_SI_COND_TEMPLATE_BUILDING_BLOCK).name());
  // SetUp has registered everything already, so this is a repeat; the entries must still be found
  // afterwards.
  pluginSerdes();
  EXPECT_TRUE(QFDataStruct::isRegistered("N7kvdlppd15QF_REGEX_SIMPLEE"));
  EXPECT_TRUE(QFDataStruct::isRegistered("N7kvdlppd12QF_SI_ENTITYE"));
}

TEST_F(PolicyData, StartValuesAndMissingColumns) {
  // Only id is in the text; the values below are what the row's constructor sets, including status
  // 1 and type -1, which a plain zero fill would get wrong.
  const QF_SP_POLICY_HIS policy = readRow<QF_SP_POLICY_HIS>("<><id>(42)");
  EXPECT_EQ(42, policy.id);
  EXPECT_FALSE(policy.in_effect);
  EXPECT_EQ(1, policy.status);
  EXPECT_EQ(-1, policy.type);
  EXPECT_EQ(0, policy.time_created.tm_year);
  EXPECT_EQ(0, policy.time_modified.tm_mday);

  // The start value of a flag belongs to the row type, not to the column name: is_active starts
  // false in the first enum and true in the second, with the same columns given.
  EXPECT_FALSE(readRow<QF_SI_TYPE_ENUM>("<><code>(1)<id>(2)").is_active);
  EXPECT_TRUE(readRow<QF_FILE_META_SIZE_UNIT_ENUM>("<><code>(1)<id>(2)").is_active);
  EXPECT_TRUE(readRow<QF_SV_CONTROL_ACTION_ENUM>("<><id>(2)").is_escapable);
  EXPECT_TRUE(readRow<QF_SI_SOURCE_DEF>("<><id>(2)").is_recursive);

  QF_SI_SOURCE_DEF source;
  source.last_acquisition_time.tm_year = 99;
  QFDataStruct::deserialize("<><id>(7)", typeid(QF_SI_SOURCE_DEF).name(), &source);
  EXPECT_EQ(99, source.last_acquisition_time.tm_year);  // untouched without its scalar

  // Writing does not leave out columns that still have their start value, so an untouched row is
  // written with its ids of -1.
  EXPECT_EQ("<><id>(-1)<qf_regex_complex_id>(-1)", rowText(QF_REGEX_SIMPLE()));
  EXPECT_EQ(std::string::npos, rowText(QF_FILE_META_EXT_TYPE_ENUM()).find("description"));
  EXPECT_NE(std::string::npos, rowText(QF_SV_CONTROL_ACTION_ENUM()).find("<is_escapable>(true)"));
  QF_FILE_META_SIZE size;
  // The -1 comes from the text here, but the start value is also -1, so the line above all guards
  // against a reading that turns it into 0.
  EXPECT_EQ(-1, readRow<QF_FILE_META_SIZE>(rowText(size)).min_size);
  EXPECT_EQ("", QF_ST_DOMAIN().parent_name);
}

TEST_F(PolicyData, ValueConversions) {
  struct Case {
    const char* text;
    // Integers are read from the front up to the first character that does not fit, and text
    // without leading digits gives 0 instead of an error.
    int asInt;
  } intCases[] = {{"12abc", 12}, {"abc", 0}, {"-7", -7}};
  for (const Case& c : intCases) {
    EXPECT_EQ(c.asInt, readRow<QF_SP_ACTIVITY_HIS>(std::string("<><sv_activity>(") + c.text + ")").sv_activity)
        << c.text;
  }
  // This column is an int despite its name: the word true has no digits and gives 0, while 2 stays
  // 2.
  EXPECT_EQ(0, readRow<QF_SI_CONTENT_CAT_KEYWORD>("<><is_case_sensitive>(true)").is_case_sensitive);
  EXPECT_EQ(2, readRow<QF_SI_CONTENT_CAT_KEYWORD>("<><is_case_sensitive>(2)").is_case_sensitive);
  // 8589934593 is 2^33 + 1, so a reader that went through 32 bits would give 1.
  EXPECT_EQ(8589934593LL, readRow<QF_SP_ACTIVITY_HIS>("<><id>(8589934593)").id);
  // For a bool column the digit 1 does not count as true, but the word Yes does.
  EXPECT_FALSE(readRow<QF_ST_ENDPOINT>("<><is_active>(1)").is_active);
  EXPECT_TRUE(readRow<QF_ST_ENDPOINT>("<><is_active>(Yes)").is_active);
  // The port is held as text, so its leading zero survives.
  EXPECT_EQ("08080", readRow<QF_SI_SOURCE_REPOSITORY>("<><port>(08080)").port);

  QF_SP_DEPLOY deploy;
  deploy.deploy_time.tm_year = 113;
  deploy.deploy_time.tm_mon = 4;
  deploy.deploy_time.tm_mday = 7;
  deploy.deploy_time.tm_hour = 8;
  deploy.deploy_time.tm_min = 9;
  deploy.deploy_time.tm_sec = 10;
  // Set on purpose to a value the text has no place for: it must come back as 0, the start value
  // of the row that is read.
  deploy.deploy_time.tm_wday = 3;
  const std::string text = rowText(deploy);
  EXPECT_NE(std::string::npos, text.find("<deploy_time>(2013-05-07 08:09:10)"));
  const QF_SP_DEPLOY back = readRow<QF_SP_DEPLOY>(text);
  EXPECT_EQ(113, back.deploy_time.tm_year);
  EXPECT_EQ(4, back.deploy_time.tm_mon);
  EXPECT_EQ(0, back.deploy_time.tm_wday);  // only date and time travel
  EXPECT_EQ(10, back.deploy_time.tm_sec);
}

TEST_F(PolicyData, TargetRowComparison) {
  QF_ST_EP_GRP a, b;
  a.isKeyOnId = b.isKeyOnId = false;
  a.name = b.name = "sales";
  a.id = 1;
  b.id = 2;
  // The ids differ, so equality here shows that only the names were compared; neither row being
  // less than the other agrees with it.
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);

  QF_ST_DOMAIN byId, byName;
  byId.id = 5;
  byId.display_name = "zzz";
  byName.isKeyOnId = false;
  byName.id = 9;
  byName.display_name = "aaa";
  // isKeyOnId is left at its start value in byId, so this compares 5 < 9. The next line compares
  // "aaa" < "zzz", so each row is less than the other, which no proper ordering allows.
  EXPECT_TRUE(byId < byName);  // left flag true: ids
  EXPECT_TRUE(byName < byId);  // left flag false: names

  QF_ST_ENDPOINT e1, e2, e3, e4;
  for (QF_ST_ENDPOINT* e : {&e1, &e2, &e3, &e4}) e->isKeyOnId = false;
  // An empty name has no bytes in common with any other, so the length alone decides and it sorts
  // first. In the pairs below abc and abd differ in a byte, while abc is a prefix of abcd and wins
  // by length.
  e1.display_name = "";
  e2.display_name = "abc";
  e3.display_name = "abd";
  e4.display_name = "abcd";
  EXPECT_TRUE(e1 < e2);
  EXPECT_TRUE(e2 < e3);
  EXPECT_TRUE(e2 < e4);
  EXPECT_FALSE(e4 < e2);
  QF_ST_ENDPOINT high;
  high.isKeyOnId = false;
  // The byte is 195 unsigned, above the 97 of the letter a; compared as signed char it would be
  // -61 and sort first.
  high.display_name = "\xC3";
  EXPECT_TRUE(e4 < high);  // bytes compare unsigned

  // A table with mixed flags still sorts without harm.
  std::vector<QF_ST_DOMAIN> mixed;
  // The ids are scattered (0, 41, 82, 22 and so on), and every third row, starting with the first,
  // compares by name instead of id.
  for (int i = 0; i < 200; ++i) {
    QF_ST_DOMAIN d;
    d.id = (i * 7919) % 101;
    d.isKeyOnId = (i % 3) != 0;
    d.display_name = std::to_string(i % 13);
    mixed.push_back(d);
  }
  std::stable_sort(mixed.begin(), mixed.end());
  // Only the count is checked, since with mixed flags no particular order can be expected.
  EXPECT_EQ(200u, mixed.size());
}

TEST_F(PolicyData, RowsCopyAndOtherTablesStayUntouched) {
  KVDLPPDCollection collection;
  QF_SI_CONTENT_CAT_KEYWORD keyword;
  keyword.name = "first";
  collection.qf_si_content_cat_keyword_cllctn.push_back(keyword);
  // push_back copied the row, so changing the local one afterwards must not reach the row already
  // in the table.
  keyword.name = "second";
  collection.qf_si_content_cat_keyword_cllctn.push_back(keyword);
  EXPECT_EQ("first", collection.qf_si_content_cat_keyword_cllctn[0].name);
  EXPECT_EQ("second", collection.qf_si_content_cat_keyword_cllctn[1].name);
  EXPECT_TRUE(collection.qf_si_content_cat_cllctn.empty());
  KVDLPPDCollection copy = collection;
  EXPECT_EQ(2u, copy.qf_si_content_cat_keyword_cllctn.size());
}

namespace {

// The readers as they were before they read in place, kept as the
// reference: a row through its whole struct and one typed read per column,
// the collection through its whole struct and the registry per row.
#define REFERENCE_COLUMN(type, column, start) data.getScalar(#column, row.column);
#define DEFINE_REFERENCE_ROW(member, Row)                      \
  Row reference##Row(const std::string& text) {                \
    Row row;                                                   \
    const QFDataStruct data = QFDataStruct::deserialize(text); \
    KVDLPPD_COLUMNS_##Row(REFERENCE_COLUMN) return row;        \
  }
// One reference function per row type, so the comparison covers each table's columns and not a
// chosen few.
KVDLPPD_TABLES(DEFINE_REFERENCE_ROW)

KVDLPPDCollection referenceCollection(const std::string& text) {
  KVDLPPDCollection collection;
  const QFDataStruct data = QFDataStruct::deserialize(text);
// The elements still go through the registered row serializer, so this is a reference for finding
// vectors and splitting them into elements. The row level has its own check in
// RowsReadInPlaceAsThroughTheirStruct.
#define REFERENCE_TABLE(member, Row)                              \
  for (const std::string& element : data.theVector(#member)) {    \
    Row row;                                                      \
    QFDataStruct::deserialize(element, typeid(Row).name(), &row); \
    collection.member.push_back(row);                             \
  }
  KVDLPPD_TABLES(REFERENCE_TABLE)
  return collection;
}

void expectSameCollection(const KVDLPPDCollection& a, const KVDLPPDCollection& b, const std::string& text) {
// ASSERT_EQ returns from the function when the counts differ, which keeps the loop from indexing
// past the end of b. It also means that this function must return void.
#define SAME_TABLE(member, Row)                                             \
  ASSERT_EQ(a.member.size(), b.member.size()) << #member << " of " << text; \
  for (size_t i = 0; i < a.member.size(); ++i) expectSame(a.member[i], b.member[i], #member);
  KVDLPPD_TABLES(SAME_TABLE)
}

#define COLUMN_NAME(type, column, start) #column,
#define DEFINE_COLUMN_NAMES(member, Row) \
  const std::vector<std::string> kColumnsOf##Row = {KVDLPPD_COLUMNS_##Row(COLUMN_NAME)};
// Real column names, so that members added by varied hit columns the readers look for and are not
// just skipped as unknown.
KVDLPPD_TABLES(DEFINE_COLUMN_NAMES)
const std::vector<std::string> kTableNames = {
#define TABLE_NAME(member, Row) #member,
    KVDLPPD_TABLES(TABLE_NAME)};

// A text changed the way a damaged or hand-made store could change it:
// a member added again (a column named twice, under another kind, or with
// an empty name; a nested struct), or a structural byte cut, added or
// changed.
std::string varied(std::mt19937& random, std::string text, const std::vector<std::string>& names) {
  // These go into the text as they stand, without escaping. The one with brackets is written
  // already escaped so that it stays a single value.
  static const char* const kValues[] = {"-5",    "12abc", "true",     "Yes",       "2013-05-07 09:03:01",
                                        "1-2-3", "",      "a\\(b\\)", "8589934593"};
  static const char kStructural[] = "#$()*<>[\\]^{}";
  const std::string name = names[random() % names.size()];
  const std::string value = kValues[random() % (sizeof kValues / sizeof kValues[0])];
  // Results 0 to 3 each add a member; the other three of seven go to default and damage the text
  // instead.
  switch (random() % 7) {
    case 0:
      return text + "<" + name + ">(" + value + ")";
    case 1:
      return text + "<" + name + ">[(" + value + ")]";
    case 2:
      // Adds the name as a nested struct that itself holds a scalar of that name, then once more
      // with a star before the value and a hash after it. A reader that looked inside the nested
      // struct would pick up the wrong value.
      return text + "<" + name + ">{<><" + name + ">(" + value + ")}<" + name + ">*(" + value + ")#";
    case 3:
      return text + "<>(" + value + ")";
    default: {
      // An earlier cut at position 0 can leave nothing, and the modulo below would then divide by
      // zero.
      if (text.empty()) return text;
      const size_t at = random() % text.size();
      if (random() % 3 == 0) return text.substr(0, at);
      // The minus one keeps the string's terminating zero out of the choice.
      text[at] = kStructural[random() % (sizeof kStructural - 1)];
      return text;
    }
  }
}

}  // namespace

TEST_F(PolicyData, RowsReadInPlaceAsThroughTheirStruct) {
  // A fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 random(31);
  int seed = 1;
// round % 4 gives zero to three changes, so 15 of the 60 rounds per row type compare an undamaged
// text and the rest a changed one.
#define CHECK_ROWS(member, Row)                                                                      \
  for (int round = 0; round < 60; ++round) {                                                         \
    std::string text = rowText(make##Row(seed++));                                                   \
    for (int change = round % 4; change > 0; --change) text = varied(random, text, kColumnsOf##Row); \
    expectSame(reference##Row(text), readRow<Row>(text), #member);                                   \
  }
  KVDLPPD_TABLES(CHECK_ROWS)
}

TEST_F(PolicyData, CollectionReadInPlaceAsThroughItsStruct) {
  std::mt19937 random(32);
  for (int round = 0; round < 400; ++round) {
    KVDLPPDCollection collection;
    int seed = round;
// A table gets one or two rows with a chance of one in five and stays empty otherwise, so texts
// with many absent vectors are covered as well.
#define SOME_ROWS(member, Row)                                                \
  for (int rows = random() % 5 == 0 ? 1 + random() % 2 : 0; rows > 0; --rows) \
    collection.member.push_back(make##Row(seed++));
    KVDLPPD_TABLES(SOME_ROWS)
    QFDataStruct holder;
    ASSERT_TRUE(holder.setScalar("c", typeid(KVDLPPDCollection).name(), &collection));
    std::string text = holder.theScalar("c");
    // A table named again (its later vector counts), under another kind,
    // with another table's rows; damage.
    for (int change = round % 4; change > 0; --change) {
      if (random() % 2 == 0) {
        std::string element;
        // Escapes the row text so that it can stand as one element of a vector. The second element
        // in the next line is <><id>(9), escaped by hand in the same way.
        qfbasic::QFStruct::encode(rowText(makeQF_SI_ENTITY(seed++)), element);
        // The table name is drawn at random, so entity rows mostly land in a table of another row
        // type, whose reader has to skip the columns it does not know.
        text += "<" + kTableNames[random() % kTableNames.size()] + ">[(" + element + ")(\\<\\>\\<id\\>\\(9\\))]";
      } else {
        text = varied(random, text, kTableNames);
      }
    }
    KVDLPPDCollection back;
    QFDataStruct::deserialize(text, typeid(KVDLPPDCollection).name(), &back);
    // Damaged text is not expected to give any particular rows, only the same ones from both ways
    // of reading.
    expectSameCollection(referenceCollection(text), back, text);
  }
}

TEST_F(PolicyData, SameTextReadAgainGivesItsRowsAgain) {
  KVDLPPDCollection first, second;
  first.qf_si_entity_cllctn.push_back(makeQF_SI_ENTITY(1));
  first.qf_regex_complex_cllctn.push_back(makeQF_REGEX_COMPLEX(2));
  second.qf_si_entity_cllctn.push_back(makeQF_SI_ENTITY(3));
  const std::string a = SerializedPolicy::write(first), b = SerializedPolicy::write(second);
  ASSERT_NE(a, b);
  // Each text as often as the engine and the export read it, interleaved.
  const std::string order[] = {a, a, a, b, a, b, b};
  for (const std::string& text : order) {
    KVDLPPDCollection read;
    ASSERT_TRUE(SerializedPolicy::read(text, read));
    // Writing the rows back and comparing texts checks all tables at once, also those that have to
    // be empty.
    EXPECT_EQ(text, SerializedPolicy::write(read));
  }
  // Rows read again go after the rows a collection already holds.
  KVDLPPDCollection holding;
  holding.qf_si_entity_cllctn.push_back(makeQF_SI_ENTITY(4));
  // The first of these reads parses and keeps, the second takes what was kept; both must append
  // behind the row with seed 4, which gives three entities.
  ASSERT_TRUE(SerializedPolicy::read(a, holding));
  ASSERT_TRUE(SerializedPolicy::read(a, holding));
  ASSERT_EQ(3u, holding.qf_si_entity_cllctn.size());
  expectSame(makeQF_SI_ENTITY(4), holding.qf_si_entity_cllctn[0], "qf_si_entity_cllctn");
  expectSame(makeQF_SI_ENTITY(1), holding.qf_si_entity_cllctn[1], "qf_si_entity_cllctn");
  expectSame(makeQF_SI_ENTITY(1), holding.qf_si_entity_cllctn[2], "qf_si_entity_cllctn");
  EXPECT_EQ(2u, holding.qf_regex_complex_cllctn.size());
  // A text without the instance scalar reads nothing, also after the same
  // bytes wrapped in one were read.
  KVDLPPDCollection none;
  // The argument is the collection text from inside a: it holds the vectors directly, so the
  // instance scalar is not there and read must return false.
  EXPECT_FALSE(SerializedPolicy::read(QFDataStruct::deserialize(a).theScalar("TheDefaultInstanceName"), none));
  EXPECT_TRUE(none.qf_si_entity_cllctn.empty());
}
