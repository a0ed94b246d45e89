// The component store zrn/zrency.nsf: the versions a run reads from its
// documents, what storing a download changes (and on which documents), and
// what extracting a component gives back - only files that stay in the
// extraction folder, and only deployed when they are the files the signed
// manifest stored with them names.
#include <map>
#include <set>

#include "KvAttachment.h"

#include "notes/attach.h"
#include "update_fixture.h"

namespace {

// Drives the update component store with real documents and downloaded folders in a scratch
// directory, then checks what the version reader, the store step and the extract step leave
// behind. Helpers write store documents, sign a manifest into the download area and read documents
// back as plain sets and maps. Storing tests lay out the download folder and then hand over a
// record pointing at it. The extraction test goes the other way: it fills a document, reads the
// versions, selects components, prepares the destination, extracts and checks the result.
const char kStore[] = "zrn/zrency.nsf";

class UpdateStoreTest : public UpdateTest {
 protected:
  // A new store document with text items.
  void CreateDocument(const std::vector<std::pair<std::string, std::string>>& items,
                      const std::vector<std::pair<std::string, std::string>>& files = {}) {
    domsim::DbGuard db;
    // A fatal assertion in this void helper returns from the helper only. The test body goes on,
    // so a failed setup can show up again as later failures.
    ASSERT_EQ(NOERROR, db.Open(kStore));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Create(db.get()));
    for (const auto& item : items) ASSERT_EQ(NOERROR, note.SetText(item.first.c_str(), item.second));
    for (const auto& file : files) {
      std::string path = dir_ + "/attach.tmp";
      // The same temporary file is rewritten for each attachment. That works because its content
      // goes into the note during the attach call, and the attachment takes its name from
      // file.first, not from this path.
      kvu_test::WriteFile(path, file.second);
      ASSERT_EQ(NOERROR, NSFNoteAttachFile(note.get(), "$FILE", 5, path.c_str(), file.first.c_str(), 0));
    }
    // Until this update the items and attachments exist only in the open note, so another reader
    // of the store would not see them.
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
  }
  // The documents of a form: each one's items of interest and file names.
  struct Document {
    std::map<std::string, std::string> items;
    std::set<std::string> files;
  };
  // An empty result can mean that no document has the form or that the store could not be opened
  // or listed. Notes that fail to open are skipped the same way.
  std::vector<Document> Documents(const std::string& form, const std::vector<const char*>& names) {
    std::vector<Document> documents;
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open(kStore) != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return documents;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR || note.Text("Form") != form) continue;
      Document document;
      // Each requested name gets a key even when the document lacks the item, so callers can use
      // at() without an exception.
      for (const char* name : names) document.items[name] = note.Text(name);
      KvAttachments attachments;
      attachments.Initialize(note.get());
      for (size_t i = 0; i < attachments.GetItemCount(); ++i)
        document.files.insert(attachments[static_cast<WORD>(i)].GetAttachmentName());
      documents.push_back(document);
    }
    return documents;
  }
  // A signed manifest kept in the download area as a download pass keeps it.
  void KeepManifest(const std::vector<kvu_test::OfferedComponent>& components) {
    // The manifest is signed with the fixture's key_, so a signature check against another public
    // key must fail. Components have to be added before Publish.
    kvu_test::UpdateSource source(dir_ + "/signed", key_);
    for (const auto& component : components) source.Add(component);
    source.Publish();
    KvZRNFileOpUtil::createDir(Area().c_str());
    for (const char* name : {"zrnupdate.manifest", "zrnupdate.manifest.sig"})
      kvu_test::WriteFile(Area() + "/" + name, kvu_test::ReadFile(dir_ + "/signed/" + name));
  }
  std::string Area() const { return dir_ + "/zrntemp/px"; }
  // The record is given the address of the caller's pointer. The tests therefore keep both the
  // folder string and the pointer variable alive, and the string unresized, until the store call
  // has returned.
  static KvuComponentRecord Record(uint32_t klass, uint32_t type, tag_Version latest, char** destination) {
    return kvu_test::ComponentRecord(klass, type, destination, KVU_ACTION_UPDATE, latest);
  }
};

