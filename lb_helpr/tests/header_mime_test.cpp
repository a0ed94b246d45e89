// Header-field lists built from the host's text, and the MIME information
// and field/value list the dispatch makes of them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lumbrin/dispatch/exported_field.h"
#include "lumbrin/dispatch/mime_job_worker.h"

namespace {

// Checks the path from header text to MIME information in three stages: name/value parsing alone,
// the linked blocks that AddHeaderField fills, and what CMimeJobWorker derives from a finished
// list. FieldList owns a list for the length of a test, and flat runs such a list through
// extraction and flattening. Results are copied into Pairs of standard strings, so that whole
// lists compare in one expectation, order included.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// Copies through c_str(), so a parsed text is compared up to its first NUL.
Pairs parsed(const char* text, bool firstOnly) {
  LbNameValuePairs out;
  CExportedField::ParseNameValue(text, out, firstOnly);
  Pairs pairs;
  for (const auto& p : out) pairs.emplace_back(p.first.c_str(), p.second.c_str());
  return pairs;
}

// A list of (field text, parameter text) items, freed with the object.
class FieldList {
 public:
  explicit FieldList(const std::vector<std::pair<std::string, std::string>>& items)
      : list_(CExportedField::AllocExportedField()) {
    // An expectation rather than an assertion: a refused item marks the test as failed while the
    // remaining items are still added.
    for (const auto& item : items) EXPECT_TRUE(CExportedField::AddHeaderField(list_, item.first.c_str(), item.second.c_str()));
  }
  ~FieldList() { CExportedField::FreeExportedField(list_); }
  LbSAttachExportField* get() const { return list_; }

 private:
  LbSAttachExportField* list_;
};

// Uses a worker and MIME information of its own, so the caller's worker is left untouched.
Pairs flat(const FieldList& list) {
  CMimeJobWorker worker;
  LbMimeInfo mime;
  worker.ExtractMIMEInfo(list.get(), mime);
  LbFieldValueVect fields;
  worker.GetFieldValueVect(mime, fields);
  Pairs out;
  for (const auto& f : fields) out.emplace_back(f.first.c_str(), f.second.c_str());
  return out;
}

}  // namespace

// With firstOnly the text is cut at its first TAB and the rest, further TABs included, is the
// value. Otherwise keys and values alternate, so a last key with no value, such as "dropped",
// yields no pair. Keys are lowered; a charset value is lowered too and loses its UNICODE-1-1-
// prefix, while the same text under name stays as it is.
TEST(HeaderFields, TextSplitsIntoPairs) {
  struct Case {
    const char* text;
    bool firstOnly;
    Pairs expected;
  } cases[] = {
      {"Content-Type\ttext/plain", true, {{"content-type", "text/plain"}}},
      {"X-Data\ta\tb\tc", true, {{"x-data", "a\tb\tc"}}},  // the value keeps its tabs
      {"no tab at all", true, {}},
      {"charset\tUNICODE-1-1-UTF-7", false, {{"charset", "utf-7"}}},
      {"Charset\tUTF-8", false, {{"charset", "utf-8"}}},
      {"name\tUNICODE-1-1-UTF-7", false, {{"name", "UNICODE-1-1-UTF-7"}}},
      {"\tfirst\tdropped", false, {{"", "first"}}},
      {"a\t1\tb\t2", false, {{"a", "1"}, {"b", "2"}}},
      {"", false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text, c.firstOnly), c.expected) << c.text;
}

