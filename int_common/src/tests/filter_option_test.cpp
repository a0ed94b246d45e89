// Filter options and structures: composing from plain parameters, the scan
// part rules, attachment lists, time restrictions, extracting back, release,
// and the synonyms of content filters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/filter_struct.h"
#include "lumbrin/config/synonyms.h"
#include "test_support.h"

namespace {
// Frees an option in two steps: lb_fs_ClearFilterOption releases what it holds, then free releases
// the struct, which clearing still has to read. A null option is accepted, so a test can wrap the
// result first and assert on it afterwards. Use one guard per option and don't copy it, since both
// copies would free the same pointer.
struct OptionGuard {
  explicit OptionGuard(tagLbSFilterOption* o) : option(o) {}
  ~OptionGuard() {
    if (option) {
      lb_fs_ClearFilterOption(*option);
      free(option);
    }
  }
  tagLbSFilterOption* option;
};

// Composes a content option with the settings the tests don't vary held fixed, so a test names
// just the header and attachment flags, the field names and the expressions. The result is null
// when composing is refused; otherwise the caller owns it.
tagLbSFilterOption* content(uint32_t headerFlags, const char* names, uint32_t attachFlags,
                            std::vector<const char*> exps = {"money"}, uint8_t synonyms = 0) {
  std::vector<tagLbExpParm> parms;
  for (const char* e : exps) parms.push_back({0, 1, synonyms, 1, const_cast<char*>(e)});
  // The address is taken after the loop because push_back may move the array.
  tagLbExpVecParm vec = {static_cast<int32_t>(parms.size()), parms.data()};
  return lb_fs_ComposeContentFilterOption("us-ascii", "rule", headerFlags, names, attachFlags, ",;", &vec, 10, 5, 1, 1);
}

// Collects the names of the map's entries in stored order, without their items, so a test can
// compare order and count in one step.
std::vector<std::string> fieldNames(const tagLbSMapSz& m) {
  std::vector<std::string> out;
  for (int i = 0; i < m.iVecCount; ++i) out.push_back(m.pVecs[i].szVecName);
  return out;
}
typedef std::vector<std::string> Names;
}  // namespace

TEST(FilterOption, ContentComposeFillsScanPartAndIdentity) {
  // 0x40000000 puts Subject, From, To and Cc in front of the listed name. With 0x80000000, used
  // further down, the listed names stand alone.
  OptionGuard a(content(0x40000000u, "X-Spam", 0));
  ASSERT_NE(a.option, nullptr);
  EXPECT_STREQ(a.option->szName, "rule");
  EXPECT_STREQ(a.option->szCharset, "us-ascii");
  EXPECT_EQ(a.option->eType, static_cast<uint32_t>(LB_OPT_CONTENT));
  auto* f = static_cast<tagLbSContentFilter*>(a.option->pFilter);
  EXPECT_STREQ(f->fBasicInfo.strSignature, "Lmbr");
  EXPECT_EQ(f->fBasicInfo.eFilterType, static_cast<uint32_t>(LB_STRUC_CONTENT));
  // The option and the filter structure must carry the same 16 bytes of identity.
  EXPECT_EQ(memcmp(&f->fBasicInfo.eUUID, &a.option->uuid, 16), 0);
  EXPECT_EQ(f->fLexAnalysis.fScanPart.bScanHeader, 1u);
  EXPECT_EQ(fieldNames(f->fLexAnalysis.fScanPart.f_map_strExportedFields),
            (Names{"Subject", "From", "To", "Cc", "X-Spam"}));
  EXPECT_EQ(f->bStripWhenTrigger, 1u);
  // The same parameters again give another uuid, so identity can't be used to tell whether two
  // options have equal settings.
  OptionGuard b(content(0x40000000u, "X-Spam", 0));
  ASSERT_NE(b.option, nullptr);
  EXPECT_NE(memcmp(&a.option->uuid, &b.option->uuid, 16), 0);

  // The list is split at each tab and empty pieces are kept, so a tab at the end yields a second,
  // empty field name.
  OptionGuard trailing(content(0x80000000u, "X-A\t", 0));
  auto* t = static_cast<tagLbSContentFilter*>(trailing.option->pFilter);
  EXPECT_EQ(fieldNames(t->fLexAnalysis.fScanPart.f_map_strExportedFields), (Names{"X-A", ""}));
  OptionGuard body(content(0x1, "", 0));
  auto* bf = static_cast<tagLbSContentFilter*>(body.option->pFilter);
  EXPECT_EQ(bf->fLexAnalysis.fScanPart.bScanBody, 1u);
  EXPECT_EQ(bf->fLexAnalysis.fScanPart.bScanHeader, 0u);
}

