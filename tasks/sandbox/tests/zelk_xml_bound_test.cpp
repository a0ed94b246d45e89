// The bound on the markup of the analysis server's answers: an answer
// nested deep enough to overflow the reader's stack (a crash before) is
// refused unread by both report readers, whatever hides its markup, and a
// full page of reports is still read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelkClient.h"
#include "ZelkXmlBound.h"

namespace {

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string Report(int id, const std::string& sha1) {
  return "<REPORT><ID>" + std::to_string(id) + "</ID><FILE_ANALYZE_REPORT><OverallROZRating>3</OverallROZRating>" +
         "<FileSHA1>" + sha1 + "</FileSHA1><EngineVersion>1</EngineVersion><PatternVersion>2</PatternVersion>" +
         "<VirusName>V</VirusName><OrigFileName>f.exe</OrigFileName></FILE_ANALYZE_REPORT></REPORT>";
}

TEST(ZelkXmlBoundTest, DeeplyNestedAnswersAreRefusedUnread) {
  const std::string report = Report(9, "AA");
  const std::vector<std::string> hostile = {
      Repeat("<a>", 400000),
      "<R>" + report + Repeat("<a>", 400000),
      "<R>" + report + "<REPORT><ID>10</ID><FILE_ANALYZE_REPORT><VirusName>" + Repeat("<v x='1'>", 200000),
      "<R>" + report + Repeat("<a><!-- c --><b/>", 200000),
      "<R>" + report + Repeat("<a x=\"/>\">", 200000),
      "<R>" + report + Repeat("<a><!-- </a> -->", 200000),
      "<?xml version=\"> <!-- \"?>" + Repeat("<a>", 200000),
      "<R>" + report + Repeat("<a>", ZelkXmlBound::kMaxMarkup),
  };
  for (size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(ZelkXmlBound::Within(hostile[i].c_str()));
    std::vector<FILE_ANALYZE_REPORT> reports;
    int32_t highest = 0;
    EXPECT_FALSE(ZELKClient::ParseGetAllReportResult(hostile[i].c_str(), &reports, &highest));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(0, highest);
    EXPECT_FALSE(ZELKClient::ParseGetSHA1ReportResult(hostile[i].c_str(), &reports));
    EXPECT_TRUE(reports.empty());
  }
}

TEST(ZelkXmlBoundTest, AnswersWithinTheBoundAreRead) {
  // The most reports a page may ask for.
  std::string page = "<R>";
  for (int id = 1; id <= 99; ++id) page += Report(id, "S" + std::to_string(id));
  page += "</R>";
  ASSERT_TRUE(ZelkXmlBound::Within(page.c_str()));
  std::vector<FILE_ANALYZE_REPORT> reports;
  int32_t highest = 0;
  EXPECT_TRUE(ZELKClient::ParseGetAllReportResult(page.c_str(), &reports, &highest));
  EXPECT_EQ(99u, reports.size());
  EXPECT_EQ(99, highest);

  // Exactly at the bound: nested as deep as it allows, still read.
  std::string text = Repeat("<a>", ZelkXmlBound::kMaxMarkup);
  EXPECT_TRUE(ZelkXmlBound::Within(text.c_str()));
  text += "<";
  EXPECT_FALSE(ZelkXmlBound::Within(text.c_str()));
  EXPECT_TRUE(ZelkXmlBound::Within(""));
  EXPECT_TRUE(ZelkXmlBound::Within(nullptr));
  std::string deepest = "<R>" + Repeat("<a>", ZelkXmlBound::kMaxMarkup - 1);
  reports.clear();
  EXPECT_FALSE(ZELKClient::ParseGetSHA1ReportResult(deepest.c_str(), &reports)) << "parsed, no report in it";
}

}  // namespace