TEST_F(UpdateStoreTest, StoredVersionsAreReadPerFormAndPlatform) {
  SetItems(kStore, "Patternfile", {{"InternalPVer", {"18.951.00"}}});
  SetItems(kStore, "SpamDB", {{"spamdbnumber", {"812003"}}});
  SetItems(kStore, "APTScanEngine", {{"SEVersion", {"2.1.1020"}}});
  SetItems(kStore, "ScanEngine", {{"SEVersion", {"9.8.1027"}}});
  SetItems(kStore, "Program", {{"ZRNVerwithbld", {"5.6.3100"}}});
  // In ASCII ':' comes right after '9', so a digit check one character too wide would take it for
  // a platform.
  CreateDocument({{"Form", "ScanEngine"}, {"SEVersion", "9.9.1"}, {"OS", ":"}});     // unknown platform
  CreateDocument({{"Form", "DelvaEng"}, {"DelvaVersion", "1.3.1"}, {"DelvaOS", "3"}});  // Aix has no such engine
  CreateDocument({{"Form", "SpamEng"}, {"spamengnumber", "7.1.1062"}, {"KORVIOS", "1"}});
  std::vector<_KvUpdateInfo> stored;
  ASSERT_EQ(NOERROR, KvGetOrigVer(&stored));
  // Returns the first match as a pointer into stored, so it is valid only while that vector is
  // left unchanged.
  auto find = [&](uint32_t klass, uint32_t type) -> const _KvUpdateInfo* {
    for (const _KvUpdateInfo& entry : stored) {
      if (entry.klass == klass && entry.type == type) return &entry;
    }
    return nullptr;
  };
  // The first two parts of an engine or program version share one number and the build goes
  // second: 9.8.1027 becomes {9800, 1027, 0}. The pattern's 18.951.00 becomes 1895100. One
  // spamdbnumber yields two entries: 812003 whole for type 0x4000001, and 812, its thousands, for
  // type 65537.
  struct Case {
    uint32_t klass, type;
    tag_Version version;
  } cases[] = {
      {3, 4, {1895100, 0, 0}},       {3, 0x4000001, {812003, 0, 0}}, {3, 65537, {812, 0, 0}},
      {2, 0x48000128, {2100, 1020, 0}}, {2, 0x20000400, {9800, 1027, 0}}, {1, 94, {5600, 3100, 0}},
      {2, 0x22800000, {7100, 1062, 0}}, {3, 0x20000400, {0, 0, 0}},  // spyware: no version yet
  };
  for (const Case& c : cases) {
    // The type is printed in decimal, so a failure for 0x4000001 is labelled 3/67108865.
    SCOPED_TRACE(std::to_string(c.klass) + "/" + std::to_string(c.type));
    const _KvUpdateInfo* entry = find(c.klass, c.type);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(KvuCompareVersion(entry->stored, c.version), 0);
  }
  EXPECT_EQ(find(1, 94)->platform, 7133u);
  // Scans the whole result instead of using find, because a wrongly accepted document could appear
  // under an unexpected type. 9.9.1 would read as 9900 and 1.3.1 as 1300, values that no other
  // document set up here uses.
  for (const _KvUpdateInfo& entry : stored) {
    EXPECT_FALSE(entry.klass == 2 && entry.stored.version == 9900) << "a document of an unknown platform is left out";
    EXPECT_FALSE(entry.klass == 2 && entry.stored.version == 1300) << "a letter without such an engine is left out";
  }
}

TEST_F(UpdateStoreTest, StoringAnEngineChangesOnlyTheDocumentOfItsPlatform) {
  CreateDocument({{"Form", "ScanEngine"}, {"SEVersion", "9.7.1"}, {"OS", "1"}}, {{"old.so", "old"}});
  kvu_test::OfferedComponent engine = {2, 0x20000400, {9800, 1030, 0}, 0, 0, 0,
                                      {{"libnoksi.so", "engine"}, {"notes.txt", "notes"}}};
  KeepManifest({engine});
  // The folder name splits the version differently from the item: 9800 with build 1030 is
  // V9.800.1030 on disk but 9.8.1030 in SEVersion.
  std::string folder = Area() + "/engine/noksi/V9.800.1030";
  for (const auto& file : engine.files) {
    KvZRNFileOpUtil::createDir(folder.c_str());
    kvu_test::WriteFile(folder + "/" + file.name, file.content);
  }
  char* destination = &folder[0];
  KvuComponentRecord record = Record(2, 0x20000400, {9800, 1030, 0}, &destination);
  ASSERT_EQ(NOERROR, KvPutUpdateComponentToDb(&record));
  std::vector<Document> documents = Documents("ScanEngine", {"SEVersion", "OS", "ZRNManifest"});
  // Two documents, the one with OS A and the one created above, show that storing updated a
  // document in place and added none.
  ASSERT_EQ(documents.size(), 2u);
  for (const Document& document : documents) {
    if (document.items.at("OS") == "A") {
      EXPECT_EQ(document.items.at("SEVersion"), "9.8.1030");
      EXPECT_EQ(document.files, (std::set<std::string>{"libnoksi.so", "notes.txt"}));
      EXPECT_EQ(document.items.at("ZRNManifest"), kvu_test::ReadFile(Area() + "/zrnupdate.manifest"));
    } else {
      EXPECT_EQ(document.items.at("SEVersion"), "9.7.1");
      EXPECT_EQ(document.files, std::set<std::string>{"old.so"});
    }
  }
}

