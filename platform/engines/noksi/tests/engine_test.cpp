// engine_test.cpp - the virus-scan engine through the entry points its users
// call: patterns and the corrupt-file fallback, versions, true file types,
// detections inside archives, limits, encrypted members, detection details,
// cleaning, the callbacks' order and layers, and the plain utilities.
//
// One handle with the shipped patterns is loaded once for the whole program
// (libclamav compiles on the first scan); each test takes a handle that
// shares its patterns, as the scan threads do.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <magic.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "noksi/nkapi.h"
#include "../src/clean_memo.h"
#include "../src/file_typer.h"
#include "../src/magic_database.h"
#include "../src/memory_scratch.h"
#include "../src/no_archive_memo.h"
#include "../src/plain_text.h"
#include "../src/signature_set.h"
#include "../src/type_memo.h"
#include "document_corpus.h"
#include "sample_files.h"
#include "scan_recorder.h"

using namespace noksi_test;

namespace {

// The process-wide handle with the shipped patterns.
class SharedEngine {
 public:
  static SharedEngine& Get() {
    static SharedEngine engine;
    return engine;
  }
  NKCONTEXT handle() const { return handle_; }
  const std::string& patterns() const { return folder_.path(); }

 private:
  SharedEngine() {
    CopyShippedPatterns(folder_.path());
    NKInit(0, "ZRN3.0", 0, &handle_);
    NKSetPatternPath(handle_, folder_.path().c_str());
    for (const char* prefix : {static_cast<const char*>(nullptr), "xwaptn.", "kvblack.", "kvwhite."}) {
      NKReadVirusPattern(handle_, 0, prefix, nullptr);
    }
  }
  TempFolder folder_;
  NKCONTEXT handle_ = 0;
};

// Bytes opened as a memory resource named "attachment" or the name given,
// the way the mail scan hands them over; closed when it goes.
class MemoryResource {
 public:
  MemoryResource(const std::string& bytes, const char* name) : path_("[n/a] memory"), name_(name) {
    status_ = NKOpenResource(bytes.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(bytes.size()), &handle_);
    resource_ = {&path_[0], &name_[0], handle_, NK_RESOURCE_MEMORY, 0};
  }
  ~MemoryResource() {
    if (handle_ != nullptr) NKCloseResource(handle_);
  }
  MemoryResource(const MemoryResource&) = delete;
  MemoryResource& operator=(const MemoryResource&) = delete;
  int status() const { return status_; }
  RESOURCE* get() { return &resource_; }

 private:
  std::string path_, name_;
  NKHANDLE* handle_ = nullptr;
  int status_ = NK_OK;
  RESOURCE resource_ = {};
};

// A scan handle sharing the shared patterns, with every callback recorded.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NKInit(0, "ZRN3.0", 0, &h_), NK_OK);
    ASSERT_EQ(NKReadVirusPattern(h_, SharedEngine::Get().handle(), nullptr, nullptr), NK_OK);
    ASSERT_EQ(NKSetTempPath(h_, temp_.path().c_str()), NK_OK);
    Recorder::Install(h_);
  }
  void TearDown() override { EXPECT_EQ(NKQuit(h_), NK_OK); }

  // Scans bytes as a memory resource, the way the mail scan does.
  int ScanMemory(const std::string& data, Recorder* recorder, const char* name = "attachment") {
    NKHANDLE* handle = nullptr;
    EXPECT_EQ(NKOpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &handle), NK_OK);
    std::string path = "[n/a] memory";
    std::string display = name;
    RESOURCE resource = {&path[0], &display[0], handle, NK_RESOURCE_MEMORY, 0};
    int result = NKScanResource(h_, &resource, recorder);
    NKCloseResource(handle);
    EXPECT_FALSE(recorder->wrongThread);
    return result;
  }
  int ScanFile(const std::string& path, Recorder* recorder) {
    std::string copy = path;
    RESOURCE resource = {&copy[0], &copy[0], nullptr, NK_RESOURCE_FILE, 0};
    return NKScanResource(h_, &resource, recorder);
  }

  NKCONTEXT h_ = 0;
  TempFolder temp_;
};

// ---- Patterns ----------------------------------------------------------------

struct PatternCase {
  const char* what;
  const char* prefix;
  std::vector<std::pair<std::string, std::string>> extraFiles;  // written beside the shipped ones
  int expected;
  uint32_t version;  // when loaded
};

std::string Sealed(const std::string& body, uint32_t version) {
  return "#NOKSI-PATTERN version=" + std::to_string(version) + "\n" + body;
}

TEST(PatternTest, ReadVirusPatternAnswersPerPatternFolder) {
  const std::string newer = "kqz$vpn.003";
  const std::vector<PatternCase> cases = {
      {"shipped main pattern, newest file", nullptr, {}, NK_OK, 1895100},
      {"spyware pattern", "xwaptn.", {}, NK_OK, 250100},
      {"black list", "kvblack.", {}, NK_OK, 100100},
      {"white list", "kvwhite.", {}, NK_OK, 100200},
      {"newer valid file wins", nullptr, {{newer, Sealed("Newer.A:0:*:4e4557\n", 1895200)}}, NK_OK, 1895200},
      {"newest without header", nullptr, {{newer, "Newer.A:0:*:4e4557\n"}}, NK_ERR_PATTERN_CORRUPT, 0},
      {"newest with a line of no format",
       nullptr,
       {{newer, Sealed("this is not a signature\n", 5)}},
       NK_ERR_PATTERN_CORRUPT,
       0},
      {"newest that libclamav refuses", nullptr, {{newer, Sealed("Bad.A:0:*:zz4e\n", 5)}}, NK_ERR_PATTERN_CORRUPT, 0},
      {"newest cut short (CRC)",
       nullptr,
       {{newer, "#NOKSI-PATTERN version=5 crc32=00000000\nNewer.A:0:*:4e4557\n"}},
       NK_ERR_PATTERN_CORRUPT,
       0},
      {"a .corrupted file is not a pattern", nullptr, {{"kqz$vpn.009.corrupted", "garbage"}}, NK_OK, 1895100},
      {"unknown prefix", "nosuch.", {}, NK_ERR_BAD_PARAM, 0},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    CopyShippedPatterns(folder.path());
    for (const auto& file : c.extraFiles) WriteFile(folder.File(file.first), file.second);
    NKCONTEXT h = 0;
    ASSERT_EQ(NKInit(0, "ZRN3.0", 0, &h), NK_OK);
    ASSERT_EQ(NKSetPatternPath(h, folder.path().c_str()), NK_OK);
    EXPECT_EQ(NKReadVirusPattern(h, 0, c.prefix, nullptr), c.expected);
    uint32_t version = 0;
    if (c.expected == NK_OK) {
      EXPECT_EQ(NKGetPatternProperty(h, NK_PTNPROP_VERSION, c.prefix, &version), NK_OK);
      EXPECT_EQ(version, c.version);
    } else {
      EXPECT_LT(NKGetPatternProperty(h, NK_PTNPROP_VERSION, nullptr, &version), 0) << "nothing was loaded";
    }
    NKQuit(h);
  }
}

TEST(PatternTest, NoFileOfThePatternIsAnErrorOtherThanCorrupt) {
  TempFolder folder;
  NKCONTEXT h = 0;
  ASSERT_EQ(NKInit(0, "ZRN3.0", 0, &h), NK_OK);
  NKSetPatternPath(h, folder.path().c_str());
  EXPECT_EQ(NKReadVirusPattern(h, 0, nullptr, nullptr), NK_ERR_NO_PATTERN);
  NKPtnCheckInfo info;
  EXPECT_EQ(NKGetLastPattern(folder.path().c_str(), nullptr, &info, 0), NK_ERR_NO_PATTERN);
  NKQuit(h);
}

// The callers' recovery: a -3 moves the newest file aside as "<name>.corrupted"
// and reads again, until a file loads or none is left.
int ReadWithRecovery(NKCONTEXT h, const std::string& folder, std::vector<std::string>* movedAside) {
  while (true) {
    int result = NKReadVirusPattern(h, 0, nullptr, nullptr);
    if (result != NK_ERR_PATTERN_CORRUPT) return result;
    NKPtnCheckInfo info;
    int last = NKGetLastPattern(folder.c_str(), nullptr, &info, 0);
    if (last != NK_OK) return last;
    std::string path = folder + "/" + info.fileName;
    if (rename(path.c_str(), (path + ".corrupted").c_str()) != 0) return -1;
    movedAside->push_back(info.fileName);
  }
}

TEST(PatternTest, CorruptNewestFileFallsBackToTheOlderOne) {
  TempFolder folder;
  CopyShippedPatterns(folder.path());
  WriteFile(folder.File("kqz$vpn.003"), "truncated");
  NKCONTEXT h = 0;
  ASSERT_EQ(NKInit(0, "ZRN3.0", 0, &h), NK_OK);
  NKSetPatternPath(h, folder.path().c_str());
  std::vector<std::string> moved;
  EXPECT_EQ(ReadWithRecovery(h, folder.path(), &moved), NK_OK);
  EXPECT_EQ(moved, std::vector<std::string>{"kqz$vpn.003"});
  unsigned long version = 0xFFFFFFFFFFFFFFFFul;  // every byte is written
  EXPECT_EQ(NKGetCurrentPatternFileInternalVersion(h, &version), NK_OK);
  EXPECT_EQ(version, 1895100ul);
  EXPECT_TRUE(FileExists(folder.File("kqz$vpn.003.corrupted")));

  // Every main file corrupt: the recovery ends with an error.
  WriteFile(folder.File("kqz$vpn.001"), "x");
  WriteFile(folder.File("kqz$vpn.002"), "y");
  NKCONTEXT fresh = 0;
  NKInit(0, "ZRN3.0", 0, &fresh);
  NKSetPatternPath(fresh, folder.path().c_str());
  moved.clear();
  EXPECT_EQ(ReadWithRecovery(fresh, folder.path(), &moved), NK_ERR_NO_PATTERN);
  EXPECT_EQ(moved.size(), 2u);
  NKQuit(fresh);
  NKQuit(h);
}

TEST_F(EngineTest, OlderPatternDetectsOnlyWhatItHolds) {
  TempFolder folder;
  CopyShippedPatterns(folder.path());
  unlink(folder.File("kqz$vpn.002").c_str());
  NKCONTEXT old = 0;
  NKInit(0, "ZRN3.0", 0, &old);
  NKSetPatternPath(old, folder.path().c_str());
  ASSERT_EQ(NKReadVirusPattern(old, 0, nullptr, nullptr), NK_OK);
  NKReadVirusPattern(h_, old, nullptr, nullptr);
  Recorder oldMarker, newMarker;
  ScanMemory(kOldPatternMarker, &oldMarker);
  ScanMemory(kNewPatternMarker, &newMarker);
  ASSERT_NE(oldMarker.Detection(), nullptr);
  EXPECT_EQ(oldMarker.Detection()->virus, "NK_TEST_OLDPATTERN.A");
  EXPECT_EQ(newMarker.Detection(), nullptr);
  NKQuit(old);
}

TEST(PatternTest, LastPatternListAndDeleteUnused) {
  TempFolder folder;
  CopyShippedPatterns(folder.path());
  WriteFile(folder.File("kqz$vpn.010"), Sealed("", 7));
  NKPtnCheckInfo info;
  ASSERT_EQ(NKGetLastPattern(folder.path().c_str(), nullptr, &info, 0), NK_OK);
  EXPECT_STREQ(info.fileName, "kqz$vpn.010");
  EXPECT_EQ(info.version, 7u);
  ASSERT_EQ(NKGetLastPattern(folder.path().c_str(), "kvwhite.", &info, 0), NK_OK);
  EXPECT_STREQ(info.fileName, "kvwhite.001");

  char prefix[32] = "kqz$vpn.";
  EXPECT_EQ(NKDeleteUnusedPattern(folder.path().c_str(), prefix, 2), NK_OK);
  EXPECT_TRUE(FileExists(folder.File("kqz$vpn.010")));
  EXPECT_TRUE(FileExists(folder.File("kqz$vpn.002")));
  EXPECT_FALSE(FileExists(folder.File("kqz$vpn.001")));
  EXPECT_EQ(NKDeleteUnusedPattern(folder.path().c_str(), prefix, 0), NK_OK);
  EXPECT_TRUE(FileExists(folder.File("kqz$vpn.010"))) << "the newest file always stays";
  EXPECT_TRUE(FileExists(folder.File("xwaptn.001"))) << "other patterns are left alone";
}

