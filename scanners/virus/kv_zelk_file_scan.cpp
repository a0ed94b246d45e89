// kv_zelk_file_scan.cpp - the scan of one file (an attachment, an OLE object
// or a MIME entity) with the running engine.
//
// A detection pass asks the engine for findings only; the per-file callback
// records each finding (and each file the engine could not scan) in the
// file's ParaInfo. When the decision wants cleaning, the file is scanned
// again from a temporary copy, up to six passes, with the engine asked to
// clean (3) or, for archive members that cannot be cleaned, to delete (4).
// A pass ends the passes when it cleaned nothing new. The findings then
// become detection-log lines, notification texts and status flags.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvZELKScanner.h"
#include "kvmsg/kvmsg.h"
#include "notes/nls.h"
#include "notes/osenv.h"

namespace {

// The pass number chooses para->phase in _scanFile: pass 1 runs as phase 2, passes 2 to 5 as phase
// 3 and pass 6 as phase 4. A changed limit moves phase 4 to the new last pass.
constexpr int kMaxCleaningPasses = 6;
// Counts the terminator, so stored names are cut to 99 characters.
constexpr size_t kVirusNameRoom = 100;

// Looks at the first five characters only and ignores case: "heur_x" matches, "W_HEUR_x" does not.
bool IsHeuristicName(const std::string& name) {
  return strncasecmp(name.c_str(), "EXPL_", 5) == 0 || strncasecmp(name.c_str(), "HEUR_", 5) == 0;
}

// An empty path, or a stat call that fails for whatever reason, counts as an absent file.
bool FileExists(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0;
}

const char* Message(int number) { return KvI18NMessage::GetMessage(number); }

}  // namespace

// ---- one file --------------------------------------------------------------

int KvZELKScanner::_dumpTempFile(const char* data, uint32_t size, std::string* path) {
  // mkstemp writes the chosen name over the six X characters in place, so the pattern has to be a
  // writable string.
  std::string pattern = std::string(m_tempDir) + "/zrnvXXXXXX";
  int fd = mkstemp(&pattern[0]);
  if (fd < 0) {
    KVLOG(1, "can't create a temporary filename");
    return -1;
  }
  FILE* file = fdopen(fd, "wb+");
  // Until fdopen succeeds the descriptor is ours to close; afterwards fclose closes it together
  // with the stream.
  if (file == nullptr) {
    close(fd);
    unlink(pattern.c_str());
    KVLOG(1, "fopen failed.");
    return -1;
  }
  // An empty resource gives an empty file and data is not read, so it may be null when size is 0.
  bool written = size == 0 || fwrite(data, 1, size, file) == size;
  // Buffered bytes may reach the disk only at fclose, so a full disk can show up here first. Its
  // result therefore counts as part of the write.
  if (fclose(file) != 0) written = false;
  if (!written) {
    KVLOG(1, "can't write to a temporary file: %s", pattern.c_str());
    // The file is removed here and *path is left untouched. Callers take a non-empty path as a
    // file they have to deal with.
    unlink(pattern.c_str());
    return -1;
  }
  *path = pattern;
  return 0;
}

// Scans data (memory) or path (a native file path). On cleaning, a memory
// resource is copied into a temporary file whose path goes to *workFile (the
// caller removes it); a file resource is cleaned where it lies. Returns the
// status of the last engine scan, or -1 when no temporary copy could be made.
int KvZELKScanner::_copyTempFile(const char* source, std::string* path) {
  // Copies source in blocks of 64 KB. As in _dumpTempFile, *path is set only after the whole copy
  // has been written and closed, and a failed copy leaves no temporary file behind.
  FILE* in = fopen(source, "rb");
  if (in == nullptr) {
    KVLOG(1, "can't read %s", source);
    return -1;
  }
  std::string pattern = std::string(m_tempDir) + "/zrnvXXXXXX";
  int fd = mkstemp(&pattern[0]);
  FILE* out = fd < 0 ? nullptr : fdopen(fd, "wb+");
  if (out == nullptr) {
    // out is null both when mkstemp failed and when fdopen failed. Only in the second case is
    // there a descriptor to close and a file to remove.
    if (fd >= 0) {
      close(fd);
      unlink(pattern.c_str());
    }
    fclose(in);
    KVLOG(1, "can't create a temporary filename");
    return -1;
  }
  char buffer[65536];
  bool copied = true;
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), in)) > 0) {
    if (fwrite(buffer, 1, got, out) != got) {
      copied = false;
      break;
    }
  }
  // fread returns 0 at the end of the file and on a read error alike; without this test a
  // truncated copy would pass as complete.
  if (ferror(in)) copied = false;
  fclose(in);
  if (fclose(out) != 0) copied = false;
  if (!copied) {
    KVLOG(1, "can't write to a temporary file: %s", pattern.c_str());
    unlink(pattern.c_str());
    return -1;
  }
  *path = pattern;
  return 0;
}