TEST_F(UpdateStoreTest, AnAntiSpamRuleIsStoredAsRuleAndPatchNumbers) {
  std::string folder = Area() + "/pattern/korvi";
  KvZRNFileOpUtil::createDir(folder.c_str());
  kvu_test::WriteFile(folder + "/kv000813.rules", "rule");
  KeepManifest({{3, 0x4000001, {813002, 0, 0}, 0, 0, 0, {{"kv000813.rules", "rule"}}}});
  char* destination = &folder[0];
  // Both records point at the same folder, and the manifest names only the incremental rule. The
  // full rule still returns NOERROR, so success alone does not mean that something was written.
  KvuComponentRecord full = Record(3, 65537, {813, 0, 0}, &destination);
  ASSERT_EQ(NOERROR, KvPutUpdateComponentToDb(&full));
  EXPECT_EQ(Documents("SpamDB", {"spamdbnumber"})[0].items.at("spamdbnumber"), "") << "the full rule stores nothing";
  KvuComponentRecord incremental = Record(3, 0x4000001, {813002, 0, 0}, &destination);
  ASSERT_EQ(NOERROR, KvPutUpdateComponentToDb(&incremental));
  // 813002 splits at the thousands: rule 813 and patch 2, which is kept as three digits, 002.
  Document document = Documents("SpamDB", {"spamdbnumber", "RuleVer", "PatchVer"})[0];
  EXPECT_EQ(document.items.at("RuleVer"), "813");
  EXPECT_EQ(document.items.at("PatchVer"), "002");
  EXPECT_EQ(document.items.at("spamdbnumber"), "813002");
  EXPECT_EQ(document.files, std::set<std::string>{"kv000813.rules"});
}

TEST_F(UpdateStoreTest, APatternWhoseDownloadIsMissingIsNotStored) {
  std::string folder = Area() + "/pattern/noksi";
  // The folder exists but stays empty, so the store call has a valid destination with no pattern
  // file in it.
  KvZRNFileOpUtil::createDir(folder.c_str());
  char* destination = &folder[0];
  KvuComponentRecord record = Record(3, 4, {1895200, 0, 0}, &destination);
  EXPECT_NE(NOERROR, KvPutUpdateComponentToDb(&record));
  // The failed call must also leave no attachment behind in the document.
  EXPECT_TRUE(Documents("Patternfile", {})[0].files.empty());
}