// Eleven of each is the smallest number that spills over: items 0 to 9 fill the first block, and
// item 10 must open a second one behind pNext.
TEST(HeaderFields, BlocksOfTenFieldsAndTenParameters) {
  std::vector<std::pair<std::string, std::string>> items;
  std::string params;
  for (int i = 0; i < 11; ++i) params += "p" + std::to_string(i) + "\tv" + std::to_string(i) + "\t";
  // The first field alone gets parameters, so the second can show that an empty parameter text
  // leaves its pPairs entry null.
  for (int i = 0; i < 11; ++i) items.emplace_back("F" + std::to_string(i) + "\tx", i == 0 ? params : "");
  FieldList list(items);
  LbSAttachExportField* first = list.get();
  ASSERT_NE(first->pNext, nullptr);
  EXPECT_STREQ(first->pszNames[9], "f9");
  EXPECT_STREQ(first->pNext->pszNames[0], "f10");
  ASSERT_NE(first->pPairs[0], nullptr);
  ASSERT_NE(first->pPairs[0]->pNext, nullptr);
  EXPECT_STREQ(first->pPairs[0]->pNext->pszKeys[0], "p10");
  EXPECT_EQ(first->pPairs[1], nullptr);
  // A field text without TAB adds nothing and succeeds.
  EXPECT_TRUE(CExportedField::AddHeaderField(first, "nothing", ""));
  EXPECT_EQ(first->pNext->pszNames[1], nullptr);
}

// The expected lists are in key order, not in the order of adding: content-disposition comes first
// although its field was added second. A parameter appears as "header/parameter", and a filename
// equal to the content-type name is dropped from the list.
TEST(MimeInfo, MergedHeadersCharsetNameAndFlatList) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> items;
    Pairs fields;
    const char* charset;
    const char* name;
  } cases[] = {
      {"repeated headers join by line feed",
       {{"Received\tfrom a", ""}, {"RECEIVED\tfrom b", ""}},
       {{"received", "from a\nfrom b"}},
       "",
       ""},
      {"equal names are matched once",
       {{"Content-Type\tapplication/pdf", "name\tA.pdf"}, {"Content-Disposition\tattachment", "filename\tA.pdf"}},
       {{"content-disposition", "attachment"}, {"content-type", "application/pdf"}, {"content-type/name", "A.pdf"}},
       "",
       "A.pdf"},
      {"different names are both matched",
       {{"Content-Type\tapplication/pdf", "name\tA.pdf"}, {"Content-Disposition\tattachment", "filename\tB.pdf"}},
       {{"content-disposition", "attachment"},
        {"content-disposition/filename", "B.pdf"},
        {"content-type", "application/pdf"},
        {"content-type/name", "A.pdf"}},
       "",
       "A.pdf"},
      {"the disposition names an attachment without content-type name",
       {{"Content-Type\ttext/plain", "charset\tISO-8859-1"}, {"Content-Disposition\tattachment", "filename\tx.txt"}},
       {{"content-disposition", "attachment"},
        {"content-disposition/filename", "x.txt"},
        {"content-type", "text/plain"},
        {"content-type/charset", "iso-8859-1"}},
       "iso-8859-1",
       "x.txt"},
      {"a parameter without key is left out: the charset is then unknown",
       {{"Content-Type\ttext/plain", "\tutf-8"}},
       {{"content-type", "text/plain"}},
       "",
       ""},
  };
  // Shared by all rows, so nothing may carry over: the fourth row yields iso-8859-1, and the fifth
  // must still give an empty charset.
  CMimeJobWorker worker;
  for (const Case& c : cases) {
    FieldList list(c.items);
    EXPECT_EQ(flat(list), c.fields) << c.what;
    LbMimeInfo mime;
    worker.ExtractMIMEInfo(list.get(), mime);
    cString charset, name;
    worker.GetCharsetInMIMEInfo(charset, mime);
    worker.GetAttachNameInMIMEInfo(name, mime);
    EXPECT_STREQ(charset.c_str(), c.charset) << c.what;
    EXPECT_STREQ(name.c_str(), c.name) << c.what;
  }
  // A null list is accepted and leaves the information empty.
  LbMimeInfo none;
  worker.ExtractMIMEInfo(nullptr, none);
  EXPECT_TRUE(none.empty());
}
