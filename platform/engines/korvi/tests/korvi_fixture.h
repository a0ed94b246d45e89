// korvi_fixture.h - engine set-up for the anti-spam engine tests: a started
// engine with the shipped rules, rule folders written (and sealed) by the
// tests, and mails built as the scanner hands them over (one record per
// header field and per decoded body part).
#ifndef KORVI_TESTS_KORVI_FIXTURE_H
#define KORVI_TESTS_KORVI_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "korvi/korvi_api.h"
#include "../../testing/temp_folder.h"

namespace korvi_test {

struct Part {
  std::string contentType;  // "text/plain; charset=..." as the part declares it
  std::string content;      // decoded content
  std::string charset;
  std::string fileName;
};

struct Mail {
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Part> parts;
};

// A temporary folder removed with everything in it.
class TempFolder : public engines_test::TempFolder {
 public:
  TempFolder() : engines_test::TempFolder("korvi_test") {}
};

// Writes folder/korvi.rules from body lines, with a correct end line unless
// the caller gives its own.
inline std::string WriteRuleFolder(const std::string& folder, const std::string& body, const char* endLine = nullptr,
                                   int countDelta = 0) {
  mkdir(folder.c_str(), 0755);
  std::string text = body;
  if (endLine == nullptr) {
    int count = 0;
    size_t at = 0;
    while ((at = text.find("\nrule ", at)) != std::string::npos) {
      ++count;
      ++at;
    }
    if (text.compare(0, 5, "rule ") == 0) ++count;
    char end[64];
    snprintf(end, sizeof(end), "end %d %08lx\n", count + countDelta,
             crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    text += end;
  } else {
    text += endLine;
  }
  std::ofstream(folder + "/korvi.rules", std::ios::binary) << text;
  return folder;
}

// Hands a mail to a meta object as the anti-spam scanner does.
inline void AddMail(KV_AS_META meta, const Mail& mail) {
  for (const auto& header : mail.headers) {
    KV_AS_CONTENT record;
    memset(&record, 0, sizeof(record));
    record.default_charset = "utf-8";
    record.name = header.first.c_str();
    record.content = header.second.c_str();
    record.content_length = static_cast<uint32_t>(header.second.size());
    ASSERT_EQ(1, KV_AS_addMetaContent(meta, KV_AS_CONTENT_MAIL, &record, sizeof(record)));
  }
  for (const Part& part : mail.parts) {
    KV_AS_CONTENT record;
    memset(&record, 0, sizeof(record));
    record.default_charset = "us-ascii";
    record.name = "body";
    record.content = part.content.c_str();
    record.content_length = static_cast<uint32_t>(part.content.size());
    record.has_parent = 1;
    record.content_type = part.contentType.c_str();
    record.declared_charset = part.charset.empty() ? nullptr : part.charset.c_str();
    record.transfer_encoding = "8bit";
    record.file_name = part.fileName.empty() ? nullptr : part.fileName.c_str();
    ASSERT_EQ(1, KV_AS_addMetaContent(meta, KV_AS_CONTENT_MAIL, &record, sizeof(record)));
  }
}

struct Verdict {
  int type = 0;
  double score = 0;
  int category = -1;
  std::string result, version, matched;
  std::vector<std::string> urls;
};

inline int CollectUrls(const KV_AS_URL* urls, int count, void* user) {
  auto* out = static_cast<std::vector<std::string>*>(user);
  for (int i = 0; i < count; ++i) out->emplace_back(urls[i].text, urls[i].length);
  return 0;
}

// One mail through a meta object, the way the scanner calls the engine.
inline Verdict Scan(KV_AS_RULESET rules, KV_AS_CTX ctx, KV_AS_META meta, const Mail& mail) {
  Verdict verdict;
  EXPECT_EQ(1, KV_AS_setMetaCallback(meta, KV_AS_CB_URL, reinterpret_cast<void*>(&CollectUrls), &verdict.urls));
  AddMail(meta, mail);
  EXPECT_EQ(1, KV_AS_scanContent(rules, ctx, meta));
  int size = 4;
  EXPECT_EQ(1, KV_AS_getMetaResult(meta, KV_AS_RESULT_TYPE, &verdict.type, &size));
  size = 8;
  EXPECT_EQ(1, KV_AS_getMetaResult(meta, KV_AS_RESULT_SCORE, &verdict.score, &size));
  size = 4;
  EXPECT_EQ(1, KV_AS_getMetaResult(meta, KV_AS_RESULT_GRAY_CATEGORY, &verdict.category, &size));
  const char* text = KV_AS_getXHeader(meta, KV_AS_XHDR_RESULT);
  verdict.result = text ? text : "";
  text = KV_AS_getXHeader(meta, KV_AS_XHDR_VERSION);
  verdict.version = text ? text : "";
  text = KV_AS_getXHeader(meta, KV_AS_XHDR_MATCHED_RID);
  verdict.matched = text ? text : "";
  EXPECT_EQ(1, KV_AS_cleanMeta(meta));
  return verdict;
}

// Started engine, one context configured as the task does, the shipped rules.
class KorviFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(KV_AS_initEngine(), 0);
    ASSERT_GT(KV_AS_initCtx(&ctx_), 0);
    const int ten = 10, zero = 0, limit = 2000, one = 1, five = 5;
    ASSERT_NE(0, KV_AS_setCtxOption(ctx_, 402, &ten, 4));
    ASSERT_NE(0, KV_AS_setCtxOption(ctx_, 301, "ZRXY", 4));
    ASSERT_NE(0, KV_AS_setCtxOption(ctx_, 302, "5.6", 3));
    ASSERT_NE(0, KV_AS_setCtxOption(ctx_, 101, &zero, 4));
    ASSERT_NE(0, KV_AS_setCtxOption(ctx_, 102, &limit, 4));
    ASSERT_NE(0, KV_AS_setCtxOption(ctx_, 201, &one, 4));
    ASSERT_NE(0, KV_AS_setCtxOption(ctx_, 202, &five, 4));
    ASSERT_GT(KV_AS_initRuleSet(0, KORVI_SHIPPED_RULES, KORVI_SHIPPED_RULES, &rules_), 0);
    ASSERT_GT(KV_AS_initMeta(&meta_), 0);
  }
  void TearDown() override {
    if (meta_) KV_AS_uninitMeta(meta_);
    if (rules_) KV_AS_uninitRuleSet(rules_);
    KV_AS_uninitEngine();
  }
  KV_AS_CTX ctx_ = nullptr;
  KV_AS_RULESET rules_ = nullptr;
  KV_AS_META meta_ = nullptr;
  TempFolder folder_;
};

}  // namespace korvi_test

#endif  // KORVI_TESTS_KORVI_FIXTURE_H