// Runs one detection pass, then decides from status whether cleaning passes follow. A null path
// selects the memory in data and size. The exits before cleaning return 0 and leave *workFile
// empty; once a copy has been made, *workFile names it on every later return, so the caller must
// remove it or take it over.
int KvZELKScanner::_scanFile(const char* data, uint32_t size, const char* path, ParaInfo* para, ScanStatus* status,
                             bool resend, std::string* workFile, bool cleanInCopy) {
  KvScanEngine* engine = m_runningEngine;
  status->rescanned = 0;
  para->owner = this;
  para->phase = 1;
  std::string display = m_currentFile;
  // resource.path is a pointer to writable characters, so the placeholder is a local array and not
  // a string literal.
  char memoryPlaceholder[] = "[n/a] memory scan";

  // One engine scan of memory (null filePath) or of a file. para goes along with the scan, and
  // _collectInfo_callback gets it back as block->userData; by the time this returns, the findings
  // are in para. The memory handle lives for one scan only.
  auto scanOnce = [&](const char* filePath) -> int {
    RESOURCE resource;
    memset(&resource, 0, sizeof(resource));
    resource.name = &display[0];
    _NKHANDLE* opened = nullptr;
    if (filePath == nullptr) {
      if (engine->OpenResource(data, NK_RESOURCE_MEMORY, 0, 0, size, &opened) < 0) {
        KVLOG(1, "Error opening resource when do virus scan !");
      }
      resource.path = memoryPlaceholder;
      resource.handle = opened;
      resource.kind = NK_RESOURCE_MEMORY;
    } else {
      resource.path = const_cast<char*>(filePath);
      resource.kind = NK_RESOURCE_FILE;
    }
    int result = engine->ScanResource(&resource, para);
    if (opened != nullptr) engine->CloseResource(opened);
    return result;
  };

  // Detection pass.
  engine->SetVirusAction(0);
  int result = scanOnce(path);
  if (result < 0) KVLOG(1, "0 Error scan resource when do virus scan !");
  m_rules.DetectAction(para, status, false, resend);

  // These checks read the decision DetectAction left in status. A set blockAction, or a mailAction
  // of 0 or 2, needs no cleaning and ends the work here.
  if (status->blockAction != 0 || status->mailAction == 0 || status->mailAction == 2) return 0;
  // Archives with a detection are not cleaned when compressedClean is off. The decision is
  // recalculated with action 5 under active action, otherwise with the configured
  // uncleanableAction.
  if (para->inArchive && !m_settings.compressedClean && para->detectionCount != 0) {
    KvZELKActionRules::CalcAction(m_settings.activeActionEnabled ? 5 : m_settings.uncleanableAction, status);
    return 0;
  }
  // Outside an archive only mailAction 1 leads to cleaning. An archive goes on with other actions
  // too, because single members can be deleted while the rest stays.
  if (!para->inArchive && status->mailAction != 1) return 0;

  // Cleaning passes on a file: a memory resource, or a file the caller does
  // not own, is cleaned in a copy of ours.
  std::string cleaningPath = path != nullptr ? path : "";
  if (path == nullptr) {
    if (_dumpTempFile(data, size, workFile) != 0) return -1;
    cleaningPath = *workFile;
  } else if (cleanInCopy) {
    if (_copyTempFile(path, workFile) != 0) return -1;
    cleaningPath = *workFile;
  }
  // The cleaning passes build their findings and decision anew, so what the detection pass left in
  // status and para is cleared first. owner has to be set again after Reset(), since the callback
  // ignores a para without an owner.
  status->rescanned = 1;
  status->mailAction = 0;
  status->blockAction = 0;
  para->Reset();
  para->owner = this;
  para->activeActionEnabled = m_settings.activeActionEnabled ? 1 : 0;
  // macroClean is set for the cleaning passes only. It lets _getActiveAction ask for action 3 on
  // generic macro detections.
  para->macroClean = (m_settings.macroActionEnabled && m_settings.macroAction == 1) ? 1 : 0;
  // With another cleanableAction the engine keeps the 0 set before the detection pass, and the
  // action for each finding comes from the callback alone.
  if (m_settings.cleanableAction == 1) engine->SetVirusAction(3);
  para->phase = 2;
  uint16_t previousCleaned = 0;
  for (int pass = 1; pass <= kMaxCleaningPasses; ++pass) {
    // rescanPass makes _collectBefore merge a repeated detection into the finding it already has
    // and drop negative codes, which the first pass has recorded.
    if (pass > 1) {
      para->rescanPass = 1;
      para->phase = pass == kMaxCleaningPasses ? 4 : 3;
    }
    result = scanOnce(cleaningPath.c_str());
    if (result < 0) {
      KVLOG(1, "%d Error scan resource when do virus scan !", pass);
      KVLOG(1, "%d Ret value: %d", pass, result);
      KVLOG(1, "%d Temp file is %s", pass, cleaningPath.c_str());
    }
    m_rules.DetectAction(para, status, true, resend);
    // Nothing is left to clean once the mail is blocked or a file outside an archive is to be
    // removed (mailAction 3). This return skips the repaired mark and the tidying of statuses
    // below.
    if (status->blockAction != 0 || (status->mailAction == 3 && !para->inArchive)) return result;
    // If pass 1 cleans two findings and pass 2 adds none, the count stays at 2 and the loop ends.
    // An archive where pass 1 cleaned nothing still gets pass 2, because the phase 3 rules can
    // then delete the members that could not be cleaned.
    bool firstArchivePassCleanedNothing = pass == 1 && para->inArchive && para->cleanedCount == 0;
    if (para->cleanedCount == previousCleaned && !firstArchivePassCleanedNothing) break;
    previousCleaned = para->cleanedCount;
  }
  // Unscannable findings are in the list too: one cleaned and one unscannable give 1 against 2, so
  // the file is not marked repaired. Two cleaned and one deleted out of three do mark it, provided
  // the file still exists.
  if (static_cast<size_t>(para->cleanedCount) + para->deletedCount >= para->detections.size() &&
      FileExists(cleaningPath)) {
    para->repaired = 1;
  }
  // A positive status other than 3 or 4 still carries a pending flag, meaning that no
  // after-callback confirmed the action. It becomes 0, so the results do not report it as cleaned
  // or deleted. Negative codes stay as they are.
  for (ScanInfo& finding : para->detections) {
    if (finding.status > 0 && finding.status != 3 && finding.status != 4) {
      KVLOG(2, "Scan Resource error file:%s, action:%x", finding.fileName.c_str(), finding.status);
      finding.status = 0;
    }
  }
  return result;
}