// Both kinds derive the same switches from equal flags but store attachment fields differently.
// The content filter keeps the header as the name and the parameter as an item, "content-type"
// with "name", and turns bEnableVecName off. The DLP filter joins them into "content-type/name"
// and turns it on.
TEST(FilterOption, DlpAndContentDifferOnlyInAttachmentFields) {
  OptionGuard c(content(0x1, "", 0x2));
  OptionGuard d(lb_fs_ComposeDLPFilterOption2("us-ascii", "dlp", 0x1, "", 0x2, "1,2", 0));
  ASSERT_NE(c.option, nullptr);
  ASSERT_NE(d.option, nullptr);
  EXPECT_EQ(d.option->eType, static_cast<uint32_t>(LB_OPT_DLP2));
  const tagLbSScanPart& cp = static_cast<tagLbSContentFilter*>(c.option->pFilter)->fLexAnalysis.fScanPart;
  const tagLbSScanPart& dp = static_cast<tagLbSDLPFilter2*>(d.option->pFilter)->fScanPart;
  EXPECT_EQ(cp.bScanAttachHeadInfo, dp.bScanAttachHeadInfo);
  EXPECT_EQ(cp.bScanBody, dp.bScanBody);
  EXPECT_EQ(fieldNames(cp.f_map_strAttachFields), (Names{"content-type", "content-disposition"}));
  EXPECT_STREQ(cp.f_map_strAttachFields.pVecs[0].pszItems[0], "name");
  EXPECT_EQ(cp.f_map_strAttachFields.pVecs[0].bEnableVecName, 0u);
  EXPECT_EQ(fieldNames(dp.f_map_strAttachFields), (Names{"content-type/name", "content-disposition/filename"}));
  EXPECT_EQ(dp.f_map_strAttachFields.pVecs[0].bEnableVecName, 1u);
  EXPECT_EQ(d.option->uiScanFlags, 0u);
  // A null template list is refused, even with header and attachment flags of 0.
  EXPECT_EQ(lb_fs_ComposeDLPFilterOption2("c", "n", 0, "", 0, nullptr, 0), nullptr);
  const int64_t templates[2] = {7, 8}, entities[1] = {3};
  // No minimum counts are passed for the one entity, and the missing count is filled in as 1.
  OptionGuard first(lb_fs_ComposeDLPFilterOption("c", "n", 0x1, "", 0x1, templates, 2, entities, nullptr, 1, 5));
  ASSERT_NE(first.option, nullptr);
  auto* df = static_cast<tagLbSDLPFilter*>(first.option->pFilter);
  EXPECT_EQ(df->lTemplateCount, 2);
  EXPECT_EQ(df->plEntityMinCounts[0], 1);
  EXPECT_EQ(df->iDLPFlag, 5);
  // A negative template count is refused although the array itself is valid.
  EXPECT_EQ(lb_fs_ComposeDLPFilterOption("c", "n", 0, "", 0, templates, -1, nullptr, nullptr, 0, 0), nullptr);
}