TEST(PatternTest, AdministratorClamavDatabaseIsLoadedBesideThePatterns) {
  TempFolder folder;
  CopyShippedPatterns(folder.path());
  WriteFile(folder.File("local.ndb"), "Local.Admin.Signature:0:*:4c4f43414c2d41444d494e2d534947\n");  // LOCAL-ADMIN-SIG
  NKCONTEXT h = 0;
  NKInit(0, "ZRN3.0", 0, &h);
  NKSetPatternPath(h, folder.path().c_str());
  ASSERT_EQ(NKReadVirusPattern(h, 0, nullptr, nullptr), NK_OK);
  Recorder recorder;
  Recorder::Install(h);
  std::string data = "prefix LOCAL-ADMIN-SIG suffix";
  NKHANDLE* handle = nullptr;
  NKOpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &handle);
  std::string path = "[n/a]", name = "mem";
  RESOURCE resource = {&path[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
  EXPECT_EQ(NKScanResource(h, &resource, &recorder), NK_OK);
  NKCloseResource(handle);
  ASSERT_NE(recorder.Detection(), nullptr);
  EXPECT_EQ(recorder.Detection()->virus, "Local.Admin.Signature");
  NKQuit(h);
}

// The smallest members: libclamav matches nothing in five bytes or fewer,
// from six bytes on hash and body signatures hold; the engine gives the same
// verdicts member by member.
TEST(PatternTest, TinyMembersGetLibclamavsVerdicts) {
  TempFolder folder;
  CopyShippedPatterns(folder.path());
  // Hash signatures of "abcde" and "abcdef"; a body signature "xyzz".
  WriteFile(folder.File("tiny.hdb"),
            "ab56b4d92b40713acc5af89985d4b786:5:Tiny.Hash.Five\n"
            "e80b5017098950fc58aad83c8c14978e:6:Tiny.Hash.Six\n");
  WriteFile(folder.File("tiny.ndb"), "Tiny.Body:0:*:78797a7a\n");
  NKCONTEXT h = 0;
  NKInit(0, "ZRN3.0", 0, &h);
  NKSetPatternPath(h, folder.path().c_str());
  ASSERT_EQ(NKReadVirusPattern(h, 0, nullptr, nullptr), NK_OK);
  std::string zip = MakeArchive({{"five", "abcde"},
                                 {"six", "abcdef"},
                                 {"body4", "xyzz"},
                                 {"body6", "a xyzz"},
                                 {"empty", ""},
                                 {"one", "x"}},
                                ArchiveKind::kZip);
  Recorder recorder;
  Recorder::Install(h);
  NKHANDLE* handle = nullptr;
  NKOpenResource(zip.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(zip.size()), &handle);
  std::string path = "[n/a]", name = "tiny.zip";
  RESOURCE resource = {&path[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
  EXPECT_EQ(NKScanResource(h, &resource, &recorder), NK_OK);
  NKCloseResource(handle);
  std::vector<std::string> verdicts;
  for (const Event& event : recorder.Of("pf1")) {
    if (event.layer == 1) verdicts.push_back(event.name + "=" + std::to_string(event.status) + ":" + event.virus);
  }
  EXPECT_EQ((std::vector<std::string>{"five=0:", "six=1:Tiny.Hash.Six", "body4=0:", "body6=1:Tiny.Body", "empty=0:",
                                      "one=0:"}),
            verdicts);
  NKQuit(h);
}

// A matcher that cannot be built makes the scan an error, never a clean verdict.
TEST(PatternTest, ScanWithoutAMatcherIsAnError) {
  TempFolder folder;
  CopyShippedPatterns(folder.path());
  NKCONTEXT h = 0;
  NKInit(0, "ZRN3.0", 0, &h);
  NKSetPatternPath(h, folder.path().c_str());
  ASSERT_EQ(NKReadVirusPattern(h, 0, nullptr, nullptr), NK_OK);
  // libclamav gets no work folder: neither the private one on a memory
  // filesystem (removed while the scan runs; it is empty between scans) nor
  // TMPDIR.
  const std::string scratch = noksi::MemoryScratch::Path();
  ASSERT_TRUE(scratch.empty() || rmdir(scratch.c_str()) == 0) << scratch;
  const char* saved = getenv("TMPDIR");
  std::string restore = saved != nullptr ? saved : "";
  setenv("TMPDIR", folder.File("no-such-folder").c_str(), 1);
  std::string data = Eicar();
  NKHANDLE* handle = nullptr;
  NKOpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &handle);
  std::string path = "[n/a]", name = "mem";
  RESOURCE resource = {&path[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
  int result = NKScanResource(h, &resource, nullptr);
  if (saved != nullptr) {
    setenv("TMPDIR", restore.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  if (!scratch.empty()) { EXPECT_EQ(mkdir(scratch.c_str(), 0700), 0); }
  EXPECT_EQ(result, NK_ERR_SCAN);
  NKCloseResource(handle);
  NKQuit(h);
}

// ---- Clean answers remembered ----------------------------------------------------

// Text of about `size` bytes that no other test scans.
std::string UniqueText(const std::string& tag, size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += tag + " line " + std::to_string(line) + " of the quarterly figures, nothing to report.\r\n";
  }
  text.resize(size);
  return text;
}

// What a scan reported, in order, as comparable lines.
std::vector<std::string> Reported(const Recorder& recorder) {
  std::vector<std::string> lines;
  for (const Event& event : recorder.events) {
    lines.push_back(event.kind + " " + std::to_string(event.status) + " " + std::to_string(event.layer) + " " +
                    event.name + " " + event.virus + " " + std::to_string(event.action) + " " +
                    std::to_string(event.type.type) + "/" + std::to_string(event.type.subtype));
  }
  return lines;
}

// While it lives libclamav has no work folder (the private one on a memory
// filesystem is gone, and so is TMPDIR): it cannot set up a scan and says so
// in a message only.
class LibclamavWithoutFolder {
 public:
  explicit LibclamavWithoutFolder(const TempFolder& folder) : scratch_(noksi::MemoryScratch::Path()) {
    removed_ = scratch_.empty() || rmdir(scratch_.c_str()) == 0;
    const char* saved = getenv("TMPDIR");
    hadTmpdir_ = saved != nullptr;
    if (hadTmpdir_) tmpdir_ = saved;
    setenv("TMPDIR", folder.File("no-such-folder").c_str(), 1);
  }
  ~LibclamavWithoutFolder() {
    if (hadTmpdir_) {
      setenv("TMPDIR", tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    if (!scratch_.empty()) {
      EXPECT_EQ(mkdir(scratch_.c_str(), 0700), 0);
    }
  }
  bool removed() const { return removed_; }

 private:
  std::string scratch_;
  std::string tmpdir_;
  bool hadTmpdir_ = false;
  bool removed_ = false;
};

// Bytes found clean once are answered clean again without libclamav, with
// the same callbacks; bytes that differ anywhere, and every detection, are
// handed to libclamav each time.
TEST_F(EngineTest, CleanAnswersComeBackOnlyForTheSameBytes) {
  ASSERT_NE(noksi::CleanMemo::Shared(), nullptr) << "the memo is switched off in this environment";
  const std::string clean = UniqueText("memo-hit", 3000);
  Recorder first;
  uint64_t before = noksi::SignatureSet::LibclamavScans();
  ASSERT_EQ(ScanMemory(clean, &first), NK_OK);
  ASSERT_EQ(first.Detection(), nullptr);
  ASSERT_EQ(noksi::SignatureSet::LibclamavScans(), before + 1);
  std::string changedFirst = clean, changedMiddle = clean, changedLast = clean;
  changedFirst[0] ^= 1;
  changedMiddle[clean.size() / 2] ^= 1;
  changedLast[clean.size() - 1] ^= 1;
  const struct {
    const char* what;
    std::string data;
    bool asksLibclamav;
  } cases[] = {
      {"the same bytes", clean, false},
      {"first byte changed", changedFirst, true},
      {"middle byte changed", changedMiddle, true},
      {"last byte changed", changedLast, true},
      {"one byte shorter", clean.substr(0, clean.size() - 1), true},
      {"eicar, a detection", Eicar(), true},
      {"eicar again", Eicar(), true},
      {"the same bytes again", clean, false},
      {"the middle byte changed again", changedMiddle, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    before = noksi::SignatureSet::LibclamavScans();
    EXPECT_EQ(ScanMemory(c.data, &recorder), NK_OK);
    EXPECT_EQ(noksi::SignatureSet::LibclamavScans(), before + (c.asksLibclamav ? 1 : 0));
    if (c.data == clean) {
      EXPECT_EQ(Reported(recorder), Reported(first));
    }
  }
}

// libclamav answers clean, after an error message only, when it cannot make
// its folder for a scan: it matched nothing. Such a scan fails, whatever the
// bytes, and leaves nothing remembered.
TEST_F(EngineTest, AScanWithoutAWorkFolderFailsAndIsNotKept) {
  const std::string clean = UniqueText("memo-no-folder", 2500);
  const std::string marked = UniqueText("memo-no-folder-marked", 1800) + kCleanableMarker;
  const std::string onDisk = temp_.File("no-folder-eicar.com");
  WriteFile(onDisk, Eicar());
  {
    // The set is compiled by its first scan, which needs the folder too.
    Recorder first;
    ASSERT_EQ(ScanMemory(UniqueText("memo-no-folder-first", 100), &first), NK_OK);
  }
  {
    LibclamavWithoutFolder without(temp_);
    ASSERT_TRUE(without.removed());
    // libclamav matched nothing: whatever the bytes, the scan is an error,
    // never a clean answer.
    const struct {
      const char* what;
      std::string data;
    } cases[] = {{"clean text", clean}, {"eicar", Eicar()}, {"a marked text", marked}};
    auto failed = [](const Recorder& recorder) {
      for (const Event& event : recorder.events)
        if (event.status == NK_ERR_SCAN) return true;
      return false;
    };
    for (const auto& c : cases) {
      Recorder recorder;
      EXPECT_EQ(ScanMemory(c.data, &recorder), NK_OK) << c.what;
      EXPECT_TRUE(failed(recorder)) << c.what;
      EXPECT_EQ(recorder.Detection(), nullptr) << c.what;
    }
    Recorder fileRecorder;
    EXPECT_EQ(ScanFile(onDisk, &fileRecorder), NK_OK);
    EXPECT_TRUE(failed(fileRecorder)) << "a file";
  }
  // With its folder back the same bytes are scanned (nothing was kept) and
  // answered as they are.
  for (int round = 0; round < 2; ++round) {
    const uint64_t before = noksi::SignatureSet::LibclamavScans();
    Recorder recorder;
    ASSERT_EQ(ScanMemory(clean, &recorder), NK_OK);
    EXPECT_EQ(recorder.Detection(), nullptr);
    for (const Event& event : recorder.events) EXPECT_GE(event.status, 0) << "round " << round;
    EXPECT_EQ(noksi::SignatureSet::LibclamavScans(), before + (round == 0 ? 1 : 0)) << "round " << round;
  }
  Recorder found;
  ASSERT_EQ(ScanMemory(Eicar(), &found), NK_OK);
  EXPECT_NE(found.Detection(), nullptr);
}

// A detection is never remembered: the same infected bytes are found each
// time, with the same callbacks, and leave nothing in the memo.
TEST_F(EngineTest, DetectionsAreFoundEveryTime) {
  noksi::CleanMemo* memo = noksi::CleanMemo::Shared();
  ASSERT_NE(memo, nullptr);
  const std::string infected = UniqueText("memo-detection", 2000) + kCleanableMarker;
  for (const std::string& data : {Eicar(), infected}) {
    std::vector<std::string> reported;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const size_t entries = memo->Entries();
      Recorder recorder;
      ASSERT_EQ(ScanMemory(data, &recorder), NK_OK);
      ASSERT_NE(recorder.Detection(), nullptr);
      EXPECT_EQ(memo->Entries(), entries);
      if (round == 0) reported = Reported(recorder);
      EXPECT_EQ(Reported(recorder), reported);
    }
  }
}

// A part that is neither a container nor text is asked of libarchive for
// an archive inside. Bytes it read none in are answered again without it;
// bytes it read an archive in are read every time and their members scanned
// (a test virus in one is found each time).
TEST_F(EngineTest, BytesWithoutAnArchiveAreReadByLibarchiveOnce) {
  const std::string tail = UniqueText("no-archive", 300);
  const struct {
    const char* what;
    std::string data;
    bool holdsArchive;
  } cases[] = {
      {"a PDF", PdfDocument() + tail, false},
      {"a program", PeExecutable() + tail, false},
      {"an ar archive holding a test virus", ArWithoutFileTypes({{"notes.txt", tail}, {"eicar.com", Eicar()}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> reported;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const uint64_t before = noksi::NoArchiveMemo::Readings();
      Recorder recorder;
      ASSERT_EQ(ScanMemory(c.data, &recorder), NK_OK);
      const uint64_t readings = noksi::NoArchiveMemo::Readings() - before;
      if (round == 0) {
        EXPECT_GE(readings, 1u);
        reported = Reported(recorder);
      } else {
        EXPECT_EQ(readings, c.holdsArchive ? 1u : 0u);
      }
      EXPECT_EQ(recorder.Detection() != nullptr, c.holdsArchive);
      EXPECT_EQ(Reported(recorder), reported);
    }
  }
}

// A new pattern is a new signature set: what the old one found clean is
// scanned again, and bytes a new signature matches are found.
TEST(PatternTest, NewPatternDoesNotAnswerFromTheOldOnesCleanMemo) {
  TempFolder folder;
  CopyShippedPatterns(folder.path());
  NKCONTEXT h = 0;
  NKInit(0, "ZRN3.0", 0, &h);
  NKSetPatternPath(h, folder.path().c_str());
  ASSERT_EQ(NKReadVirusPattern(h, 0, nullptr, nullptr), NK_OK);
  Recorder::Install(h);
  const std::string data = UniqueText("memo-generation", 1500) + "MEMO-LATER-SIGNATURE";
  auto scan = [&](Recorder* recorder) {
    NKHANDLE* handle = nullptr;
    NKOpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &handle);
    std::string path = "[n/a]", name = "mem";
    RESOURCE resource = {&path[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
    int result = NKScanResource(h, &resource, recorder);
    NKCloseResource(handle);
    return result;
  };
  for (int round = 0; round < 2; ++round) {
    Recorder recorder;
    ASSERT_EQ(scan(&recorder), NK_OK);
    EXPECT_EQ(recorder.Detection(), nullptr) << "round " << round;
  }
  // MEMO-LATER-SIGNATURE
  WriteFile(folder.File("later.ndb"), "Memo.Later.Signature:0:*:4d454d4f2d4c415445522d5349474e4154555245\n");
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(NKReadVirusPattern(h, 0, nullptr, nullptr), NK_OK);
    Recorder recorder;
    ASSERT_EQ(scan(&recorder), NK_OK);
    ASSERT_NE(recorder.Detection(), nullptr) << "round " << round;
    EXPECT_EQ(recorder.Detection()->virus, "Memo.Later.Signature");
  }
  NKQuit(h);
}

uint64_t OneBucketForAll(const uint8_t*, size_t) { return 42; }

namespace {
size_t gHashes = 0;
uint64_t CountedHash(const uint8_t* data, size_t size) {
  ++gHashes;
  return noksi::CleanMemo::Hash(data, size);
}
}  // namespace

// A scan's ask and keep share one hash of the bytes; an entry kept by its
// key is the one the plain calls find, and a key never stands for other
// bytes: a colliding key with other bytes, generation or options misses.
TEST(CleanMemoTest, OneHashServesTheAskAndTheKeepOfAScan) {
  noksi::CleanMemo memo(1 << 20, 64, &CountedHash);
  const std::string kept = UniqueText("scan", 900);
  std::string other = kept;
  other[450] ^= 0x20;
  auto bytes = [](const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); };
  gHashes = 0;
  const uint64_t key = memo.KeyOf(3, 1, bytes(kept), kept.size());
  EXPECT_FALSE(memo.Find(key, 3, 1, bytes(kept), kept.size()));
  memo.Keep(key, 3, 1, bytes(kept), kept.size());
  EXPECT_TRUE(memo.Find(key, 3, 1, bytes(kept), kept.size()));
  EXPECT_EQ(gHashes, 1u) << "the bytes were hashed again";
  EXPECT_TRUE(memo.Find(3, 1, bytes(kept), kept.size())) << "kept by its key, not found by its bytes";
  EXPECT_FALSE(memo.Find(key, 3, 1, bytes(other), other.size()));
  EXPECT_FALSE(memo.Find(key, 4, 1, bytes(kept), kept.size()));
  EXPECT_FALSE(memo.Find(key, 3, 0, bytes(kept), kept.size()));
  memo.Keep(key, 3, 1, bytes(kept), kept.size());
  memo.Keep(3, 1, bytes(kept), kept.size());
  EXPECT_EQ(memo.Entries(), 1u) << "the same bytes kept by key and by bytes are one entry";
}

// Keys: every content in one hash bucket, so only the kept bytes, the
// generation and the options tell them apart.
TEST(CleanMemoTest, OnlyTheKeptBytesOfTheSameGenerationAndOptionsHit) {
  noksi::CleanMemo memo(1 << 20, 64, &OneBucketForAll);
  const std::string kept = UniqueText("bucket", 700);
  auto bytes = [](const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); };
  memo.Keep(7, 0, bytes(kept), kept.size());
  std::string first = kept, middle = kept, last = kept;
  first[0] ^= 0x20;
  middle[350] ^= 0x20;
  last[699] ^= 0x20;
  const struct {
    const char* what;
    uint64_t generation;
    unsigned options;
    std::string data;
    bool hit;
  } cases[] = {
      {"the kept bytes", 7, 0, kept, true},
      {"first byte other", 7, 0, first, false},
      {"middle byte other", 7, 0, middle, false},
      {"last byte other", 7, 0, last, false},
      {"a prefix", 7, 0, kept.substr(0, 699), false},
      {"longer", 7, 0, kept + " ", false},
      {"another generation", 8, 0, kept, false},
      {"other options", 7, 1, kept, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memo.Find(c.generation, c.options, bytes(c.data), c.data.size()), c.hit) << c.what;
  }
  memo.Keep(7, 0, bytes(middle), middle.size());
  EXPECT_TRUE(memo.Find(7, 0, bytes(kept), kept.size()));
  EXPECT_TRUE(memo.Find(7, 0, bytes(middle), middle.size()));
  EXPECT_FALSE(memo.Find(7, 0, bytes(first), first.size()));
  memo.Keep(7, 0, bytes(middle), middle.size());
  EXPECT_EQ(memo.Entries(), 2u) << "bytes kept twice are one entry";
  // Each shard holds its share: a content larger than kMaxBytes is never kept.
  noksi::CleanMemo large(64 << 20, 1024);
  const std::string big(noksi::CleanMemo::kMaxBytes + 1, 'b');
  large.Keep(1, 0, bytes(big), big.size());
  EXPECT_FALSE(large.Find(1, 0, bytes(big), big.size()));
  const std::string most(noksi::CleanMemo::kMaxBytes, 'b');
  large.Keep(1, 0, bytes(most), most.size());
  EXPECT_TRUE(large.Find(1, 0, bytes(most), most.size()));
}

// The bounds hold in bytes and in entries, the least recently used going
// first.
TEST(CleanMemoTest, MemoryAndEntriesStayWithinTheBounds) {
  auto bytes = [](const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); };
  auto content = [](int n, size_t size) { return UniqueText("bound " + std::to_string(n), size); };
  {
    // One shard in effect: its share is 1/kShards of the bounds.
    const size_t shardBytes = 4 * (16 * 1024 + noksi::CleanMemo::kEntryOverhead);
    noksi::CleanMemo memo(shardBytes * noksi::CleanMemo::kShards, 1000 * noksi::CleanMemo::kShards,
                          &OneBucketForAll);
    for (int n = 0; n < 4; ++n) memo.Keep(1, 0, bytes(content(n, 16 * 1024)), 16 * 1024);
    EXPECT_TRUE(memo.Find(1, 0, bytes(content(0, 16 * 1024)), 16 * 1024));  // now the most recently used
    memo.Keep(1, 0, bytes(content(4, 16 * 1024)), 16 * 1024);
    EXPECT_LE(memo.Bytes(), shardBytes);
    EXPECT_EQ(memo.Entries(), 4u);
    EXPECT_TRUE(memo.Find(1, 0, bytes(content(0, 16 * 1024)), 16 * 1024));
    EXPECT_FALSE(memo.Find(1, 0, bytes(content(1, 16 * 1024)), 16 * 1024)) << "the least recently used goes";
    EXPECT_TRUE(memo.Find(1, 0, bytes(content(4, 16 * 1024)), 16 * 1024));
  }
  {
    noksi::CleanMemo memo(1 << 20, 256);
    for (int n = 0; n < 5000; ++n) {
      std::string data = content(n, 100 + n % 3000);
      memo.Keep(1, 0, bytes(data), data.size());
      ASSERT_LE(memo.Bytes(), size_t{1} << 20);
      ASSERT_LE(memo.Entries(), 256u);
    }
    std::string newest = content(4999, 100 + 4999 % 3000);
    EXPECT_TRUE(memo.Find(1, 0, bytes(newest), newest.size()));
    std::string oldest = content(0, 100);
    EXPECT_FALSE(memo.Find(1, 0, bytes(oldest), oldest.size()));
  }
}

// Each Keep that drops an entry lends its room (bytes, list and index nodes)
// to the thread's next Keep: the lent entry must hold only the new key,
// generation, options and bytes, and the bounds must count what it holds.
// One entry per shard, so that most Keeps drop one; sizes grow, shrink a
// little (the room kept, its old tail beyond the new bytes) and a lot (a
// new buffer).
TEST(CleanMemoTest, RoomDroppedByOneKeepServesTheNextUnchanged) {
  auto bytes = [](const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); };
  const size_t shardBytes = 4096 + noksi::CleanMemo::kEntryOverhead;
  noksi::CleanMemo memo(shardBytes * noksi::CleanMemo::kShards, noksi::CleanMemo::kShards);
  const size_t kSizes[] = {4000, 4000, 3000, 2500, 4096, 1500, 100, 4096, 3900, 700};
  struct Kept {
    std::string data;
    uint64_t generation;
    unsigned options;
  };
  std::vector<Kept> kept;
  for (int n = 0; n < 400; ++n) {
    Kept k{UniqueText("room " + std::to_string(n), kSizes[n % 10]), 1 + static_cast<uint64_t>(n % 3),
           static_cast<unsigned>(n % 2)};
    memo.Keep(k.generation, k.options, bytes(k.data), k.data.size());
    const std::string where = "keep " + std::to_string(n);
    ASSERT_LE(memo.Entries(), noksi::CleanMemo::kShards) << where;
    ASSERT_LE(memo.Bytes(), shardBytes * noksi::CleanMemo::kShards) << where;
    ASSERT_TRUE(memo.Find(k.generation, k.options, bytes(k.data), k.data.size())) << where;
    EXPECT_FALSE(memo.Find(k.generation + 3, k.options, bytes(k.data), k.data.size())) << where;
    EXPECT_FALSE(memo.Find(k.generation, k.options ^ 1u, bytes(k.data), k.data.size())) << where;
    // The new bytes followed by an older content's tail: never kept.
    if (!kept.empty() && kept.back().data.size() > k.data.size()) {
      const std::string longer = k.data + kept.back().data.substr(k.data.size());
      EXPECT_FALSE(memo.Find(k.generation, k.options, bytes(longer), longer.size())) << where;
    }
    kept.push_back(k);
  }
  // Every entry the memo holds is found by what was kept: an index node lent
  // with a stale key would leave an entry no Find reaches.
  size_t found = 0;
  for (const Kept& k : kept) found += memo.Find(k.generation, k.options, bytes(k.data), k.data.size()) ? 1 : 0;
  EXPECT_EQ(found, memo.Entries());
  EXPECT_GE(found, 4u);
}

// ---- Versions ----------------------------------------------------------------

TEST(VersionTest, EngineAndPatternVersions) {
  NKVERSION version;
  ASSERT_EQ(NKGetVersion(&version), NK_OK);
  EXPECT_EQ(version.major, 9);
  EXPECT_EQ(version.minor, 8);
  EXPECT_EQ(version.build, 1027);
  NKCInfo info;
  memset(&info, 0, sizeof(info));
  info.context = SharedEngine::Get().handle();
  ASSERT_EQ(NKGetNKCInfo(&info), NK_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(&info) + 25, "9.8.0.1027");

  const struct {
    const char* prefix;
    uint32_t version;
  } patterns[] = {{nullptr, 1895100}, {"xwaptn.", 250100}, {"kvblack.", 100100}, {"kvwhite.", 100200}};
  for (const auto& p : patterns) {
    uint32_t value = 0;
    EXPECT_GE(NKGetPatternProperty(SharedEngine::Get().handle(), NK_PTNPROP_VERSION, p.prefix, &value), 0);
    EXPECT_EQ(value, p.version) << (p.prefix ? p.prefix : "main");
  }
  unsigned long main = 0;
  EXPECT_EQ(NKGetCurrentPatternFileInternalVersion(SharedEngine::Get().handle(), &main), NK_OK);
  EXPECT_EQ(main, 1895100ul);
  char text[32];
  EXPECT_EQ(NKPatternVersionToString(1234567, text, sizeof(text)), NK_OK);
  EXPECT_STREQ(text, "12.345.67");
  uint32_t back = 0;
  EXPECT_EQ(NKStringToPatternVersion("12.345.67", &back), NK_OK);
  EXPECT_EQ(back, 1234567u);
  EXPECT_EQ(NKStringToPatternVersion("12.3456.7", &back), NK_ERR_BAD_PARAM);
}

// ---- True file types ------------------------------------------------------------

// A gzip stream of one stored block with its original file name kept in
// the header (libmagic quotes the name in its description).
std::string GzipNamed(const std::string& name, const std::string& content) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : content) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const uint16_t length = static_cast<uint16_t>(content.size());
  std::string out("\x1f\x8b\x08\x08", 4);  // deflate, a name follows
  out += le32(0) + std::string("\x00\x03", 2) + name + std::string(1, '\0');
  out += std::string{'\x01', static_cast<char>(length), static_cast<char>(length >> 8),
                     static_cast<char>(~length), static_cast<char>(~length >> 8)};
  out += content + le32(crc) + le32(static_cast<uint32_t>(content.size()));
  return out;
}

TEST_F(EngineTest, DataTypesPerSampleKind) {
  const struct {
    const char* what;
    std::string data;
    uint16_t type, subtype;
    bool compressed;
  } cases[] = {
      {"text", "Quarterly report\nfigures attached\n", NKDT_TEXT, 0, false},
      {"html", HtmlDocument(), NKDT_HTML, 0, false},
      {"rtf", RtfDocument(), NKDT_RTF, 0, false},
      {"pdf", PdfDocument(), NKDT_PDF, 0, false},
      {"zip", MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kZip), NKDT_ZIP, 0, true},
      {"tar.gz", MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kTarGz), NKDT_GZIP, 0, true},
      {"gzip whose stored name reads like an executable", GzipNamed("PE32 executable.txt", "hello"), NKDT_GZIP, 0,
       true},
      {"tar", MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kTar), NKDT_TAR, 0, true},
      {"7z", MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kSevenZip), NKDT_7Z, 0, true},
      {"word 2007", WordDocument(false), NKDT_OFFICE2007, NKDT_OFFICE2007_WORD, false},
      {"encrypted Office 2007", EncryptedOfficeDocument(), NKDT_OFFICE2007, NKDT_OFFICE2007_OTHER, false},
      {"excel 2007", dts_corpus::Xlsx({{"a"}}), NKDT_OFFICE2007, NKDT_OFFICE2007_EXCEL, false},
      {"powerpoint 2007", dts_corpus::Pptx({"a"}), NKDT_OFFICE2007, NKDT_OFFICE2007_POWERPOINT, false},
      {"xps", dts_corpus::Xps({{"a"}}), NKDT_OFFICE2007, NKDT_OFFICE2007_XPS, false},
      {"opendocument", dts_corpus::Odt({"a"}), NKDT_OPENDOCUMENT, 0, false},
      {"word compound file", dts_corpus::WordDoc("a"), NKDT_DOC, 0, false},
      {"excel compound file", dts_corpus::ExcelXls({{{"a"}}}), NKDT_XLS, 0, false},
      {"powerpoint compound file", dts_corpus::PowerPointPpt({"a"}), NKDT_PPT, 0, false},
      {"encrypted office open xml in a compound file", dts_corpus::EncryptedOoxml(), NKDT_OFFICE2007,
       NKDT_OFFICE2007_OTHER, false},
      {"mail", dts_corpus::Mail("subject", "body"), NKDT_MIME, 0, false},
      {"zip of a mimetype member of no document", MakeArchive({{"mimetype", "text/plain"}}, ArchiveKind::kZip),
       NKDT_ZIP, 0, true},
      {"win32 executable", PeExecutable(), NKDT_EXE, NKDT_EXE_WIN32, false},
      {"com program", ComProgram(), NKDT_COM, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Small data goes through a zeroed 4096-byte buffer, as the callers do.
    std::vector<char> buffer(std::max<size_t>(4096, c.data.size()), 0);
    memcpy(buffer.data(), c.data.data(), c.data.size());
    NKDTYPE type = {0xFFFF, 0xFFFF};
    ASSERT_EQ(NKDataType(h_, buffer.data(), static_cast<int>(c.data.size()), &type), NK_OK);
    EXPECT_EQ(type.type, c.type);
    EXPECT_EQ(type.subtype, c.subtype);
    EXPECT_EQ(NKDCIsCompressed(&type, 0) != 0, c.compressed);

    std::string path = temp_.File("sample");
    WriteFile(path, c.data);
    NKDTYPE fromFile = {0, 0};
    ASSERT_EQ(NKResourceDataType(h_, path.c_str(), NK_RESOURCE_FILE, 0, 0, &fromFile), NK_OK);
    EXPECT_EQ(fromFile.type, c.type);
    NKHANDLE* handle = nullptr;
    ASSERT_EQ(NKOpenResource(c.data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(c.data.size()), &handle),
              NK_OK);
    ASSERT_EQ(NKDataTypeFD(h_, handle), NK_OK);
    EXPECT_EQ(*reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(handle) + 56), c.type) << "type at byte 56";
    EXPECT_EQ(*reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(handle) + 58), c.subtype) << "subtype at byte 58";
    NKCloseResource(handle);
  }
  EXPECT_EQ(NKDataType(h_, nullptr, 3, nullptr), NK_ERR_BAD_PARAM);
  EXPECT_EQ(NKResourceDataType(h_, temp_.File("missing").c_str(), 0, 0, 0, nullptr), NK_ERR_BAD_PARAM);
  NKDTYPE unused;
  EXPECT_EQ(NKResourceDataType(h_, temp_.File("missing").c_str(), 0, 0, 0, &unused), NK_ERR_IO);
}

