// Scan option: adding filters, the separator table, header fields, summed
// needs, handles and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/filter_struct.h"
#include "lumbrin/config/scan_option.h"
#include "test_support.h"

namespace {
// The tests rely on each option having a UUID of its own, because AddFilter does not take a second
// option with a UUID it already holds. The term and vector are locals, so the option must not
// point to them after the return.
tagLbSFilterOption* content(const char* separators, uint32_t headerFlags = 0x1, const char* names = "",
                            uint32_t attachFlags = 0) {
  tagLbExpParm parm = {0, 1, 0, 1, const_cast<char*>("word")};
  tagLbExpVecParm vec = {1, &parm};
  return lb_fs_ComposeContentFilterOption("us-ascii", "c", headerFlags, names, attachFlags, separators, &vec, 10, 5, 1,
                                          0);
}

// AddFilter takes over the handle and its option only when it stores them. After a refusal or a
// duplicate UUID they still belong to the caller, which must release the option's contents, the
// option and the handle.
tagLbData* handle(tagLbSFilterOption* option) {
  tagLbData* h = static_cast<tagLbData*>(malloc(sizeof(tagLbData)));
  h->iKind = LB_DATA_FILTER_OPTION;
  h->pData = option;
  return h;
}

// The steps run in this order and stop at the first that returns false. SetPrepared is not part of
// it, so filters are not yet locked out afterwards.
bool prepare(CLbSScanOption& s) {
  return s.BuildSortedSeperator("") && s.InitLbScanOption() && s.InitializeExportedFieldVect() &&
         s.InitializeScanFlag();
}
}  // namespace

TEST(ScanOption, SeparatorTable) {
  CLbSScanOption s("opt", "us-ascii");
  ASSERT_TRUE(s.AddFilter(handle(content(",;"))));
  // The same two separators in another order and with a repeat. Sorting and dropping duplicates
  // turns ";,," into ",;", so this filter shares an entry with the first one.
  ASSERT_TRUE(s.AddFilter(handle(content(";,,"))));
  ASSERT_TRUE(
      s.AddFilter(handle(lb_fs_ComposeStandardFilterOption("c", "std", 0, 0, 0, 0, "s", 1, 0, "b", 1, 0, "a", 1))));
  ASSERT_TRUE(s.AddFilter(handle(content(""))));
  ASSERT_TRUE(prepare(s));
  ASSERT_EQ(s.GetSeparatorCount(), 2);
  EXPECT_STREQ(s.GetSeparatorTable()[0], "");
  EXPECT_STREQ(s.GetSeparatorTable()[1], ",;");
  // The filter's own text is rewritten to the sorted form too, so it can be looked up in the table
  // later.
  EXPECT_STREQ(static_cast<tagLbSContentFilter*>(s.GetFilter(1)->pFilter)->fLexAnalysis.wtrSeparator, ",;");
  EXPECT_STREQ(static_cast<tagLbSStandardFilter*>(s.GetFilter(2)->pFilter)->fSubjectAnalysis.wtrSeparator, "");
  EXPECT_EQ(s.GetIndexOfSeperator(",;"), 1);
  EXPECT_EQ(s.GetIndexOfSeperator(""), 0);
  // The lookup compares the text as it stands and does not sort it first, so only the sorted form
  // is found.
  EXPECT_EQ(s.GetIndexOfSeperator(";,"), -1);
  EXPECT_EQ(s.GetIndexOfSeperator(nullptr), -1);
  EXPECT_NE(s.GetCompiledOption(), nullptr);
  EXPECT_FALSE(s.BuildSortedSeperator(nullptr));
}

TEST(ScanOption, SeparatorSetLimits) {
  // Each bit of i picks one of eleven characters from '!' to '+', so different numbers give
  // different sets: 5 has bits 0 and 2 and gives "!#". The characters come out in ascending order
  // without repeats, so sorting cannot make two sets equal. Eleven bits are needed because 1024
  // uses bit 10.
  auto distinctSet = [](int i) {
    std::string set;
    for (int bit = 0; bit < 11; ++bit)
      if (i & (1 << bit)) set += static_cast<char>('!' + bit);
    return set;
  };
  for (int filters : {1023, 1024}) {
    CLbSScanOption s("opt", "us-ascii");
    for (int i = 1; i <= filters; ++i) ASSERT_TRUE(s.AddFilter(handle(content(distinctSet(i).c_str()))));
    // The table takes 1024 entries. 1023 different sets and one further entry just fill it, and
    // one more filter makes the build fail.
    EXPECT_EQ(s.BuildSortedSeperator(""), filters == 1023) << filters;
    if (filters == 1023) {
      EXPECT_EQ(s.GetSeparatorCount(), 1024);
    }
  }
}

