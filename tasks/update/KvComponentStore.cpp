// KvComponentStore.cpp - the component store zrn/zrency.nsf: one document
// per component kind and platform with the component's version and its
// files as "$FILE" attachments. The update task reads the versions at the
// start of every run, writes every component it downloaded, and extracts
// components of this platform to deploy them; it never creates a document.
//
// The store replicates between servers, so what comes out of it is checked
// before it is deployed: each stored component carries the update source's
// signed manifest ("ZRNManifest", "ZRNManifestSig"), and its extracted
// files must be the ones that manifest names for that component and
// version, the signature verifying against the installation's signing key.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KvAttachment.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvPolicyReadError.h"
#include "KvPupdateLib.h"
#include "KvUpdateRun.h"
#include "KvZRNFileOpUtil.h"
#include "kvpexline/kvu_manifest.h"
#include "notes/addin.h"
#include "notes/attach.h"
#include "notes/formula.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"

namespace {

const char kStore[] = "zrn/zrency.nsf";
const char kManifestItem[] = "ZRNManifest";
const char kSignatureItem[] = "ZRNManifestSig";
// A Notes text item takes its length as a 16-bit WORD, at most 65535. This limit keeps the
// manifest length within that range, so the cast in AttachManifest cannot wrap.
const size_t kMaxManifestItem = 60000;

// The signed manifest each extracted component came with, by class and type.
std::map<std::pair<uint32_t, uint32_t>, std::pair<std::string, std::string>> g_extractedManifests;

// A text or text-list item of the note (a list joined with ','), as native
// text; false when the note has no such item.
bool ItemText(NOTEHANDLE note, const char* name, std::string* out) {
  // Callers often ignore the result and rely on their own string, because *out is assigned only on
  // success and keeps its former content when the item is missing or of another type. A string
  // that is reused between calls must therefore be used only after a true result.
  BLOCKID block;
  WORD type = 0;
  BLOCKID value;
  DWORD length = 0;
  if (NSFItemInfo(note, name, static_cast<WORD>(strlen(name)), &block, &type, &value, &length) != NOERROR) return false;
  std::string lmbcs;
  if (type == TYPE_TEXT_LIST) {
    // Each list entry is read through a 1024-byte buffer, so at most 1023 bytes of an entry are
    // taken. The entries a and b come out as "a,b".
    WORD count = NSFItemGetTextListEntries(note, name);
    for (WORD i = 0; i < count; ++i) {
      char entry[1024] = {0};
      NSFItemGetTextListEntry(note, name, i, entry, sizeof entry - 1);
      if (i > 0) lmbcs += ',';
      lmbcs += entry;
    }
  } else if (type == TYPE_TEXT) {
    // The buffer is zero-filled and its last byte is withheld from the call, so the text is
    // terminated whatever length the item has.
    std::vector<char> text(0xFFFF, 0);
    NSFItemGetText(note, name, text.data(), static_cast<WORD>(text.size() - 1));
    lmbcs = text.data();
  } else {
    return false;
  }
  // OSTranslate takes lengths as WORD. A long list can grow past that, and without the cut the
  // cast below would wrap to a small number.
  if (lmbcs.size() > 0xFFFE) lmbcs.resize(0xFFFE);
  std::vector<char> native(0xFFFF, 0);
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.c_str(), static_cast<WORD>(lmbcs.size()), native.data(),
              static_cast<WORD>(native.size() - 1));
  *out = native.data();
  return true;
}

// Meant for short values such as versions and numbers: the translated text has to fit 1023 bytes.
// The item changes only in the open note and reaches the store when the caller runs NSFNoteUpdate.
STATUS SetText(NOTEHANDLE note, const char* name, const std::string& native) {
  std::vector<char> lmbcs(1024, 0);
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native.c_str(), static_cast<WORD>(native.size()), lmbcs.data(),
              static_cast<WORD>(lmbcs.size() - 1));
  return NSFItemSetText(note, name, lmbcs.data(), static_cast<WORD>(strlen(lmbcs.data())));
}


// The store form of a component; null for none.
const char* FormOf(uint32_t klass, uint32_t type) {
  // The class is tested first, and only what is neither program nor engine is judged by its type
  // alone. Engines of a family without a case of its own get "ScanEngine", so an engine is never
  // without a form. Both spam rule types share "SpamDB", as one document serves both.
  if (klass == KV_CLASS_PROGRAM) return "Program";
  if (klass == KV_CLASS_ENGINE) {
    switch (KvEngineFamilyOf(type)) {
      case KV_FAMILY_KORVI: return "SpamEng";
      case KV_FAMILY_DELVA: return "DelvaEng";
      case KV_FAMILY_PLOM: return "APTScanEngine";
      default: return "ScanEngine";
    }
  }
  if (type == KV_TYPE_SPAM_RULE || type == KV_TYPE_SPAM_RULE_FULL) return "SpamDB";
  if (type == KV_TYPE_SPYWARE_PATTERN) return "Spyware";
  if (type == KV_TYPE_BLOCK_LIST) return "QuillnetBlack";
  if (type == KV_TYPE_EXCEPTION_LIST) return "QuillnetWhite";
  if (type == pattern_noksi_type) return "Patternfile";
  return nullptr;
}

