// engine_bindings_test.cpp - the bindings of the two engines the library
// loads at run time: the virus-scan engine stand-in (load, reload while a
// scan holds the old binding, settings per wrapper, true types) and the
// conversion kit (two-step typing, conversion failures, binding failures,
// the options it is given, memory and file input and output, the cache).
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "document_corpus.h"
#include "extraction_support.h"
#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/noksi_wrapper.h"
#include "lumbrin/common/file_handler.h"
#include "lumbrin/common/media.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"
#include "lumbrin/extract/text_cache.h"
#include "lumbrin/extract/text_extract_functions.h"
#include "lumbrin/extract/text_extraction.h"

namespace corpus = dts_corpus;

namespace {

// Success is not zero here, so calls are checked by comparing with this word. The failure words
// expected below share the upper half 0x81D1, which has the top bit set where this one has it
// clear.
const KvlbErrorCode kOk = 0x01D10000u;

// A function-level static, because the notify hook is a plain function without a place for state.
// It lives as long as the process, so a test has to clear it before it counts.
std::vector<std::pair<unsigned long, std::string>>& notices() {
  static std::vector<std::pair<unsigned long, std::string>> seen;
  return seen;
}
// The path is copied into a string, so an entry stays readable after the callback returns. It must
// not be null, since a string is built from it.
void recordNotice(unsigned long stage, const char* path) { notices().emplace_back(stage, path); }

// Drops the paths and keeps the order of arrival, so a whole sequence of stages can be compared in
// one expectation.
std::vector<unsigned long> stages() {
  std::vector<unsigned long> out;
  for (const auto& notice : notices()) out.push_back(notice.first);
  return out;
}

// The engine's own reading of a wrapper's extraction size limit.
uint32_t extractLimitOf(const CNoksiWrapper& wrapper) {
  // RTLD_NOLOAD only finds a library that is already resident. The question therefore goes to the
  // same engine copy that holds the wrapper's context, and the lookup cannot load one itself.
  void* library = dlopen(LB_TEST_NOKSI_PATH, RTLD_NOW | RTLD_NOLOAD);
  auto get = reinterpret_cast<int (*)(NKCONTEXT)>(dlsym(library, "NKGetExtractFileSizeLimit"));
  // An entry that is not found gives 0, which equals none of the limits the test expects and so
  // fails the comparison.
  const uint32_t limit = get != nullptr ? static_cast<uint32_t>(get(wrapper.engineContext())) : 0;
  // Even with RTLD_NOLOAD, dlopen took a reference. Without this call the engine would stay mapped
  // after its binding lets go.
  dlclose(library);
  return limit;
}

// A folder that cannot be opened gives the same empty list as one without a match, so an empty
// result does not show that the folder exists.
std::vector<std::string> filesIn(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dir != nullptr) {
    dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    // A name shorter than the prefix compares unequal. An empty prefix would match every entry,
    // "." and ".." included.
    if (std::string(entry->d_name).compare(0, prefix.size(), prefix) == 0) names.push_back(entry->d_name);
  }
  if (dir != nullptr) closedir(dir);
  return names;
}

}  // namespace

// Stages 0 and 1 surround a load attempt, 2 and 3 an unload. The test reads the life of a binding
// from the order in which these numbers arrive.
TEST(NoksiBinding, ReloadKeepsTheOldBindingUntilItsLastWrapperGoes) {
  StartedLibrary lib;
  ASSERT_EQ(kOk, lib.word());
  notices().clear();
  CNoksiWrapper::setLoadNotify(recordNotice);
  // A failed load must also leave the present engine in use: the wrapper made just below, with no
  // successful load in between, has to be usable.
  EXPECT_FALSE(CNoksiWrapper::loadNoksi("/nonexistent/libnoksi.so"));
  EXPECT_EQ((std::vector<unsigned long>{0, 1}), stages()) << "told before and after the failed load";
  notices().clear();
  {
    // The braces set this wrapper's lifetime. Its destructor is what releases the old binding, so
    // the expectation on stages 2 and 3 has to stand after the closing brace.
    CNoksiWrapper scan(nullptr, nullptr, nullptr, nullptr, false, nullptr);
    ASSERT_TRUE(scan.IsUsable());
    ASSERT_TRUE(CNoksiWrapper::loadNoksi(LB_TEST_NOKSI_PATH));
    EXPECT_EQ((std::vector<unsigned long>{0, 1}), stages()) << "the old binding stays while the scan holds it";
    const std::string zip = corpus::BuildZip({{"a.txt", "x"}});
    // checkType answers 74 for this archive, while the kit's getType reports general type 37 for
    // the same bytes in the table further down. The two results are not interchangeable.
    EXPECT_EQ(74, scan.checkType("a.zip", zip.data(), zip.size())) << "the old binding still types";
  }
  EXPECT_EQ((std::vector<unsigned long>{0, 1, 2, 3}), stages()) << "unloaded with its last wrapper";
  EXPECT_EQ(std::string(LB_TEST_NOKSI_PATH), notices().back().second);
  // The hook was set through a static call and outlives this test, so it is removed before later
  // loads and unloads can add to the list.
  CNoksiWrapper::setLoadNotify(nullptr);
}

