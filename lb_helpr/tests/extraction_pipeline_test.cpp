// extraction_pipeline_test.cpp - the exported extraction calls: a document
// typed by the virus-scan engine stand-in, converted by the conversion kit or
// the RTF decoder, archives decomposed member by member at any depth, members
// named after their place, and the limits that stop a hostile document.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "document_corpus.h"
#include "extraction_support.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/common/media.h"
#include "lumbrin/extract/small_file_image.h"
#include "lumbrin/extract/text_extraction.h"

namespace corpus = dts_corpus;

namespace {

// Sends generated documents through the memory and file forms of extraction and checks the result
// word, the types, the entry names and the UTF-8 text. Most tests share a fixture that starts the
// library and binds the kit, and they switch options through scopes that name both the value to
// set and the one to go back to. The later tests call the dispatch directly, so that two ways of
// reading a file or keeping its text can be compared on the same bytes. The helper tests stand
// outside the fixture, and one of them starts the library itself.
const KvlbErrorCode kOk = 0x01D10000u;
const KvlbErrorCode kLimit = 0x81D11314u;

// The fatal assertion in SetUp keeps a test body from running on a library that did not start.
// Members are destroyed in reverse order, so kit_ goes while lib_ still lives; keep lib_ declared
// first.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lib_.word(), kOk); }
  StartedLibrary lib_;
  KitBinding kit_;
};

// A zip holding `inner` `levels` times over, the innermost holding a document.
std::string Nested(int levels, const std::string& innermost) {
  // The name always belongs to the bytes about to be wrapped: the document goes in as deep.docx,
  // that zip goes into the next as level0.zip, and so on. The name computed in the last round is
  // unused, since the caller names the outermost zip. With zero levels the document comes back
  // unwrapped.
  std::string bytes = innermost;
  std::string name = "deep.docx";
  for (int level = 0; level < levels; ++level) {
    bytes = corpus::BuildZip({{name, bytes}});
    name = "level" + std::to_string(level) + ".zip";
  }
  return bytes;
}

}  // namespace