// The version item and file name of a virus-pattern-family pattern.
bool NoksiPatternNames(uint32_t type, uint32_t version, const char** item, std::string* file) {
  // On false neither output is set. The spam rule types end there, which sends them in
  // KvComponentField and KvCheckStoredComponent down the path that handles a whole folder instead
  // of one named file.
  if (type == pattern_noksi_type) {
    *item = "InternalPVer";
  } else if (type == KV_TYPE_EXCEPTION_LIST) {
    *item = "KvWhiteNumber";
  } else if (type == KV_TYPE_BLOCK_LIST) {
    *item = "KvBlackNumber";
  } else if (type == KV_TYPE_SPYWARE_PATTERN) {
    *item = "spypatnumber";
  } else {
    return false;
  }
  *file = KvNoksiPatternFile(type, version);
  return true;
}

// The engine type a platform letter gives in a family's column; 0 unknown.
uint32_t EngineTypeOfLetter(const std::string& letters, KvEngineFamily family) {
  // Only the first character of the item counts. The same letter can stand for a different engine
  // type in each family, hence the column index; an empty item or an unknown letter gives 0, which
  // callers treat as no match.
  const KvPlatform* row = letters.empty() ? nullptr : KvPlatformOfLetter(letters[0]);
  return row != nullptr ? row->engineType[family] : 0;
}

// The search callbacks receive only a match and their own parameter, so the open database reaches
// them through this variable. SearchStore sets and clears it, which means a callback must not
// start another SearchStore: the inner call would clear the handle the outer search still needs.
DBHANDLE g_searchDb = NULLHANDLE;  // the store during one SearchForm

// Removes every "$FILE" item of the note.
void DeleteFiles(NOTEHANDLE note) {
  // Presence is tested anew after each deletion, because a note may hold many items of this name.
  // A failing deletion ends the loop, and the guard bounds it at 10000 rounds.
  for (int guard = 0; guard < 10000 && NSFItemIsPresent(note, "$FILE", 5); ++guard) {
    if (NSFItemDelete(note, "$FILE", 5) != NOERROR) break;
  }
}

// The manifest kept by the last download pass, for the store.
void AttachManifest(NOTEHANDLE note) {
  // Changes only the open note, so it must run before the caller's NSFNoteUpdate; that way the
  // files and the manifest describing them are saved together.
  std::string area = KvDownloadArea();
  std::string text, signature;
  FILE* file = fopen((area + "/" + kvu::Manifest::kFileName).c_str(), "rb");
  if (file != nullptr) {
    char buffer[4096];
    // Reading goes on until the text exceeds the limit, not up to it, so that an overlong manifest
    // is recognised below and refused instead of being stored cut. A file of 70000 bytes stops at
    // 61440 after fifteen chunks of 4096, which is above 60000.
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= kMaxManifestItem) text.append(buffer, got);
    fclose(file);
  }
  file = fopen((area + "/" + kvu::Manifest::kSignatureName).c_str(), "rb");
  if (file != nullptr) {
    char buffer[256] = {0};
    size_t got = fread(buffer, 1, sizeof buffer - 1, file);
    signature.assign(buffer, got);
    fclose(file);
  }
  if (text.empty() || text.size() > kMaxManifestItem) {
    KVLOG0("No signed manifest to store with the component (%u bytes)", static_cast<unsigned>(text.size()));
    // The document may still hold the manifest of the version it had before. Left in place, it
    // would stand beside files it does not describe, so both items go, and KvCheckStoredComponent
    // then sees the component as having no manifest.
    NSFItemDelete(note, kManifestItem, static_cast<WORD>(strlen(kManifestItem)));
    NSFItemDelete(note, kSignatureItem, static_cast<WORD>(strlen(kSignatureItem)));
    return;
  }
  // Written directly and not through SetText, whose 1024-byte buffer could not hold a manifest.
  NSFItemSetText(note, kManifestItem, text.data(), static_cast<WORD>(text.size()));
  NSFItemSetText(note, kSignatureItem, signature.data(), static_cast<WORD>(signature.size()));
}

// ---- KvGetOrigVer ----

struct ReadContext {
  std::vector<_KvUpdateInfo>* list;
};