// Scans the entity's memory or its temporary file. The name in entity->tempFile is LMBCS while the
// engine and the C library need the native character set, so it is translated before the scan and
// a new work file's name is translated back.
int KvZELKScanner::_scanVirusInEntity(KvNoteEntity* entity, bool inMemory, ParaInfo* para, ScanStatus* status,
                                      bool resend) {
  std::string workFile;
  char native[1024] = {0};
  if (!inMemory) {
    // One byte of the buffer is held back because the terminator is written by hand at the
    // returned length.
    WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, entity->tempFile, static_cast<WORD>(strlen(entity->tempFile)),
                         native, sizeof(native) - 1);
    native[n] = '\0';
  }
  int result = _scanFile(inMemory ? entity->memory : nullptr, entity->size, inMemory ? nullptr : native, para, status,
                         resend, &workFile);
  if (!workFile.empty()) {
    // The cleaned copy becomes the entity's file; the entity's release removes it.
    char lmbcs[1024] = {0};
    WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, workFile.c_str(), static_cast<WORD>(workFile.size()), lmbcs,
                         sizeof(lmbcs) - 1);
    lmbcs[n] = '\0';
    snprintf(entity->tempFile, sizeof(entity->tempFile), "%s", lmbcs);
    entity->memory = nullptr;
  }
  // Positive engine results are folded into 0, so the caller sees either 0 or a negative error.
  if (result > 0) result = 0;
  return result;
}

// Scans the content behind a locator, from memory if it has some, otherwise from its file. A
// non-empty *cleanedPath afterwards is a temporary file the caller must unlink; in the other cases
// any copy has been removed here.
int KvZELKScanner::_scanMsgResource(KvMsgResourceLocator* locator, const char* name, ParaInfo* para, ScanStatus* status,
                                    std::string* cleanedPath, bool resend) {
  cleanedPath->clear();
  const char* path = locator->GetPath();
  const void* data = locator->GetData();
  std::string workFile;
  int result;
  if (locator->GetKind() == KVMSG_RESOURCE_MEMORY && data != nullptr) {
    result = _scanFile(static_cast<const char*>(data), static_cast<uint32_t>(locator->GetSize()), nullptr, para, status,
                       resend, &workFile);
  } else if (path != nullptr && path[0] != '\0') {
    // The MIME library's file stays as it is: cleaning works on a copy that
    // becomes the entity's new content.
    result = _scanFile(nullptr, static_cast<uint32_t>(locator->GetSize()), path, para, status, resend, &workFile, true);
  } else {
    KVLOG(1, "message entity has unknown resource type");
    return -1;
  }
  (void)name;
  if (workFile.empty()) return result;
  // The copy is worth keeping only if the mail is not blocked, the file is not to be removed as a
  // whole, and a pass really changed something. workFile.size() is the length of the path, not of
  // the content.
  bool keep = status->blockAction == 0 && !(status->mailAction == 3 && !para->inArchive) &&
              (para->deletedCount != 0 || (m_settings.cleanableAction == 1 && para->cleanedCount != 0)) &&
              workFile.size() < 1024;
  if (keep) {
    *cleanedPath = workFile;
  } else {
    unlink(workFile.c_str());
  }
  return result;
}

