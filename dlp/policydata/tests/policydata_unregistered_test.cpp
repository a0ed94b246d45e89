// The serialized policy before the policy serializers are registered: a
// separate program, because registrations last for the life of a process.
#include <gtest/gtest.h>

#include "kvdlppd/SerializedPolicy.h"

using namespace kvdlppd;

TEST(PolicyDataUnregistered, WriterGivesEmptyStructReaderLeavesCollection) {
  KVDLPPDCollection collection;
  collection.qf_regex_complex_cllctn.push_back(QF_REGEX_COMPLEX());
  EXPECT_EQ("<>", SerializedPolicy::write(collection));
  KVDLPPDCollection back;
  SerializedPolicy::read("<><TheDefaultInstanceName>(\\<\\>\\<qf_regex_complex_cllctn\\>\\[\\(\\<\\>\\)\\])", back);
  EXPECT_TRUE(back.qf_regex_complex_cllctn.empty());
}
