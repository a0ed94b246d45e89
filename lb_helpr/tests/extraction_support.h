// extraction_support.h - what the text-extraction tests share: the built
// conversion kit bound afresh for a test, option values set for a scope, and
// the exported extraction calls with their entries collected by name.
#ifndef LUMBRIN_TESTS_EXTRACTION_SUPPORT_H
#define LUMBRIN_TESTS_EXTRACTION_SUPPORT_H

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lumbrin/extract/text_extract_wrapper.h"
#include "test_host.h"

// Points the library at the built kit and unbinds it before and after, so
// that each test binds with the options it set.
class KitBinding {
 public:
  explicit KitBinding(const char* path = LB_TEST_DTSEARCH) {
    CTextExtractWrapper::Uninit();
    snprintf(saved_, sizeof saved_, "%s", g_textExtractLibPath);
    snprintf(g_textExtractLibPath, sizeof g_textExtractLibPath, "%s", path);
  }
  ~KitBinding() {
    CTextExtractWrapper::Uninit();
    snprintf(g_textExtractLibPath, sizeof g_textExtractLibPath, "%s", saved_);
  }
  KitBinding(const KitBinding&) = delete;
  KitBinding& operator=(const KitBinding&) = delete;

 private:
  char saved_[1024] = {};
};

// Library options set for a scope and set back to the given values.
class OptionScope {
 public:
  OptionScope(std::vector<std::pair<std::string, std::string>> values,
              std::vector<std::pair<std::string, std::string>> restore)
      : restore_(std::move(restore)) {
    for (const auto& value : values) set(value.first, value.second);
  }
  ~OptionScope() {
    for (const auto& value : restore_) set(value.first, value.second);
  }
  OptionScope(const OptionScope&) = delete;
  OptionScope& operator=(const OptionScope&) = delete;

 private:
  static void set(const std::string& key, const std::string& value) {
    KvlbErrorCode err = 0x01D10000u;
    kvlb_hf_setOption(&err, nullptr, key.c_str(), value.c_str(), 0);
    EXPECT_EQ(0x01D10000u, err) << key;
  }
  std::vector<std::pair<std::string, std::string>> restore_;
};

struct Extracted {
  KvlbErrorCode word = 0;
  int docType = 0;
  kvlb_uint32 libraryType = 0;
  std::vector<std::pair<std::string, std::string>> entries;  // in the order made
  std::string Text(const std::string& name) const {
    for (const auto& entry : entries)
      if (entry.first == name) return entry.second;
    return "<no entry " + name + ">";
  }
};

inline Extracted collect(KvlbErrorCode word, VecTextData& out, kvlb_uint32 libraryType) {
  Extracted result;
  result.word = word;
  result.docType = out.iDocType;
  result.libraryType = libraryType;
  for (uint32_t i = 0; i < out.uiCount; ++i)
    result.entries.emplace_back(out.pData[i].pszName, std::string(out.pData[i].pText, out.pData[i].uiSize));
  kvlb_hf_freeTextData(&out);
  return result;
}

inline Extracted ExtractMemory(const std::string& name, const std::string& bytes) {
  KvlbErrorCode err = 0x01D10000u;
  VecTextData out = {nullptr, 0, 0};
  kvlb_uint32 libraryType = 0;
  kvlb_hf_extractTextM(&err, name.c_str(), bytes.data(), bytes.size(), &out, 0, &libraryType);
  return collect(err, out, libraryType);
}

inline Extracted ExtractFile(const std::string& path) {
  KvlbErrorCode err = 0x01D10000u;
  VecTextData out = {nullptr, 0, 0};
  kvlb_uint32 libraryType = 0;
  kvlb_hf_extractTextF(&err, path.c_str(), &out, 0, &libraryType);
  return collect(err, out, libraryType);
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#endif