// Each row with a text goes through the memory form first and then, from a file with the same
// bytes, through the file form. An entry of a plain document carries the name given to the call,
// so it is looked up by the bare name in the first case and by the full path in the second.
TEST_F(Pipeline, EveryKindIsTypedAndItsTextExtracted) {
  const struct {
    const char* name;
    std::string bytes;
    int docType;
    kvlb_uint32 libraryType;
    const char* text;  // in the one entry, named as the document; null: no entry
  } cases[] = {
      {"a.docx", corpus::Docx({"docx words"}), 4045, 2014, "docx words"},
      {"a.xlsx", corpus::Xlsx({{"xlsx words", "4111111111111111"}}), 4045, 2012, "4111111111111111"},
      {"a.pptx", corpus::Pptx({"pptx words"}), 4045, 2013, "pptx words"},
      {"a.xps", corpus::Xps({{"xps words"}}), 4045, 2015, "xps words"},
      {"a.odt", corpus::Odt({"odt words"}), 4048, 2016, "odt words"},
      {"a.pdf", corpus::Pdf({"pdf words"}), 6015, 2005, "pdf words"},
      {"a.doc", corpus::WordDoc("doc words"), 4029, 2004, "doc words"},
      {"a.xls", corpus::ExcelXls({{{"xls words"}}}), 4, 2001, "xls words"},
      {"a.ppt", corpus::PowerPointPpt({"ppt words"}), 2, 2002, "ppt words"},
      {"a.rtf", "{\\rtf1\\ansi\\ansicpg1252 rtf caf\\'e9}", 6008, 2006, "rtf caf\xC3\xA9"},
      {"a.html", "<html><body><p>html words</p><script>x=1</script></body></html>", 28, 2000, "html words"},
      {"a.eml", corpus::Mail("mail subject", "mail words"), 6010, 5014, "mail words"},
      {"a.txt", "plain words only", 18, 2007, nullptr},  // plain text without the option: typed, no entry
      {"a.bin", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3E\0", 20), -2, 0, nullptr},
      {"empty.doc", "", -2, 0, nullptr},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Extracted memory = ExtractMemory(c.name, c.bytes);
    EXPECT_EQ(kOk, memory.word) << std::hex << memory.word;
    EXPECT_EQ(c.docType, memory.docType);
    EXPECT_EQ(c.libraryType, memory.libraryType);
    // Rows without a text have had their word and both types checked by now; what remains needs an
    // entry, so they skip the file form too.
    if (c.text == nullptr) {
      EXPECT_TRUE(memory.entries.empty());
      continue;
    }
    // Fatal, because the lines below index entries[0].
    ASSERT_EQ(1u, memory.entries.size());
    EXPECT_TRUE(Contains(memory.Text(c.name), c.text)) << memory.entries[0].second;
    EXPECT_FALSE(Contains(memory.entries[0].second, "x=1")) << "script text";
    // The file form gives the same text.
    const std::string path = dir.file(c.name);
    writeFile(path, c.bytes);
    const Extracted file = ExtractFile(path);
    EXPECT_EQ(kOk, file.word);
    EXPECT_EQ(c.docType, file.docType);
    ASSERT_EQ(1u, file.entries.size());
    EXPECT_EQ(memory.entries[0].second, file.Text(path));
  }
}

// An RTF that writes characters as \uN gives a second entry of its name:
// the text with those characters, where the first keeps their fallbacks.
// An RTF without them (a \uc, a \ul, an escaped backslash before "u1") gives
// one entry.
TEST_F(Pipeline, AnRtfWithUnicodeKeywordsGivesItsUnicodeReadingToo) {
  const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252 secret\\u119?ord \\u1089?\\u1077?}";
  const std::string unicode = "secretword \xD1\x81\xD0\xB5";
  TempDir dir;
  const std::string path = dir.file("u.rtf");
  writeFile(path, rtf);
  const Extracted memory = ExtractMemory("u.rtf", rtf), file = ExtractFile(path);
  for (const Extracted* e : {&memory, &file}) {
    EXPECT_EQ(kOk, e->word) << std::hex << e->word;
    ASSERT_EQ(2u, e->entries.size());
    EXPECT_EQ(e->entries[0].first, e->entries[1].first);
    EXPECT_EQ("secret?ord ??", e->entries[0].second);
    EXPECT_EQ(unicode, e->entries[1].second);
  }
  // Both readings of a member share its composed name as well, so a host must not treat entry
  // names as unique.
  const Extracted zipped = ExtractMemory("x.zip", corpus::BuildZip({{"d/u.rtf", rtf}}));
  ASSERT_EQ(2u, zipped.entries.size());
  EXPECT_EQ("x.zip(d/u.rtf)", zipped.entries[1].first);
  EXPECT_EQ(unicode, zipped.entries[1].second);
  for (const std::string& plain : {std::string("{\\rtf1\\ansi\\uc1 plain \\ul under\\ulnone}"),
                                   std::string("{\\rtf1 a\\\\u119 b}"), std::string("{\\rtf1 a\\u119?b")}) {
    SCOPED_TRACE(plain);
    const Extracted e = ExtractMemory("p.rtf", plain);
    EXPECT_GE(1u, e.entries.size());
  }
}

TEST_F(Pipeline, PlainTextBecomesAnEntryOnlyWithTheOption) {
  // The byte E9 followed by a space is not valid UTF-8, so finding C3 A9 in the result shows that
  // the text was detected as Latin-1 and converted.
  const std::string latin1 =
      "The quick brown fox jumps over the lazy dog and the caf\xE9 was closed. The quick brown fox jumps again.";
  // Has to stay above the option scope: it shows that the same bytes give no entry while the
  // option is off.
  EXPECT_TRUE(ExtractMemory("a.txt", latin1).entries.empty());
  OptionScope plain({{"EnableExtractPlainText", "yes"}}, {{"EnableExtractPlainText", "no"}});
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"ascii", "plain words", "plain words"},
      {"latin-1 detected", latin1, "the caf\xC3\xA9 was closed"},
      {"byte order mark left out", "\xEF\xBB\xBFmarked", "marked"},
      {"only a byte order mark: an empty entry", "\xEF\xBB\xBF", ""},
  };
  for (const auto& c : cases) {
    const Extracted e = ExtractMemory("a.txt", c.bytes);
    EXPECT_EQ(kOk, e.word) << c.what;
    EXPECT_EQ(18, e.docType) << c.what;
    ASSERT_EQ(1u, e.entries.size()) << c.what;
    EXPECT_EQ("a.txt", e.entries[0].first);
    // A search for an empty text succeeds in any string, so the row holding only a byte order mark
    // needs a check of its own.
    if (c.text.empty())
      EXPECT_TRUE(e.entries[0].second.empty()) << c.what;
    else
      EXPECT_TRUE(Contains(e.entries[0].second, c.text)) << c.what << ": " << e.entries[0].second;
  }
}

