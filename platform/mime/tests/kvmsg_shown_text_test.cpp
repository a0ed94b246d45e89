// The text a mail program shows for flowed, enriched and richtext bodies.
#include <gtest/gtest.h>

#include <string>

#include "shown_text.h"

namespace {

using kvmsg::ShownText;

// Checks ShownText against literal bodies and the text expected for each. Table rows become
// parameters of a TEST_P body through the INSTANTIATE macros, which use the row's name as the
// test's suffix. Two plain tests cover what the flowed table leaves out: blanks kept at a join,
// and HasFlowedLine.
struct ShownCase {
  const char* name;
  const char* text;
  const char* shown;
};

// A line ending in a blank joins the next one at the same quote depth, and the second line's quote
// mark goes: "> vi \r\n> agra" gives "> viagra". One leading blank is dropped first, so " From
// \r\n here" gives "Fromhere". Lines come out ending in \r\n even where the input has \n or no
// end. "-- " neither joins nor loses its blank.
const ShownCase kFlowedCases[] = {
    {"BlankDeletedWhereLinesJoin", "buy vi \r\nagra now\r\n", "buy viagra now\r\n"},
    {"SeveralLinesOfAParagraph", "vi \r\nag \r\nra\r\nnext\r\n", "viagra\r\nnext\r\n"},
    {"LineFeedsAlone", "vi \nagra\n", "viagra\r\n"},
    {"QuotedLinesJoinAtTheirDepth", "> vi \r\n> agra\r\n>> x \r\n>>y\r\n", "> viagra\r\n>> xy\r\n"},
    {"DepthsNeverJoin", "> vi \r\nagra\r\n", "> vi\r\nagra\r\n"},
    {"StuffedBlankDropped", " From \r\n here\r\n", "Fromhere\r\n"},
    {"SignatureSeparatorIsFixed", "Bye \r\n-- \r\nAnn\r\n", "Bye\r\n-- \r\nAnn\r\n"},
    {"FixedLinesStay", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
    {"LastLineWithoutEnd", "vi \r\nagra", "viagra\r\n"},
    {"AnEmptyLineEndsAParagraph", "a \r\n\r\nb\r\n", "a\r\nb\r\n"},
};

class FlowedTextTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(FlowedTextTest, LinesJoinWithTheirEndBlankDeleted) {
  EXPECT_EQ(GetParam().shown, ShownText::Unflowed(GetParam().text, true));
}

// GoogleTest takes only letters, digits and underscores in these names, and they must be unique
// within a table.
INSTANTIATE_TEST_SUITE_P(Cases, FlowedTextTest, ::testing::ValuesIn(kFlowedCases),
                         [](const ::testing::TestParamInfo<ShownCase>& info) { return info.param.name; });

// With false the end blank survives the join, so words stay apart; the second quote mark is still
// removed.
TEST(FlowedText, KeptBlanksStayBetweenTheJoinedLines) {
  EXPECT_EQ("via gra now\r\n> a b\r\n", ShownText::Unflowed("via \r\ngra now\r\n> a \r\n> b\r\n", false));
}

// An end blank alone is not enough: "viagra \r\n" has no line after it, and "Bye \r\n-- \r\n"
// meets the signature separator. The pair may come late, as in "a\r\n>> b \r\n>> c".
TEST(FlowedText, OnlyALineThatGoesOnAtItsDepthIsFlowed) {
  const struct {
    const char* text;
    bool flowed;
  } cases[] = {
      {"vi \r\nagra\r\n", true},     {"> vi \r\n> agra", true}, {"vi\r\nagra\r\n", false},
      {"viagra \r\n", false},        {"-- \r\nAnn\r\n", false}, {"Bye \r\n-- \r\n", false}, {"> vi \r\nagra\r\n", false},
      {"a\r\n>> b \r\n>> c", true},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.flowed, ShownText::HasFlowedLine(c.text)) << c.text;
}

// A single line end becomes a blank and a run of n becomes n - 1, so the three in "b\n\n\nc" leave
// two. Inside nofill each one stays. Params nest: the "c" after the inner </param> is still
// dropped.
const ShownCase kEnrichedCases[] = {
    {"CommandsInsideAWord", "vi<bold>ag</bold><Italic>ra</Italic>", "viagra"},
    {"DoubledLessThan", "a <<b> c", "a <b> c"},
    {"ParameterContentDropped", "<color><param>red</param>strictly</color> said", "strictly said"},
    {"NestedParameters", "<x><param>a<param>b</param>c</param>d</x>", "d"},
    {"LoneLineEndIsABlank", "strictly\r\nconfidential", "strictly confidential"},
    {"LineEndRunsLoseOne", "a\r\n\r\nb\n\n\nc", "a\r\nb\r\n\r\nc"},
    {"NoFillKeepsLineEnds", "<nofill>a\r\nb</nofill>\r\nc", "a\r\nb c"},
    {"UnclosedLessThanStays", "a < b", "a < b"},
};

class EnrichedTextTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(EnrichedTextTest, ShowsTheTextWithoutItsCommands) {
  EXPECT_EQ(GetParam().shown, ShownText::Enriched(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Cases, EnrichedTextTest, ::testing::ValuesIn(kEnrichedCases),
                         [](const ::testing::TestParamInfo<ShownCase>& info) { return info.param.name; });

// Unlike enriched text, "<" is written as the command lt, in either case, and line breaks come
// from commands: nl gives one, np two. Real line ends turn into blanks.
const ShownCase kRichtextCases[] = {
    {"CommandsInsideAWord", "vi<bold>agra</bold>", "viagra"},
    {"LessThanCommand", "<lt>b> and <LT>", "<b> and <"},
    {"LineBreakCommands", "a<nl>b<np>c", "a\r\nb\r\n\r\nc"},
    {"LineEndsAreBlanks", "strictly\r\nconfidential\nnow", "strictly confidential now"},
    {"CommentDropped", "vi<comment>x</comment>agra", "viagra"},
};

// A separate fixture lets the prefix Cases and the row name CommandsInsideAWord be used again
// without a clash.
class RichtextTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(RichtextTest, ShowsTheTextWithoutItsCommands) {
  EXPECT_EQ(GetParam().shown, ShownText::Richtext(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Cases, RichtextTest, ::testing::ValuesIn(kRichtextCases),
                         [](const ::testing::TestParamInfo<ShownCase>& info) { return info.param.name; });

}  // namespace