// Runs once for each document found and tells what it describes by the items it has, not by its
// form. It returns NOERROR on every path, since another status would end the search: a document
// that cannot be opened is passed over and the rest are still read.
STATUS KvReadOldval(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  auto* context = static_cast<ReadContext*>(parameter);
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpen(g_searchDb, match->ID.NoteID, 0, &note) != NOERROR) return NOERROR;
  _KvUpdateInfo record;
  bool found = false, dropped = false;
  std::string form, value;
  ItemText(note, "Form", &form);
  bool threatEngine = strcasecmp(form.c_str(), "APTScanEngine") == 0;
  std::vector<_KvUpdateInfo> extra;
  auto take = [&](const char* name, std::string* out) { return ItemText(note, name, out); };

  // All matches below write into the same record, so if a document held several of these items,
  // the last one in table order would decide type and version.
  const std::pair<const char*, uint32_t> patterns[] = {{"InternalPVer", pattern_noksi_type},
                                                      {"spypatnumber", KV_TYPE_SPYWARE_PATTERN},
                                                      {"KvBlackNumber", KV_TYPE_BLOCK_LIST},
                                                      {"KvWhiteNumber", KV_TYPE_EXCEPTION_LIST}};
  for (const auto& pattern : patterns) {
    if (!take(pattern.first, &value)) continue;
    record.klass = KV_CLASS_PATTERN;
    record.type = pattern.second;
    record.stored = KvuMakeNoksiPtnVersion(value.c_str());
    found = true;
  }
  const struct {
    const char* platformItem;
    const char* versionItem;
    KvEngineFamily family;
  } engines[] = {{"OS", "SEVersion", KV_FAMILY_NOKSI},
                 {"KORVIOS", "spamengnumber", KV_FAMILY_KORVI},
                 {"DelvaOS", "DelvaVersion", KV_FAMILY_DELVA}};
  // The platform item supplies the type and the version item the version, and the two together
  // fill one record. A letter without an entry in the family's column yields type 0 and marks the
  // whole document as dropped.
  for (const auto& engine : engines) {
    if (take(engine.platformItem, &value)) {
      record.klass = KV_CLASS_ENGINE;
      record.type = EngineTypeOfLetter(value, engine.family);
      dropped = dropped || record.type == 0;
      found = true;
    }
    if (take(engine.versionItem, &value)) {
      record.klass = KV_CLASS_ENGINE;
      record.stored = KvuMakeVersionBuild(value.c_str());
      found = true;
    }
  }
  if (take("spamdbnumber", &value)) {
    // One stored number stands for two components. With 1234567 the incremental rule gets version
    // 1234567 and the full rule gets 1234, the part before the last three digits. The incremental
    // entry waits in extra because record can hold only one of them.
    _KvUpdateInfo incremental;
    incremental.klass = KV_CLASS_PATTERN;
    incremental.type = KV_TYPE_SPAM_RULE;
    incremental.stored = {static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10)), 0, 0};
    extra.push_back(incremental);
    record.klass = KV_CLASS_PATTERN;
    record.type = KV_TYPE_SPAM_RULE_FULL;
    record.stored = {incremental.stored.version / 1000, 0, 0};
    found = true;
  }
  if (take("PRODUCTOS", &value)) {
    const KvPlatform* row = value.empty() ? nullptr : KvPlatformOfLetter(value[0]);
    record.klass = KV_CLASS_PROGRAM;
    record.type = KV_TYPE_PROGRAM;
    // The language is not read from the document: it is that of this installation, as it is for
    // the version item below.
    record.language = static_cast<uint32_t>(KvGetZRNLanguage());
    record.platform = row != nullptr ? row->programPlatform : 0;
    dropped = dropped || row == nullptr;
    found = true;
  }
  // Completes the record begun by "PRODUCTOS" with version and build; platform and version are
  // separate items of one program document.
  if (take("ZRNVerwithbld", &value)) {
    record.klass = KV_CLASS_PROGRAM;
    record.type = KV_TYPE_PROGRAM;
    record.language = static_cast<uint32_t>(KvGetZRNLanguage());
    record.stored = KvuMakeVersionBuild(value.c_str());
    found = true;
  }
  NSFNoteClose(note);
  if (dropped) return NOERROR;  // a platform letter its column does not know
  // The "OS" letter was looked up in the NOKSI column above, so the type of an APT document still
  // has to be converted. Type 4, for example, becomes 0x48000125.
  if (threatEngine) record.type = PatchPLOMEngineType(record.type);
  for (const _KvUpdateInfo& entry : extra) context->list->push_back(entry);
  if (found) context->list->push_back(record);
  return NOERROR;
}

// ---- KvPutUpdateComponentToDb ----