TEST_F(Pipeline, ArchiveMembersAreNamedAfterTheirPlace) {
  OptionScope plain({{"EnableExtractPlainText", "yes"}}, {{"EnableExtractPlainText", "no"}});
  // A nested zip leaves no trace in the names: c.pdf inside inner.zip inside outer.zip is reported
  // as outer.zip(c.pdf). A folder within a zip does stay, as in x.zip(dir/b.doc).
  const std::string inner = corpus::BuildZip({{"c.pdf", corpus::Pdf({"inner pdf words"})}});
  const struct {
    const char* name;
    std::string bytes;
    int docType;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {
      {"x.zip",
       corpus::BuildZip({{"a.txt", "zip text words"}, {"dir/b.doc", corpus::WordDoc("zipped doc words")}}),
       4003,
       {{"x.zip(a.txt)", "zip text words"}, {"x.zip(dir/b.doc)", "zipped doc words"}}},
      {"outer.zip", corpus::BuildZip({{"inner.zip", inner}, {"d.docx", corpus::Docx({"outer docx words"})}}), 4003,
       {{"outer.zip(c.pdf)", "inner pdf words"}, {"outer.zip(d.docx)", "outer docx words"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Extracted e = ExtractMemory(c.name, c.bytes);
    EXPECT_EQ(kOk, e.word) << std::hex << e.word;
    EXPECT_EQ(c.docType, e.docType);
    ASSERT_EQ(c.entries.size(), e.entries.size());
    // Compared by position, so entries must come in member order, with the contents of a nested
    // zip standing where that zip stood.
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(c.entries[i].first, e.entries[i].first);
      EXPECT_TRUE(Contains(e.entries[i].second, c.entries[i].second)) << e.entries[i].second;
    }
  }
}

TEST_F(Pipeline, HostileArchivesEndWithTheLimitWordAndNoEntries) {
  // The default decomposition depth is 20: 20 zips around a document are
  // opened, 21 are one too many.
  const std::string document = corpus::Docx({"deep words"});
  const Extracted reachable = ExtractMemory("a.zip", Nested(20, document));
  EXPECT_EQ(kOk, reachable.word);
  ASSERT_EQ(1u, reachable.entries.size());
  EXPECT_EQ("a.zip(deep.docx)", reachable.entries[0].first);
  const std::string tooDeep = Nested(21, document);
  const Extracted deep = ExtractMemory("a.zip", tooDeep);
  EXPECT_EQ(kLimit, deep.word);
  EXPECT_TRUE(deep.entries.empty());
  {
    OptionScope ignore({{"IgnoreDecompressDepthError", "yes"}}, {{"IgnoreDecompressDepthError", "no"}});
    // The bytes are those that just failed, so the option alone turns the limit word into success.
    // It does not reach any deeper: the document inside still gives no entry.
    const Extracted ignored = ExtractMemory("a.zip", tooDeep);
    EXPECT_EQ(kOk, ignored.word);
    EXPECT_TRUE(ignored.entries.empty()) << "the deepest archive stays closed";
  }
  // 100,000 members: the engine is stopped after the extraction limit.
  std::vector<corpus::ZipEntry> members;
  for (int i = 0; i < 100000; ++i) members.push_back({"m" + std::to_string(i) + ".txt", "x", true});
  const Extracted many = ExtractMemory("many.zip", corpus::BuildZip(members));
  // The word is the telling check here, as plain text members give no entries anyway while their
  // option is off.
  EXPECT_EQ(kLimit, many.word);
  EXPECT_TRUE(many.entries.empty());
}

TEST_F(Pipeline, DocumentsTheKitCannotConvert) {
  // The zip itself is well formed; the damage is in the XML, where w:body is closed while w:p is
  // still open.
  const std::string malformed = corpus::BuildZip({{"[Content_Types].xml", "<Types/>"},
                                                  {"word/document.xml", "<w:document><w:body><w:p></w:body>"}});
  const struct {
    const char* name;
    std::string bytes;
    KvlbErrorCode word;
  } cases[] = {
      {"locked.pdf", corpus::Pdf({"secret"}, {true, "password", ""}), 0x81D11319u},
      {"encrypted.doc", corpus::WordDoc("secret", {false, true, "", false}), 0x81D11319u},
      {"damaged.docx", malformed, 0x81D11318u},
      {"garbage.pdf", "%PDF-1.7\nnot a document at all\n", 0x81D11318u},
      {"bad groups.rtf", "{\\rtf1 open {group never closed", 0x81D10017u},
  };
  // A document that needs a password and one that is damaged end with different words, so the host
  // can tell them apart. The RTF with unclosed groups has a third word.
  for (const auto& c : cases) {
    const Extracted e = ExtractMemory(c.name, c.bytes);
    EXPECT_EQ(c.word, e.word) << c.name << std::hex << " " << e.word;
    EXPECT_TRUE(e.entries.empty()) << c.name;
  }
  // Inside an archive a member that cannot be converted does not stop the
  // others; the call then ends with the word 0.
  const std::string mixed = corpus::BuildZip({{"good.doc", corpus::WordDoc("good words")}, {"bad.docx", malformed}});
  const Extracted kept = ExtractMemory("mixed.zip", mixed);
  // Zero is not kOk, which is 0x01D10000, so a caller can tell a partly converted archive from a
  // complete one. Code that compares only with kOk would take this result for a failure.
  EXPECT_EQ(0u, kept.word);
  ASSERT_EQ(1u, kept.entries.size());
  EXPECT_EQ("mixed.zip(good.doc)", kept.entries[0].first);
  // With the option off the archive ends with the word of bad.docx itself, and the text of
  // good.doc is not handed out although that member stands first.
  OptionScope stop({{"KeepExtractWhenFail", "no"}}, {{"KeepExtractWhenFail", "yes"}});
  const Extracted stopped = ExtractMemory("mixed.zip", mixed);
  EXPECT_EQ(0x81D11318u, stopped.word);
  EXPECT_TRUE(stopped.entries.empty());
}

// An outer name without a place gets the member in parentheses. One that already ends in a place
// has the member put inside it after a slash, so a.zip(b.zip) and c.txt make a.zip(b.zip/c.txt)
// and parentheses never nest.
TEST(TextHelpers, ComposedNamesAndEntries) {
  const struct {
    const char* outer;
    const char* member;
    const char* composed;
  } names[] = {
      {"a.zip", "b.doc", "a.zip(b.doc)"},
      {"a.zip(b.zip)", "c.txt", "a.zip(b.zip/c.txt)"},
      {"", "c.txt", "(c.txt)"},
  };
  for (const auto& n : names)
    EXPECT_STREQ(n.composed, ComposeExtractedFileName(cString(n.outer), cString(n.member), nullptr).c_str());

  tagExtractTextData entry;
  // A null name, a length of zero and a null text are each refused, and nothing is freed after a
  // refusal.
  EXPECT_FALSE(initTextData(entry, nullptr, cString("x")));
  EXPECT_FALSE(initTextData(entry, "n", "x", 0));
  EXPECT_FALSE(initTextData(entry, "n", nullptr, 3));
  // Three bytes come in, the mark is removed and a size of 0 is left, yet the call succeeds. Only
  // an input length of zero is refused, not a text that becomes empty.
  ASSERT_TRUE(initTextData(entry, "n", cString("\xEF\xBB\xBF")));
  EXPECT_EQ(0u, entry.uiSize);
  // A filled entry belongs to its holder, and both strings are released with free. This has to
  // happen before the entry is filled again, or the first pair of pointers is lost.
  free(entry.pszName);
  free(entry.pText);
  // Seven bytes are three of the mark and four letters, so uiSize ends at 4.
  ASSERT_TRUE(initTextData(entry, "n", "\xEF\xBB\xBFtext", 7));
  EXPECT_EQ("text", std::string(entry.pText, entry.uiSize));
  free(entry.pszName);
  free(entry.pText);
}

TEST(TextHelpers, ContentIsConvertedWhenItsCharsetNeedsIt) {
  StartedLibrary lib;
  ASSERT_EQ(kOk, lib.word());
  TempDir dir;
  const std::string eucJp = "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xCA\xB8\xBD\xF1";  // 日本語の文書 in EUC-JP
  writeFile(dir.file("latin.txt"), "plain ascii");
  // The look for high bytes stops at a NUL: in "ab\0\xE9" the E9 comes after it, so the content is
  // kept with all 4 bytes. In the last row the declared charset is wrong and the Japanese text
  // still comes out right, so a declaration does not settle the decoding by itself.
  const struct {
    const char* what;
    CMediaBase* media;
    const char* charset;
    bool converted;
    std::string text;
  } cases[] = {
      {"iso-8859-1 file: always converted", new CFileMedia(dir.file("latin.txt").c_str()), "iso-8859-1", true,
       "plain ascii"},
      {"iso-8859-1 memory without high bytes: kept", new CMemoryMedia("plain ascii", 11), "iso-8859-1", false,
       "plain ascii"},
      {"a high byte after a NUL does not count", new CMemoryMedia("ab\0\xE9", 4), "iso-8859-1", false,
       std::string("ab\0\xE9", 4)},
      {"iso-8859-1 memory with a high byte", new CMemoryMedia("caf\xE9", 4), "iso-8859-1", true, "caf\xC3\xA9"},
      {"shift_jis declared for EUC-JP bytes", new CMemoryMedia(eucJp.data(), eucJp.size()), "shift_jis", true,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE6\x9B\xB8"},
  };
  for (const auto& c : cases) {
    cString charset(c.charset);
    // Starts as the opposite of the expected value, so a call that leaves the flag untouched fails
    // the check.
    bool converted = !c.converted, multiByte = false;
    CMediaBase* out = _convertContent2UTF8(c.media, charset, converted, multiByte, 0);
    ASSERT_NE(nullptr, out) << c.what;
    EXPECT_EQ(c.converted, converted) << c.what;
    std::string text;
    EXPECT_TRUE(lb_ReadMediaText(out, text));
    EXPECT_EQ(c.text, text) << c.what;
    { CMediaSentry release(out, converted); }
    // The test owns the input and deletes it whether or not it was converted. The sentry is told
    // through the flag whether there is a converted media to release, and its braces end it before
    // the input goes.
    delete c.media;
  }
}

namespace {

// One file call through the pipeline, the small file read once or not.
Extracted Dispatch(const std::string& path, bool readSmallFileOnce) {
  LbTextEntries entries;
  kvlb_int32 docType = 0;
  kvlb_uint32 libraryType = 0;
  Extracted result;
  // A failure may come back as a return value or as a thrown CLbError. Both end up in word, so two
  // runs can be compared without regard to how they failed, and the types keep whatever was set
  // before a throw.
  try {
    result.word = extractTextDispatch(path.c_str(), docType, 0, entries, nullptr, &libraryType, readSmallFileOnce);
  } catch (const CLbError& error) {
    result.word = error.GetErrorCode();
  }
  result.docType = docType;
  result.libraryType = libraryType;
  for (tagExtractTextData& entry : entries) {
    // The text is copied by its size, so a NUL inside it survives, and the copy is made before the
    // strings are freed.
    result.entries.emplace_back(entry.pszName, std::string(entry.pText, entry.uiSize));
    free(entry.pszName);
    free(entry.pText);
  }
  return result;
}

// The size follows from the count: the first line has 40 bytes, later ones grow with their number.
// 3000 lines make 127,890 bytes and 30,000 make 1,308,890.
std::string Lines(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += "line " + std::to_string(i) + " of quarterly figures and regards\n";
  return text;
}

}  // namespace

// A file is read once and typed and converted from its bytes: every
// document kind, damaged ones, files around the engine's typing window and
// one too large to be read once give the word, types and entries of the file
// read by each in turn.
TEST_F(Pipeline, FilesReadOnceGiveWhatTheFileReadingGives) {
  // Without this option the plain text rows would give no entries, and comparing them would show
  // nothing about their text.
  OptionScope plain({{"EnableExtractPlainText", "yes"}}, {{"EnableExtractPlainText", "no"}});
  const std::string text = Lines(40);
  std::vector<std::string> lines, slides;
  for (size_t i = 0; i < 40; ++i) lines.push_back("line " + std::to_string(i) + " zebracorn figures");
  for (size_t i = 0; i < 40; i += 8) slides.push_back(lines[i] + "\r" + lines[i + 1]);
  const corpus::Rows rows = {{"a1", "b1", "4111111111111111"}, {"a2", "b2", "c2"}};
  const std::string doc = corpus::WordDoc(text), docx = corpus::Docx(lines);
  const size_t window = LbSmallFileImage::kEngineTypingWindow;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> noisyLines;  // hardly compressed: a package beyond the window
  for (int i = 0; i < 6000; ++i) noisyLines.push_back("zebracorn " + std::to_string(rng()) + std::to_string(rng()));
  std::string noise(window + window / 4, '\0');
  for (char& byte : noise) byte = static_cast<char>(rng());
  // The noise alone is longer than the window and random bytes hardly shrink, so
  // word/document.xml, written after it, begins beyond the bytes the engine types from.
  const std::string farPart = corpus::BuildZip(
      {{"[Content_Types].xml", "<Types/>"},
       {"noise.bin", noise, true},
       {"word/document.xml", "<w:document><w:body><w:p><w:r><w:t>far words</w:t></w:r></w:p></w:body></w:document>"}});
  // The rows sit on both sides of the window: window.txt is window - 1 letters and a newline,
  // exactly the window, while over.txt is one byte longer. cut.docx loses its last 40 bytes and
  // with them the record that ends a zip and leads to its directory.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a.pdf", corpus::Pdf({text})},
      {"a.docx", docx},
      {"a.doc", doc},
      {"a.xls", corpus::ExcelXls({rows})},
      {"a.ppt", corpus::PowerPointPpt(slides)},
      {"a.xlsx", corpus::Xlsx(rows)},
      {"a.pptx", corpus::Pptx(slides)},
      {"a.odt", corpus::Odt(lines)},
      {"a.rtf", "{\\rtf1\\ansi\\ansicpg1252 rtf caf\\'e9}"},
      {"a.html", "<html><body><p>html words</p></body></html>"},
      {"a.eml", corpus::Mail("mail subject", "mail words")},
      {"a.zip", corpus::BuildZip({{"in.txt", "zip text"}, {"in.doc", corpus::WordDoc("zipped doc")}})},
      {"latin.txt", "caf\xE9 closed, the quick brown fox jumps over the lazy dog again and again"},
      {"empty.doc", ""},
      {"cut.doc", doc.substr(0, doc.size() / 2)},
      {"cut.docx", docx.substr(0, docx.size() - 40)},
      {"garbage.pdf", "%PDF-1.7\nnot a document at all\n"},
      {"locked.pdf", corpus::Pdf({"secret"}, {true, "password", ""})},
      {"encrypted.doc", corpus::WordDoc("secret", {false, true, "", false})},
      {"window.txt", std::string(window - 1, 'a') + "\n"},
      {"over.txt", std::string(window, 'a') + "\n"},
      {"window.bin", std::string(window, '\xF5')},
      {"large.doc", corpus::WordDoc(Lines(3000))},
      // Typed from its first bytes only: the central directory lies beyond.
      {"large.docx", corpus::Docx(noisyLines)},
      {"cut large.docx", corpus::Docx(noisyLines).substr(0, 3 * window / 2)},
      {"main part beyond the window.docx", farPart},
      {"read as before.doc", corpus::WordDoc(Lines(30000))},
  };
  // Document sizes depend on the builders and on compression, so the rows meant for a certain
  // range are checked against the limits first. If a limit changes, this fails instead of letting
  // a row quietly take another path. Rows are matched by name, so rename them here as well.
  for (const auto& c : cases) {
    if (std::string(c.name) == "large.docx" || std::string(c.name) == "main part beyond the window.docx") {
      EXPECT_GT(c.bytes.size(), window);
      EXPECT_LE(c.bytes.size(), LbSmallFileImage::kReadOnceLimit);
    }
    if (std::string(c.name) == "read as before.doc") {
      EXPECT_GT(c.bytes.size(), LbSmallFileImage::kReadOnceLimit);
    }
  }
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    writeFile(path, c.bytes);
    // Both runs use the same path, because the path becomes part of the entry names that are
    // compared.
    const Extracted once = Dispatch(path, true), each = Dispatch(path, false);
    EXPECT_EQ(each.word, once.word) << std::hex << each.word << " " << once.word;
    EXPECT_EQ(each.docType, once.docType);
    EXPECT_EQ(each.libraryType, once.libraryType);
    EXPECT_EQ(each.entries, once.entries);
  }
  // Neither a folder nor a missing file is read once: both fail as before.
  for (const std::string& path : {dir.path(), dir.file("missing.doc")}) {
    const Extracted once = Dispatch(path, true), each = Dispatch(path, false);
    // No fixed word is expected; the ordinary reading sets it, and reading once has to fail in the
    // same way.
    EXPECT_EQ(each.word, once.word) << path;
    EXPECT_EQ(each.docType, once.docType) << path;
    EXPECT_TRUE(once.entries.empty()) << path;
  }
}

// The kit's text kept in memory becomes the host's entry itself: over every
// kind the kit converts, small and past the allocator's mapped-block size,
// with a byte order mark, with no text and inside an archive, the word and
// the entries are those of the text written through a work file.
TEST_F(Pipeline, TextKeptInMemoryGivesWhatTheWorkFileGives) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < 1600; ++i) lines.push_back("line " + std::to_string(i) + " zebracorn quarterly figures");
  const std::vector<std::string> few(lines.begin(), lines.begin() + 40);
  auto slides = [](const std::vector<std::string>& from) {
    std::vector<std::string> pages;
    // Every eighth line and its successor make a page, so 1600 lines give 200 pages and 40 give 5.
    // Writing the test as i + 1 < size keeps from[i + 1] in range and holds for an empty list,
    // where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < from.size(); i += 8) pages.push_back(from[i] + "\r" + from[i + 1]);
    return pages;
  };
  auto rows = [](const std::vector<std::string>& from) {
    corpus::Rows table;
    for (const std::string& line : from) table.push_back({line, "4111111111111111"});
    return table;
  };
  std::string allLines;
  for (const std::string& line : lines) allLines += line + "\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"small.pdf", corpus::Pdf({allLines.substr(0, 2000)})},
      {"large.pdf", corpus::Pdf({allLines.substr(0, allLines.size() / 2), allLines.substr(allLines.size() / 2)})},
      {"small.docx", corpus::Docx(few)},
      {"large.docx", corpus::Docx(lines)},
      {"large.doc", corpus::WordDoc(allLines)},
      {"small.xls", corpus::ExcelXls({rows(few)})},
      {"large.xls", corpus::ExcelXls({rows(lines)})},
      {"large.ppt", corpus::PowerPointPpt(slides(lines))},
      {"large.xlsx", corpus::Xlsx(rows(lines))},
      {"small.pptx", corpus::Pptx(slides(few))},
      {"large.odt", corpus::Odt(lines)},
      {"bom.docx", corpus::Docx({"\xEF\xBB\xBF" "bom words"})},
      {"blank.pdf", corpus::Pdf({""})},
      {"members.zip", corpus::BuildZip({{"in.doc", corpus::WordDoc("zipped doc")}, {"in.docx", corpus::Docx(few)}})},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    writeFile(path, c.bytes);
    Extracted workFile;
    {
      // The scope has to close before the second run. Otherwise both runs would go through the
      // work file and the comparison would prove nothing.
      OptionScope viaFile({{"EnableTextExtractRamOutput", "no"}}, {{"EnableTextExtractRamOutput", "yes"}});
      workFile = Dispatch(path, true);
    }
    const Extracted memory = Dispatch(path, true);
    EXPECT_EQ(workFile.word, memory.word) << std::hex << workFile.word << " " << memory.word;
    EXPECT_EQ(workFile.docType, memory.docType);
    // Keeps two empty results from passing as equal. It holds for blank.pdf too, which must give
    // an entry even though it has no text.
    EXPECT_FALSE(memory.entries.empty());
    EXPECT_EQ(workFile.entries, memory.entries);
  }
}
