// The serialized policy before the policy serializers are registered: a
// separate program, because registrations last for the life of a process.
#include <gtest/gtest.h>

#include <typeinfo>

#include "kvdlppd/PolicyRowSerdes.h"
#include "kvdlppd/SerializedPolicy.h"

using namespace kvdlppd;

TEST(PolicyDataUnregistered, WriterGivesEmptyStructReaderLeavesCollection) {
  KVDLPPDCollection collection;
  collection.qf_regex_complex_cllctn.push_back(QF_REGEX_COMPLEX());
  EXPECT_EQ("<>", SerializedPolicy::write(collection));
  const std::string text = "<><TheDefaultInstanceName>(\\<\\>\\<qf_regex_complex_cllctn\\>\\[\\(\\<\\>\\)\\])";
  KVDLPPDCollection back;
  SerializedPolicy::read(text, back);
  EXPECT_TRUE(back.qf_regex_complex_cllctn.empty());
  EXPECT_FALSE(ownSerdesRegistered());

  // A collection serializer alone reads no rows; the rows the same text
  // gives once the row serializers come are not those of that reading.
  static QFSerdesForKVDLPPDCollection earlyCollectionSerdes;
  qfbasic::QFDataStruct::plugin(typeid(KVDLPPDCollection).name(), earlyCollectionSerdes);
  KVDLPPDCollection withoutRows;
  EXPECT_TRUE(SerializedPolicy::read(text, withoutRows));
  EXPECT_TRUE(withoutRows.qf_regex_complex_cllctn.empty());
  pluginSerdes();
  EXPECT_FALSE(ownSerdesRegistered());  // the collection key keeps its first serializer
  KVDLPPDCollection withRows;
  EXPECT_TRUE(SerializedPolicy::read(text, withRows));
  EXPECT_EQ(1u, withRows.qf_regex_complex_cllctn.size());
  KVDLPPDCollection again;
  EXPECT_TRUE(SerializedPolicy::read(text, again));
  EXPECT_EQ(1u, again.qf_regex_complex_cllctn.size());
}