// ---- engine callback ---------------------------------------------------------

int KvZELKScanner::_collectInfo_callback(NKCONTEXT handle, NKPFCB* block, int stage, int* action) {
  // The engine calls this once before and once after acting on a block. Only the before stage may
  // set *action and return a value other than 0; the after stage just reads the action that was
  // used.
  if (block == nullptr || block->userData == nullptr || action == nullptr) return 0;
  ParaInfo* para = static_cast<ParaInfo*>(block->userData);
  if (para->owner == nullptr) return 0;
  if (stage == NK_STAGE_BEFORE) return para->owner->_collectBefore(handle, block, para, action);
  if (stage == NK_STAGE_AFTER) para->owner->_collectAfter(block, para, *action);
  return 0;
}

// Builds the name under which a finding is stored and later matched by _findVirus, so it must come
// out the same in each pass. For the top name "a.zip", both "dir/x.doc" and "a.zip/dir/x.doc" give
// "a.zip/dir/x.doc".
std::string KvZELKScanner::_fillFilename(const NKPFCB* block) const {
  const char* member = block->memberName != nullptr ? block->memberName : "";
  if (block->layer == 0) return std::string(member).substr(0, 256);
  std::string top = block->topName != nullptr ? block->topName : "";
  // The engine names a member by its path below the top-level file; the
  // path may already begin with the top-level name.
  std::string inner = member;
  // The slash is part of the comparison, so "a.zipper/x" does not lose its beginning under the top
  // name "a.zip".
  if (!top.empty() && inner.compare(0, top.size() + 1, top + "/") == 0) inner = inner.substr(top.size() + 1);
  std::string utf8 = inner;
  // Other character sets are converted to UTF-8 first, since the translation below expects UTF-8.
  // If the conversion fails, the member name goes on unconverted.
  if (strcasecmp(m_charset, "us-ascii") != 0 && strcasecmp(m_charset, "utf-8") != 0) {
    std::vector<char> converted(inner.size() * 4 + 16, '\0');
    size_t room = converted.size();
    if (KvMsg_CharsetConverterString(inner.c_str(), m_charset, converted.data(), "utf-8", &room,
                                     KVMSG_CONVERT_SUBSTITUTE, '?') == 0) {
      utf8 = converted.data();
    }
  }
  char lmbcs[1024] = {0};
  WORD n =
      OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.c_str(), static_cast<WORD>(utf8.size()), lmbcs, sizeof(lmbcs) - 1);
  lmbcs[n] = '\0';
  std::string name = top + "/" + lmbcs;
  return name.substr(0, 1023);
}

// Fills in what the engine knows about a detection: its recommended action and its categories.
// finding->virusName must still be the engine's own name here; _collectBefore swaps in the display
// name afterwards. The heuristic flag is set before the first query, so it holds even when that
// query fails.
void KvZELKScanner::_getActiveAction(NKCONTEXT handle, ScanInfo* finding, ParaInfo* para, int* action) {
  finding->heuristic = IsHeuristicName(finding->virusName) ? 1 : 0;
  NKVirusInfo records[32];
  memset(records, 0, sizeof(records));
  records[0].virusName = finding->virusName.c_str();
  if (m_runningEngine->GetVirusInfo(handle, NK_VINFO_ACTION, records, 0) <= 0) {
    KVLOG(1, "Scan Engine get virus info failed");
    return;
  }
  if (para->activeActionEnabled || m_settings.activeActionEnabled) {
    int recommended = records[0].action;
    // Recommendations 0 and 25 become 0, while 3 and 4 are kept. The rest becomes 5, so a
    // recommendation of 7 gives 5.
    int mapped = (recommended == 0 || recommended == 25) ? 0 : (recommended == 3 || recommended == 4 ? recommended : 5);
    finding->activeAction = mapped;
    *action = mapped;
  }
  if (finding->virusName.find("GenericMac") != std::string::npos ||
      finding->virusName.find("WM_Generic") != std::string::npos) {
    finding->genericMacro = 1;
    if (para->macroClean) *action = 3;
  }
  int count = m_runningEngine->GetVirusInfo(handle, NK_VINFO_CATEGORY_COUNT, records, 0);
  if (count <= 0) return;
  // records has 32 entries and the loop below reads count of them, so a larger count must not get
  // through.
  if (count > 32) {
    KVLOG(2, "virus category count %d out of range", count);
    return;
  }
  // The same array serves the next query, so old results are wiped and the name is put back into
  // the first entry.
  memset(records, 0, sizeof(records));
  records[0].virusName = finding->virusName.c_str();
  if (m_runningEngine->GetVirusInfo(handle, NK_VINFO_CATEGORIES, records, 0) < 0) return;
  struct Category {
    const char* text;
    int32_t ScanInfo::*flag;
  };
  static const Category kCategories[] = {
      {"MassMailing", &ScanInfo::massMailing},
      {"Spoofer", &ScanInfo::spoofer},
      {"Dialer", &ScanInfo::dialer},
      {"HackTool", &ScanInfo::hackTool},
      {"RemoteAccessTool", &ScanInfo::remoteAccessTool},
      {"PasswordCracker", &ScanInfo::passwordCracker},
      {"Joke", &ScanInfo::joke},
      {"Trojan", &ScanInfo::trojan},
      {"Adware", &ScanInfo::adware},
      {"Spyware", &ScanInfo::spyware},
  };
  // Each record sets at most one flag, the first match in table order, but several records can set
  // several flags. The text may fill its field without a terminator, hence strnlen.
  for (int i = 0; i < count; ++i) {
    std::string text(records[i].text, strnlen(records[i].text, sizeof(records[i].text)));
    for (const Category& category : kCategories) {
      if (text.find(category.text) != std::string::npos) {
        finding->*category.flag = 1;
        break;
      }
    }
  }
}