// Every cookie reads libmagic's compiled database from one mapping of the
// process (before, each mapped the whole file again, and the resident size
// grew with every cookie a busy moment made), and types as a cookie that
// loaded the database itself.
TEST(FileTyperTest, CookiesShareOneMappingOfTheDatabaseAndTypeAlike) {
  ASSERT_TRUE(noksi::MagicDatabase::Instance().shared()) << "the default database is compiled files alone here";
  auto mappings = [] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) count += line.find(".mgc") != std::string::npos ? 1 : 0;
    return count;
  };
  const std::vector<std::string> samples = {noksi_test::PeExecutable(), noksi_test::RtfDocument(),
                                            noksi_test::WordDocument(false), noksi_test::ComProgram(),
                                            std::string("%PDF-1.4\n1 0 obj\n<<>>\nendobj\n"),
                                            std::string("plain words of a letter\n")};
  magic_t own = magic_open(MAGIC_NONE);
  ASSERT_NE(nullptr, own);
  ASSERT_EQ(0, magic_load(own, nullptr));
  const int before = mappings();  // the reference cookie's own mapping
  std::vector<std::unique_ptr<noksi::FileTyper>> typers;
  for (int i = 0; i < 6; ++i) typers.emplace_back(new noksi::FileTyper(false));
  for (const std::string& sample : samples) {
    std::string expected = magic_buffer(own, sample.data(), sample.size());
    for (auto& typer : typers) {
      noksi::TypeVerdict verdict;
      ASSERT_TRUE(typer->Type(reinterpret_cast<const uint8_t*>(sample.data()), sample.size(), &verdict));
      EXPECT_EQ(expected, verdict.description);
    }
  }
  EXPECT_LE(mappings() - before, 1) << "one mapping for all six cookies";
  magic_close(own);
}

// Types the bytes with the fast typer and with libmagic's full run and
// expects the same verdict; answers the full run's.
noksi::TypeVerdict ExpectTypedAsLibmagicFullRun(noksi::FileTyper& fast, noksi::FileTyper& full,
                                                const std::string& bytes) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  noksi::TypeVerdict quick, reference;
  EXPECT_TRUE(fast.Type(data, bytes.size(), &quick));
  EXPECT_TRUE(full.Type(data, bytes.size(), &reference));
  EXPECT_EQ(quick.type.type, reference.type.type) << "libmagic: " << reference.description;
  EXPECT_EQ(quick.type.subtype, reference.type.subtype) << "libmagic: " << reference.description;
  EXPECT_EQ(quick.encryptedOffice, reference.encryptedOffice);
  return reference;
}

// Plain text is typed without libmagic's text tests (see plain_text.h): the
// types and the encrypted-Office flag must be what libmagic's full run gives,
// for every kind of data the engine and the attachment filter tell apart and
// for text that starts or carries what libmagic's tests look for.
// Words of libmagic's description after the kind's own may quote the data
// (a stored name, a comment, a title, the names in a cabinet): a sender
// could make them read like another kind. They may refine the kind the
// description begins with, never change it.
// The same holds for the encrypted-document mark: a gzip stored under a
// name that reads like libmagic's text for encrypted Office files is a gzip,
// not an encrypted document.
TEST(FileTyperTest, QuotedDataNeverMarksADocumentEncrypted) {
  noksi::FileTyper typer;
  const struct {
    const char* what;
    std::string data;
    uint16_t type;
    bool encrypted;
  } cases[] = {
      {"gzip named like an encrypted document", GzipNamed("CDFV2 Encrypted.docx", "hello"), NKDT_GZIP, false},
      {"gzip named like an encrypted document, later words", GzipNamed("report, CDFV2 Encrypted", "hello"), NKDT_GZIP,
       false},
      {"encrypted Office 2007", EncryptedOfficeDocument(), NKDT_OFFICE2007, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    noksi::TypeVerdict verdict;
    ASSERT_TRUE(typer.Type(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), &verdict));
    EXPECT_EQ(verdict.type.type, c.type) << verdict.description;
    EXPECT_EQ(verdict.encryptedOffice, c.encrypted) << verdict.description;
  }
}

TEST(FileTyperTest, QuotedDataInTheDescriptionNeverChangesTheKind) {
  const struct {
    const char* description;
    uint16_t type, subtype;
  } cases[] = {
      {"gzip compressed data, was \"PE32 executable.txt\", last modified: Sat Dec 19 2026, from Unix", NKDT_GZIP, 0},
      {"gzip compressed data, was \"PDF document.pdf\", from Unix", NKDT_GZIP, 0},
      {"gzip compressed data, was \"Zip archive\", max compression", NKDT_GZIP, 0},
      {"JPEG image data, JFIF standard 1.01, comment: \"PE32 executable\", baseline", NKDT_JPEG, 0},
      {"Composite Document File V2 Document, Little Endian, Title: Microsoft Excel, Author: ELF x", NKDT_DOC, 0},
      {"ARJ archive data, v11, slash-switched, original name: gzip compressed.txt, os: Unix", NKDT_ARJ, 0},
      {"Microsoft Cabinet archive data, 2 files, at 0x2c +A \"PE32 executable.exe\"", NKDT_CAB, 0},
      {"ISO 9660 CD-ROM filesystem data 'RAR archive'", NKDT_ISO9660, 0},
      {"C program text (from lex) for get 'were star archive the byyprevious", NKDT_TEXT, 0},
      {"Perl script text executable, quoting PDF document", NKDT_TEXT, 0},
      // libmagic's own later words still refine the kind.
      {"PE32 executable (GUI) Intel 80386, for MS Windows, UPX compressed", NKDT_EXE, NKDT_EXE_UPX},
      {"PE32 executable (GUI) Intel 80386, for MS Windows, ZIP self-extracting archive (WinZip)", NKDT_EXE,
       NKDT_EXE_SFX_ZIP},
      {"PE32 executable (DLL) (GUI) Intel 80386 Mono/.Net assembly, for MS Windows", NKDT_EXE, NKDT_EXE_WIN32_DLL},
      {"Audio file with ID3 version 2.3.0, contains: MPEG ADTS, layer III, v1, 128 kbps", NKDT_MP3, 0},
      {"Microsoft Excel 2007+", NKDT_OFFICE2007, NKDT_OFFICE2007_EXCEL},
      {"POSIX tar archive (GNU)", NKDT_TAR, 0},
      {"HTML document, ASCII text", NKDT_HTML, 0},
      {"PostScript document text conforming DSC level 3.0", NKDT_POSTSCRIPT, 0},
      {"BinHex binary text, version 4.0", NKDT_BINHEX, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const NKDTYPE type = noksi::FileTyper::Map(c.description, "");
    EXPECT_EQ(type.type, c.type);
    EXPECT_EQ(type.subtype, c.subtype);
  }
}

TEST(FileTyperTest, PlainTextShortcutTypesAsLibmagicDoes) {
  std::string prose;
  while (prose.size() < 9 * 1024) prose += "The figures of the quarter, line " + std::to_string(prose.size()) + ".\r\n";
  std::string longText;
  while (longText.size() < 70 * 1024) longText += "report quarterly invoice figures attached meeting ";
  const struct {
    const char* what;
    std::string data;
    bool plain;  // passes the character test (libmagic's binary tests still asked)
  } cases[] = {
      {"prose with CRLF", prose, true},
      {"one word", "report", true},
      {"words without line ends", longText.substr(0, 4096), true},
      {"text beyond the typing window", longText, true},
      {"punctuation of prose", "Yes, really - 'quoted' \"twice\"; why? 1/2 = half! @home, $5 & [x] *y* ~z^|\n", true},
      {"parenthesis", "figures (see below)\n", false},
      {"csv", "name,amount\nalice,10\nbob,20\n", true},
      {"at sign first", "@title report\n", false},
      {"json", "[1, 2, 3]\n", true},
      {"saved news", "Article 12 of the rules\n", true},
      {"text after an empty line", "\n\nreport\n", true},
      // Plain text the screen of binary tests passes, or nearly.
      {"words from budget", "budget " + longText.substr(0, 4089), true},
      {"drawing exchange lines", "  0\nSECTION\n  2\nHEADER\n  0\nENDSEC\n  0\nEOF\n", true},
      {"cad version after four bytes", "abcdP12.3456.7890.1 and words", true},
      {"tar magic at 257", std::string(257, ' ') + "ustar  words", true},
      // Plain to the character test, typed by libmagic's binary tests.
      {"gif header as text", "GIF89a hello there", true},
      {"bzip2 header as text", "BZh91 hello", true},
      {"id3 header as text", "ID3 tag of a song", true},
      {"ascii cpio header", "070707 a text that starts like cpio", true},
      {"riff header as text", "RIFF text", true},
      {"postscript", "%!PS-Adobe-3.0\n", false},
      {"pdf", PdfDocument(), false},
      {"rtf", RtfDocument(), false},
      {"html", HtmlDocument(), false},
      {"html later in the text", "Quarterly report\n\n<p>figures</p>\n", false},
      {"xml", "<?xml version=\"1.0\"?><a/>\n", false},
      {"mail header", "From: bob\nSubject: x\n\nbody\n", false},
      {"received header", "Received: from a by b\n", false},
      {"return path", "Return-Path: <a@b>\n", false},
      {"mime entity", "MIME-Version: 1.0\nContent-Type: text/plain\n\nx\n", false},
      {"news path", "Path: a!b\n", false},
      {"mbox line", "From bob Tue Jan  1 00:00:00 2026\n", false},
      {"mbox line without a time", "From bob Tue Jan  1 2026\n", true},
      {"script", "#!/bin/sh\necho hi\n", false},
      {"script of an odd interpreter", "#!/usr/bin/AVI\n", false},
      {"binhex", "(This file must be converted with BinHex 4.0)\n", false},
      {"c source", "#include <stdio.h>\nint main(void) { return 0; }\n", false},
      {"python", "import os\ndef f():\n    return 1\n", false},
      {"utf-8 text", "Gr\xc3\xbc\xc3\x9f""e aus K\xc3\xb6ln\n", false},
      {"latin-1 text", "Gr\xfc\xdf""e aus K\xf6ln\n", false},
      {"text with a nul", std::string("report\0figures\n", 15), false},
      {"com program", ComProgram(), false},
      {"win32 executable", PeExecutable(), false},
      {"zip", MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kZip), false},
      {"tar", MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kTar), false},
      {"tar of a text member", MakeArchive({{"report.txt", "The figures of the quarter"}}, ArchiveKind::kTar), false},
      {"tar.gz", MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kTarGz), false},
      {"7z", MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kSevenZip), false},
      {"word 2007", WordDocument(false), false},
      {"encrypted Office 2007", EncryptedOfficeDocument(), false},
      {"excel 2007", dts_corpus::Xlsx({{"a"}}), false},
      {"opendocument", dts_corpus::Odt({"a"}), false},
      {"word compound file", dts_corpus::WordDoc("a"), false},
      {"mail", dts_corpus::Mail("subject", "body"), false},
  };
  noksi::FileTyper fast;
  noksi::FileTyper full(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(c.data.data());
    ExpectTypedAsLibmagicFullRun(fast, full, c.data);
    EXPECT_EQ(noksi::PlainText::TextTestsCannotMatter(data, c.data.size()), c.plain);
  }
}