STATUS KvComponentField(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  // The record is the caller's const object passed through a void pointer, so it must only be read
  // here.
  const KvuComponentRecord& record = *static_cast<const KvuComponentRecord*>(parameter);
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NSFNoteOpen(g_searchDb, match->ID.NoteID, 0, &note);
  if (status != NOERROR) return status;
  std::string folder = record.destination != nullptr && *record.destination != nullptr ? *record.destination : "";
  // Notes evaluates this reserved item when replicas collide; the value "2" asks it not to create
  // replication conflict documents.
  SetText(note, "$ConflictAction", "2");
  const char* patternItem = nullptr;
  std::string patternFile;
  // These patterns consist of a single file whose name follows from type and version, so just that
  // file is attached. The other kinds, further down, attach every plain file of the folder.
  if (record.klass == KV_CLASS_PATTERN && NoksiPatternNames(record.type, record.latest.version, &patternItem, &patternFile)) {
    char version[33];
    KvuMakeNoksiPtnVersionString(record.latest, version, sizeof version);
    status = SetText(note, patternItem, version);
    if (status != NOERROR) {
      KVLOG0("Update DB failed: %d", status);
      NSFNoteClose(note);
      return NOERROR;
    }
    std::string path = folder + "/" + patternFile;
    // Checked before the old attachments are removed. A missing download closes the note without
    // an update, so the stored document stays as it was, and the error status ends the search.
    if (!KvZRNFileOpUtil::isExist(path.c_str())) {
      KVLOG0("Downloaded file %s failed", path.c_str());
      NSFNoteClose(note);
      return static_cast<STATUS>(-1);
    }
    // Deleting, attaching and adding the manifest work on the open note, and NSFNoteUpdate comes
    // last. If attaching fails, the note is closed without the update and the new version number
    // is not saved either.
    DeleteFiles(note);
    status = NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), patternFile.c_str(), 0);
    if (status == NOERROR) {
      AttachManifest(note);
      status = NSFNoteUpdate(note, UPDATE_FORCE);
    }
    NSFNoteClose(note);
    return status;
  }
  std::string value;
  STATUS last = NOERROR;
  if (record.klass == KV_CLASS_ENGINE) {
    // NOKSI and PLOM use the same two items; their documents are told apart by the form
    // SearchStore selected, not by these names.
    const struct {
      KvEngineFamily family;
      const char* platformItem;
      const char* versionItem;
    } items[] = {{KV_FAMILY_NOKSI, "OS", "SEVersion"},
                 {KV_FAMILY_KORVI, "KORVIOS", "spamengnumber"},
                 {KV_FAMILY_DELVA, "DelvaOS", "DelvaVersion"},
                 {KV_FAMILY_PLOM, "OS", "SEVersion"}};
    KvEngineFamily family = KvEngineFamilyOf(record.type);
    for (const auto& item : items) {
      if (item.family != family || !NSFItemIsPresent(note, item.versionItem, static_cast<WORD>(strlen(item.versionItem))))
        continue;
      std::string letter;
      ItemText(note, item.platformItem, &letter);
      // An APT document's "OS" letter names its NOKSI column entry.
      uint32_t type = EngineTypeOfLetter(letter, family == KV_FAMILY_PLOM ? KV_FAMILY_NOKSI : family);
      if (family == KV_FAMILY_PLOM) type = PatchPLOMEngineType(type);
      // All platforms of an engine family share a form, so the search also delivers documents of
      // other platforms. Those are left unchanged, and NOERROR lets the search go on to the next
      // one.
      if (type != record.type) {
        NSFNoteClose(note);
        return NOERROR;
      }
      char version[51];
      KvuMakeVersionBuildString(record.latest, version, sizeof version);
      last = SetText(note, item.versionItem, version);
    }
  } else if (record.klass == KV_CLASS_PATTERN && record.type == KV_TYPE_SPAM_RULE_FULL) {
    // The full rule has no version item of its own: KvReadOldval derives its version from
    // "spamdbnumber", which is written for the incremental rule in the next branch.
    NSFNoteClose(note);
    return NOERROR;
  } else if (record.klass == KV_CLASS_PATTERN && record.type == KV_TYPE_SPAM_RULE) {
    if (NSFItemIsPresent(note, "spamdbnumber", 12)) {
      char text[32];
      // Version 1234005 is stored as "RuleVer" 1234, "PatchVer" 005 and "spamdbnumber" 1234005.
      // The patch part is padded to three digits, so that the two parts joined give the full
      // number again.
      snprintf(text, sizeof text, "%u", record.latest.version / 1000);
      SetText(note, "RuleVer", text);
      snprintf(text, sizeof text, "%03u", record.latest.version % 1000);
      SetText(note, "PatchVer", text);
      snprintf(text, sizeof text, "%u", record.latest.version);
      last = SetText(note, "spamdbnumber", text);
    }
  } else if (record.klass == KV_CLASS_PROGRAM) {
    if (NSFItemIsPresent(note, "ZRNVersion", 10)) {
      std::string letter;
      ItemText(note, "PRODUCTOS", &letter);
      const KvPlatform* row = letter.empty() ? nullptr : KvPlatformOfLetter(letter[0]);
      // A row that is missing counts as another platform, so a document with an empty or unknown
      // letter is not overwritten.
      if (row == nullptr || row->programPlatform != record.platform) {
        NSFNoteClose(note);
        return NOERROR;
      }
      char text[64];
      KvuMakeVersionString(record.latest.version, text, sizeof text);
      last = SetText(note, "ZRNVersion", text);
      if (last == NOERROR) {
        snprintf(text, sizeof text, "%u", record.latest.build);
        SetText(note, "ZRNBuildNumber", text);
      }
      // This combined form is the item KvReadOldval reads back; "ZRNVersion" and "ZRNBuildNumber"
      // carry the two parts singly.
      KvuMakeVersionBuildString(record.latest, text, sizeof text);
      last = SetText(note, "ZRNVerwithbld", text);
    }
  } else {
    NSFNoteClose(note);
    return NOERROR;
  }
  if (last != NOERROR) {
    KVLOG0("Update DB failed: %d", last);
    NSFNoteClose(note);
    return NOERROR;
  }
  // The former attachments go first, otherwise files of the old version would remain among the new
  // ones.
  DeleteFiles(note);
  KvZRNDirList listing((folder + "/*").c_str());
  while (listing.hasNext()) {
    std::string path = listing.getNext();
    // Only plain files directly in the folder are attached, under their bare names; subfolders are
    // left out.
    if (KvZRNFileOpUtil::isDir(path.c_str())) continue;
    std::string name = KvZRNFileOpUtil::getFileName(path.c_str());
    status = NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name.c_str(), 0);
    if (status != NOERROR) {
      NSFNoteClose(note);
      return status;
    }
  }
  AttachManifest(note);
  status = NSFNoteUpdate(note, UPDATE_FORCE);
  NSFNoteClose(note);
  return status;
}