TEST(NoksiBinding, SettingsTypesAndReads) {
  StartedLibrary lib;
  ASSERT_EQ(kOk, lib.word());
  // The extraction limit: a scan option's own value in megabytes when it
  // lies within 1 to 100, else the library's (100 in these settings).
  LbScanOption option;
  LbScanSection section{};
  section.option = &option;
  CClassifyInfo session;
  // A wrapper reaches the scan option by way of session, section and option. All three are locals
  // here, declared before the wrappers that read them.
  session.m_pScanSection = &section;
  // 0 and 101 lie just outside the range and 100 is its upper edge. Only 7 tells the option's
  // value from the library's: 7 becomes 7000000, so a megabyte counts as 1000000 bytes here, not
  // 1048576.
  for (const auto& limit : std::vector<std::pair<std::string, uint32_t>>{
           {"", 100000000u}, {"0", 100000000u}, {"101", 100000000u}, {"7", 7000000u}, {"100", 100000000u}}) {
    // The empty row stands for an option without the setting. It has to come first, because later
    // rows overwrite the key but never remove it.
    if (!limit.first.empty()) option.settingOverrides["ExtractFileSizeLimit"] = limit.first;
    CNoksiWrapper wrapper(nullptr, nullptr, nullptr, nullptr, false, &session);
    EXPECT_EQ(limit.second, extractLimitOf(wrapper)) << limit.first;
  }
  // Unlinks the section before the session is destroyed, so that its destructor meets no pointer
  // to an object on this stack.
  session.m_pScanSection = nullptr;
  CNoksiWrapper wrapper(nullptr, nullptr, nullptr, nullptr, false, nullptr);
  EXPECT_STRNE("", wrapper.getNoksiVersion());
  // A COM program is believed only under the extension com.
  const std::string com("\xe9\x10\x00\xb4\x09\xba\x00\x01\xcd\x21\xb8\x00\x4c\xcd\x21", 15);
  // The upper-case extension counts as com. The same bytes named .exe give kBoundary, the value an
  // unusable wrapper also returns, so it means that no type was found.
  EXPECT_EQ(20, wrapper.checkType("tool.COM", com.data(), com.size()));
  EXPECT_EQ(CFileTypeInfo::kBoundary, wrapper.checkType("tool.exe", com.data(), com.size()));
  const std::string docx = corpus::Docx({"x"});
  EXPECT_EQ(111, wrapper.checkType("a.docx", docx.data(), docx.size()));
  TempDir dir;
  writeFile(dir.file("a.pdf"), corpus::Pdf({"x"}));
  // This overload takes a name and a path and types the file on disk, where the calls above were
  // handed the bytes.
  EXPECT_EQ(108, wrapper.checkType("a.pdf", dir.file("a.pdf").c_str()));
  // Members read back through the engine's resources.
  struct Member {
    std::string bytes;
    // The start value tells failures apart: -2 means the callback never ran, -3 that a read came
    // up short, and -1 is what getResourceSize returns when it has no size to give.
    long size = -2;
  } member;
  // Without captures the lambda converts to a plain function pointer. Its only way to the test's
  // data is the user pointer, which is the last argument of decompress below.
  auto post = [](NKCONTEXT context, RESOURCE* resource, void* user) {
    // Wraps the context the engine passed in instead of opening a new one, because the resource
    // belongs to that context.
    CNoksiWrapper child(context);
    Member* m = static_cast<Member*>(user);
    m->size = child.getResourceSize(resource);
    // A negative size must not reach the cast: -1 as size_t is the largest value there is, and
    // resize would throw inside the engine's callback.
    m->bytes.resize(static_cast<size_t>(m->size > 0 ? m->size : 0));
    // The whole member is expected from a single call. A shorter count replaces the size with -3,
    // so the size check fails as well as the comparison of bytes.
    if (child.readResource(resource, &m->bytes[0], m->size) != m->size) m->size = -3;
    return 0;
  };
  CNoksiWrapper unpacker(nullptr, nullptr, post, nullptr, false, nullptr);
  // Large enough that a read which stopped after one modest buffer would show as a short count.
  const std::string payload(200000, 'p');
  const std::string zip = corpus::BuildZip({{"big.bin", payload}});
  unpacker.decompress("a.zip", zip.data(), zip.size(), &member);
  EXPECT_EQ(static_cast<long>(payload.size()), member.size);
  EXPECT_EQ(payload, member.bytes);
}