// The character test reads text many bytes at a time (blocks of 32 where
// the processor has AVX2, then of 16): every byte value, at the start,
// middle and end of such a block and in the bytes after the last whole one,
// must decide as that byte alone does.
TEST(FileTyperTest, CharacterTestDecidesEveryByteWhereverItStands) {
  const std::string text(91, 'r');  // two blocks of 32, one of 16 and 11 bytes after them
  for (size_t at : {size_t{1}, size_t{15}, size_t{16}, size_t{31}, size_t{32}, size_t{40}, size_t{63}, size_t{64},
                    size_t{70}, size_t{79}, size_t{80}, size_t{90}}) {
    for (int c = 0; c < 256; ++c) {
      std::string data = text;
      data[at] = static_cast<char>(c);
      const bool plain =
          noksi::PlainText::TextTestsCannotMatter(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      ASSERT_EQ(plain, noksi::PlainText::IsPlainByte(static_cast<uint8_t>(c))) << "byte " << c << " at " << at;
    }
  }
}

// libmagic's CSV test is left out of the shortcuts' runs for bytes without
// a comma; text it calls CSV must still be described as libmagic does, on
// the plain-text path and on the path of other text.
TEST(FileTyperTest, CommaSeparatedTextIsDescribedAsLibmagicDoes) {
  std::string rows = "name,amount\n";
  while (rows.size() < 6000) rows += "row " + std::to_string(rows.size()) + ",10\n";
  const struct {
    const char* what;
    std::string data;
    bool csv;  // libmagic's full run calls it CSV
  } cases[] = {
      {"plain rows", "name,amount\nalice,10\nbob,20\n", true},
      {"plain rows beyond 4 KB", rows, true},
      {"rows with a colon", "time,note\n10:00,call\n11:00,meeting\n", true},
      {"rows in angle brackets", "<a>,<b>\n<c>,<d>\n<e>,<f>\n", true},
      {"commas after the first line only", "title\nalice,10\nbob,20\n", false},
      {"one comma", "report, figures of the quarter\n", false},
      {"no comma", "report figures quarterly invoice\nmeeting budget\n", false},
      {"no comma, a colon", "report: figures\nmeeting: budget\n", false},
  };
  noksi::FileTyper fast;
  noksi::FileTyper full(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(c.data.data());
    noksi::TypeVerdict quick, reference;
    ASSERT_TRUE(fast.Type(data, c.data.size(), &quick));
    ASSERT_TRUE(full.Type(data, c.data.size(), &reference));
    EXPECT_EQ(reference.description.find("CSV") != std::string::npos, c.csv) << reference.description;
    EXPECT_EQ(quick.description.find("CSV") != std::string::npos, c.csv) << quick.description;
    EXPECT_EQ(quick.type.type, reference.type.type);
  }
}

// Where libmagic's description is "data" (no test matched, no text) the
// typer leaves out its MIME pass: the type must still be what the full run,
// MIME pass included, gives. The cases include contents whose MIME pass
// matters (HTML and mail described otherwise) and small parts padded with
// zeros, of odd and even lengths (libmagic reads some as text, some not).
TEST(FileTyperTest, DataIsTypedAsTheMimePassWouldType) {
  auto padded = [](std::string bytes) {
    bytes.resize(4096, '\0');
    return bytes;
  };
  std::string noise;
  for (unsigned n = 1; noise.size() < 3000; n = n * 1103515245u + 12345u) noise += static_cast<char>(n >> 24);
  const struct {
    const char* what;
    std::string data;
    bool data_described;  // libmagic describes the content as "data"
  } cases[] = {
      {"padded text of odd length", padded("Item 10 of the inventory.\r\n"), true},
      {"padded text of another odd length", padded("Item 1000 of the inventory.\r\n"), true},
      {"padded text of even length", padded("Item 7 of the inventory.\r\n"), false},
      {"padded words", padded("report figures"), false},
      {"padded html", padded(HtmlDocument()), true},
      {"padded mail header", padded("From: bob\nSubject: x\n\nbody\n"), true},
      {"noise", noise, true},
      {"zeros", std::string(4096, '\0'), true},
      {"text with a nul", std::string("report\0figures\n", 15), true},
      {"padded zip cut short", padded(MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kZip).substr(0, 30)), false},
      {"padded tar header", padded(MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kTar).substr(0, 300)), false},
      {"html", HtmlDocument(), false},
      {"mail", dts_corpus::Mail("subject", "body"), false},
      // Described without "text": text only by the MIME pass.
      {"ssh key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaA==\n", false},
      {"calendar", "BEGIN:VCALENDAR\nVERSION:2.0\nEND:VCALENDAR\n", false},
  };
  noksi::FileTyper fast;
  noksi::FileTyper full(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    noksi::TypeVerdict reference = ExpectTypedAsLibmagicFullRun(fast, full, c.data);
    EXPECT_EQ(reference.description == "data", c.data_described) << "libmagic: " << reference.description;
  }
}

// What the typer's skipped MIME pass rests on, read from the installed
// database: a test chain that prints no description never carries a MIME type
// the engine reads as a type (text/..., message/rfc822), so when libmagic says
// "data" its MIME pass has nothing but application/octet-stream to say. The
// compiled files are read as libmagic 5.x writes them (format 18: a header
// record, then fixed-size entries); another format fails the test, and the
// shortcut must be looked at again.
TEST(FileTyperTest, NoSilentTestOfTheDatabaseGivesATextMimeType) {
  struct Entry {
    uint16_t level;
    std::string description;
    std::string mime;
  };
  constexpr size_t kEntrySize = 376, kDescriptionAt = 160, kDescriptionSize = 64, kMimeAt = 224, kMimeSize = 80;
  auto field = [](const std::string& record, size_t at, size_t size) {
    return std::string(record.c_str() + at, strnlen(record.data() + at, size));
  };
  std::vector<std::string> files;
  std::string list = magic_getpath(nullptr, 0);
  for (size_t start = 0; start <= list.size();) {
    size_t end = std::min(list.find(':', start), list.size());
    std::string entry = list.substr(start, end - start);
    struct stat info;
    if (entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".mgc") == 0) {
      files.push_back(entry);
    } else if (!entry.empty() && stat((entry + ".mgc").c_str(), &info) == 0) {
      files.push_back(entry + ".mgc");
    }
    start = end + 1;
  }
  ASSERT_FALSE(files.empty()) << "no compiled libmagic database in " << list;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), kEntrySize);
    uint32_t header[4];
    memcpy(header, bytes.data(), sizeof(header));
    ASSERT_EQ(header[0], 0xF11E041Cu) << "not a compiled magic file";
    ASSERT_EQ(header[1], 18u) << "a compiled format this test does not read";
    ASSERT_EQ(bytes.size(), kEntrySize * (1 + static_cast<size_t>(header[2]) + header[3]));
    std::vector<Entry> entries;
    for (size_t at = kEntrySize; at + kEntrySize <= bytes.size(); at += kEntrySize) {
      std::string record = bytes.substr(at, kEntrySize);
      Entry entry;
      memcpy(&entry.level, record.data(), sizeof(entry.level));
      entry.description = field(record, kDescriptionAt, kDescriptionSize);
      entry.mime = field(record, kMimeAt, kMimeSize);
      entries.push_back(entry);
    }
    size_t typedMimes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string& mime = entries[i].mime;
      if (mime.compare(0, 5, "text/") != 0 && mime != "message/rfc822") continue;
      ++typedMimes;
      // The entry and the tests above it, up to its chain's first line.
      bool describes = !entries[i].description.empty();
      uint16_t level = entries[i].level;
      for (size_t j = i; j-- > 0 && level > 0 && !describes;) {
        if (entries[j].level >= level) continue;
        level = entries[j].level;
        describes = !entries[j].description.empty();
      }
      EXPECT_TRUE(describes) << "entry " << i << " gives " << mime << " without a description";
    }
    EXPECT_GT(typedMimes, 0u) << "the entries were not read";
  }
}

// Every handle and scanner asks for the type of the same part: the first
// answer is kept per content and given to the rest. What the memo gives must
// be libmagic's full run for those bytes, also for contents of one length
// that differ (a text and a zip cut short, tiny parts padded with zeros).
TEST(FileTyperTest, MemoGivesEachContentLibmagicsFullRunType) {
  std::string zipStart = MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kZip).substr(0, 30);
  std::string padded("Item 7 of the inventory.\r\n");
  padded.resize(4096, '\0');
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"tiny text", "Item 1 of the inventory.\r\n"},
      {"tiny text, other bytes", "Item 2 of the inventory.\r\n"},
      {"text of a zip's length", std::string(zipStart.size(), 'z')},
      {"zip cut short", zipStart},
      {"tiny text padded with zeros", padded},
      {"tar", MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kTar)},
      {"word 2007", WordDocument(false)},
      {"encrypted Office 2007", EncryptedOfficeDocument()},
      {"win32 executable", PeExecutable()},
      {"mail", dts_corpus::Mail("subject", "body")},
  };
  noksi::FileTyper first;
  noksi::FileTyper second;
  noksi::FileTyper full(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(c.data.data());
    noksi::TypeVerdict computed, remembered, reference, kept;
    ASSERT_TRUE(full.Type(data, c.data.size(), &reference));
    ASSERT_TRUE(first.Type(data, c.data.size(), &computed));
    noksi::TypeMemo::Key key;
    ASSERT_TRUE(noksi::TypeMemo::KeyOf(data, c.data.size(), &key));
    ASSERT_TRUE(noksi::TypeMemo::Instance().Find(key, &kept)) << "the first typing is kept";
    ASSERT_TRUE(second.Type(data, c.data.size(), &remembered));
    for (const noksi::TypeVerdict* verdict : {&computed, &remembered, &kept}) {
      EXPECT_EQ(verdict->type.type, reference.type.type) << "libmagic: " << reference.description;
      EXPECT_EQ(verdict->type.subtype, reference.type.subtype) << "libmagic: " << reference.description;
      EXPECT_EQ(verdict->encryptedOffice, reference.encryptedOffice);
    }
  }
}

// The scanners' handle and then the scan walk type the same part on one
// thread: the thread's last contents answer by their bytes. One buffer
// reused for other bytes of the same length, in turns longer than the
// thread keeps, must get each content's own type, the full run's.
TEST(FileTyperTest, ThreadsRecentContentsAnswerOnlyForTheSameBytes) {
  const std::string zipStart = MakeArchive({{"a.txt", "hello"}}, ArchiveKind::kZip).substr(0, 30);
  std::string exe = PeExecutable();
  const std::vector<std::string> contents = {
      zipStart,
      std::string(zipStart.size(), 'z'),
      zipStart.substr(0, zipStart.size() - 1) + "\n",
      exe,
      std::string(exe.size(), '\0'),
  };
  noksi::FileTyper scanners;
  noksi::FileTyper walk;
  noksi::FileTyper full(false);
  std::vector<uint8_t> buffer;
  buffer.reserve(exe.size() + zipStart.size());  // the same memory for every content
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < contents.size(); ++i) {
      SCOPED_TRACE("content " + std::to_string(i) + " round " + std::to_string(round));
      buffer.assign(contents[i].begin(), contents[i].end());
      noksi::TypeVerdict reference, first, again;
      ASSERT_TRUE(full.Type(buffer.data(), buffer.size(), &reference));
      ASSERT_TRUE(scanners.Type(buffer.data(), buffer.size(), &first));
      ASSERT_TRUE(walk.Type(buffer.data(), buffer.size(), &again));
      for (const noksi::TypeVerdict* verdict : {&first, &again}) {
        EXPECT_EQ(verdict->type.type, reference.type.type) << "libmagic: " << reference.description;
        EXPECT_EQ(verdict->type.subtype, reference.type.subtype) << "libmagic: " << reference.description;
      }
      EXPECT_EQ(again.description, first.description);
    }
  }
}

// A verdict is given only to the very bytes it was kept for: a content that
// differs in its first, a middle or its last byte is typed anew, by the
// process's memo and by the thread's recent contents (the same buffer changed
// in place, straight after the original was typed), and the full run (the
// memo's reference) never takes a kept verdict. A false verdict planted for
// the original (bytes no other test types) shows any answer wrongly given.
TEST(FileTyperTest, MemoNeverAnswersForOtherBytesNorForTheFullRun) {
  const std::string original = "Minutes of the meeting on the yearly figures, to be read by all.\n";
  noksi::TypeVerdict planted;
  planted.type = NKDTYPE{NKDT_ZIP, 0};
  planted.description = "Zip archive data";
  noksi::TypeMemo::Key key;
  ASSERT_TRUE(noksi::TypeMemo::KeyOf(reinterpret_cast<const uint8_t*>(original.data()), original.size(), &key));
  noksi::TypeMemo::Instance().Keep(key, planted);

  noksi::FileTyper full(false);
  noksi::TypeVerdict reference;
  ASSERT_TRUE(full.Type(reinterpret_cast<const uint8_t*>(original.data()), original.size(), &reference));
  EXPECT_EQ(reference.type.type, NKDT_TEXT) << "the full run took the planted verdict";

  const size_t changes[] = {0, original.size() / 2, original.size() - 1};
  noksi::FileTyper typer;
  std::string buffer = original;
  for (size_t at : changes) {
    SCOPED_TRACE("byte " + std::to_string(at) + " changed");
    buffer = original;
    noksi::TypeVerdict verdict;
    ASSERT_TRUE(typer.Type(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size(), &verdict));
    EXPECT_EQ(verdict.type.type, NKDT_ZIP) << "the memo was not asked for the original";
    buffer[at] = buffer[at] == 'x' ? 'y' : 'x';
    ASSERT_TRUE(typer.Type(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size(), &verdict));
    EXPECT_EQ(verdict.type.type, NKDT_TEXT) << "given: " << verdict.description;
    noksi::FileTyper other;  // another handle on another thread: the process's memo alone
    std::thread elsewhere([&] {
      noksi::TypeVerdict there;
      ASSERT_TRUE(other.Type(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size(), &there));
      EXPECT_EQ(there.type.type, NKDT_TEXT) << "given: " << there.description;
    });
    elsewhere.join();
  }
}