// Looks up a detection from an earlier cleaning pass by layer and file name. A further virus in
// the same file is joined to the name, so "A" followed by "B" becomes "A,B". Returns null if the
// file had no detection before, and then no finding is added.
KvZELKScanner::ScanInfo* KvZELKScanner::_findVirus(const ScanInfo& found, ParaInfo* para) {
  for (auto it = para->detections.begin(); it != para->detections.end(); ++it) {
    if (!it->HasDetection() || it->layer != found.layer || it->fileName != found.fileName) continue;
    // A finding with status 3 was already cleaned, so meeting it again counts as a new detection
    // even under the same name.
    if (it->virusName.find(found.virusName) == std::string::npos || it->status == 3) {
      std::string joined = it->virusName + "," + found.virusName;
      it->virusName = joined.substr(0, kVirusNameRoom - 1);
      it->activeAction = found.activeAction;
      it->status = -1;
      ++para->detectionCount;
    }
    // splice moves the list node without copying it, so the finding becomes the last one and
    // pointers to it stay valid.
    para->detections.splice(para->detections.end(), para->detections, it);
    return &para->detections.back();
  }
  return nullptr;
}

// Records a block's finding and chooses the engine's action for it. Status 0 means nothing was
// found, a negative one that the block could not be scanned, a positive one a detection. The
// chosen action is kept in the finding as pending until _collectAfter learns the outcome.
int KvZELKScanner::_collectBefore(NKCONTEXT handle, NKPFCB* block, ParaInfo* para, int* action) {
  if (block->layer > 0) para->inArchive = 1;
  const int32_t code = block->status;
  if (code == 0) {
    *action = 0;
    return 0;
  }
  ScanInfo* current = nullptr;
  if (code < 0) {
    if (para->rescanPass || code == -93) return 0;
    if (code == -70) {
      KVLOG(2, "ZIP_CRC_EQU_SKIP_ERR: Files in ZIP have the same CRC.");
      return 0;
    }
    ScanInfo info;
    info.status = code;
    // Code -69 and the first -92 are filed under the top-level file with layer 0. Later -92 codes
    // are filed under their own member names, because passwordSeen is then set.
    bool byTopName = code == -69 || (code == -92 && !para->passwordSeen);
    if (byTopName) {
      if (block->topName == nullptr) return -1;
      // Only the last finding is compared, so a run of -69 codes for one file gives a single
      // entry.
      if (code == -69 && !para->detections.empty() && para->detections.back().fileName == block->topName) return 0;
      info.fileName = block->topName;
      info.layer = 0;
      if (code == -92) para->passwordSeen = 1;
    } else {
      if (block->layer > 0 && block->topName == nullptr) return -1;
      info.fileName = _fillFilename(block);
      info.layer = block->layer;
    }
    KVLOG(2, "encountered an error: %d on filename: %s", code, info.fileName.c_str());
    // For -78 and -76, a notes.ini setting other than 0 keeps one entry for each code and file
    // name. Without it, each report is stored.
    if ((code == -78 || code == -76) && OSGetEnvironmentLong("ZRKQ_SUPPRESS_DUPLICATE_LOG") != 0) {
      for (const ScanInfo& earlier : para->detections) {
        if (earlier.status == code && earlier.fileName == info.fileName) {
          KVLOG(2, "Skip multiple unscannable results for file %s", info.fileName.c_str());
          return 0;
        }
      }
    }
    para->detections.push_back(info);
    current = &para->detections.back();
  } else {
    ScanInfo info;
    info.fileName = _fillFilename(block);
    info.layer = block->layer;
    std::string raw(block->virusName, strnlen(block->virusName, sizeof(block->virusName)));
    char display[kVirusNameRoom] = {0};
    NKPropertyBuffer property = {sizeof(display) - 1, display};
    bool named = m_noksi &&
                 m_noksi->GetVirusPropertyByName(raw.c_str(), NK_VPROP_DISPLAY_NAME, nullptr, &property) == 1 &&
                 display[0] != '\0';
    // The engine lookup needs the raw name. Only afterwards is the display name stored, if there
    // is one, for the log and the notifications.
    info.virusName = raw;
    _getActiveAction(handle, &info, para, action);
    info.virusName = (named ? std::string(display) : raw).substr(0, kVirusNameRoom - 1);
    if (para->rescanPass) {
      current = _findVirus(info, para);
    } else {
      ++para->detectionCount;
      para->detections.push_back(info);
      current = &para->detections.back();
    }
  }
  // In the cleaning phases this replaces whatever _getActiveAction wrote to *action. The engine's
  // recommendation stays available in the finding's activeAction.
  if (para->phase >= 2) *action = 3;
  // In the last pass the first detection starts from 0 instead of 3, and the phase drops to 3 for
  // those after it. An archive member still runs through the phase 3 rules below, which may choose
  // another action.
  if (para->phase == 4) {
    *action = 0;
    para->phase = 3;
  }
  if (para->phase == 1) *action = 0;  // the detection pass never lets the engine act
  if (current == nullptr) return 0;
  // Members of an archive get their own action, so one can be deleted without losing the others.
  // In the detection pass an unscannable member comes here too, but only its configuredAction is
  // recorded.
  if (block->layer > 0 && (para->phase > 1 || code < 0)) {
    int e = m_rules.DetectActionOnVirus(*current);
    const int uncleanable = m_settings.uncleanableAction;
    const bool uncleanableRemoves = uncleanable == 5 || uncleanable == 3;
    if (para->phase == 2) {
      if (e == 5 || e == 3) {
        *action = 4;
      } else if (e == 1) {
        // A member at layer 2 or deeper is treated as uncleanable from the start. With
        // uncleanableAction 5 it gets action 4 and configuredAction 5; with 2 it is left alone and
        // configuredAction is 2.
        if (block->layer >= 2) {
          *action = uncleanableRemoves ? 4 : 0;
          e = uncleanable;
        } else {
          *action = 3;
        }
      } else if (e == 2) {
        *action = 0;
      }
    } else if (para->phase == 3) {
      // A member due for cleaning that turns up again was not cleaned by the earlier pass, so it
      // now falls under the uncleanable action.
      if (e == 1) {
        *action = uncleanableRemoves ? 4 : 0;
        if (uncleanableRemoves) e = uncleanable;
      } else if (e == 2) {
        *action = 0;
      } else if (e == 5 || e == 3) {
        *action = 3;
      }
    }
    current->configuredAction = e;
  }
  if (code < 0) {
    // An unscannable finding keeps its code, from which _extractResult later derives the reason.
    current->status = code;
  } else if (*action == 3 || *action == 4) {
    current->status = *action + (block->layer > 0 ? kZELKPendingInArchive : kZELKPendingTopLevel);
  } else {
    current->status = *action;
  }
  return 0;
}