// Each query has its own way to say "nothing" without an engine: false, kBoundary, null or -1.
// Callers have to test for the one that belongs to the call.
TEST(NoksiBinding, WithoutAnEngineEveryWrapperIsUnusable) {
  StartedLibrary lib;
  ASSERT_EQ(kOk, lib.word());
  CNoksiWrapper::unloadNoksi();
  CNoksiWrapper wrapper(nullptr, nullptr, nullptr, nullptr, false, nullptr);
  EXPECT_FALSE(wrapper.IsUsable());
  EXPECT_EQ(CFileTypeInfo::kBoundary, wrapper.checkType("a.txt", "text", 4));
  EXPECT_EQ(nullptr, wrapper.getNoksiVersion());
  EXPECT_EQ(-1, wrapper.getResourceSize(nullptr));
  EXPECT_EQ(-1, wrapper.t_InitNkSetting());
  // Text by its extension only: a .txt is still plain text, a .doc nothing.
  OptionScope plain({{"EnableExtractPlainText", "yes"}}, {{"EnableExtractPlainText", "no"}});
  // The kit is present on purpose. That the .doc below gives nothing then comes from the missing
  // engine, which types it, and not from a missing converter.
  KitBinding kit;
  EXPECT_EQ(1u, ExtractMemory("a.txt", "words").entries.size());
  const Extracted doc = ExtractMemory("a.doc", corpus::WordDoc("words"));
  // -2 marks a document that was never typed. The bytes are a real Word file, so neither the
  // extension nor the kit makes up for the engine's typing.
  EXPECT_EQ(-2, doc.docType);
  EXPECT_TRUE(doc.entries.empty());
}

// Gives each test a running library, a kit binding and a temp folder. typeOf does the work: it
// wraps the bytes as memory or file media and returns what the kit's typing says about them.
class KitTyping : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kOk, lib_.word()); }
  // Class and general type of bytes in memory (named) or in a file.
  std::pair<int, int> typeOf(const std::string& bytes, const char* name, bool asFile = false) {
    // The status goes in as well as out. getType does nothing when it already holds a failure, as
    // the last lines of the next test show, so it has to start as kOk.
    KvlbErrorCode status = kOk;
    ExtParams params = {nullptr};
    int type = 0, fileClass = 0;
    bool typed;
    if (asFile) {
      const std::string path = dir_.file(name);
      writeFile(path, bytes);
      CFileMedia media(path.c_str());
      // No name is given here: the extension comes from the media's path. Bytes in memory have no
      // path, so the other branch passes the name itself.
      typed = CTextExtractWrapper::getType(&status, &media, type, fileClass, params, "", nullptr);
    } else {
      CMemoryMedia media(bytes.data(), bytes.size());
      typed = CTextExtractWrapper::getType(&status, &media, type, fileClass, params, "", name);
    }
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_TRUE(typed) << name;
    EXPECT_EQ(kOk, status) << name;
    // Class first, then type, which is the reverse of the order in which getType takes its two
    // output arguments.
    return {fileClass, type};
  }
  // Members are destroyed in reverse order, so the kit binding goes while the library is still
  // running.
  StartedLibrary lib_;
  KitBinding kit_;
  TempDir dir_;
};

