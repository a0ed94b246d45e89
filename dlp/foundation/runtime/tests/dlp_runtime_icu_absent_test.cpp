// The ICU wrappers while ICU cannot be loaded: fixed results, retries.
// A program of its own, so that no binding exists before it runs.
#include <gtest/gtest.h>

#include "qfbasic/icu_binding.h"
#include "qfbasic/iconv.h"

namespace {

TEST(DlpRuntimeIcuAbsent, WrappersGiveFixedResultsAndRetry) {
  ICUUC36::setDefaultLibraryPaths("/nonexistent/libicuuc.so", "/nonexistent/libicui18n.so");
  EXPECT_EQ(0, load_icu("/nonexistent/libicuuc.so", "/nonexistent/libicui18n.so"));
  EXPECT_EQ(0, is_icu_ready());
  UErrorCode error = U_ZERO_ERROR;
  EXPECT_EQ(nullptr, conv_open("UTF-8", &error));
  EXPECT_EQ(U_ZERO_ERROR, error);  // untouched when nothing is called
  EXPECT_EQ(-1, conv_ucsdet_getConfidence(nullptr, &error));
  const UChar a[] = {'a', 0};
  EXPECT_EQ(0, conv_strcasecmp(a, a, 0));
  EXPECT_EQ(0, conv_getMaxCharSize(nullptr));
  EXPECT_EQ(nullptr, conv_ucsdet_open(&error));

  // Every charset but UTF-8 yields a converter that converts nothing.
  qfbasic::QFIConv* conv = qfbasic::QFIConvFactory::getInstance()->getQFIConv("ISO-8859-1");
  EXPECT_FALSE(conv->convertible());
  std::string out;
  EXPECT_FALSE(qfbasic::QFIConv::convertIntoUTF8("ISO-8859-1", "abc", out));
  EXPECT_TRUE(qfbasic::QFIConvFactory::getInstance()->getQFIConv("utf-8")->convertible());

  // Once ICU can be found, the next call binds it.
  EXPECT_EQ(1, load_icu("/usr/lib/x86_64-linux-gnu/libicuuc.so.72", "/usr/lib/x86_64-linux-gnu/libicui18n.so.72"));
  EXPECT_EQ(1, is_icu_ready());
  qfbasic::QFIConvFactory::getInstance()->deleteAllQFIConvs();
  EXPECT_TRUE(qfbasic::QFIConvFactory::getInstance()->getQFIConv("ISO-8859-1")->convertible());
}

}  // namespace