// A content's key is its length and its SHA-256 digest, whatever was
// digested before on the thread: each thread sets one digest context up anew
// per content. Contents of every length class (empty, one block, the padding
// boundaries, several blocks, the largest kept), keyed in turns and again,
// on this thread and on one that starts later, against a digest made apart.
TEST(FileTyperTest, MemoKeyIsTheDigestOfTheContentAloneOnEveryThread) {
  const size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 4096, noksi::TypeMemo::kMaxBytes};
  std::vector<std::string> contents;
  for (size_t size : sizes) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) & 0xFF);
    contents.push_back(bytes);
  }
  auto expected = [](const std::string& bytes) {
    noksi::TypeMemo::Digest digest{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(length, digest.size());
    return digest;
  };
  auto keyAll = [&](const char* where) {
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(std::string(where) + ", " + std::to_string(contents[i].size()) + " bytes, round " +
                     std::to_string(round));
        noksi::TypeMemo::Key key;
        ASSERT_TRUE(noksi::TypeMemo::KeyOf(reinterpret_cast<const uint8_t*>(contents[i].data()), contents[i].size(),
                                           &key));
        EXPECT_EQ(key.first, contents[i].size());
        EXPECT_TRUE(key.second == expected(contents[i])) << "a digest carried state from an earlier content";
      }
    }
  };
  keyAll("this thread");
  std::thread later([&] { keyAll("another thread"); });
  later.join();
}

// The memo is bounded: the oldest content goes first, and contents larger
// than the typing window are never digested or kept.
TEST(FileTyperTest, MemoKeepsABoundedNumberOfSmallContents) {
  noksi::TypeMemo& memo = noksi::TypeMemo::Instance();
  auto keyOf = [](size_t n) {
    std::string bytes = "content " + std::to_string(n);
    noksi::TypeMemo::Key key;
    EXPECT_TRUE(noksi::TypeMemo::KeyOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &key));
    return key;
  };
  noksi::TypeVerdict text;
  text.type = NKDTYPE{NKDT_TEXT, 0};
  memo.Keep(keyOf(0), text);
  for (size_t n = 1; n <= noksi::TypeMemo::kMaxEntries; ++n) memo.Keep(keyOf(n), text);
  noksi::TypeVerdict found;
  EXPECT_FALSE(memo.Find(keyOf(0), &found)) << "the oldest content is dropped";
  EXPECT_TRUE(memo.Find(keyOf(noksi::TypeMemo::kMaxEntries), &found));
  EXPECT_EQ(memo.Size(), noksi::TypeMemo::kMaxEntries);
  std::string large(noksi::TypeMemo::kMaxBytes + 1, 'x');
  noksi::TypeMemo::Key key;
  EXPECT_FALSE(noksi::TypeMemo::KeyOf(reinterpret_cast<const uint8_t*>(large.data()), large.size(), &key));
}

// The attachment filter decides whether a small part is an archive to be
// opened from its bytes padded with zeros to 4096 bytes (an archive cut short
// is one only with the zeros after it), but takes the type of the bytes
// alone when that is text of at least 512 bytes: padded, text would always go
// through libmagic's full run instead of the shortcut above. Text of that
// length is no archive padded either, whatever its characters; shorter text
// can be (a tar header is 512 bytes: blanks and zeros can make one).
TEST_F(EngineTest, TextOfATarHeaderOrMoreIsNoArchiveWhenZeroPadded) {
  std::string prose;
  while (prose.size() < 4095) prose += "The figures of the quarter, line " + std::to_string(prose.size()) + ".\r\n";
  auto padTo = [](std::string text, size_t size) {
    while (text.size() < size) text += " words of a letter";
    return text.substr(0, size);
  };
  const std::vector<std::string> texts = {
      padTo("Item 12 of the inventory.\r\n", 512),
      padTo("<p>figures</p>\n", 600),
      padTo("From: bob\nSubject: x\n\nbody\n", 700),
      padTo("070707 a text that starts like cpio", 512),
      padTo("BZh91 hello", 1000),
      padTo("PK and some words", 2048),
      padTo("Rar! said the lion", 513),
      padTo("MSCF is not a cabinet", 4095),
      padTo("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\n", 800),
      padTo("(This file must be converted with BinHex 4.0)\n", 900),
      padTo("#!/bin/sh\necho hi\n", 512),
      padTo(std::string(257, ' ') + "ustar  ", 512),
      padTo(std::string(300, ' ') + "ustar", 1024),
      padTo(std::string(148, 'a') + "0000644 ", 512),
      prose.substr(0, 512),
      prose.substr(0, 4095),
  };
  int typedAsText = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40) + " (" + std::to_string(text.size()) + " bytes)");
    ASSERT_GE(text.size(), 512u);
    ASSERT_LE(text.size(), 4095u);
    NKDTYPE alone = {0xFFFF, 0xFFFF}, padded = {0xFFFF, 0xFFFF};
    ASSERT_EQ(NKDataType(h_, text.data(), static_cast<int>(text.size()), &alone), NK_OK);
    if (alone.type != NKDT_TEXT) continue;  // such a part is typed padded as before
    ++typedAsText;
    std::vector<char> buffer(4096, 0);
    memcpy(buffer.data(), text.data(), text.size());
    ASSERT_EQ(NKDataType(h_, buffer.data(), static_cast<int>(buffer.size()), &padded), NK_OK);
    EXPECT_EQ(NKDCIsCompressed(&padded, 0), 0) << "padded type " << padded.type << "/" << padded.subtype;
  }
  EXPECT_GE(typedAsText, 12) << "most samples are text to the engine";
}

// ---- Detections -------------------------------------------------------------------

struct DetectionCase {
  const char* what;
  std::string data;
  const char* virus;  // expected detection, or null for none
  unsigned layer;
  const char* name;  // reported file name
};

TEST_F(EngineTest, DetectionsPerSampleAndLayer) {
  std::string zipWithEicar = MakeArchive({{"readme.txt", "hello"}, {"eicar.com", Eicar()}}, ArchiveKind::kZip);
  const std::vector<DetectionCase> cases = {
      {"EICAR at the top level", Eicar(), "Eicar_test_file", 0, "attachment"},
      {"EICAR in a zip", zipWithEicar, "Eicar_test_file", 1, "eicar.com"},
      {"EICAR inside an HTML page", "<html><body><p>" + Eicar() + "</p></body></html>\r\n", "Eicar_test_file", 0,
       "attachment"},
      {"zip inside a tar.gz: layer 2", MakeArchive({{"inner.zip", zipWithEicar}}, ArchiveKind::kTarGz),
       "Eicar_test_file", 2, "inner.zip/eicar.com"},
      {"7z member", MakeArchive({{"x.txt", kMassMailerMarker}}, ArchiveKind::kSevenZip), "NK_TEST_MASSMAILER.A", 1,
       "x.txt"},
      {"lone gzip stream", MakeArchive({{"data", Eicar()}}, ArchiveKind::kGzip), "Eicar_test_file", 1, "data"},
      {"spyware pattern", std::string("xx ") + kAdwareMarker + " yy", "SPYW_TEST.Adware", 0, "attachment"},
      {"black list by hash", kBlackListed, "KVBLACK_TEST.File", 0, "attachment"},
      {"white list wins over a signature", WhiteListed(), nullptr, 0, ""},
      {"clean text", "nothing to see here\n", nullptr, 0, ""},
      {"macro without heuristics", WordDocument(true), nullptr, 0, ""},
  };
  for (const DetectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    EXPECT_EQ(ScanMemory(c.data, &recorder), NK_OK);
    const Event* found = recorder.Detection();
    if (c.virus == nullptr) {
      EXPECT_EQ(found, nullptr) << found->virus;
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->virus, c.virus);
    EXPECT_EQ(found->layer, c.layer);
    EXPECT_EQ(found->name, c.name);
    EXPECT_EQ(found->action, NK_ACTION_NONE) << "virus action 0 before a detection pass";
  }
}

TEST_F(EngineTest, HeuristicDetectionsWhenSwitchedOn) {
  ASSERT_EQ(NKSetConfig(h_, NKCFG_HEURISTIC, 1, nullptr), NK_OK);
  Recorder macro, exe, plainDoc, exeAlone;
  ScanMemory(WordDocument(true), &macro);
  ScanMemory(MakeArchive({{"setup.exe", PeExecutable()}}, ArchiveKind::kZip), &exe);
  ScanMemory(WordDocument(false), &plainDoc);
  ScanMemory(PeExecutable(), &exeAlone);
  ASSERT_NE(macro.Detection(), nullptr);
  EXPECT_EQ(macro.Detection()->virus.compare(0, 5, "HEUR_"), 0) << macro.Detection()->virus;
  EXPECT_EQ(macro.Detection()->layer, 0u);
  ASSERT_NE(exe.Detection(), nullptr);
  EXPECT_EQ(exe.Detection()->virus.compare(0, 5, "EXPL_"), 0) << exe.Detection()->virus;
  EXPECT_EQ(exe.Detection()->layer, 1u);
  EXPECT_EQ(exe.Detection()->name, "setup.exe");
  EXPECT_EQ(plainDoc.Detection(), nullptr);
  EXPECT_EQ(exeAlone.Detection(), nullptr) << "an executable is suspicious only inside an archive";

  std::string scripts = MakeArchive({{"run.ps1", "Write-Host hi"}}, ArchiveKind::kZip);
  Recorder normal, aggressive;
  ScanMemory(scripts, &normal);
  EXPECT_EQ(normal.Detection(), nullptr);
  ASSERT_EQ(NKSetConfig(h_, NKCFG_AGGRESSIVE, 1, nullptr), NK_OK);
  ScanMemory(scripts, &aggressive);
  ASSERT_NE(aggressive.Detection(), nullptr);
  EXPECT_EQ(aggressive.Detection()->virus, "EXPL_SCRIPT_IN_ARCHIVE");
}

TEST_F(EngineTest, GenericMacroScanWithAHeuristicLevelJudgesMacros) {
  const struct {
    int generic, level;
    bool detected;
  } cases[] = {{0, 0, false}, {1, 0, false}, {0, 2, false}, {1, 1, true}, {1, 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("generic " + std::to_string(c.generic) + " level " + std::to_string(c.level));
    NKSetScanGenericMacroFlag(h_, c.generic);
    NKSetHeuristicLevel(h_, static_cast<uint16_t>(c.level));
    Recorder recorder;
    ScanMemory(WordDocument(true), &recorder);
    EXPECT_EQ(recorder.Detection() != nullptr, c.detected);
  }
}

TEST_F(EngineTest, LimitsAndEncryptionAreReportedWithTheirCodes) {
  std::string big(5000, 'a');
  std::string zip = MakeArchive({{"a.txt", "small"}, {"big.txt", big}, {"c.txt", "small"}}, ArchiveKind::kZip);
  std::string nested = MakeArchive(
      {{"l1.zip",
        MakeArchive({{"l2.zip", MakeArchive({{"deep.txt", Eicar()}}, ArchiveKind::kZip)}}, ArchiveKind::kZip)}},
      ArchiveKind::kZip);
  struct LimitCase {
    const char* what;
    std::string data;
    uint32_t sizeLimit, countLimit;
    int layers;
    int status;  // expected report
    unsigned layer;
    const char* name;
  };
  const std::vector<LimitCase> cases = {
      {"member over the size limit", zip, 1000, 0, 20, NK_ERR_EXTRACT_SIZE, 1, "big.txt"},
      {"members over the count limit", zip, 0, 2, 20, NK_ERR_EXTRACT_SIZE, 1, "c.txt"},
      {"archive deeper than the decompress layer", nested, 0, 0, 2, NK_ERR_TOO_MANY_LAYERS, 2, "l1.zip/l2.zip"},
      {"encrypted zip member", MakeArchive({{"secret.doc", "confidential"}}, ArchiveKind::kZip, "pw"), 0, 0, 20,
       NK_ERR_MEMBER_PASSWORD, 1, "secret.doc"},
      {"password-protected Office document", EncryptedOfficeDocument(), 0, 0, 20, NK_ERR_OFFICE_PASSWORD, 0,
       "attachment"},
      {"password-protected Office document in a zip",
       MakeArchive({{"plan.docx", EncryptedOfficeDocument()}}, ArchiveKind::kZip), 0, 0, 20, NK_ERR_OFFICE_PASSWORD, 1,
       "plan.docx"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    NKSetExtractFileSizeLimit(h_, c.sizeLimit);
    NKSetExtractFileCountLimit(h_, c.countLimit);
    NKSetDecompressLayer(h_, c.layers);
    Recorder recorder;
    EXPECT_EQ(ScanMemory(c.data, &recorder), NK_OK);
    const Event* found = recorder.Status(c.status);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->layer, c.layer);
    EXPECT_EQ(found->name, c.name);
    EXPECT_EQ(recorder.Detection(), nullptr) << "nothing past a limit is scanned";
  }
  // Within the limits the deep member is found.
  NKSetDecompressLayer(h_, 3);
  NKSetExtractFileCountLimit(h_, 0);
  Recorder deep;
  ScanMemory(nested, &deep);
  ASSERT_NE(deep.Detection(), nullptr);
  EXPECT_EQ(deep.Detection()->layer, 3u);
  EXPECT_EQ(deep.Detection()->name, "l1.zip/l2.zip/deep.txt");
}

// What an unpacker opens is walked whatever the file's type says: a zip
// behind other bytes or an executable stub, archive formats and
// compression methods the engine has no container type for, ar members
// whose mode has no file type, compressed text that the mtree reader would
// take for a list of paths, and zip members that only the local headers
// hold (read from the front, as streaming unpackers do). The same shapes
// holding nothing are clean and unreported.
TEST_F(EngineTest, ArchivesAnUnpackerOpensAreWalkedWhateverTheirType) {
  const std::string infectedZip = MakeArchive({{"eicar.com", Eicar()}}, ArchiveKind::kZip);
  const std::string cleanZip = MakeArchive({{"readme.txt", "hello there"}}, ArchiveKind::kZip);
  struct Shape {
    const char* what;
    std::function<std::string(const std::string& zip, const std::string& payload)> make;
    const char* name;  // of the infected member
    unsigned layer;
  };
  const std::string junk = std::string(3, '\0') + std::string(400, '\x7f');
  const std::vector<Shape> shapes = {
      {"zip behind other bytes", [&](const std::string& zip, const std::string&) { return junk + zip; }, "eicar.com",
       1},
      {"zip appended to an executable", [](const std::string& zip, const std::string&) { return PeExecutable() + zip; },
       "eicar.com", 1},
      {"tar in a zstd stream",
       [](const std::string& zip, const std::string&) { return MakeArchive({{"inner.zip", zip}}, ArchiveKind::kTarZstd); },
       "inner.zip/eicar.com", 2},
      {"tar in an lzma stream",
       [](const std::string& zip, const std::string&) { return MakeArchive({{"inner.zip", zip}}, ArchiveKind::kTarLzma); },
       "inner.zip/eicar.com", 2},
      {"tar in an lzip stream",
       [](const std::string& zip, const std::string&) { return MakeArchive({{"inner.zip", zip}}, ArchiveKind::kTarLzip); },
       "inner.zip/eicar.com", 2},
      {"ar archive",
       [](const std::string& zip, const std::string&) { return MakeArchive({{"inner.zip", zip}}, ArchiveKind::kAr); },
       "inner.zip/eicar.com", 2},
      {"ar member without a file type",
       [](const std::string& zip, const std::string&) { return ArWithoutFileTypes({{"inner.zip", zip}}); },
       "inner.zip/eicar.com", 2},
      {"xar archive",
       [](const std::string& zip, const std::string&) { return MakeArchive({{"inner.zip", zip}}, ArchiveKind::kXar); },
       "inner.zip/eicar.com", 2},
      {"warc archive",
       [](const std::string& zip, const std::string&) { return MakeArchive({{"inner.zip", zip}}, ArchiveKind::kWarc); },
       "inner.zip/eicar.com", 2},
      {"gzip of text that begins like a list of paths",
       [](const std::string&, const std::string& payload) {
         return MakeArchive({{"data", "notes\n" + payload + "\n"}}, ArchiveKind::kGzip);
       },
       "data", 1},
      {"zip member in the local headers only",
       [](const std::string&, const std::string& payload) {
         return ZipWithUnlistedMembers({{"readme.txt", "hello there"}}, {{"eicar.com", payload}});
       },
       "eicar.com", 1},
      {"zip behind a zip",
       [&](const std::string& zip, const std::string&) { return zip + cleanZip; }, "eicar.com", 1},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    Recorder infected, clean;
    EXPECT_EQ(ScanMemory(shape.make(infectedZip, Eicar()), &infected), NK_OK);
    const Event* found = infected.Detection();
    if (found == nullptr) {
      ADD_FAILURE() << "not found";
    } else {
      EXPECT_EQ(found->virus, "Eicar_test_file");
      EXPECT_EQ(found->name, shape.name);
      EXPECT_EQ(found->layer, shape.layer);
    }
    EXPECT_EQ(ScanMemory(shape.make(cleanZip, "nothing to see here"), &clean), NK_OK);
    EXPECT_EQ(clean.Detection(), nullptr);
    for (const Event& event : clean.Of("pf1")) EXPECT_GE(event.status, 0) << event.name;
  }
}

// Bytes as hex digits broken into lines, as RTF writers write them.
std::string HexLines(const std::string& bytes, const char* digits = "0123456789abcdef") {
  std::string hex;
  for (size_t i = 0; i < bytes.size(); ++i) {
    hex += digits[static_cast<uint8_t>(bytes[i]) >> 4];
    hex += digits[static_cast<uint8_t>(bytes[i]) & 15];
    if (i % 32 == 31) hex += "\r\n";
  }
  return hex;
}

// An RTF object group of the bytes.
std::string RtfObject(const std::string& bytes) {
  return "{\\object\\objemb{\\*\\objclass Package}{\\*\\objdata " + HexLines(bytes) + "}{\\result {\\pict x}}}";
}

// An OLE1 packaged object of `bytes` (header, class "Package", native data).
std::string PackagedObject(const std::string& bytes) {
  auto u32 = [](uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
  };
  return u32(0x501) + u32(2) + u32(8) + std::string("Package", 8) + u32(0) + u32(0) +
         u32(static_cast<uint32_t>(bytes.size())) + bytes;
}

// The objects an RTF document embeds are scanned as its members, the way a
// word processor loads them from their hex digits; a document of clean
// objects stays clean.
TEST_F(EngineTest, ObjectsAnRtfDocumentEmbedsAreScanned) {
  const std::string head = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}} Here is the file: ";
  const struct {
    const char* what;
    std::string document;
    const char* name;  // of the infected object, null when clean
    unsigned layer;
  } cases[] = {
      {"file as the object's bytes", head + RtfObject(Eicar()) + "}", "object1", 1},
      {"packaged file", head + RtfObject(PackagedObject(Eicar())) + "}", "object1", 1},
      {"second object", head + RtfObject("plain") + "\\par " + RtfObject(PackagedObject(Eicar())) + "}", "object2", 1},
      {"zip as the object", head + RtfObject(MakeArchive({{"eicar.com", Eicar()}}, ArchiveKind::kZip)) + "}",
       "object1/eicar.com", 2},
      {"upper-case digits after a control word",
       head + "{\\object{\\*\\objdata\\objalign0 " + HexLines(Eicar(), "0123456789ABCDEF") + "}}}", "object1", 1},
      {"zip as a run of raw bytes",
       [&] {
         const std::string zip = MakeArchive({{"eicar.com", Eicar()}}, ArchiveKind::kZip);
         return head + "{\\object{\\*\\objdata \\bin" + std::to_string(zip.size()) + " " + zip + "}}}";
       }(),
       "object1/eicar.com", 2},
      {"clean packaged file", head + RtfObject(PackagedObject("quarterly notes")) + "}", nullptr, 0},
      {"clean document", RtfDocument(), nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    EXPECT_EQ(ScanMemory(c.document, &recorder), NK_OK);
    for (const Event& event : recorder.Of("pf1")) EXPECT_GE(event.status, 0) << event.name;
    const Event* found = recorder.Detection();
    if (c.name == nullptr) {
      EXPECT_EQ(found, nullptr) << found->name;
    } else if (found == nullptr) {
      ADD_FAILURE() << "not found";
    } else {
      EXPECT_EQ(found->virus, "Eicar_test_file");
      EXPECT_EQ(found->name, c.name);
      EXPECT_EQ(found->layer, c.layer);
    }
  }
}