// ---- KvPutFilesToDest ----

struct ExtractContext {
  _KvUpdateInfo component;
  _KvUpdateContext* context;
};

// The folder a component of this platform is extracted to; null when the
// component is another platform's.
char* ExtractionFolder(const _KvUpdateInfo& component, _KvUpdateContext* context) {
  // The pointers returned belong to the context and must not be freed. Patterns are the same for
  // all platforms and always have a folder choice here, while programs and engines get one only if
  // they are built for the platform this task runs on.
  if (component.klass == KV_CLASS_PATTERN)
    return component.type == KV_TYPE_SPAM_RULE ? context->spamRuleFolder : context->patternFolder;
  if (component.klass == KV_CLASS_PROGRAM)
    return component.platform == KV_OWN_PROGRAM_PLATFORM ? context->programFolder : nullptr;
  switch (component.type) {
    case KV_OWN_KORVI: return context->korviEngineFolder;
    case KV_OWN_DELVA: return context->delvaEngineFolder;
    case KV_OWN_PLOM: return context->plomEngineFolder;
    case KV_OWN_NOKSI: return context->noksiEngineFolder;
    default: return nullptr;
  }
}

// A stored attachment name that stays inside the extraction folder.
bool IsPlainName(const std::string& name) {
  // Names come from a replicated document and are appended to the folder path. One such as "../x"
  // would lead out of the folder and is refused for its slash; "a..b" is an ordinary name and
  // passes.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

STATUS KvExtractComponent(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  auto* extract = static_cast<ExtractContext*>(parameter);
  const _KvUpdateInfo& component = extract->component;
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NSFNoteOpen(g_searchDb, match->ID.NoteID, 0, &note);
  if (status != NOERROR) {
    KVLOG0("NSFNoteOpen(%d %d 0 %p) failed, returning %d", static_cast<int>(g_searchDb),
           static_cast<int>(match->ID.NoteID), static_cast<void*>(&note), status);
    return status;
  }
  char* folder = ExtractionFolder(component, extract->context);
  // Not an error: a component of another platform has nothing to extract here, so the search
  // simply continues.
  if (folder == nullptr) {
    NSFNoteClose(note);
    return NOERROR;
  }
  // Programs and engines have one document per platform under the same form, so the document's own
  // letter must match before its files are taken. Pattern documents need no such test.
  if (component.klass != KV_CLASS_PATTERN) {
    std::string letter;
    uint32_t type = 0;
    if (component.klass == KV_CLASS_PROGRAM) {
      ItemText(note, "PRODUCTOS", &letter);
      const KvPlatform* row = letter.empty() ? nullptr : KvPlatformOfLetter(letter[0]);
      type = row != nullptr ? row->programPlatform : 0;
    } else {
      KvEngineFamily family = KvEngineFamilyOf(component.type);
      const char* item = family == KV_FAMILY_KORVI ? "KORVIOS" : family == KV_FAMILY_DELVA ? "DelvaOS" : "OS";
      if (family == KV_FAMILY_KORVI) KVLOG3("IsVortanEng in KvExtractComponent");
      if (family == KV_FAMILY_DELVA) KVLOG3("Delva Engine in KvExtractComponent");
      ItemText(note, item, &letter);
      type = EngineTypeOfLetter(letter, family == KV_FAMILY_PLOM ? KV_FAMILY_NOKSI : family);
      if (family == KV_FAMILY_PLOM) type = PatchPLOMEngineType(type);
    }
    // Programs are compared by platform because they all share the type KV_TYPE_PROGRAM; for
    // engines the type itself already tells the platform.
    uint32_t expected = component.klass == KV_CLASS_PROGRAM ? component.platform : component.type;
    if (type != expected) {
      if (component.klass == KV_CLASS_ENGINE) KVLOG0("engineos (%X) !=_item->rItem.type (%X)", type, expected);
      NSFNoteClose(note);
      return NOERROR;
    }
  }
  KvAttachments attachments;
  attachments.Initialize(note);
  if (attachments.GetItemCount() == 0) KVLOG0("Item $FILE not found (former)");
  for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
    std::string name = attachments[static_cast<WORD>(i)].GetAttachmentName();
    // A refused name skips just this attachment, and the remaining ones are still extracted.
    if (!IsPlainName(name)) {
      KVLOG0("Attachment name \"%s\" of the component store refused: not a plain file name", name.c_str());
      continue;
    }
    std::string path = std::string(folder) + "/" + name;
    KVLOG3(i == 0 ? "szRealFilePath (former) is %s" : "szRealFilePath (latter) is %s", path.c_str());
    status = attachments[static_cast<WORD>(i)].Extract(path.c_str());
    if (status != NOERROR) {
      KVLOG0(i == 0 ? "NSFNoteExtractFile (former) returns %d" : "NSFNoteExtractFile (latter) returns %d", status);
      break;
    }
  }
  std::string manifest, signature;
  ItemText(note, kManifestItem, &manifest);
  ItemText(note, kSignatureItem, &signature);
  // Recorded even when both texts are empty, which KvCheckStoredComponent treats like a missing
  // entry. The note is closed next, so the later check depends on this copy.
  g_extractedManifests[{component.klass, component.type}] = {manifest, signature};
  NSFNoteClose(note);
  return NOERROR;
}