TEST(FilterOption, AttachmentListsByIdAndByExtension) {
  const LbFileTypeRow* types = CFileTypeInfo::getFileTypeInfoTable();
  int32_t ids[2] = {types[2].id, 9999};  // a product id of one row only
  OptionGuard byId(lb_fs_ComposeAttachmentFilterOption("c", "att", 2, 1, ids, 2, 1, "*.exe\tvirus", 0));
  ASSERT_NE(byId.option, nullptr);
  auto* a = static_cast<tagLbSAttachFilter*>(byId.option->pFilter);
  EXPECT_EQ(a->fDataTypeConfig.vec_strSubformat.iItemCount, 1);  // 9999 matches no row
  EXPECT_STREQ(a->fDataTypeConfig.vec_strSubformat.pszItems[0], types[2].name);
  // The tab separates two expressions, "*.exe" and "virus". With expressions present the threshold
  // is 1; with the empty text further down it is 0.
  EXPECT_EQ(a->fLexAnalysis.f_vecExpression.iExpressionCount, 2);
  EXPECT_EQ(a->fLexAnalysis.uiSearchThreshold, 1u);
  // A null id array is refused when the count says 1 but accepted when the count is 0.
  EXPECT_EQ(lb_fs_ComposeAttachmentFilterOption("c", "att", 2, 1, nullptr, 1, 0, "", 0), nullptr);
  OptionGuard none(lb_fs_ComposeAttachmentFilterOption("c", "att", 2, 1, nullptr, 0, 0, "", 0));
  ASSERT_NE(none.option, nullptr);
  auto* n = static_cast<tagLbSAttachFilter*>(none.option->pFilter);
  // Both lists get their name even when they hold nothing, so code that reads the name needs no
  // check for an empty list.
  EXPECT_STREQ(n->fDataTypeConfig.vec_strSubformat.szVecName, "Extension Type");
  EXPECT_STREQ(n->fDataTypeConfig.vec_iSubformat.szVecName, "Extension Type");
  EXPECT_EQ(n->fDataTypeConfig.vec_strSubformat.iItemCount, 0);
  EXPECT_EQ(n->fLexAnalysis.uiSearchThreshold, 0u);

  // "DOC" is matched without regard to case, while "nosuchext" matches nothing and is dropped. One
  // entry remains, and the id list is filled alongside it.
  OptionGuard byExt(
      lb_fs_ComposeAttachmentFilterOption_ByFileExt("c", "ext", 2, 1, "DOC\tnosuchext", 1, "pdf", 0, "x", 1));
  ASSERT_NE(byExt.option, nullptr);
  auto* e = static_cast<tagLbSAttachFilter*>(byExt.option->pFilter);
  ASSERT_EQ(e->fDataTypeConfig.vec_strSubformat.iItemCount, 1);
  EXPECT_STREQ(e->fDataTypeConfig.vec_strSubformat.pszItems[0], "doc");  // spelled as in the table
  EXPECT_EQ(e->fDataTypeConfig.vec_iSubformat.piItems[0], CFileTypeInfo::getFileTypeId("doc"));
  char *cs = nullptr, *nm = nullptr, *l1 = nullptr, *l2 = nullptr, *exps = nullptr;
  uint16_t detect = 0, a1 = 0, a2 = 0;
  int8_t ct = 0, strip = 0;
  ASSERT_EQ(lb_fs_ExtractAttachmentFilterOption_ByFileExt(byExt.option, &cs, &nm, &detect, &a1, &l1, &a2, &l2, &ct,
                                                          &exps, &strip),
            1);
  // Extraction returns the table's spelling, not the caller's, and the unknown extension doesn't
  // come back.
  EXPECT_STREQ(l1, "doc");
  EXPECT_STREQ(l2, "pdf");
  EXPECT_STREQ(exps, "x");
  EXPECT_EQ(strip, 1);
  EXPECT_EQ(a2, 1);
  // Each extracted string belongs to the caller and is released with free.
  for (char* p : {cs, nm, l1, l2, exps}) free(p);
  int32_t* outIds = nullptr;
  int32_t count = -1;
  // cs, nm and exps still hold freed addresses here; the call overwrites them, which is why its
  // result is asserted before they are used.
  ASSERT_EQ(
      lb_fs_ExtractAttachmentFilterOption(byId.option, &cs, &nm, &detect, &a1, &outIds, &count, &ct, &exps, &strip), 1);
  EXPECT_GE(count, 1);
  EXPECT_EQ(outIds[0], types[2].id);
  EXPECT_EQ(ct, 1);
  EXPECT_STREQ(exps, "*.exe\tvirus");
  for (char* p : {cs, nm, exps}) free(p);
  free(outIds);
}

