// engine_wrapper_fixture.h - the engine wrapper tests' fixture: a data
// directory from "domsim setup" (engines and patterns installed), callbacks
// that record what the engine reports into the scan parameter, a scan of
// bytes through a wrapper object, and changes to the installation (pattern
// files, engine version folders). Both wrappers are cleaned up after each
// test, so every test starts with the engines unbound.
#ifndef SCANNERS_ENGINE_TESTS_ENGINE_WRAPPER_FIXTURE_H
#define SCANNERS_ENGINE_TESTS_ENGINE_WRAPPER_FIXTURE_H

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "KvScanEngine.h"
#include "KvScanEngineCallbacks.h"
#include "NOKSIScanEngine.h"
#include "PLOMScanEngine.h"
#include "sample_files.h"
#include "scanner_fixture.h"

// What one scan reported, filled by the registered callbacks through the
// scan parameter.
struct ScanRecord {
  std::set<long> handles;                  // engine handles the callbacks ran on
  std::vector<std::string> viruses;        // detections (status > 0)
  std::vector<int> errors;                 // engine codes (status < 0)
  std::vector<unsigned> executableLayers;  // layer-begin records of executables
  int layerRecords = 0;                    // every layer-begin record

  static int OnFile(NKCONTEXT handle, NKPFCB* block, int stage, int* /*action*/) {
    ScanRecord* record = block != nullptr ? static_cast<ScanRecord*>(block->userData) : nullptr;
    if (record == nullptr || stage != NK_STAGE_BEFORE) return 0;
    record->handles.insert(handle);
    if (block->status > 0) record->viruses.push_back(block->virusName);
    if (block->status < 0) record->errors.push_back(block->status);
    return 0;
  }
  static int OnAdvancedFileInfo(NKCONTEXT handle, _NKAFIH* records, void* user) {
    ScanRecord* record = static_cast<ScanRecord*>(user);
    if (record == nullptr) return 0;
    record->handles.insert(handle);
    for (_NKAFIH* r = records; r != nullptr; r = r->next) {
      if (r->type != AFI_LAYER_BGN_ID) continue;
      ++record->layerRecords;
      if (r->fileType == AFI_FILETYPE_EXECUTABLE) record->executableLayers.push_back(r->layer);
    }
    return 0;
  }
};

class EngineWrapperTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    KvScanEngineCallbacks::Register(&ScanRecord::OnFile, &ScanRecord::OnAdvancedFileInfo);
  }
  void TearDown() override {
    PLOMScanEngine::StaticCleanup();
    NOKSIScanEngine::StaticCleanup();
    KvScanEngineCallbacks::Register(nullptr, nullptr);
    ScannerTest::TearDown();
  }

  std::string Install() const { return dir_ + "/zrninstall"; }
  std::string PatternFolder() const { return Install() + "/pattern/noksi"; }
  std::string Pattern(const std::string& name) const { return PatternFolder() + "/" + name; }

  // The version of a pattern file from its header line ("version=<n>").
  static unsigned PatternFileVersion(const std::string& path) {
    std::string text = ReadFile(path);
    size_t at = text.find("version=");
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(text.substr(at + 8)));
  }

  // Copies a library into <install>/engine/<component>/V<version>/ with the
  // rights the binding accepts; the highest version folder wins.
  void InstallLibrary(const std::string& component, const std::string& version, const std::string& source,
                      const std::string& file) {
    std::string folder = Install() + "/engine/" + component + "/V" + version;
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755)) << folder;
    std::string target = folder + "/" + file;
    WriteFile(target.substr(dir_.size() + 1), ReadFile(source));
    ASSERT_EQ(0, chmod(target.c_str(), 0755));
  }

  // Scans bytes as a memory resource the way the virus filter does:
  // OpenResource, SetVirusAction(0), ScanResource, CloseResource.
  static int ScanBytes(KvScanEngine& engine, const std::string& data, ScanRecord* record,
                       const char* name = "attachment.bin") {
    _NKHANDLE* resource = nullptr;
    int opened = engine.OpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &resource);
    if (opened != 0) return opened;
    std::string path = "[memory]";
    std::string display = name;
    RESOURCE res = {&path[0], &display[0], resource, NK_RESOURCE_MEMORY, 0};
    engine.SetVirusAction(0);
    int result = engine.ScanResource(&res, record);
    engine.CloseResource(resource);
    return result;
  }

  // A zip holding a zip holding the file.
  static std::string ZipInZip(const std::string& name, const std::string& data) {
    using noksi_test::MakeArchive;
    std::string inner = MakeArchive({{name, data}}, noksi_test::ArchiveKind::kZip);
    return MakeArchive({{"inner.zip", inner}}, noksi_test::ArchiveKind::kZip);
  }

  // A version text through one of the static getters, the buffer filled
  // with "stale" beforehand so that an untouched buffer shows.
  template <typename Getter>
  static std::string VersionText(Getter getter, unsigned long len = 64) {
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "stale");
    getter(buffer, len);
    return buffer;
  }
};

#endif  // SCANNERS_ENGINE_TESTS_ENGINE_WRAPPER_FIXTURE_H