// Runs a search callback with the store open in g_searchDb.
STATUS SearchStore(const char* form, NSFSEARCHPROC callback, void* context) {
  // A null form searches all documents without a formula, as KvGetOrigVer needs; otherwise the
  // formula picks one form, for example Form="SpamEng". The callback may use g_searchDb only while
  // NSFSearch runs.
  DBHANDLE db = NULLHANDLE;
  STATUS status = KvCommonUtil::KvDbOpen(kStore, &db);
  if (status != NOERROR) {
    // The administrator must learn which database failed and why: a damaged
    // or missing store stops every update from it.
    AddInLogMessageText("ZRN: the component store %s cannot be opened: %s", NOERROR, kStore,
                        KvPolicyReadError::ErrorText(status).c_str());
    // ERR strips the flag bits that Notes may set in a status and leaves the plain error code.
    return ERR(status);
  }
  g_searchDb = db;
  FORMULAHANDLE compiled = NULLHANDLE;
  if (form != nullptr) {
    std::string formula = std::string("Form=\"") + form + "\"";
    STATUS error = NOERROR;
    WORD length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
    status = NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &compiled, &length,
                               &error, &line, &column, &offset, &errorLength);
  }
  if (status == NOERROR) {
    status = NSFSearch(db, compiled, nullptr, form != nullptr ? 0 : SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr,
                       callback, context, nullptr);
  }
  // The handle stays null when there was no form or the compilation failed, so it is freed only if
  // a formula exists, whether or not the search succeeded.
  if (compiled != NULLHANDLE) OSMemFree(compiled);
  g_searchDb = NULLHANDLE;
  if (status != NOERROR) {
    AddInLogMessageText("ZRN: the component store %s cannot be searched: %s", NOERROR, kStore,
                        KvPolicyReadError::ErrorText(status).c_str());
  }
  // The database is closed after a failed search too. The search error takes precedence, and a
  // failure to close is reported only if nothing went wrong before.
  STATUS closed = NSFDbClose(db);
  if (status != NOERROR) return ERR(status);
  return ERR(closed);
}

// Equal versions are not newer, so a component that already runs in the stored version is not
// deployed again.
bool IsNewer(const tag_Version& a, const tag_Version& b) { return KvuCompareVersion(a, b) > 0; }

}  // namespace

uint32_t PatchPLOMEngineType(uint32_t type) {
  // Converts the engine type of the NOKSI column to the one used for PLOM engines. Values without
  // a case come back unchanged: 0 stays 0 and still means unknown, and a type already converted is
  // not altered by a second call.
  switch (type) {
    case 4: return 0x48000125;
    case 0x20000: return 0x48000127;
    case 0x20000100: return 0x48000126;
    case 0x20000400: return 0x48000128;
    case 0x28800100: return 0x48000132;
    case 0x48000010: return 0x48000133;
    default: return type;
  }
}