TEST_F(KitTyping, ClassAndGeneralTypeOfEveryKind) {
  // Rows worth comparing: data.csv and data.txt hold the same bytes and differ only by name, 47
  // against 1. A zip named .accdt moves from class 3 to 6 in either case of the letters. Locked
  // documents are class 5; the PDF keeps type 61, but the encrypted docx is 111, not 13.
  const struct {
    const char* name;
    std::string bytes;
    bool asFile;
    int fileClass, type;
  } cases[] = {
      {"a.docx", corpus::Docx({"x"}), false, 2, 13},
      {"a.xlsx", corpus::Xlsx({{"x"}}), true, 2, 87},
      {"a.pptx", corpus::Pptx({"x"}), false, 2, 22},
      {"a.doc", corpus::WordDoc("x"), true, 2, 13},
      {"a.xls", corpus::ExcelXls({{{"x"}}}), false, 2, 87},
      {"a.ppt", corpus::PowerPointPpt({"x"}), false, 2, 22},
      {"a.pdf", corpus::Pdf({"x"}), false, 2, 61},
      {"locked.pdf", corpus::Pdf({"x"}, {true, "pw", ""}), false, 5, 61},
      {"encrypted.docx", corpus::EncryptedOoxml(), false, 5, 111},
      {"a.odt", corpus::Odt({"x"}), false, 1, 131},
      {"a.html", "<html><body>x</body></html>", false, 1, 65},
      {"a.eml", corpus::Mail("s", "b"), false, 2, 63},
      {"a.xps", corpus::Xps({{"x"}}), false, 2, 125},
      {"a.zip", corpus::BuildZip({{"a.txt", "x"}}), false, 3, 37},
      {"t.ACCDT", corpus::BuildZip({{"a.txt", "x"}}), false, 6, 80},
      {"t.accdt", corpus::BuildZip({{"a.txt", "x"}}), true, 6, 80},
      {"data.csv", "name,card\nalice,4111\n", false, 1, 47},
      {"data.txt", "name,card\nalice,4111\n", false, 1, 1},
      {"a.exe", std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(200, '\0'), false, 6, 103},
  };
  for (const auto& c : cases) {
    const auto typed = typeOf(c.bytes, c.name, c.asFile);
    EXPECT_EQ(c.fileClass, typed.first) << c.name;
    EXPECT_EQ(c.type, typed.second) << c.name;
  }
  KvlbErrorCode failed = 0x81D10005u;
  CMemoryMedia media("x", 1);
  ExtParams params = {nullptr};
  // Both start at 0, so the -1 below is written by getType itself even when it refuses to work.
  int type = 0, fileClass = 0;
  EXPECT_FALSE(CTextExtractWrapper::getType(&failed, &media, type, fileClass, params, "", "x"));
  EXPECT_EQ(-1, type) << "an earlier failure: nothing typed";
}

// Documents that need a password end with another word than a damaged one, 0x81D11319 against
// 0x81D11318, so a caller can tell locked from broken.
TEST_F(KitTyping, ConversionFailuresAndTheOptionsTheKitIsGiven) {
  const struct {
    const char* name;
    std::string bytes;
    KvlbErrorCode status;
  } cases[] = {
      {"locked.pdf", corpus::Pdf({"x"}, {true, "pw", ""}), 0x81D11319u},
      {"encrypted.docx", corpus::EncryptedOoxml(), 0x81D11319u},
      {"garbage.pdf", "%PDF-1.5 garbage", 0x81D11318u},
  };
  for (const auto& c : cases) {
    KvlbErrorCode status = kOk;
    CMemoryMedia media(c.bytes.data(), c.bytes.size());
    ExtParams params = {nullptr};
    cString charset;
    LbMemoryOutput output = {nullptr, 0, 0};
    EXPECT_FALSE(CTextExtractWrapper::getText(&status, &media, nullptr, "", charset, params, c.name, &output));
    EXPECT_EQ(c.status, status) << c.name;
    // The charset is filled in even though the conversion failed, so a set charset is no sign of
    // success.
    EXPECT_STREQ("UTF-8", charset.c_str());
    // The output buffer belongs to the caller and comes from the C allocator. free also accepts
    // the null pointer left when nothing was written.
    free(output.buffer);
  }
  dtsOptions options;
  short result = 0;
  // Fatal, because the next line calls through a function pointer that is only there once the kit
  // is bound.
  ASSERT_TRUE(CTextExtractWrapper::textExtractLibHelpr.IsBound());
  CTextExtractWrapper::textExtractLibHelpr.dtssGetOptions(&options, &result);
  // The flags under default settings. The binding test further down expects the same value with
  // two more bits added.
  EXPECT_EQ(0x30E01u, options.fieldFlags);
  EXPECT_STREQ("./", options.tempFileDir);
  EXPECT_TRUE(Contains(options.homeDir, lib_.home())) << "the library's home folder";
}