TEST(ScanOption, SpamSubFiltersAreLimitedTo255Sets) {
  tagLbUuidStruc uuid = {};
  for (int sets : {255, 256}) {
    CLbSScanOption s("opt", "us-ascii");
    tagLbSFilterOption* spam = static_cast<tagLbSFilterOption*>(calloc(1, sizeof(tagLbSFilterOption)));
    spam->eType = LB_OPT_SPAM;
    spam->uuid.Data1 = 99;
    // Built by hand: an imported file with 256 content filters is needlessly slow to load.
    tagLbSSpamFilter* f = static_cast<tagLbSSpamFilter*>(calloc(1, sizeof(tagLbSSpamFilter)));
    f->fBasicInfo.eFilterType = LB_STRUC_SPAM;
    f->fBasicInfo.eUUID = uuid;
    f->ppSubFilters = static_cast<tagLbSFilterOption**>(calloc(static_cast<size_t>(sets), sizeof(void*)));
    f->iSubFilterCount = sets;
    for (int i = 0; i < sets; ++i) {
      // The first 255 sets are the single bytes 1 to 255, which avoids zero as it would end the
      // string. For i = 255 the byte wraps round to 1, and the added 0x7f keeps that set different
      // from the first.
      std::string set = std::string(1, static_cast<char>(1 + i % 255)) + (i >= 255 ? "\x7f" : "");
      f->ppSubFilters[i] = content(set.c_str());
    }
    spam->pFilter = f;
    // The scan option owns the hand-built filter from here on, also when the build below fails.
    ASSERT_TRUE(s.AddFilter(handle(spam)));
    // 256 sets are far below the 1024 entries of the whole table, so this limit is a separate one
    // for the sub-filters of a spam filter.
    EXPECT_EQ(s.BuildSortedSeperator(""), sets == 255) << sets;
  }
}

TEST(ScanOption, AddingRules) {
  CLbSScanOption s("opt", "us-ascii");
  tagLbSFilterOption* first = content("");
  ASSERT_TRUE(s.AddFilter(handle(first)));
  tagLbSFilterOption* twin = content("");
  // Only the UUID decides what a duplicate is, so copying it is enough.
  twin->uuid = first->uuid;
  tagLbData* twinHandle = handle(twin);
  // The result is true although nothing was stored, so only the filter count tells a caller
  // whether it still owns the handle.
  EXPECT_TRUE(s.AddFilter(twinHandle));  // accepted, not taken
  EXPECT_EQ(s.GetFilterCount(), 1u);
  lb_fs_ClearFilterOption(*twin);
  free(twin);
  free(twinHandle);
  EXPECT_FALSE(s.AddFilter(nullptr));
  // This handle lives on the stack and points to an option the scan option already owns, so it
  // must be refused without being kept or released.
  tagLbData wrong = {LB_DATA_SCAN_OPTION, first};
  EXPECT_FALSE(s.AddFilter(&wrong));
  EXPECT_EQ(s.GetFilterByIndex(-1), nullptr);
  EXPECT_EQ(s.GetFilterByIndex(1), nullptr);
  tagLbData* h = s.GetFilterByIndex(0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->pData, first);
  int type = -1;
  EXPECT_STREQ(s.GetFilterUtf8NameByIndex(0, &type).c_str(), "c");
  EXPECT_EQ(type, LB_OPT_CONTENT);
  // An index out of range also resets the type to 0, so the value of the previous call does not
  // linger.
  EXPECT_TRUE(s.GetFilterUtf8NameByIndex(5, &type).empty());
  EXPECT_EQ(type, 0);
  ASSERT_TRUE(prepare(s));
  // From here on AddFilter refuses new filters, and the late option and handle stay with the test.
  s.SetPrepared();
  tagLbSFilterOption* late = content("");
  tagLbData* lateHandle = handle(late);
  EXPECT_FALSE(s.AddFilter(lateHandle));
  lb_fs_ClearFilterOption(*late);
  free(late);
  free(lateHandle);
}