TEST(FilterOption, TimeRestrictionRoundTrips) {
  // Keywords and day names ignore case. Null, empty text, a backward range such as 5-3, hour 24
  // and an unknown day each leave no hours, which reads back as ALLOFF. Hours 1-2 and 2-4 overlap
  // and come back as the single range 1-4. In the last row the entry without a colon and the empty
  // one are skipped, and the blank before 3 is ignored.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"allon", "ALLON"},
               {"ALLOFF", "ALLOFF"},
               {"", "ALLOFF"},
               {nullptr, "ALLOFF"},
               {"MON:5-3", "ALLOFF"},
               {"MON:24", "ALLOFF"},
               {"XYZ:1", "ALLOFF"},
               {"TUE:7", "TUE:7"},
               {"sun:20-23", "SUN:20-23"},
               {"MON:1-2,2-4", "MON:1-4"},
               {"mon:8-12,14", "MON:8-12,14"},
               {"MON:8\tSAT:0-23", "MON:8\tSAT:0-23"},
               {"nocolon\t\tWED: 3", "WED:3"}};
  for (const Case& c : cases) {
    OptionGuard o(lb_fs_ComposeSizeFilterOption("c", "size", 1, c.in, 1, 100, 0));
    ASSERT_NE(o.option, nullptr);
    auto* f = static_cast<tagLbSSizeFilter*>(o.option->pFilter);
    // The stored form has a fixed length whatever the input, including null; ALLON fills those 42
    // characters with 'P'.
    EXPECT_EQ(strlen(f->strTimeRestriction), 42u);
    char *cs, *nm, *tr;
    uint16_t opt, cmp;
    uint32_t th;
    int8_t strip;
    ASSERT_EQ(lb_fs_ExtractSizeFilterOption(o.option, &cs, &nm, &opt, &tr, &cmp, &th, &strip), 1);
    EXPECT_STREQ(tr, c.out) << (c.in ? c.in : "(null)");
    EXPECT_EQ(th, 100u);
    free(cs);
    free(nm);
    free(tr);
    EXPECT_EQ(o.option->bNeedAttachment, 1);  // size option 1 with a threshold
  }
  OptionGuard on(lb_fs_ComposeSizeFilterOption("c", "size", 2, "ALLON", 1, 1, 0));
  EXPECT_STREQ(static_cast<tagLbSSizeFilter*>(on.option->pFilter)->strTimeRestriction, std::string(42, 'P').c_str());
}

TEST(FilterOption, ContentExtractRebuildsFlags) {
  // Mixes standard fields, given as bits, with two listed names. After extraction the standard
  // ones must be bits again and not turn up in names, which has to be exactly "X-A\tX-B".
  OptionGuard o(content(0x1 | 0x2 | 0x10 | 0x80000000u, "X-A\tX-B", 0x3, {"a", "b .AND. c"}));
  ASSERT_NE(o.option, nullptr);
  char *cs, *nm, *names, *seps;
  uint32_t hf, af, nr, oc, st;
  int8_t strip;
  tagLbExpVecParm* exps = nullptr;
  ASSERT_EQ(lb_fs_ExtractContentFilterOption(o.option, &cs, &nm, &hf, &names, &af, &seps, &exps, &nr, &oc, &st, &strip),
            1);
  EXPECT_STREQ(cs, "us-ascii");
  EXPECT_STREQ(nm, "rule");
  EXPECT_EQ(hf, 0x1u | 0x2 | 0x10 | 0x80000000u);
  EXPECT_STREQ(names, "X-A\tX-B");
  EXPECT_EQ(af, 0x3u);
  EXPECT_STREQ(seps, ",;");
  ASSERT_EQ(exps->iCount, 2);
  EXPECT_STREQ(exps->pParms[1].szExpression, "b .AND. c");
  EXPECT_EQ(exps->pParms[1].bEnable, 1);
  // The expression strings are freed one by one first, because lb_fs_FreeLbExpVecParm ends the
  // life of the array that holds their addresses.
  for (int i = 0; i < exps->iCount; ++i) free(exps->pParms[i].szExpression);
  lb_fs_FreeLbExpVecParm(exps);
  for (char* p : {cs, nm, names, seps}) free(p);
  // A null option and, below, an option of another kind both give 0. Callers must then not use or
  // free the outputs.
  EXPECT_EQ(lb_fs_ExtractContentFilterOption(nullptr, &cs, &nm, &hf, &names, &af, &seps, &exps, &nr, &oc, &st, &strip),
            0);
  OptionGuard size(lb_fs_ComposeSizeFilterOption("c", "size", 1, "", 1, 1, 0));
  EXPECT_EQ(
      lb_fs_ExtractContentFilterOption(size.option, &cs, &nm, &hf, &names, &af, &seps, &exps, &nr, &oc, &st, &strip),
      0);
}