// A member only the local headers hold is walked even when a member the
// central directory lists has its name, wherever it stands: a streaming
// unpacker writes out both. A listed member is walked once. (Behind a
// program no streaming unpacker reads the local headers.)
TEST_F(EngineTest, UnlistedMembersSharingAListedNameAreWalked) {
  struct Shape {
    const char* what;
    std::vector<noksi_test::Member> (*members)(const std::string& payload);
    std::vector<size_t> listed;
    bool asFile;
    size_t handed;  // members the one-layer unpacking hands over
  };
  auto hiddenFirst = [](const std::string& payload) {
    return std::vector<noksi_test::Member>{{"readme.txt", payload}, {"readme.txt", "hello there"}};
  };
  auto hiddenBetween = [](const std::string& payload) {
    return std::vector<noksi_test::Member>{
        {"readme.txt", "hello there"}, {"readme.txt", payload}, {"readme.txt", "hello again"}};
  };
  auto hiddenAmongOthers = [](const std::string& payload) {
    return std::vector<noksi_test::Member>{
        {"a.txt", "first"}, {"readme.txt", payload}, {"b.txt", "second"}, {"readme.txt", "hello there"}};
  };
  const std::vector<Shape> shapes = {
      {"before the listed member", hiddenFirst, {1}, false, 2},
      {"between two listed members", hiddenBetween, {0, 2}, false, 3},
      {"among other members", hiddenAmongOthers, {0, 2, 3}, false, 4},
      {"before the listed member, read from a file", hiddenFirst, {1}, true, 2},
      {"between two listed members, read from a file", hiddenBetween, {0, 2}, true, 3},
      {"among other members, read from a file", hiddenAmongOthers, {0, 2, 3}, true, 4},
  };
  int index = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    for (bool infected : {true, false}) {
      SCOPED_TRACE(infected ? "infected" : "clean");
      const std::string zip = ZipListingOnly(shape.members(infected ? Eicar() : "nothing to see here"), shape.listed);
      Recorder recorder;
      if (shape.asFile) {
        const std::string path = temp_.File("unlisted" + std::to_string(index++) + ".zip");
        WriteFile(path, zip);
        EXPECT_EQ(ScanFile(path, &recorder), NK_OK);
      } else {
        EXPECT_EQ(ScanMemory(zip, &recorder), NK_OK);
      }
      const Event* found = recorder.Detection();
      if (!infected) {
        EXPECT_EQ(found, nullptr);
      } else if (found == nullptr) {
        ADD_FAILURE() << "not found";
      } else {
        EXPECT_EQ(found->virus, "Eicar_test_file");
        EXPECT_EQ(found->layer, 1u);
      }
      if (shape.asFile || infected) continue;
      // A listed member is handed over once, the unlisted one once more.
      MemoryResource resource(zip, "attachment");
      ASSERT_EQ(resource.status(), NK_OK);
      Recorder oneLayer;
      EXPECT_EQ(NKProcessFile(h_, resource.get(), 0, &oneLayer), NK_OK);
      EXPECT_EQ(oneLayer.Of("post").size(), shape.handed);
      TempFolder out;
      Recorder decompress;
      EXPECT_EQ(NKDecompress(h_, resource.get(), out.path().c_str(), 0, &decompress), NK_OK);
      EXPECT_EQ(decompress.Of("post").size(), shape.handed);
    }
  }
}

// The archive is written anew from its central directory: a member the
// local headers alone hold cannot be cleaned or deleted, and says so.
TEST_F(EngineTest, MembersOnlyTheLocalHeadersHoldAreNeverReportedChanged) {
  NKSetCleanZipFlag(h_, 1);
  const std::string path = temp_.File("bundle.zip");
  const std::string zip = ZipWithUnlistedMembers({{"readme.txt", "hello there"}}, {{"eicar.com", Eicar()}});
  WriteFile(path, zip);
  Recorder recorder;
  recorder.requestAction = NK_ACTION_DELETE;
  ScanFile(path, &recorder);
  ASSERT_NE(recorder.Detection(), nullptr);
  std::vector<Event> after = recorder.Of("pf2");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].name, "eicar.com");
  EXPECT_EQ(after[0].status, NK_ERR_FAIL);
  EXPECT_EQ(ReadFile(path), zip);
}

TEST_F(EngineTest, DetectionDetailsNamesCategoriesActionsProperties) {
  struct InfoCase {
    const char* virus;
    int action;
    std::vector<std::string> categories;
    const char* display;
    const char* category;  // first category, "" for none
    const char* subcategory;
  };
  const std::vector<InfoCase> cases = {
      {"Eicar_test_file", NK_RECOMMEND_DELETE, {}, "EICAR test file", "", ""},
      {"NK_TEST_CLEANABLE.A", NK_RECOMMEND_CLEAN, {"Trojan"}, "Cleanable test infection", "Trojan", "Trojan"},
      {"NK_TEST_MASSMAILER.A",
       NK_RECOMMEND_QUARANTINE,
       {"MassMailing", "Trojan"},
       "Mass-mailing test worm",
       "MassMailing",
       "Trojan"},
      {"SPYW_TEST.Dialer", NK_RECOMMEND_QUARANTINE, {"Spyware", "Dialer"}, "Dialer test sample", "Spyware", "Dialer"},
      {"Win.Adware.Unlisted", NK_RECOMMEND_QUARANTINE, {"Adware"}, "Win.Adware.Unlisted", "Adware", "Adware"},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.virus);
    NKVirusInfo records[8];
    memset(records, 0, sizeof(records));
    records[0].virusName = c.virus;
    EXPECT_GT(NKGetVirusInfo(h_, NK_VINFO_ACTION, records, 0), 0);
    EXPECT_EQ(records[0].action, c.action);
    int count = NKGetVirusInfo(h_, NK_VINFO_CATEGORY_COUNT, records, 0);
    ASSERT_EQ(count, static_cast<int>(c.categories.size()));
    EXPECT_EQ(NKGetVirusInfo(h_, NK_VINFO_CATEGORIES, records, 0), count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(records[i].text, c.categories[i]);
    char buffer[100];
    NKPropertyBuffer out = {sizeof(buffer), buffer};
    EXPECT_EQ(NKGetVirusPropertyByName(h_, c.virus, NK_VPROP_DISPLAY_NAME, nullptr, &out), 1);
    EXPECT_STREQ(buffer, c.display);
    EXPECT_EQ(NKGetVirusPropertyByName(h_, c.virus, NK_VPROP_CATEGORY, nullptr, &out), *c.category ? 1 : 0);
    if (*c.category) {
      EXPECT_STREQ(buffer, c.category);
    }
    EXPECT_EQ(NKGetVirusPropertyByName(h_, c.virus, NK_VPROP_SUBCATEGORY, nullptr, &out), *c.subcategory ? 1 : 0);
    if (*c.subcategory) {
      EXPECT_STREQ(buffer, c.subcategory);
    }
  }
  NKVirusInfo record = {};
  EXPECT_EQ(NKGetVirusInfo(h_, NK_VINFO_ACTION, &record, 0), NK_ERR_BAD_PARAM) << "no detection named";
}

// ---- Actions ------------------------------------------------------------------------

TEST_F(EngineTest, CleaningRemovesTheInfectionFromAFileAndReportsIt) {
  std::string path = temp_.File("invoice.txt");
  WriteFile(path, std::string("Dear customer,\n") + kCleanableMarker + "\nregards\n");
  NKSetVirusAction(h_, NK_ACTION_CLEAN);
  Recorder recorder;
  recorder.requestAction = NK_ACTION_CLEAN;
  EXPECT_EQ(ScanFile(path, &recorder), NK_OK);
  std::vector<Event> after = recorder.Of("pf2");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].status, 0) << "cleaning succeeded";
  EXPECT_EQ(after[0].action, NK_ACTION_CLEAN);
  EXPECT_EQ(ReadFile(path), "Dear customer,\n\nregards\n");
  Recorder rescan;
  ScanFile(path, &rescan);
  EXPECT_EQ(rescan.Detection(), nullptr);
}

TEST_F(EngineTest, ActionsThatCannotBeDoneAreReportedAsFailed) {
  struct FailCase {
    const char* what;
    bool file;
    std::string data;
    int action;
  };
  const std::vector<FailCase> cases = {
      {"EICAR is not cleanable", true, Eicar(), NK_ACTION_CLEAN},
      {"memory cannot be cleaned", false, kCleanableMarker, NK_ACTION_CLEAN},
      {"memory cannot be deleted", false, Eicar(), NK_ACTION_DELETE},
      {"member without the clean-zip flag", false, MakeArchive({{"a.txt", kCleanableMarker}}, ArchiveKind::kZip),
       NK_ACTION_CLEAN},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    recorder.requestAction = c.action;
    std::string path = temp_.File("sample.bin");
    if (c.file) {
      WriteFile(path, c.data);
      ScanFile(path, &recorder);
      EXPECT_EQ(ReadFile(path), c.data) << "the file is unchanged";
    } else {
      ScanMemory(c.data, &recorder);
    }
    std::vector<Event> after = recorder.Of("pf2");
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after.front().status, 0);
    EXPECT_EQ(after.front().action, c.action);
  }
}

TEST_F(EngineTest, DeleteRemovesTheFile) {
  std::string path = temp_.File("eicar.com");
  WriteFile(path, Eicar());
  Recorder recorder;
  recorder.requestAction = NK_ACTION_DELETE;
  ScanFile(path, &recorder);
  ASSERT_EQ(recorder.Of("pf2").size(), 1u);
  EXPECT_EQ(recorder.Of("pf2")[0].status, 0);
  EXPECT_FALSE(FileExists(path));
}

TEST_F(EngineTest, CleanZipRewritesTheArchiveWithTheMemberCleanedOrDeleted) {
  NKSetCleanZipFlag(h_, 1);
  std::string path = temp_.File("bundle.zip");
  WriteFile(path, MakeArchive({{"letter.txt", std::string("A ") + kCleanableMarker + " B"},
                               {"eicar.com", Eicar()},
                               {"notes.txt", "keep me"}},
                              ArchiveKind::kZip));
  Recorder recorder;
  recorder.requestAction = NK_ACTION_CLEAN;  // EICAR cannot be cleaned: asked again with delete below
  ScanFile(path, &recorder);
  // The cleanable member was cleaned, EICAR's cleaning failed; the archive changed.
  std::vector<Event> after = recorder.Of("pf2");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].layer, 1u);
  EXPECT_EQ(after[0].status, 0);
  EXPECT_EQ(after[1].layer, 1u);
  EXPECT_NE(after[1].status, 0);
  EXPECT_EQ(after[2].layer, 0u) << "then the archive itself, rewritten";
  EXPECT_EQ(after[2].status, 0);

  Recorder second;
  second.requestAction = NK_ACTION_DELETE;
  ScanFile(path, &second);
  ASSERT_NE(second.Detection(), nullptr);
  EXPECT_EQ(second.Detection()->virus, "Eicar_test_file");
  Recorder third;
  ScanFile(path, &third);
  EXPECT_EQ(third.Detection(), nullptr);
  std::vector<std::string> members;
  for (const Event& e : third.Of("post")) members.push_back(e.name + "=" + e.data);
  EXPECT_EQ(members, (std::vector<std::string>{"letter.txt=A  B", "notes.txt=keep me"}));
}

TEST_F(EngineTest, CleanedMemberIsPutBackPerArchiveFormat) {
  NKSetCleanZipFlag(h_, 1);
  const struct {
    const char* what;
    ArchiveKind kind;
    bool rewritable;
  } cases[] = {{"zip", ArchiveKind::kZip, true},
               {"tar.gz keeps its compression", ArchiveKind::kTarGz, true},
               {"7z cannot be written back", ArchiveKind::kSevenZip, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = temp_.File("bundle");
    std::string original = MakeArchive({{"letter.txt", std::string("A ") + kCleanableMarker + " B"}}, c.kind);
    WriteFile(path, original);
    Recorder recorder;
    recorder.requestAction = NK_ACTION_CLEAN;
    ScanFile(path, &recorder);
    std::vector<Event> after = recorder.Of("pf2");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].layer, 0u);
    EXPECT_EQ(after[1].status == 0, c.rewritable);
    NKDTYPE type;
    NKResourceDataType(h_, path.c_str(), 0, 0, 0, &type);
    NKDTYPE originalType;
    NKDataType(h_, original.data(), static_cast<int>(original.size()), &originalType);
    EXPECT_EQ(type.type, originalType.type) << "same format after the rewrite";
    Recorder rescan;
    ScanFile(path, &rescan);
    EXPECT_EQ(rescan.Detection() == nullptr, c.rewritable);
    if (!c.rewritable) {
      EXPECT_EQ(ReadFile(path), original);
    }
  }
}

TEST_F(EngineTest, MacroIsStrippedFromAnOfficeDocumentOnClean) {
  ASSERT_EQ(NKSetConfig(h_, NKCFG_HEURISTIC, 1, nullptr), NK_OK);
  std::string path = temp_.File("report.docx");
  WriteFile(path, WordDocument(true));
  Recorder recorder;
  recorder.requestAction = NK_ACTION_CLEAN;
  ScanFile(path, &recorder);
  ASSERT_EQ(recorder.Of("pf2").size(), 1u);
  EXPECT_EQ(recorder.Of("pf2")[0].status, 0);
  Recorder rescan;
  ScanFile(path, &rescan);
  EXPECT_EQ(rescan.Detection(), nullptr);
  NKDTYPE type;
  NKResourceDataType(h_, path.c_str(), 0, 0, 0, &type);
  EXPECT_EQ(type.type, NKDT_OFFICE2007) << "still an Office document";
}

// ---- Callbacks -------------------------------------------------------------------------

TEST_F(EngineTest, ScanCallbacksComeInOrderWithLayers) {
  std::string inner = MakeArchive({{"b.txt", "bee"}}, ArchiveKind::kZip);
  std::string outer = MakeArchive({{"a.txt", "ay"}, {"inner.zip", inner}}, ArchiveKind::kTarGz);
  Recorder recorder;
  ScanMemory(outer, &recorder, "outer.tar.gz");
  std::vector<std::string> order;
  for (const Event& e : recorder.events) order.push_back(e.kind + ":" + std::to_string(e.layer) + ":" + e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"pf1:0:outer.tar.gz", "pre:0:outer.tar.gz", "post:0:a.txt", "pf1:1:a.txt",
                                             "post:0:inner.zip", "pf1:1:inner.zip", "pre:0:inner.zip",
                                             "post:0:inner.zip/b.txt", "pf1:2:inner.zip/b.txt"}));
  EXPECT_EQ(recorder.Of("post")[0].data, "ay");
  EXPECT_EQ(recorder.Of("post")[1].type.type, NKDT_ZIP) << "NKDataTypeFD on the member inside the callback";
  EXPECT_FALSE(recorder.wrongThread);
}