TEST(ScanOption, HeaderFieldsAndFlags) {
  CLbSScanOption s("opt", "us-ascii");
  // The name is given in mixed case to show that it is stored in lower case.
  ASSERT_TRUE(s.AddFilter(handle(content("", 0x2 | 0x80000000u, "X-Mailer", 0x2))));
  ASSERT_TRUE(s.AddFilter(handle(content("", 0x1, "", 0))));
  // DLP filters collect into a list of their own: "to" appears only there and "subject" only in
  // the general list, while the two attachment names appear in both.
  ASSERT_TRUE(s.AddFilter(handle(lb_fs_ComposeDLPFilterOption2("c", "dlp", 0x1 | 0x8, "", 0x3, "1", 0))));
  ASSERT_TRUE(s.AddFilter(handle(lb_fs_ComposeSizeFilterOption("c", "size", 1, "", 1, 5, 0))));
  ASSERT_TRUE(prepare(s));
  std::vector<std::string> fields;
  for (const cString& f : s.ExportedFields()) fields.push_back(f.c_str());
  EXPECT_EQ(fields,
            (std::vector<std::string>{"subject", "x-mailer", "content-type/name", "content-disposition/filename"}));
  std::vector<std::string> dlp;
  for (const cString& f : s.DLPHeaderFields()) dlp.push_back(f.c_str());
  EXPECT_EQ(dlp, (std::vector<std::string>{"to", "content-type/name", "content-disposition/filename"}));
  EXPECT_TRUE(s.HasContentTypeName());
  // The index is the position in the exported list: subject 0, x-mailer 1, content-type/name 2.
  EXPECT_EQ(s.GetHeaderFiledIndex("content-type/name"), 2);
  EXPECT_EQ(s.GetHeaderFiledIndex("Subject"), -1);  // stored names are lower case
  EXPECT_EQ(s.GetHeaderFiledIndex(""), -1);
  EXPECT_EQ(s.GetDLPHeaderFiledIndex("to"), 0);
  tagLbSFilterOption* first = s.GetFilter(0);
  // There is one flag for each exported field, in the same order. The count is checked first
  // because the next line reads four integers through the raw pointer.
  ASSERT_EQ(first->iHeaderFieldFlagCount, 4);
  EXPECT_EQ(std::vector<int>(first->pHeaderFieldFlags, first->pHeaderFieldFlags + 4), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(s.GetFilter(1)->pHeaderFieldFlags, nullptr);  // body only: no names
  EXPECT_EQ(s.NeedAttachment(), 1);
  EXPECT_EQ(s.MaxAttachSize(), ~0ull);
  EXPECT_EQ(s.DLPScanBody(), 1);
  EXPECT_EQ(s.DLPScanAttachment(), 1);
  EXPECT_NE(s.ScanFlags() & 0x2, 0u);
}

TEST(ScanOption, ClearTwiceAndEmptyPreparation) {
  CLbSScanOption s("opt", "cs");
  ASSERT_TRUE(s.AddFilter(handle(content(","))));
  ASSERT_TRUE(prepare(s));
  s.ClearScanOption();
  EXPECT_EQ(s.GetFilterCount(), 0u);
  EXPECT_TRUE(s.GetName().empty());
  EXPECT_EQ(s.GetSeparatorCount(), 0);
  // Clearing must leave nothing behind that a second call, or the destructor after it, would
  // release again.
  s.ClearScanOption();
  CLbSScanOption empty("e", "cs");
  // A scan option with no filters still goes through every preparation step.
  EXPECT_TRUE(prepare(empty));
}

TEST(FilterVector, GrowsByItsStepAndReleases) {
  CVec_FilterOptionPtr vec;
  EXPECT_EQ(vec.capacity(), 32u);
  // These copies of the pointers allow identity checks after the vector has moved to a larger
  // block. They dangle once freeElements has run and must not be followed.
  std::vector<tagLbSFilterOption*> made;
  for (int i = 0; i < 33; ++i) {
    made.push_back(content(""));
    ASSERT_TRUE(vec.push_back(made.back()));
  }
  // The 33rd element exceeds 32 and adds a step of 16, giving 48; the capacity does not double.
  EXPECT_EQ(vec.capacity(), 48u);
  EXPECT_EQ(vec.size(), 33u);
  EXPECT_EQ(vec.elementAt(32), made[32]);
  // Index 33 lies inside the capacity of 48 but past the 33 elements, and it is the size that
  // bounds the access.
  EXPECT_EQ(vec.elementAt(33), nullptr);
  EXPECT_FALSE(vec.push_back(nullptr));
  vec.freeElements();  // releases every option (checked by the sanitizer build)
  EXPECT_EQ(vec.size(), 0u);
  EXPECT_EQ(vec.elementAt(0), nullptr);
}
