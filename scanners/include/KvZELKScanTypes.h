// KvZELKScanTypes.h - the records the virus scanner keeps while it scans one
// file: what the engine found (KvZELKScanInfo), the per-file scan parameters
// handed to the engine callback (KvZELKParaInfo), the per-file and per-mail
// result (KvZELKScanStatus) and one detection-log line (KvZELKLogElement).
//
// Action codes: 1 clean, 2 pass, 3 delete, 4 block, 5 quarantine; engine
// per-file actions: 0 none, 3 clean, 4 delete.
#ifndef SCANNERS_KVZELKSCANTYPES_H
#define SCANNERS_KVZELKSCANTYPES_H

#include <stdint.h>

#include <list>
#include <string>

// Pending engine actions carry one of these marks until the engine confirms
// them: inside an archive, or at the top level.
constexpr int32_t kZELKPendingInArchive = 0x1000;
constexpr int32_t kZELKPendingTopLevel = 0x2000;

struct KvZELKScanStatus {
  int16_t mailAction = 0;   // 0 none, 1 clean, 2 pass, 3 delete, 5 quarantine
  int16_t blockAction = 0;  // 0 none, 4 block the mail, 5 quarantine the mail
  int32_t virusFound = 0;
  int32_t cleaned = 0;
  int32_t uncleaned = 0;  // a virus not cleaned although cleaning was wanted
  int32_t passed = 0;
  int32_t deleted = 0;
  int32_t macroStripped = 0;
  int32_t unscannableNotify = 0;  // an unscannable file whose reason is enabled
  int32_t unscannable = 0;
  int32_t rescanned = 0;  // cleaning passes ran
  int32_t spoofed = 0;
  int32_t criteriaMatched = 0;
  int32_t zelkCandidate = 0;  // set aside for the sandbox

  // Merges a file's flags and block action into the mail's status.
  void MergeFile(const KvZELKScanStatus& file);
};

// One finding of the engine in a file or archive member.
struct KvZELKScanInfo {
  uint32_t layer = 0;     // 0 the file itself, above 0 depth inside an archive
  std::string fileName;   // archive name "/" member name inside archives
  std::string virusName;  // empty for an unscannable file (at most 99 bytes)
  int32_t status = 0;     // negative engine error, pending action, 3 cleaned, 4 deleted
  int32_t activeAction = 0;
  int32_t configuredAction = 0;
  int32_t genericMacro = 0, massMailing = 0, spoofer = 0, joke = 0, trojan = 0, adware = 0;
  int32_t spyware = 0, dialer = 0, hackTool = 0, remoteAccessTool = 0, passwordCracker = 0;
  int32_t heuristic = 0;  // the name begins "EXPL_" or "HEUR_"

  bool HasDetection() const { return !virusName.empty(); }
};

class KvZELKScanner;

// The scan parameters of one file; the user data of the engine scan.
struct KvZELKParaInfo {
  std::list<KvZELKScanInfo> detections;
  std::list<KvZELKScanInfo> afiFindings;  // executables and scripts the advanced engine saw
  int16_t detectionCount = 0;
  uint16_t cleanedCount = 0;
  uint16_t deletedCount = 0;
  int32_t activeActionEnabled = 0;
  int32_t macroClean = 0;
  int32_t rescanPass = 0;
  int32_t passwordSeen = 0;
  KvZELKScanner* owner = nullptr;
  uint16_t phase = 1;  // 1 detect, 2 first cleaning pass, 3 later pass, 4 last pass
  int32_t inArchive = 0;
  int32_t repaired = 0;

  // Clears everything but the owner.
  void Reset() {
    KvZELKScanner* keep = owner;
    *this = KvZELKParaInfo();
    owner = keep;
  }
};

// One line of the per-mail detection list.
struct KvZELKLogElement {
  std::string fileName;
  std::string virusName;
  std::string detail;
  int notifyText = 0;  // catalogue number of the action text for notifications
  int logText = 0;     // catalogue number of the action text for the log
  char letter = 'P';
  char firstAction = 0;        // 'C' when cleaning was wanted and failed
  char actualAction[3] = {0};  // "A" or "U" and the letter
  int32_t cleanable = 1;
  int32_t spywareType = 0;
};

#endif  // SCANNERS_KVZELKSCANTYPES_H