// A scan holds its handle's signature set for the walk, yet a callback may
// give the handle another one: the members after it are judged by that one.
struct PatternSwitch {
  NKCONTEXT handle = 0;
  bool switched = false;
  std::vector<std::string> detections;  // "member:name"
};

int SwitchPatternsAfterFirstMember(NKCONTEXT h, NKPFCB* block, int stage, int*) {
  auto* state = static_cast<PatternSwitch*>(block->userData);
  if (stage != NK_STAGE_BEFORE) return 0;
  if (block->status > 0) state->detections.push_back(std::string(block->memberName) + ":" + block->virusName);
  if (!state->switched && std::string(block->memberName) == "first.txt") {
    state->switched = true;
    if (NKReadVirusPattern(h, 0, "xwaptn.", nullptr) != NK_OK) state->detections.push_back("pattern read failed");
  }
  return 0;
}

TEST(SignatureSetTest, PatternsReadByACallbackJudgeTheMembersAfterIt) {
  TempFolder folder;
  CopyShippedPatterns(folder.path());
  PatternSwitch state;
  ASSERT_EQ(NKInit(0, "ZRN3.0", 0, &state.handle), NK_OK);
  NKSetPatternPath(state.handle, folder.path().c_str());
  ASSERT_EQ(NKReadVirusPattern(state.handle, 0, nullptr, nullptr), NK_OK);  // the main pattern alone
  ASSERT_EQ(NKSetProcessFileCallBackFunc(state.handle, &SwitchPatternsAfterFirstMember), NK_OK);
  const std::string adware = std::string("xx ") + kAdwareMarker + " yy";
  auto scan = [&](const std::string& data) {
    NKHANDLE* handle = nullptr;
    ASSERT_EQ(NKOpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &handle), NK_OK);
    std::string path = "[n/a]", name = "attachment";
    RESOURCE resource = {&path[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
    EXPECT_EQ(NKScanResource(state.handle, &resource, &state), NK_OK);
    NKCloseResource(handle);
  };
  scan(MakeArchive({{"before.txt", adware}}, ArchiveKind::kZip));
  EXPECT_TRUE(state.detections.empty()) << "the main pattern alone knows no adware";
  scan(MakeArchive({{"first.txt", "hello"}, {"second.txt", adware}}, ArchiveKind::kZip));
  EXPECT_TRUE(state.switched);
  EXPECT_EQ(state.detections, (std::vector<std::string>{"second.txt:SPYW_TEST.Adware"}));
  EXPECT_EQ(NKQuit(state.handle), NK_OK);
}

TEST_F(EngineTest, PreExtractCanSkipAndPostExtractCanStop) {
  std::string zip = MakeArchive({{"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}}, ArchiveKind::kZip);
  Recorder skip;
  skip.preExtractAnswer = 1;
  ScanMemory(zip, &skip);
  EXPECT_TRUE(skip.Of("post").empty());
  Recorder stop;
  stop.postExtractAnswer = -1;
  ScanMemory(zip, &stop);
  EXPECT_EQ(stop.Of("post").size(), 1u);
}

TEST_F(EngineTest, ProcessFileUnpacksOneLayerAndDecompressExtractsToTheFolder) {
  std::string zip = MakeArchive({{"dir/a.txt", "one"}, {"nested.zip", MakeArchive({{"x", "y"}}, ArchiveKind::kZip)}},
                                ArchiveKind::kZip);
  MemoryResource resource(zip, "bundle.zip");
  ASSERT_EQ(resource.status(), NK_OK);
  Recorder oneLayer;
  EXPECT_EQ(NKProcessFile(h_, resource.get(), 0, &oneLayer), NK_OK);
  std::vector<std::string> names;
  for (const Event& e : oneLayer.Of("post")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"dir/a.txt", "nested.zip"}));
  EXPECT_TRUE(oneLayer.Of("pf1").empty()) << "no status to report";
  EXPECT_EQ(oneLayer.Of("post")[0].resourceKind, static_cast<uint32_t>(NK_RESOURCE_MEMORY));

  TempFolder out;
  Recorder decompress;
  EXPECT_EQ(NKDecompress(h_, resource.get(), out.path().c_str(), 0, &decompress), NK_OK);
  names.clear();
  for (const Event& e : decompress.Of("post")) {
    names.push_back(e.name);
    EXPECT_EQ(e.resourceKind, static_cast<uint32_t>(NK_RESOURCE_FILE));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"dir/a.txt", "nested.zip", "nested.zip/x"}));
  EXPECT_EQ(decompress.Of("post")[0].data, "one");
  EXPECT_TRUE(ListFolder(out.path()).empty()) << "extracted files are removed after the callback";
  EXPECT_EQ(NKDecompress(h_, resource.get(), temp_.File("no-such-folder").c_str(), 0, &decompress), NK_ERR_BAD_PARAM);

  // Excluded extensions are not opened as archives.
  NKAddArchProcessExcludeExtName(h_, "ZIP");
  Recorder excluded;
  NKProcessFile(h_, resource.get(), 0, &excluded);
  EXPECT_TRUE(excluded.Of("post").empty());
}