// Confirms pending actions in two steps. A cleaned member goes from 3 plus the in-archive flag to
// 3 plus the top-level flag, and to plain 3 once the top-level file has succeeded too. Only that
// last step raises cleanedCount or deletedCount. Findings are picked by their pending flag, not by
// name.
void KvZELKScanner::_collectAfter(NKPFCB* block, ParaInfo* para, int action) {
  if (action < 1 || action > 4) return;
  const bool succeeded = block->status == 0;
  for (ScanInfo& finding : para->detections) {
    if (block->layer == 0) {
      // Negative statuses must be excluded explicitly, since their high bits are set and could
      // match the flag: -1 has all bits set.
      if (!(finding.status & kZELKPendingTopLevel) || finding.status < 0) continue;
      // If the top-level file fails, the members' changes do not count either, and all findings
      // waiting for it go back to 0.
      if (!succeeded) {
        finding.status = 0;
        continue;
      }
      finding.status &= ~kZELKPendingTopLevel;
      if (finding.status == 3) {
        ++para->cleanedCount;
      } else if (finding.status == 4) {
        ++para->deletedCount;
      } else {
        KVLOG(2, "Abnormal action %x occur when scan virus", finding.status);
      }
    } else {
      if (!(finding.status & kZELKPendingInArchive) || finding.status < 0) continue;
      if (!succeeded) {
        finding.status = 0;
      } else if (action == 4) {
        finding.status = kZELKPendingTopLevel | 4;
      } else {
        finding.status = (finding.status & ~kZELKPendingInArchive) | kZELKPendingTopLevel;
      }
    }
  }
}