STATUS KvGetOrigVer(std::vector<_KvUpdateInfo>* list) {
  ReadContext context = {list};
  // Emptied first, so the list never mixes in entries from an earlier call. After a failed search
  // it may hold the part read until then, so the status must be checked before it is used.
  list->clear();
  STATUS status = SearchStore(nullptr, KvReadOldval, &context);
  if (status != NOERROR) KVLOG0("Read value from zrency.nsf fail! ret value = %d", status);
  return status;
}

STATUS KvPutUpdateComponentToDb(const KvuComponentRecord* record) {
  const char* form = FormOf(record->klass, record->type);
  // A component kind the store has no form for counts as success, since there is nothing to write.
  if (form == nullptr) return NOERROR;
  return SearchStore(form, KvComponentField, const_cast<KvuComponentRecord*>(record));
}

STATUS KvPutFilesToDest(_KvUpdateInfo* component, _KvUpdateContext* context) {
  // The full rule shares its document with the incremental one, and KvUpdateFromDB skips it as
  // well, so it is not extracted by itself.
  if (component->klass == KV_CLASS_PATTERN && component->type == KV_TYPE_SPAM_RULE_FULL) return NOERROR;
  const char* form = FormOf(component->klass, component->type);
  if (form == nullptr) return NOERROR;
  // The search may match no document and then records nothing. Without this removal, the following
  // check would use the manifest of an earlier extraction.
  g_extractedManifests.erase({component->klass, component->type});
  ExtractContext extract = {*component, context};
  return SearchStore(form, KvExtractComponent, &extract);
}

bool KvCheckStoredComponent(const _KvUpdateInfo& component) {
  // Must follow KvPutFilesToDest for the same component, which fills the entry looked up here. An
  // absent entry means no matching document was read, an empty text that the document had no
  // manifest.
  auto found = g_extractedManifests.find({component.klass, component.type});
  if (found == g_extractedManifests.end() || found->second.first.empty()) {
    if (!bSecureFlag) {
      KVLOG0("Class=%d:Type=0X%X: stored without a signed manifest; deployed unchecked (secure update is off)",
             component.klass, component.type);
      return true;
    }
    KVLOG0("Class=%d:Type=0X%X: the component store holds no signed manifest for it", component.klass, component.type);
    return false;
  }
  const std::string& text = found->second.first;
  std::string error;
  // The signature is verified over the text as it was read from the store, before any of it is
  // parsed. With secure update off this step is skipped, but version and files are still compared
  // with the manifest below.
  if (bSecureFlag && !kvu::ManifestSignature::Verify(KvUpdateSigningKeyFile(), text, found->second.second, &error)) {
    KVLOG0("Class=%d:Type=0X%X: %s", component.klass, component.type, error.c_str());
    return false;
  }
  kvu::Manifest manifest;
  if (!manifest.Parse(text, &error)) {
    KVLOG0("Class=%d:Type=0X%X: %s", component.klass, component.type, error.c_str());
    return false;
  }
  const kvu::ManifestComponent* signed_ =
      manifest.Find(component.klass, component.type, component.platform, component.language);
  // A valid signature shows only that the manifest is genuine, not that it belongs to this
  // component. The entry must also name the same class, type, platform and language in exactly the
  // stored version, so a manifest of an older release does not pass.
  if (signed_ == nullptr || KvuCompareVersion(signed_->version, component.stored) != 0) {
    KVLOG0("Class=%d:Type=0X%X: the signed manifest names no such component in version %u.%u", component.klass,
           component.type, component.stored.version, component.stored.build);
    return false;
  }
  std::vector<std::string> names;
  const char* item = nullptr;
  std::string patternFile;
  // For these patterns only the file of the stored version is checked, by its derived name. For
  // other components every plain file found in the destination is, including files the extraction
  // did not put there.
  if (component.klass == KV_CLASS_PATTERN &&
      NoksiPatternNames(component.type, component.stored.version, &item, &patternFile)) {
    names.push_back(patternFile);
  } else if (component.destination != nullptr) {
    KvZRNDirList listing((std::string(component.destination) + "/*").c_str());
    while (listing.hasNext()) {
      std::string path = listing.getNext();
      if (!KvZRNFileOpUtil::isDir(path.c_str())) names.push_back(KvZRNFileOpUtil::getFileName(path.c_str()));
    }
  }
  // An empty list would let the loop below finish without checking anything and report success.
  if (names.empty() || component.destination == nullptr) {
    KVLOG0("Class=%d:Type=0X%X: no files were extracted", component.klass, component.type);
    return false;
  }
  for (const std::string& name : names) {
    if (!kvu::Manifest::CheckFile(*signed_, name, std::string(component.destination) + "/" + name, &error)) {
      KVLOG0("Class=%d:Type=0X%X: %s", component.klass, component.type, error.c_str());
      return false;
    }
  }
  return true;
}