// What comes out of the store is deployed only when it is what the signed
// manifest stored with it names.
TEST_F(UpdateStoreTest, ExtractedComponentsAreCheckedAgainstTheirSignedManifest) {
  kvu_test::OfferedComponent engine = {2, 0x20000400, {9800, 1030, 0}, 0, 0, 0,
                                      {{"libnoksi.so", "engine"}, {"a.dat", "a"}, {"b.dat", "b"}}};
  KeepManifest({engine});
  SetItems(kStore, "ScanEngine",
           {{"SEVersion", {"9.8.1030"}},
            {"ZRNManifest", {kvu_test::ReadFile(Area() + "/zrnupdate.manifest")}},
            {"ZRNManifestSig", {kvu_test::ReadFile(Area() + "/zrnupdate.manifest.sig")}}});
  {
    // This block closes the database and its notes before the store is read again below.
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(kStore));
    std::vector<NOTEID> ids;
    ASSERT_EQ(NOERROR, domsim::ListDocuments(db.get(), &ids));
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR || note.Text("Form") != "ScanEngine") continue;
      for (const auto& file : engine.files) {
        std::string path = dir_ + "/attach.tmp";
        kvu_test::WriteFile(path, file.content);
        ASSERT_EQ(NOERROR, NSFNoteAttachFile(note.get(), "$FILE", 5, path.c_str(), file.name.c_str(), 0));
      }
      // A name that would leave the extraction folder.
      ASSERT_EQ(NOERROR, NSFNoteAttachFile(note.get(), "$FILE", 5, (dir_ + "/attach.tmp").c_str(), "../escaped", 0));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    }
  }
  SetItems("zrn/zrconf.nsf", "OnDemandUpdate", {{"Components", {"2"}}});
  _KvUpdateContext context;
  InitContext(&context);
  context.storeFlag = 1;
  std::vector<_KvUpdateInfo> stored;
  ASSERT_EQ(NOERROR, KvGetOrigVer(&stored));
  // The order matters: the versions read feed the selection, the selection fills
  // context.components, and only then can a destination be prepared for extraction to write into.
  ASSERT_EQ(0, KvGetUpdateComponent(stored, &context));
  KvPrepareDestination(nullptr, &context);
  _KvUpdateInfo& component = context.components[0];
  // Stops here on a null destination, because building the std::string below from a null pointer
  // is undefined.
  ASSERT_NE(component.destination, nullptr);
  ASSERT_EQ(NOERROR, KvPutFilesToDest(&component, &context));
  std::string folder = component.destination;
  EXPECT_EQ(folder, std::string(context.downloadFolder) + "engine/noksi/V9.800.1030");
  EXPECT_EQ(kvu_test::ReadFile(folder + "/b.dat"), "b");
  // Nothing lands outside the folder; what the document carries beyond the
  // signed files keeps the component from being deployed.
  EXPECT_FALSE(KvZRNFileOpUtil::isExist((folder + "/../escaped").c_str()));
  EXPECT_FALSE(KvCheckStoredComponent(component));
  // Both spellings are removed, since the extra file may have been written under either name;
  // unlinking one that is absent does no harm. The check passing next shows that the extra file
  // was the only reason for the refusal.
  for (const std::string& name : {std::string("escaped"), std::string("../escaped")}) unlink((folder + "/" + name).c_str());
  EXPECT_TRUE(KvCheckStoredComponent(component));

  // Each change is undone before the next one, so every refusal has a single cause: first a
  // changed digest, then a file the manifest does not name.
  kvu_test::WriteFile(folder + "/a.dat", "changed in the store");
  EXPECT_FALSE(KvCheckStoredComponent(component));
  kvu_test::WriteFile(folder + "/a.dat", "a");
  kvu_test::WriteFile(folder + "/extra.so", "not signed");
  EXPECT_FALSE(KvCheckStoredComponent(component));
  unlink((folder + "/extra.so").c_str());
  // Another key: the signature no longer verifies, unless secure update
  // is switched off (then the digests alone decide).
  kvu_test::SigningKey other;
  // Only the public key is replaced. The extracted files and the stored manifest stay as they were
  // when the check last passed.
  ASSERT_TRUE(other.WritePublicKey(programFolder_ + "/zrnupdate.pub"));
  EXPECT_FALSE(KvCheckStoredComponent(component));
  bSecureFlag = 0;
  EXPECT_TRUE(KvCheckStoredComponent(component));
  KvReleaseContext(&context);
}

TEST_F(UpdateStoreTest, AComponentStoredWithoutAManifestIsNotDeployedUnderSecureUpdate) {
  _KvUpdateInfo component;
  component.klass = 3;
  component.type = 0x20000040;
  component.stored = {100, 0, 0};
  std::string folder = Area() + "/pattern/noksi";
  // The component is built by hand and borrows the local string's buffer, so folder must outlive
  // its use.
  component.destination = &folder[0];
  _KvUpdateContext context;
  InitContext(&context);
  ASSERT_EQ(NOERROR, KvPutFilesToDest(&component, &context));  // the shipped document: no files, no manifest
  // Extracting nothing counts as success above, so the refusal has to come from this separate
  // check. A caller that looked only at the extraction result would miss it.
  EXPECT_FALSE(KvCheckStoredComponent(component));
  KvReleaseContext(&context);
}

}  // namespace