TEST(KitBindingFailures, MissingLibraryOrEntriesAndTheOptionsOfTheBindingCall) {
  StartedLibrary lib;
  ASSERT_EQ(kOk, lib.word());
  const struct {
    // The first path cannot be opened at all. The second opens, being the scan engine's library,
    // but has none of the kit's entries. Each case has its own word.
    const char* path;
    KvlbErrorCode word;
  } libraries[] = {{"/nonexistent/libdtsearch.so", 0x81D11B03u}, {LB_TEST_NOKSI_PATH, 0x81D11B04u}};
  for (const auto& library : libraries) {
    KitBinding kit(library.path);
    // The second round shows that a failed binding keeps giving its word and does not turn into an
    // empty success.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Extracted e = ExtractMemory("a.docx", corpus::Docx({"x"}));
      EXPECT_EQ(library.word, e.word) << library.path << " attempt " << attempt;
    }
    EXPECT_FALSE(CTextExtractWrapper::textExtractLibHelpr.IsBound());
  }
  // The options of the binding's first call: link targets shown, document
  // properties left out, folders and the kit's debug log.
  const std::string log = lib.home() + "/kit.log";
  // Set before the first extraction, because the kit receives its options when it is bound and
  // would not see a later change.
  OptionScope options({{"PP_ExtUrl", "yes"}, {"ExtractDocumentProperty", "no"}, {"DtSearchTempPath", lib.home()},
                       {"DtSearchLogPath", log}},
                      {{"PP_ExtUrl", "no"}, {"ExtractDocumentProperty", "yes"}, {"DtSearchTempPath", "./"},
                       {"DtSearchLogPath", ""}});
  KitBinding kit;
  const Extracted e = ExtractMemory("a.docx", corpus::Docx({"body"}, "Title"));
  EXPECT_EQ(kOk, e.word);
  // Fatal, since the next check indexes the first entry.
  ASSERT_EQ(1u, e.entries.size());
  EXPECT_FALSE(Contains(e.entries[0].second, "Title")) << "document properties left out";
  dtsOptions kitOptions;
  short result = 0;
  CTextExtractWrapper::textExtractLibHelpr.dtssGetOptions(&kitOptions, &result);
  // Each of the two switches adds one bit: 0x30E01 with 0x4 and 0x2 makes 0x30E07.
  EXPECT_EQ(0x30E01u | 0x4u | 0x2u, kitOptions.fieldFlags);
  EXPECT_EQ(lib.home(), kitOptions.tempFileDir);
  EXPECT_TRUE(Contains(readFile(log), "a.docx")) << "the kit's debug log";
}

// Without the kit no member of an archive is read: the extraction ends with
// the binding's word, as a lone document's does, never with 0 and no text.
TEST(KitBindingFailures, ArchiveMembersEndWithTheBindingWord) {
  StartedLibrary lib;
  ASSERT_EQ(kOk, lib.word());
  const std::string pdfZip = corpus::BuildZip({{"report.pdf", corpus::Pdf({"report words"})}});
  // A lone document, an archive with one member, an archive inside an archive next to a plain
  // text, and two members of different kinds. Even the text in outer.zip must not appear without
  // the kit.
  const struct {
    const char* name;
    std::string bytes;
  } documents[] = {
      {"a.docx", corpus::Docx({"x"})},
      {"a.zip", pdfZip},
      {"outer.zip", corpus::BuildZip({{"readme.txt", "plain words"}, {"inner.zip", pdfZip}})},
      {"mixed.zip", corpus::BuildZip({{"b.doc", corpus::WordDoc("doc words")}, {"c.xlsx", corpus::Xlsx({{"x"}})}})},
  };
  {
    KitBinding missing("/nonexistent/libdtsearch.so");
    for (const auto& document : documents) {
      const Extracted e = ExtractMemory(document.name, document.bytes);
      EXPECT_EQ(0x81D11B03u, e.word) << document.name << std::hex << " " << e.word;
      EXPECT_TRUE(e.entries.empty()) << document.name;
    }
  }
  // The same archives read with the kit.
  KitBinding kit;
  // The counterpart of the loop above: these bytes do give text, so the empty results there come
  // from the binding and not from the documents.
  for (const auto& document : documents) {
    const Extracted e = ExtractMemory(document.name, document.bytes);
    EXPECT_EQ(kOk, e.word) << document.name << std::hex << " " << e.word;
    EXPECT_FALSE(e.entries.empty()) << document.name;
  }
}