// ---- results -------------------------------------------------------------------

void KvZELKScanner::_appendLine(char* text, const std::string& tmpl) {
  // An empty template adds no text. The tokens must be set beforehand, as they are filled in here.
  if (tmpl.empty()) return;
  m_detectTokens.TokenReplaceEx(tmpl.c_str(), text, kTextSize, 1);
}

// Turns an unscannable code into a cause text and the notification lines. It returns false if that
// reason is switched off in the settings; the file is still marked unscannable, but _extractResult
// then writes no log line for it.
bool KvZELKScanner::_parseNOKSIErr(int32_t code, const char* fileName, ScanStatus* status, std::string* cause) {
  int message;
  int reason;
  switch (code) {
    case -92:
    case -74:
      message = 70016;
      reason = kZELKPassword;
      break;
    case -78:
      message = 70017;
      reason = kZELKMaxCompressLevel;
      break;
    case -76:
      message = 70018;
      reason = kZELKMaxFileSize;
      break;
    default:
      message = 70019;
      reason = kZELKOtherReason;
      break;
  }
  KVLOG(2, "file %s could not be scanned (%d)", fileName, code);
  *cause = Message(message);
  m_detectTokens.SetItem("CAUSE", cause->c_str(), 0);
  status->unscannable = 1;
  if (!m_settings.unscanEnabled[reason]) return false;
  _appendLine(m_unscanAdminText, m_settings.unscanAdminMessage);
  _appendLine(m_unscanInternalText, m_settings.unscanInternalMessage);
  _appendLine(m_unscanExternalText, m_settings.unscanExternalMessage);
  _appendLine(m_unscanOwnerText, m_settings.unscanOwnerMessage);
  status->unscannableNotify = 1;
  return true;
}