// The filters' unpacking (one layer for the content filter, into a folder
// for the attachment filter) hands over what the scan walks: the members
// of what an unpacker opens whatever its type, and the objects an RTF
// document embeds, a packaged file as the file it carries, under the name
// it is written out with. The engine says so of each type.
TEST_F(EngineTest, UnpackingHandsOverWhatAnUnpackerOrAWordProcessorOpens) {
  const std::string program = PeExecutable();
  const std::vector<noksi_test::Member> members = {{"setup.exe", program}};
  const std::string zip = MakeArchive(members, ArchiveKind::kZip);
  const std::string junk = std::string(3, '\0') + std::string(400, '\x7f');
  const struct {
    const char* what;
    std::string file;
    const char* member;  // the name handed over, with `program` as its bytes
  } cases[] = {
      {"zip behind other bytes", junk + zip, "setup.exe"},
      {"zip appended to a PDF", PdfDocument() + zip, "setup.exe"},
      {"ar archive", MakeArchive(members, ArchiveKind::kAr), "setup.exe"},
      {"xar archive", MakeArchive(members, ArchiveKind::kXar), "setup.exe"},
      {"tar in a zstd stream", MakeArchive(members, ArchiveKind::kTarZstd), "setup.exe"},
      {"zip member in the local headers only", ZipWithUnlistedMembers({{"readme.txt", "hello"}}, members), "setup.exe"},
      {"RTF packaged file", RtfWithObject("Run it.", OlePackagedFile("setup.exe", program)), "object1/setup.exe"},
      {"RTF object of the file's own bytes", RtfWithObject("Run it.", program), "object1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryResource resource(c.file, "attachment");
    ASSERT_EQ(resource.status(), NK_OK);
    NKDTYPE type = {0, 0};
    ASSERT_EQ(NKDataType(h_, c.file.data(), static_cast<int>(c.file.size()), &type), NK_OK);
    EXPECT_EQ(NKDCIsUnpackable(&type, 0), 1) << type.type;
    Recorder oneLayer;
    EXPECT_EQ(NKProcessFile(h_, resource.get(), 0, &oneLayer), NK_OK);
    TempFolder out;
    Recorder decompress;
    EXPECT_EQ(NKDecompress(h_, resource.get(), out.path().c_str(), 0, &decompress), NK_OK);
    for (const Recorder* recorder : {&oneLayer, &decompress}) {
      bool handed = false;
      for (const Event& e : recorder->Of("post")) handed = handed || (e.name == c.member && e.data == program);
      EXPECT_TRUE(handed) << (recorder == &oneLayer ? "one layer" : "into a folder");
      for (const Event& e : recorder->Of("pf1")) EXPECT_GE(e.status, 0) << e.name;
    }
  }
  // Text is read as text; Office 2007 documents are the text kit's.
  for (const std::string& file :
       {std::string("Quarterly notes.\nSee the figures.\n"), HtmlDocument(), WordDocument(false)}) {
    NKDTYPE type = {0, 0};
    ASSERT_EQ(NKDataType(h_, file.data(), static_cast<int>(file.size()), &type), NK_OK);
    EXPECT_EQ(NKDCIsUnpackable(&type, 0), 0) << type.type;
  }
}

// rar 4 and 5, cab and lha archives are read through libarchive: EICAR in
// one is found inside its member, the one-layer unpacking hands the member
// over, a clean one reports nothing. libarchive reads no arj archive: the
// scan says it could not read it, clean or not.
TEST_F(EngineTest, ArchivesOfFormatsLibarchiveOnlyReadsAreWalked) {
  const struct {
    const char* what;
    StoredKind kind;
    bool readable;
  } cases[] = {
      {"rar 4", StoredKind::kRar4, true}, {"rar 5", StoredKind::kRar5, true}, {"cab", StoredKind::kCab, true},
      {"lha", StoredKind::kLha, true},    {"arj", StoredKind::kArj, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder infected, clean;
    // EICAR in a deflated zip, so that only the walk of the archive finds it.
    const std::string zip = MakeArchive({{"eicar.com", Eicar()}}, ArchiveKind::kZip);
    EXPECT_EQ(ScanMemory(StoredArchive(c.kind, {{"inner.zip", zip}}), &infected), NK_OK);
    const std::string notes = StoredArchive(c.kind, {{"notes.txt", "quarterly notes"}});
    EXPECT_EQ(ScanMemory(notes, &clean), NK_OK);
    // The stored zip is also read where it lies in the archive's bytes.
    const Event* found = infected.Detection();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->virus, "Eicar_test_file");
    EXPECT_NE(found->name.find("eicar.com"), std::string::npos) << found->name;
    EXPECT_EQ(clean.Detection(), nullptr);
    if (!c.readable) {
      EXPECT_NE(clean.Status(NK_ERR_ARCHIVE_DAMAGED), nullptr);
      continue;
    }
    for (const Event& e : clean.Of("pf1")) EXPECT_GE(e.status, 0) << e.name;
    NKHANDLE* handle = nullptr;
    ASSERT_EQ(NKOpenResource(notes.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(notes.size()), &handle), NK_OK);
    std::string placeholder = "[n/a] memory", name = "bundle";
    RESOURCE resource = {&placeholder[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
    Recorder oneLayer;
    EXPECT_EQ(NKProcessFile(h_, &resource, 0, &oneLayer), NK_OK);
    ASSERT_EQ(oneLayer.Of("post").size(), 1u);
    EXPECT_EQ(oneLayer.Of("post")[0].name, "notes.txt");
    EXPECT_EQ(oneLayer.Of("post")[0].data, "quarterly notes");
    NKCloseResource(handle);
  }
}

// An archive whose last member is a stored zip holds that zip's central
// directory at its end, where libarchive looks first: its unpacker reads the
// archive from the front, so the archive's own members are walked and
// handed over (a zip hiding EICAR beside the decoy), and the zip a zip
// unpacker finds there is read as well (a zip appended to the archive).
TEST_F(EngineTest, AnArchiveEndingInAZipIsReadAsItsOwnFormatAndAsThatZip) {
  const std::string infectedZip = MakeArchive({{"eicar.com", Eicar()}}, ArchiveKind::kZip);
  const std::string decoy = MakeArchive({{"readme.txt", "hello there"}}, ArchiveKind::kZip);
  for (StoredKind kind : {StoredKind::kRar4, StoredKind::kRar5, StoredKind::kCab, StoredKind::kLha}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::string beside = StoredArchive(kind, {{"tools.zip", infectedZip}, {"decoy.zip", decoy}});
    const std::string appended = StoredArchive(kind, {{"notes.txt", "quarterly notes"}}) + infectedZip;
    struct Case {
      const char* what;
      std::string file;
      const char* name;  // of the detection
      unsigned layer;
      std::vector<std::string> handed;  // among the members the one-layer unpacking hands over
    };
    std::vector<Case> cases = {
        {"EICAR beside a decoy zip", beside, "tools.zip/eicar.com", 2, {"tools.zip", "decoy.zip"}},
        {"zip appended", appended, "eicar.com", 1, {"notes.txt", "eicar.com"}}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Recorder recorder;
      EXPECT_EQ(ScanMemory(c.file, &recorder), NK_OK);
      const Event* found = recorder.Detection();
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, c.name);
      EXPECT_EQ(found->layer, c.layer);
      NKHANDLE* handle = nullptr;
      ASSERT_EQ(NKOpenResource(c.file.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(c.file.size()), &handle),
                NK_OK);
      std::string placeholder = "[n/a] memory", name = "bundle";
      RESOURCE resource = {&placeholder[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
      Recorder oneLayer;
      EXPECT_EQ(NKProcessFile(h_, &resource, 0, &oneLayer), NK_OK);
      std::set<std::string> names;
      for (const Event& e : oneLayer.Of("post")) names.insert(e.name);
      for (const std::string& member : c.handed) EXPECT_EQ(names.count(member), 1u) << member;
      NKCloseResource(handle);
    }
  }
}

// Scans and unpacks one layer of bytes: what was detected and which
// members the one-layer unpacking handed over, how often each.
class AppendedArchiveTest : public EngineTest {
 protected:
  // The members detected; whether the archive was reported damaged.
  std::vector<std::string> Detected(const std::string& file, bool* damaged = nullptr) {
    Recorder recorder;
    EXPECT_EQ(ScanMemory(file, &recorder), NK_OK);
    std::vector<std::string> names;
    bool seen = false;
    for (const Event& e : recorder.Of("pf1")) {
      if (e.status > 0) names.push_back(e.name);
      if (e.status == NK_ERR_ARCHIVE_DAMAGED && damaged != nullptr) {
        seen = true;
      } else {
        EXPECT_GE(e.status, 0) << e.name;
      }
    }
    if (damaged != nullptr) *damaged = seen;
    return names;
  }
  // From memory, or from a file of the bytes.
  std::multiset<std::string> Handed(const std::string& file, bool fromFile = false) {
    NKHANDLE* handle = nullptr;
    std::string placeholder = "[n/a] memory", name = "bundle", path = files_.File("bundle");
    RESOURCE resource = {&path[0], &path[0], nullptr, NK_RESOURCE_FILE, 0};
    if (fromFile) {
      WriteFile(path, file);
    } else {
      EXPECT_EQ(NKOpenResource(file.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(file.size()), &handle), NK_OK);
      resource = {&placeholder[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
    }
    Recorder oneLayer;
    EXPECT_EQ(NKProcessFile(h_, &resource, 0, &oneLayer), NK_OK);
    if (handle != nullptr) NKCloseResource(handle);
    std::multiset<std::string> names;
    for (const Event& e : oneLayer.Of("post")) names.insert(e.name);
    return names;
  }

  TempFolder files_;
};

// An archive followed by a zip: libarchive reads the archive its bytes
// begin with and stops at its end, where a zip unpacker opens the zip by
// the end record in the file's last bytes (with a comment after it, or a
// byte more). Both are read: the zip's members are scanned and handed over
// beside the archive's, also one named as a member of the archive. An
// archive with nothing behind it, or with a clean zip there, reports
// nothing.
TEST_F(AppendedArchiveTest, AZipAppendedToAnArchiveIsReadAsWell) {
  const std::string infected = MakeArchive({{"eicar.com", Eicar()}}, ArchiveKind::kZip);
  const std::string clean = MakeArchive({{"readme.txt", "hello there"}}, ArchiveKind::kZip);
  auto endings = [](const std::string& zip) {
    std::string commented = zip;
    commented[commented.size() - 2] = 7;  // the comment's length
    return std::vector<std::string>{zip, commented + "comment", zip + "\n"};
  };
  std::vector<FrontFormat> fronts = FrontFormats();
  fronts.push_back(
      {"zip", "bundle.zip", [](const std::vector<Member>& m) { return MakeArchive(m, ArchiveKind::kZip); }});
  for (const FrontFormat& front : fronts) {
    SCOPED_TRACE(front.what);
    const std::string notes = front.make({{"notes.txt", "quarterly notes"}});
    for (bool bad : {true, false}) {
      for (const std::string& zip : endings(bad ? infected : clean)) {
        const std::string file = notes + zip;
        bool damaged = false;
        EXPECT_EQ(Detected(file, &damaged), bad ? std::vector<std::string>{"eicar.com"} : std::vector<std::string>{});
        EXPECT_EQ(damaged, front.behind != FrontFormat::kLeft);
        std::multiset<std::string> handed = {bad ? "eicar.com" : "readme.txt"};
        if (front.behind != FrontFormat::kFailing) handed.insert("notes.txt");
        EXPECT_EQ(Handed(file), handed);
      }
    }
    bool damaged = false;
    EXPECT_EQ(Detected(front.make({{"eicar.com", "quarterly notes"}}) + infected, &damaged),
              std::vector<std::string>{"eicar.com"})
        << "beside a member of the same name";
    EXPECT_TRUE(Detected(notes).empty());
    EXPECT_EQ(Handed(notes), std::multiset<std::string>{"notes.txt"});
  }
}

// Two zips one after the other: a zip unpacker opens the second by the end
// record at the file's end, a streaming one reads the first from the
// front. The first one's members are its own, also those named as members
// of the second; a lone zip's members are read once, from memory or from a
// file (whose local headers are always read).
TEST_F(AppendedArchiveTest, AZipFollowedByAZipIsReadAsBoth) {
  const std::string infected = MakeArchive({{"eicar.com", Eicar()}}, ArchiveKind::kZip);
  const std::string namesake = MakeArchive({{"eicar.com", "quarterly notes"}}, ArchiveKind::kZip);
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    for (const std::string& file : {infected + namesake, namesake + infected}) {
      EXPECT_EQ(Detected(file), std::vector<std::string>{"eicar.com"});
      EXPECT_EQ(Handed(file, fromFile), (std::multiset<std::string>{"eicar.com", "eicar.com"}));
    }
    const std::string one = MakeArchive({{"a.txt", "one"}, {"b.txt", "two"}}, ArchiveKind::kZip);
    EXPECT_EQ(Handed(one, fromFile), (std::multiset<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(Handed(one + MakeArchive({{"c.txt", "three"}}, ArchiveKind::kZip), fromFile),
              (std::multiset<std::string>{"a.txt", "b.txt", "c.txt"}));
  }
}

// A zip that is the archive's last member ends the file as an appended one
// does (a cab or ar archive holds nothing after its last member's bytes),
// but it lies inside the archive: it is read once, as that member.
TEST_F(AppendedArchiveTest, AZipThatIsTheLastMemberIsReadOnceAsThatMember) {
  const std::string infected = MakeArchive({{"eicar.com", Eicar()}}, ArchiveKind::kZip);
  for (const FrontFormat& front : FrontFormats()) {
    SCOPED_TRACE(front.what);
    const std::string file = front.make({{"notes.txt", "quarterly notes"}, {"tools.zip", infected}});
    EXPECT_EQ(Detected(file), std::vector<std::string>{"tools.zip/eicar.com"});
    EXPECT_EQ(Handed(file), (std::multiset<std::string>{"notes.txt", "tools.zip"}));
  }
}

TEST_F(EngineTest, MembersGoToTheTempFolderWhenNotKeptInMemory) {
  std::string zip = MakeArchive({{"a.txt", "one"}, {"big.txt", std::string(3000, 'b')}}, ArchiveKind::kZip);
  NKHANDLE* handle = nullptr;
  ASSERT_EQ(NKOpenResource(zip.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(zip.size()), &handle), NK_OK);
  std::string placeholder = "[n/a] memory", name = "bundle.zip";
  RESOURCE resource = {&placeholder[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
  const struct {
    const char* what;
    int smart, keep;
    uint32_t memorySize;
    uint32_t kinds[2];
    size_t kept;
  } cases[] = {
      {"small members in memory", 1, 0, 2000, {NK_RESOURCE_MEMORY, NK_RESOURCE_FILE}, 0},
      {"smart decompression off", 0, 0, 409600, {NK_RESOURCE_FILE, NK_RESOURCE_FILE}, 0},
      {"extracted files kept", 1, 1, 409600, {NK_RESOURCE_FILE, NK_RESOURCE_FILE}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    NKSetTempPath(h_, folder.path().c_str());
    NKSetSmartDecompressFlag(h_, c.smart);
    NKSetKeepDecompressFileFlag(h_, c.keep);
    NKSetMemoryDecompressSize(h_, c.memorySize);
    Recorder recorder;
    ASSERT_EQ(NKProcessFile(h_, &resource, 0, &recorder), NK_OK);
    std::vector<Event> members = recorder.Of("post");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].resourceKind, c.kinds[0]);
    EXPECT_EQ(members[1].resourceKind, c.kinds[1]);
    EXPECT_EQ(members[1].data, std::string(3000, 'b'));
    EXPECT_EQ(ListFolder(folder.path()).size(), c.kept);
  }
  NKCloseResource(handle);
}

TEST_F(EngineTest, OleEmbeddedObjectsReachTheirCallback) {
  Recorder recorder;
  ScanMemory(WordDocumentWithEmbedding(MakeArchive({{"x.txt", "x"}}, ArchiveKind::kZip)), &recorder, "report.docx");
  std::vector<Event> objects = recorder.Of("ole");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].layer, 1u);
  EXPECT_EQ(objects[0].type.type, NKDT_ZIP);
  EXPECT_EQ(objects[0].name, "word/embeddings/oleObject1.bin");
  NKSetOleEmbedScanLayer(h_, 0);
  Recorder none;
  ScanMemory(WordDocumentWithEmbedding("abc"), &none);
  EXPECT_TRUE(none.Of("ole").empty());
}

TEST_F(EngineTest, ReadResourceInChunks) {
  std::string data(150000, 'z');
  data[149999] = '!';
  NKHANDLE* handle = nullptr;
  ASSERT_EQ(NKOpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &handle), NK_OK);
  EXPECT_EQ(NKResourceSize(handle), 150000);
  EXPECT_EQ(NKLseekResource(handle, 0, 0), 0);
  std::string read;
  std::vector<char> chunk(65535);
  int result = 0;
  do {
    uint32_t got = 0;
    result = NKReadResource(handle, chunk.data(), static_cast<uint32_t>(chunk.size()), &got);
    read.append(chunk.data(), got);
  } while (result == 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(read, data);
  NKCloseResource(handle);
  EXPECT_EQ(NKOpenResource(temp_.File("missing").c_str(), NK_RESOURCE_FILE, 0, 0, 0, &handle), NK_ERR_IO);
}

TEST_F(EngineTest, HandlesAndSettingsAreChecked) {
  EXPECT_EQ(NKScanResource(12345, nullptr, nullptr), NK_ERR_BAD_HANDLE);
  EXPECT_EQ(NKQuit(12345), NK_ERR_BAD_HANDLE);
  EXPECT_EQ(NKSetHeuristicLevel(h_, 9), NK_ERR_BAD_PARAM);
  EXPECT_EQ(NKSetConfig(h_, 0x12345678, 1, nullptr), NK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NKSetConfig(h_, NKCFG_AFI_ENABLE, AFI_LAYER_BGN_ID, nullptr), NK_ERR_NOT_SUPPORTED)
      << "the layer records are the advanced-threat engine's";
  EXPECT_EQ(NKSetCharacterEnvType(3), NK_ERR_BAD_PARAM);
  EXPECT_EQ(NKSetCharacterEnvType(NK_CHARENV_JAPANESE), NK_OK);
  EXPECT_EQ(NKGetCharacterEnvType(), NK_CHARENV_JAPANESE);
  NKSetCharacterEnvType(NK_CHARENV_DEFAULT);

  NKCONTEXT bare = 0;
  ASSERT_EQ(NKInit(0, nullptr, 0, &bare), NK_OK);
  Recorder recorder;
  std::string path = "x", name = "x";
  RESOURCE resource = {&path[0], &name[0], nullptr, NK_RESOURCE_FILE, 0};
  EXPECT_EQ(NKScanResource(bare, &resource, &recorder), NK_ERR_NO_PATTERN_LOADED);
  NKCONTEXT child = 0;
  ASSERT_EQ(NKInit(0, nullptr, h_, &child), NK_OK) << "a child of a running handle";
  EXPECT_EQ(NKGetDecompressLayer(child), NKGetDecompressLayer(h_));
  NKQuit(child);
  NKQuit(bare);
}

// ---- Utilities and entry points this engine does not offer ---------------------------------

TEST(UtilityTest, PlainUtilitiesWorkAsNamed) {
  EXPECT_EQ(NKCrc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(NKCalculateCRC(NKCalculateCRC(0, "12345", 5), "6789", 4), 0xCBF43926u);
  EXPECT_EQ(NKStricmp("Hello", "hELLO"), 0);
  EXPECT_EQ(NKStrnicmp("HelloA", "hELLOb", 5), 0);
  char text[] = "  Mixed Case\t ";
  EXPECT_STREQ(NKStrip(text), "Mixed Case");
  EXPECT_STREQ(NKToUpperString(text), "MIXED CASE");
  EXPECT_STREQ(NKToLowerString(text), "mixed case");
  EXPECT_STREQ(NKRemoveWhiteChar(text), "mixedcase");
  EXPECT_STREQ(NKBaseName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(NKMatch("*.DOC", "report.doc"), 1);
  EXPECT_EQ(NKMatch("*.xls", "report.doc"), 0);
  EXPECT_EQ(NKIsFullPathName("/x"), 1);
  EXPECT_EQ(NKSwapShort(0x1234), 0x3412);
  EXPECT_EQ(NKSwapLong(0x12345678u), 0x78563412u);
  TempFolder folder;
  std::string tree = folder.File("a/b/c");
  EXPECT_EQ(NKCreateDirectoryTree(tree.c_str()), NK_OK);
  EXPECT_EQ(NKIsDir(tree.c_str()), 1);
  char merged[256];
  EXPECT_EQ(NKMergeDir(tree.c_str(), "f.txt", merged, sizeof(merged)), NK_OK);
  WriteFile(merged, "12345");
  EXPECT_EQ(NKSizeOfFile(merged), 5);
  std::string copy = folder.File("copy.txt");
  EXPECT_EQ(NKCopyFile(merged, copy.c_str()), NK_OK);
  EXPECT_EQ(ReadFile(copy), "12345");
  char found[64];
  void* find = nullptr;
  EXPECT_EQ(NKFindFirst(folder.path().c_str(), "*.TXT", found, sizeof(found), &find), NK_OK);
  EXPECT_STREQ(found, "copy.txt");
  EXPECT_EQ(NKFindNext(find, found, sizeof(found)), NK_ERR_FAIL);
  char small[4];
  EXPECT_EQ(NKMergeDir("/long/folder", "name", small, sizeof(small)), NK_ERR_BAD_PARAM) << "never overflows";
}

TEST(UtilityTest, EntryPointsNotOfferedSayNotSupported) {
  NKCONTEXT h = SharedEngine::Get().handle();
  EXPECT_EQ(NKScanDir(h, "/tmp", nullptr), NK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NKCleanVirus(h, "/tmp/x", "Eicar_test_file"), NK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NKSetScanJavaFlag(h, 1), NK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NKBackupFile(h, "/tmp/x", nullptr, 0), NK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NKSigEnable(h, 1), NK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NKConvertCharacter("a", nullptr, 0), NK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NKGetPatternProperty(h, 0x3000002, nullptr, nullptr), NK_ERR_NOT_SUPPORTED);
}

}  // namespace

namespace {

// The peak resident size of this process since the last ResetPeak, in bytes.
uint64_t PeakResident() {
  std::string status = ReadFile("/proc/self/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}
uint64_t Resident() {
  std::string status = ReadFile("/proc/self/status");
  size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Scans run with a memory bound of 64 MB: what a scan adds to the process
// must stay well under it, whatever the size of what it scans.
constexpr uint32_t kBoundMb = 64;
constexpr uint64_t kAllowedGrowth = 48ull << 20;

class BoundedEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(NKSetConfig(h_, NKCFG_MEMORY_BOUND_MB, kBoundMb, nullptr), NK_OK);
    // The recorder would read every unpacked member into its own memory.
    NKSetPostExtractArchFunc(h_, nullptr);
  }
  // Runs a scan and answers how much it added to the peak resident size.
  template <typename Scan>
  uint64_t Growth(Scan scan) {
    uint64_t before = Resident();
    ResetPeak();
    scan();
    uint64_t peak = PeakResident();
    return peak > before ? peak - before : 0;
  }
};

}  // namespace

// A bomb in any archive kind ends at the extract size limit: the member is
// reported over the limit and never held in memory, whether its header
// declares its size or not.
TEST_F(BoundedEngineTest, BombsEndAtTheExtractLimitWithoutBeingHeld) {
  const uint64_t kGiB = 1ull << 30;
  const struct {
    const char* what;
    ArchiveKind kind;
    bool declared;
  } cases[] = {
      {"zip, size in the header", ArchiveKind::kZip, true},
      {"zip, size not in the header", ArchiveKind::kZip, false},
      {"tar.gz", ArchiveKind::kTarGz, true},
      {"gzip stream", ArchiveKind::kGzip, false},
  };
  ASSERT_EQ(NKSetExtractFileSizeLimit(h_, 30u << 20), NK_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bomb = MakeZerosArchive(c.kind, "zeros.bin", kGiB, c.declared, Eicar());
    ASSERT_LT(bomb.size(), 16u << 20);
    Recorder recorder;
    uint64_t growth = Growth([&] { EXPECT_EQ(ScanMemory(bomb, &recorder, "bomb"), NK_OK); });
    const Event* over = recorder.Status(NK_ERR_EXTRACT_SIZE);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->layer, 1u);
    EXPECT_EQ(recorder.Detection(), nullptr) << "nothing past the limit is scanned";
    EXPECT_LT(growth, kAllowedGrowth);
    EXPECT_TRUE(ListFolder(temp_.path()).empty()) << "what was unpacked is gone";
  }
}

// Without a size limit a large member is unpacked into a temporary file in
// chunks and scanned from there in windows: found, never held, removed.
TEST_F(BoundedEngineTest, LargeMembersAreUnpackedToDiskAndScannedInWindows) {
  for (ArchiveKind kind : {ArchiveKind::kGzip, ArchiveKind::kZip}) {
    SCOPED_TRACE(kind == ArchiveKind::kGzip ? "gzip stream" : "zip without sizes");
    std::string archive = MakeZerosArchive(kind, "data.bin", 300u << 20, false, Eicar());
    Recorder recorder;
    uint64_t growth = Growth([&] { EXPECT_EQ(ScanMemory(archive, &recorder, "data"), NK_OK); });
    ASSERT_NE(recorder.Detection(), nullptr);
    EXPECT_EQ(recorder.Detection()->virus, "Eicar_test_file");
    EXPECT_EQ(recorder.Detection()->layer, 1u);
    EXPECT_LT(growth, kAllowedGrowth);
    EXPECT_TRUE(ListFolder(temp_.path()).empty());
  }
}

// A 4 GB attachment is scanned from its file, in windows, to a verdict.
TEST_F(BoundedEngineTest, AFourGigabyteFileIsScannedToAVerdictUnderTheBound) {
  std::string path = temp_.File("huge.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp((4ll << 30) - 1000);
    out << kCleanableMarker;  // the rest is a hole: zeros that take no disk
  }
  Recorder recorder;
  uint64_t growth = Growth([&] { EXPECT_EQ(ScanFile(path, &recorder), NK_OK); });
  ASSERT_NE(recorder.Detection(), nullptr);
  EXPECT_EQ(recorder.Detection()->virus, "NK_TEST_CLEANABLE.A");
  EXPECT_LT(growth, kAllowedGrowth);
}

// Cleaning a file larger than the bound streams it: the infection is cut
// out, every other byte kept, and memory stays under the bound; a cleaned
// archive member is put back with the large unchanged member copied through.
TEST_F(BoundedEngineTest, CleaningLargeFilesAndArchivesStreams) {
  const uint64_t kSize = 200u << 20;
  std::string path = temp_.File("large.doc");
  {
    std::ofstream out(path, std::ios::binary);
    out << "head ";
    out.seekp(static_cast<std::streamoff>(kSize));
    out << kCleanableMarker << " tail";
  }
  Recorder recorder;
  recorder.requestAction = NK_ACTION_CLEAN;
  uint64_t growth = Growth([&] { ScanFile(path, &recorder); });
  std::vector<Event> after = recorder.Of("pf2");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].status, 0) << "cleaned";
  EXPECT_LT(growth, kAllowedGrowth);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kSize + 5);
  std::ifstream cleaned(path, std::ios::binary);
  std::string head(5, '\0'), tail(5, '\0');
  cleaned.read(&head[0], 5);
  cleaned.seekg(static_cast<std::streamoff>(kSize));
  cleaned.read(&tail[0], 5);
  EXPECT_EQ(head, "head ");
  EXPECT_EQ(tail, " tail");

  NKSetCleanZipFlag(h_, 1);
  const std::string letter = std::string("A ") + kCleanableMarker + " B";
  for (ArchiveKind kind : {ArchiveKind::kZip, ArchiveKind::kTarGz}) {
    SCOPED_TRACE(kind == ArchiveKind::kZip ? "zip" : "tar.gz");
    std::string bundle = temp_.File(kind == ArchiveKind::kZip ? "bundle.zip" : "bundle.tar.gz");
    WriteFile(bundle, MakeZerosArchive(kind, "zeros.bin", kSize, true, "", {{"letter.txt", letter}}));
    Recorder cleaning;
    cleaning.requestAction = NK_ACTION_CLEAN;
    growth = Growth([&] { ScanFile(bundle, &cleaning); });
    std::vector<Event> done = cleaning.Of("pf2");
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].status, 0) << "the letter cleaned";
    EXPECT_EQ(done[1].layer, 0u);
    EXPECT_EQ(done[1].status, 0) << "the archive written anew";
    EXPECT_LT(growth, kAllowedGrowth);
    // Read back: the big member whole, the letter without the infection.
    archive* reader = archive_read_new();
    archive_read_support_filter_all(reader);
    archive_read_support_format_all(reader);
    ASSERT_EQ(archive_read_open_filename(reader, bundle.c_str(), 65536), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    std::vector<std::string> members;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
      std::string name = archive_entry_pathname(entry);
      uint64_t bytes = 0;
      std::string text;
      char buffer[65536];
      la_ssize_t got;
      while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
        bytes += static_cast<uint64_t>(got);
        if (text.size() < 100) text.append(buffer, static_cast<size_t>(std::min<la_ssize_t>(got, 100)));
      }
      members.push_back(name + ":" + std::to_string(bytes) + (name == "letter.txt" ? "=" + text : ""));
    }
    archive_read_free(reader);
    EXPECT_EQ(members, (std::vector<std::string>{"zeros.bin:" + std::to_string(kSize), "letter.txt:4=A  B"}));
  }
}