// The host asks how the kit's binding stands: not tried, cannot be bound
// (and why), bound again once it can be.
TEST(KitBindingFailures, TheHostIsToldWhetherTheKitIsBound) {
  StartedLibrary lib;
  ASSERT_EQ(kOk, lib.word());
  // Filled beforehand and then reused through the test, so each later check sees what the latest
  // call wrote.
  char cause[256] = "untouched";
  {
    KitBinding missing("/nonexistent/libdtsearch.so");
    // KitBinding by itself tries nothing. The first extraction attempts the binding, which is why
    // the state is 0 here and -1 after the next line.
    EXPECT_EQ(0, kvlb_hf_getTextKitState(cause, sizeof cause)) << "nothing tried yet";
    EXPECT_EQ(0x81D11B03u, ExtractMemory("a.docx", corpus::Docx({"x"})).word);
    EXPECT_EQ(-1, kvlb_hf_getTextKitState(cause, sizeof cause));
    EXPECT_TRUE(Contains(cause, "/nonexistent/libdtsearch.so")) << cause;
    char small[8] = "";
    // With room for 8 bytes the cause is cut to 7 characters and its terminating zero. The state
    // is returned all the same, and also when no buffer is given.
    EXPECT_EQ(-1, kvlb_hf_getTextKitState(small, sizeof small));
    EXPECT_EQ(7u, strlen(small)) << "cut to the room given";
    EXPECT_EQ(-1, kvlb_hf_getTextKitState(nullptr, 0));
  }
  {
    KitBinding noEntries(LB_TEST_NOKSI_PATH);
    EXPECT_EQ(0x81D11B04u, ExtractMemory("a.docx", corpus::Docx({"x"})).word);
    EXPECT_EQ(-1, kvlb_hf_getTextKitState(cause, sizeof cause));
    EXPECT_TRUE(Contains(cause, LB_TEST_NOKSI_PATH)) << cause;
  }
  KitBinding kit;
  EXPECT_EQ(kOk, ExtractMemory("a.docx", corpus::Docx({"x"})).word);
  EXPECT_EQ(1, kvlb_hf_getTextKitState(cause, sizeof cause));
  // The buffer still held the cause of the previous failure, so the empty string shows that
  // success overwrites it.
  EXPECT_STREQ("", cause);
}

TEST(KitExtraction, MemoryAndFileInputOutputAndTheCache) {
  StartedLibrary lib;
  ASSERT_EQ(kOk, lib.word());
  const std::string log = lib.home() + "/kit.log";
  OptionScope logged({{"DtSearchLogPath", log}}, {{"DtSearchLogPath", ""}});
  KitBinding kit;
  const std::string docx = corpus::Docx({"cached words"});
  // Counts conversions from the kit's own log, reading it from the start on each call. A log that
  // does not exist yet counts as 0.
  auto conversions = [&] {
    std::ifstream in(log);
    int lines = 0;
    for (std::string line; std::getline(in, line);) lines += line.find("convert ") != std::string::npos;
    return lines;
  };
  // Returns the word with the kind of output: 1 for memory, 2 for a work file, 0 for none. Without
  // output the caller's text keeps its old content, so the pair has to be checked first.
  auto extract = [&](CMediaBase* media, const char* key, std::string* text) {
    CMediaBase* output = nullptr;
    cString charset;
    const KvlbErrorCode word = extractText(media, nullptr, &output, charset, nullptr, nullptr, key, "a.docx");
    if (output != nullptr) {
      lb_ReadMediaText(output, *text);
      // Asked before the release, after which the output must not be touched.
      const int kind = output->GetMediaType();
      lb_ReleaseExtractOutput(output);
      return std::make_pair(word, kind);
    }
    return std::make_pair(word, 0);
  };
  CMemoryMedia media(docx.data(), docx.size());
  std::string text;
  // Memory in, memory out: no work file at all.
  EXPECT_EQ(std::make_pair(kOk, 1), extract(&media, "k0", &text));
  EXPECT_TRUE(Contains(text, "cached words"));
  EXPECT_TRUE(filesIn(lib.home(), "lbd").empty());
  {
    // Nor is a temp folder needed: one that cannot be written to does not
    // stop a text kept in memory.
    CFileHandler::SetTempPath((lib.home() + "/missing").c_str());
    EXPECT_EQ(std::make_pair(kOk, 1), extract(&media, "k0", &text));
    EXPECT_TRUE(Contains(text, "cached words"));
    // Put back because the next block writes its work files to this folder and filesIn looks for
    // them there.
    CFileHandler::SetTempPath(lib.home().c_str());
  }
  {
    // Memory in through a dumped file, a work file out.
    OptionScope files({{"EnableTextExtractRamInput", "no"}, {"EnableTextExtractRamOutput", "no"}},
                      {{"EnableTextExtractRamInput", "yes"}, {"EnableTextExtractRamOutput", "yes"}});
    EXPECT_EQ(std::make_pair(kOk, 2), extract(&media, "k1", &text));
    EXPECT_TRUE(Contains(text, "cached words"));
    EXPECT_TRUE(filesIn(lib.home(), "lbs").empty()) << "the dumped input is removed";
    EXPECT_TRUE(filesIn(lib.home(), "lbd").empty()) << "the released output is removed";
    // With the cache, the second conversion of a key on this thread reuses the file.
    OptionScope cache({{"EnableTextExtractCache", "yes"}}, {{"EnableTextExtractCache", "no"}});
    // Compared as a difference, since the log already holds the conversions made above.
    const int before = conversions();
    EXPECT_EQ(std::make_pair(kOk, 2), extract(&media, "k2", &text));
    EXPECT_EQ(std::make_pair(kOk, 2), extract(&media, "k2", &text));
    EXPECT_EQ(before + 1, conversions()) << "the kit converted once";
    EXPECT_TRUE(Contains(text, "cached words"));
    EXPECT_EQ(1u, filesIn(lib.home(), "lbd").size()) << "the cached file is kept when released";
    // Releasing a cached output leaves its file in place, so this call is what finally removes it.
    kvlb_hf_clearTextExtractCacheFiles();
    EXPECT_TRUE(filesIn(lib.home(), "lbd").empty());
  }
}