TEST(FilterOption, StandardFilter) {
  // After the two names come three values for the size, then three each for subject, body and
  // attachment name: a flag, the expressions and the enable switch. Extraction returns them in the
  // same order. The body is switched off here and the attachment list is enabled but empty.
  OptionGuard o(lb_fs_ComposeStandardFilterOption("c", "std", 1, 2, 300, 1, "subj", 1, 0, "body", 0, 0, "", 1));
  ASSERT_NE(o.option, nullptr);
  auto* f = static_cast<tagLbSStandardFilter*>(o.option->pFilter);
  EXPECT_EQ(f->fContentAnalysis.uiSearchThreshold, 0u);  // disabled body keeps its expressions
  EXPECT_EQ(f->fContentAnalysis.fScanPart.bScanBody, 0u);
  EXPECT_EQ(f->fContentAnalysis.f_vecExpression.iExpressionCount, 1);
  EXPECT_EQ(fieldNames(f->fSubjectAnalysis.fScanPart.f_map_strExportedFields), (Names{"Subject"}));
  EXPECT_EQ(f->fAttachAnalysis.fScanPart.bScanAttachHeadInfo, 1u);
  EXPECT_STREQ(f->fAttachAnalysis.fScanPart.f_map_strAttachFields.pVecs[1].pszItems[0], "filename");
  char *cs = nullptr, *nm = nullptr, *s = nullptr, *b = nullptr, *a = nullptr;
  uint16_t te, cmp;
  uint32_t th;
  int8_t sc, se, bc, be, ac, ae;
  // An empty attachment list can be composed but not extracted: the failure arrives as an
  // exception, not as a 0 result.
  try {
    lb_fs_ExtractStandardFilterOption(o.option, &cs, &nm, &te, &cmp, &th, &sc, &s, &se, &bc, &b, &be, &ac, &a, &ae);
    FAIL() << "an empty attachment-name list must raise";
  } catch (const CLbError& e) {
    EXPECT_EQ(e.GetErrorCode(), 0x81D10005u);
  }
  // No strings are handed out when the call throws, so there is nothing to free. This can be
  // checked because the pointers started as null.
  EXPECT_EQ(cs, nullptr);
  EXPECT_EQ(s, nullptr);
  // The same filter with a non-empty attachment list extracts normally, and the disabled body
  // still returns its text with the switch at 0.
  OptionGuard full(lb_fs_ComposeStandardFilterOption("c", "std", 1, 2, 300, 1, "subj", 1, 0, "body", 0, 0, "att", 1));
  ASSERT_EQ(lb_fs_ExtractStandardFilterOption(full.option, &cs, &nm, &te, &cmp, &th, &sc, &s, &se, &bc, &b, &be, &ac,
                                              &a, &ae),
            1);
  EXPECT_EQ(th, 300u);
  EXPECT_EQ(sc, 1);
  EXPECT_EQ(se, 1);
  EXPECT_EQ(be, 0);
  EXPECT_STREQ(b, "body");
  for (char* p : {cs, nm, s, b, a}) free(p);
  // Null expressions are refused, while empty text is accepted.
  EXPECT_EQ(lb_fs_ComposeStandardFilterOption("c", "std", 1, 2, 3, 1, nullptr, 1, 0, "", 0, 0, "", 1), nullptr);
}

TEST(FilterOption, SpamWithoutRulesAndReleaseByKind) {
  EXPECT_EQ(lb_fs_ComposeSpamFilterOption("c", "spam", LB_SPAM_PROVIDED, nullptr), nullptr);
  EXPECT_EQ(lb_fs_ComposeSpamFilterOption("c", "spam", LB_SPAM_PROVIDED_CONTENT, nullptr), nullptr);
  tagLbUuidStruc uuid = {};
  EXPECT_EQ(lb_fs_ComposeSpamFilterStruc(uuid, 7, "/x"), nullptr);  // both flags 0, empty path: load fails
  OptionGuard size(lb_fs_ComposeSizeFilterOption("c", "size", 0, "", 1, 1, 0));
  // The release function checks the filter's kind first. A size filter gives 0 and is left alone,
  // so the guard can still free it; null counts as success.
  EXPECT_EQ(lb_fs_FreeContentFilterStruc(static_cast<tagLbSContentFilter*>(size.option->pFilter)), 0);
  EXPECT_EQ(lb_fs_FreeContentFilterStruc(nullptr), 1);
  // calloc leaves the pointers null, so the name is the one thing to release. It comes from strdup
  // because clearing hands it to free.
  tagLbSFilterOption* odd = static_cast<tagLbSFilterOption*>(calloc(1, sizeof(tagLbSFilterOption)));
  odd->szName = strdup("n");
  odd->eType = 3;
  odd->iHeaderFieldFlagCount = 4;
  // A kind that can't be released gives 0, but the name is freed and set to null all the same.
  // eType keeps its value, so a caller can't take it as a sign that the option was cleared.
  EXPECT_EQ(lb_fs_ClearFilterOption(*odd), 0);
  EXPECT_EQ(odd->szName, nullptr);
  EXPECT_EQ(odd->eType, 3u);  // not zeroed
  free(odd);
}