void KvZELKScanner::_extractResult(const char* fileName, ParaInfo* para, ScanStatus* status) {
  // A finding is the mail's first use of the tokens.
  if (!para->detections.empty() || !para->afiFindings.empty()) _settleTokens();
  // Values left from the previous file are cleared, so they cannot turn up in this file's texts.
  m_detectTokens.CleanValue();
  if (!para->detections.empty()) {
    for (auto it = para->detections.begin(); it != para->detections.end();) {
      // Heuristic detections meant for the server are taken out of the findings and kept as
      // candidates. They get no log line here, and the file's mailAction and blockAction go back
      // to 0. The iterator moves on by itself only when nothing was erased.
      if (it->HasDetection() && IsHeuristicName(it->virusName) && IsNeedSendFileToZELKServer(it->fileName, true)) {
        ScanFileInfo candidate;
        candidate.fileName = fileName;
        candidate.size = m_currentFileSize;
        candidate.detectionName = it->virusName;
        m_detectionCandidates.push_back(candidate);
        status->zelkCandidate = 1;
        status->mailAction = 0;
        status->blockAction = 0;
        it = para->detections.erase(it);
      } else {
        ++it;
      }
    }
    for (ScanInfo& finding : para->detections) {
      if (IsNeedSendFileToZELKServer(finding.fileName, finding.heuristic != 0)) continue;
      if (status->mailAction == 5 && status->blockAction != 4) m_wholeMailQuarantine = true;
      NKLogElement element;
      element.fileName = finding.fileName;
      KvZELKActionRules::Verdict verdict;
      if (finding.HasDetection()) {
        char category[64] = {0};
        NKPropertyBuffer property = {sizeof(category) - 1, category};
        if (m_noksi &&
            m_noksi->GetVirusPropertyByName(finding.virusName.c_str(), NK_VPROP_CATEGORY, nullptr, &property) == 1 &&
            strcmp(category, "Spyware") == 0) {
          char sub[64] = {0};
          NKPropertyBuffer subProperty = {sizeof(sub) - 1, sub};
          m_noksi->GetVirusPropertyByName(finding.virusName.c_str(), NK_VPROP_SUBCATEGORY, nullptr, &subProperty);
          static const char* const kSubs[] = {"Spyware", "Dialer", "HackTool",        "PasswordCracker",
                                              "Adware",  "Joke",   "RemoteAccessTool"};
          // 12 stands unless the subcategory is in the list; otherwise the type is 5 plus its
          // position, so "HackTool" at index 2 gives 7.
          element.spywareType = 12;
          for (int i = 0; i < 7; ++i) {
            if (strcmp(sub, kSubs[i]) == 0) element.spywareType = 5 + i;
          }
        }
        element.virusName = finding.virusName;
        if (finding.genericMacro && finding.status == 3) status->macroStripped = 1;
        if (finding.spoofer) status->spoofed = 1;
        status->virusFound = 1;
        verdict = KvZELKActionRules::ForDetection(finding, status);
        if (verdict.wholeMailQuarantine) m_wholeMailQuarantine = true;
        // Cleaning was wanted, by the engine's recommendation or by the rule, but the finding did
        // not end as cleaned. The log line then shows 'C' as the first action and marks the item
        // as not cleanable.
        if (finding.status != 3 && (finding.activeAction == 3 || m_settings.cleanableAction == 1)) {
          status->uncleaned = 1;
          element.firstAction = 'C';
          element.cleanable = 0;
        }
      } else {
        verdict = KvZELKActionRules::ForUnscannable(finding, *status);
        std::string cause;
        // The texts for an unscannable file are added inside this call, which is why the token
        // block further down handles detections only.
        if (!_parseNOKSIErr(finding.status, finding.fileName.c_str(), status, &cause)) continue;
        if (finding.status == -92 || finding.status == -78 || finding.status == -76 || finding.status == -74) {
          cause.erase(std::remove(cause.begin(), cause.end(), '"'), cause.end());
          element.virusName = cause;
          element.detail = cause;
        } else {
          element.virusName = Message(70055);
          element.detail = "unscannable file";
        }
      }
      element.letter = verdict.letter;
      element.logText = verdict.logText;
      element.notifyText = verdict.notifyText;
      // The first letter tells whether active action was on ('A') or not ('U'), the second is the
      // verdict's letter.
      element.actualAction[0] = m_settings.activeActionEnabled ? 'A' : 'U';
      element.actualAction[1] = verdict.letter;
      element.actualAction[2] = '\0';
      m_logElements.push_back(element);
      if (finding.HasDetection()) {
        // The tokens are set again for each finding before its lines are added, so each line names
        // its own file and virus.
        m_detectTokens.SetItem("FILE", element.fileName.c_str(), 0);
        m_detectTokens.SetItem("DETECTION", element.virusName.c_str(), 0);
        m_detectTokens.SetItem("ACTION", Message(verdict.notifyText), 0);
        _appendLine(m_adminText, m_settings.adminMessage);
        _appendLine(m_internalText, m_settings.internalMessage);
        _appendLine(m_externalText, m_settings.externalMessage);
        _appendLine(m_ownerText, m_settings.ownerMessage);
        // Once one finding has matched the criteria, the flag stays set for the whole file.
        if (!status->criteriaMatched && m_rules.CriteriaMatched(*status)) status->criteriaMatched = 1;
      }
    }
    // Files that came with findings stop here, even if all of them became candidates, so they
    // never get the stamp text below.
    return;
  }
  // Reached only without engine findings. The candidate carries no detection name, unlike the ones
  // made above.
  if (!para->afiFindings.empty() && IsNeedSendFileToZELKServer(fileName, true)) {
    ScanFileInfo candidate;
    candidate.fileName = fileName;
    candidate.size = m_currentFileSize;
    m_detectionCandidates.push_back(candidate);
    status->zelkCandidate = 1;
    status->mailAction = 0;
    status->blockAction = 0;
  }
  if (!m_safeStateText.empty()) {
    m_detectTokens.SetItem("FILE", fileName, 0);
    m_detectTokens.SetItem("ACTION", Message(70020), 0);
    m_detectTokens.TokenReplaceEx(m_safeStateText.c_str(), m_safeStampText, kTextSize, 1);
  }
}

// A failed scan that had already counted a detection falls back to 5 or uncleanableAction, as for
// an archive that may not be cleaned. It has to run before _extractResult, which reads the
// resulting action from status.
void KvZELKScanner::_onScanError(int result, const ParaInfo& para, ScanStatus* status) {
  _settleTokens();
  KVLOG(1, "encountered error code=%d in scanning", result);
  if (para.detectionCount > 0) {
    KvZELKActionRules::CalcAction(m_settings.activeActionEnabled ? 5 : m_settings.uncleanableAction, status);
  }
}

// Counts files, not findings: three detections in one file raise the infected count by 1. Passing
// null for stats turns the counting off.
void KvZELKScanner::_updateStatistics(const ScanStatus& status, uint32_t* stats) const {
  if (stats == nullptr) return;
  stats[kStatScannedFiles] += 1;
  if (status.virusFound) stats[kStatInfectedFiles] += 1;
  if (status.macroStripped) stats[kStatRemovedMacros] += 1;
  if (status.deleted) stats[kStatDeletedFiles] += 1;
  if (status.cleaned) stats[kStatCleanedFiles] += 1;
}