TEST(KitCallbacks, StreamReadsAndGrowingOutput) {
  const char data[] = "0123456789";
  LbMemoryInput input = {data, 0, 10};
  char buffer[16] = {};
  EXPECT_EQ(0, dtsStreamRead(nullptr, buffer, 4)) << "nothing read is reported as nothing";
  EXPECT_EQ(0, dtsStreamRead(&input, nullptr, 4));
  EXPECT_EQ(0, dtsStreamRead(&input, buffer, 0));
  // Positions count from the start: from 8, a request for 4 bytes finds 10 - 8 = 2.
  dtsStreamSeek(&input, 8);
  EXPECT_EQ(2, dtsStreamRead(&input, buffer, 4)) << "cut at the end";
  EXPECT_EQ("89", std::string(buffer, 2));
  dtsStreamSeek(&input, -1);
  // Still 8 although two bytes were read from there: a read does not move the position, so whoever
  // reads on has to seek first.
  EXPECT_EQ(8, input.position) << "a negative position changes nothing";
  dtsStreamSeek(&input, 12);
  // A position past the end is accepted. Had the seek been refused, the read from 8 would return
  // 2, not 0.
  EXPECT_EQ(0, dtsStreamRead(&input, buffer, 4));

  LbMemoryOutput output = {nullptr, 0, 0};
  EXPECT_EQ(-1, dtsOutputFun(nullptr, "x", 1));
  // Output refuses a missing target or an empty piece with -1, where the reading side answers 0.
  EXPECT_EQ(-1, dtsOutputFun(&output, "x", 0));
  EXPECT_EQ(0, dtsOutputFun(&output, "abc", 3));
  EXPECT_EQ(1024, output.capacity) << "a first buffer of 512 doubled";
  const std::string big(3000, 'b');
  EXPECT_EQ(0, dtsOutputFun(&output, big.data(), static_cast<int>(big.size())));
  // 3 + 3000 = 3003 bytes are needed, so the capacity doubles from 1024 to 2048 and then to 4096.
  EXPECT_EQ(4096, output.capacity);
  EXPECT_EQ(3003, output.used);
  // The first three bytes survive the move to a larger buffer, and the new piece starts right
  // behind them.
  EXPECT_EQ("abcb", std::string(output.buffer, 4));
  free(output.buffer);
  LbMemoryOutput broken = {nullptr, 0, 16};
  EXPECT_EQ(-1, dtsOutputFun(&broken, "x", 1)) << "a capacity without a buffer";
}