TEST(FilterOption, RefusedExpressionLeavesNothing) {
  EXPECT_EQ(content(0x1, "", 0, {"@@BAD .AND."}), nullptr);
  EXPECT_EQ(lb_fs_ComposeContentFilterOption("c", "n", 0x1, nullptr, 0, "", nullptr, 1, 1, 1, 0), nullptr);
  // A count of 2 without an array must be refused before any element is read.
  tagLbExpVecParm broken = {2, nullptr};
  EXPECT_EQ(lb_fs_ComposeContentFilterOption("c", "n", 0x1, "", 0, "", &broken, 1, 1, 1, 0), nullptr);
  OptionGuard fine(content(0x1, "", 0, {"fine"}));
  EXPECT_NE(fine.option, nullptr);
}

TEST(Synonyms, AddMergeQueryAndEscape) {
  // The last argument sets the synonym field of the expression parameter, which the helper
  // otherwise leaves at 0.
  OptionGuard o(content(0x1, "", 0, {"big"}, 1));
  ASSERT_NE(o.option, nullptr);
  EXPECT_EQ(lb_fs_AddSynonymToContentFilterOption(o.option, "big", "large\thuge"), 1);
  // Adding to a known word merges: "huge" is already there and the empty piece is skipped, so just
  // "vast" is new. One token with three items remains.
  EXPECT_EQ(lb_fs_AddSynonymToContentFilterOption(o.option, "big", "huge\t\tvast"), 1);
  auto* f = static_cast<tagLbSContentFilter*>(o.option->pFilter);
  ASSERT_EQ(f->fLexAnalysis.f_map_wtrSynonyms.iTokenCount, 1);
  tagLbSTokenSz* t = f->fLexAnalysis.f_map_wtrSynonyms.ppTokens[0];
  EXPECT_EQ(t->iItemCount, 3);
  // The expression is rebuilt on each merge with the word itself first, though the word is not
  // counted in iItemCount. iSynonymExprLen has to follow the text.
  EXPECT_STREQ(t->szSynonymExpr, "(\"big\"|\"large\"|\"huge\"|\"vast\")");
  EXPECT_EQ(t->iSynonymExprLen, static_cast<int32_t>(strlen(t->szSynonymExpr)));
  char* out = nullptr;
  // Returns the number of synonyms and joins them with tabs, without the word itself. The caller
  // frees the text. An unknown word gives 0.
  EXPECT_EQ(lb_fs_QuerySynonymFromContentFilterOption(o.option, "big", &out), 3);
  EXPECT_STREQ(out, "large\thuge\tvast");
  free(out);
  EXPECT_EQ(lb_fs_QuerySynonymFromContentFilterOption(o.option, "small", &out), 0);
  // The word need not be one of the option's expressions. The token keeps it as typed; in the
  // expression alone, quotes and backslashes get a backslash in front, so a\b becomes a\\b.
  EXPECT_EQ(lb_fs_AddSynonymToContentFilterOption(o.option, "say \"hi\"", "a\\b"), 1);
  tagLbSTokenSz* q = f->fLexAnalysis.f_map_wtrSynonyms.ppTokens[1];
  EXPECT_STREQ(q->szVecName, "say \"hi\"");
  EXPECT_STREQ(q->szSynonymExpr, "(\"say \\\"hi\\\"\"|\"a\\\\b\")");
  // Text that holds no synonym, empty or just tabs, adds nothing and returns 0.
  EXPECT_EQ(lb_fs_AddSynonymToContentFilterOption(o.option, "big", ""), 0);
  EXPECT_EQ(lb_fs_AddSynonymToContentFilterOption(o.option, "big", "\t\t"), 0);
  OptionGuard size(lb_fs_ComposeSizeFilterOption("c", "size", 0, "", 1, 1, 0));
  EXPECT_EQ(lb_fs_AddSynonymToContentFilterOption(size.option, "big", "x"), 0);
  // Run this after adding synonyms, since adding changes the stored lists while the trees are made
  // by composing. An option of another kind returns 1 because it has nothing to recompose; null
  // returns 0.
  EXPECT_EQ(lb_fs_ReComposeContentFilterOption_withSynonyms(o.option), 1);
  EXPECT_NE(f->pExpTrees, nullptr);
  EXPECT_EQ(lb_fs_ReComposeContentFilterOption_withSynonyms(size.option), 1);
  EXPECT_EQ(lb_fs_ReComposeContentFilterOption_withSynonyms(nullptr), 0);
}