int KvUpdateFromDB(_KvUpdateContext* context) {
  std::vector<_KvUpdateInfo> stored;
  // The order matters from here on: the stored versions are read first, KvGetUpdateComponent
  // receives them together with the context, and the destinations are prepared before anything is
  // extracted.
  if (KvGetOrigVer(&stored) != NOERROR) {
    KVLOG0("Get Original version failed!!!");
    return KV_UPD_ERR_LOCK;
  }
  KVLOG0("About to call KvGetUpdateComponent");
  if (KvGetUpdateComponent(stored, context) != 0) {
    KVLOG0("Get Update components failed!!!");
    return KV_UPD_ERR_LOCK;
  }
  KVLOG0("About to call KvPrepareDestination");
  KvPrepareDestination(nullptr, context);
  KvPupdateLib lib;
  int reload = 0, restart = 0;
  for (size_t i = 0; i < context->components.size(); ++i) {
    _KvUpdateInfo& component = context->components[i];
    if (!IsNewer(component.stored, component.running)) {
      KVLOG0("No need to deploy!!!, origin(%d.%d) <= runcom(%d.%d), Class=%d:Type=0X%X", component.stored.version,
             component.stored.build, component.running.version, component.running.build, component.klass,
             component.type);
      continue;
    }
    KVLOG0("Need to deploy, origin(%d.%d) > runcom(%d.%d), Class=%d:Type=0X%X", component.stored.version,
           component.stored.build, component.running.version, component.running.build, component.klass,
           component.type);
    // Skipped after the version test, as its rules are deployed through the incremental entry.
    if (component.klass == KV_CLASS_PATTERN && component.type == KV_TYPE_SPAM_RULE_FULL) continue;
    // Clears the destination before extraction and keeps only files of the same rule number.
    // Version 1234567 keeps names containing "kv001234." and deletes the other plain files.
    if (component.klass == KV_CLASS_PATTERN && component.type == KV_TYPE_SPAM_RULE)
      lib.CleanKorviTempPattern(component.destination, component.stored.version);
    // The check runs only if the extraction reported success. Either failure ends the run before
    // ComponentUpdate, so the installation does not receive this component or those after it.
    if (KvPutFilesToDest(&component, context) != NOERROR || !KvCheckStoredComponent(component)) {
      KVLOG0("Extract file to dest folder failed!!!");
      return KV_UPD_ERR_LOCK;
    }
    int result = lib.ComponentUpdate(component.type, component.folder, component.stored.version);
    KVLOG0("After _lib.ComponentUpdate, returning error=%d", result);
    // ComponentUpdate returns 0 when it deployed and 1 when, for example, nothing newer was found;
    // both are accepted. Its error -1 becomes 65535 in 16 bits and is caught here.
    if (static_cast<uint16_t>(result) > 1) {
      KVLOG0("Deploy failed!!!");
      if (component.destination != nullptr) KvZRNFileOpUtil::xunlink(component.destination);
      return KV_UPD_ERR_LOCK;
    }
    // Set before the notification and the console line, both of which are handed the context that
    // contains this entry.
    component.result = component.stored;
    if (context->recipients != nullptr && context->successTemplate[0] != 0 && component.notify)
      KvSendPXNotification(i, 0, context);
    KVLOG0("updateinfo[%d].result.version=%d, result.build=%d, runcom.version=%d, runcom.build=%d, klass is %d",
           static_cast<int>(i), component.result.version, component.result.build, component.running.version,
           component.running.build, component.klass);
    if (context->deployLog) KvPrintConsole(component.klass, component.type, 1, context);
    KvJudgeReloadRestart(component.klass, component.type, component.platform, &reload, &restart);
    // Old patterns are pruned in two places: a null base means the installation folder, the second
    // call covers the download folder. With keepPatterns at 0 nothing is pruned.
    if (component.klass == KV_CLASS_PATTERN && context->keepPatterns > 0) {
      lib.ComponentCleanUp(component.folder, static_cast<int>(context->keepPatterns), nullptr);
      lib.ComponentCleanUp(component.folder, static_cast<int>(context->keepPatterns), context->downloadFolder);
    } else if (component.klass != KV_CLASS_PATTERN) {
      // The extracted copy of an engine or program is needed only until ComponentUpdate has copied
      // it, so it is removed here and not earlier.
      if (component.destination != nullptr) KvZRNFileOpUtil::xunlink(component.destination);
      if (component.klass == KV_CLASS_ENGINE && context->keepEngines > 0)
        lib.ComponentCleanUp(component.folder, static_cast<int>(context->keepEngines), nullptr);
    }
  }
  // Reload and restart needs are collected over the whole loop and carried out once, after the
  // last component is in place, instead of once per component.
  KvDoReloadRestart(0, reload, restart, KvI18NMessage::GetMessage(60026));
  return 0;
}
