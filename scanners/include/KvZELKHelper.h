// KvZELKHelper - the flat text records that carry sandbox hand-off data on a
// held mail or database document (the X_ZELK_... text items) from the task
// that marked suspicious files to the sandbox task.
//
// Encoding. The one primitive is the item: the text's byte length in decimal
// digits, ';', then the text's bytes, nothing after it. Items follow each other
// directly. A number travels as the "%d" text of a signed 32-bit value inside
// an item ("1;7", "2;12"); a list travels as "<count>;" followed by its
// elements. Texts are C strings: they cannot hold a zero byte.
//
//   TriggeredFileInfo  file name, detection name, file size, risk level
//   RULE_CFG           17 text items in the order of the fields below
//   SCAN_INFO          RULE_CFG, TriggeredFileInfo list, engine version,
//                      pattern version
//   encoded file name  file name item, size item (X_ZELK_SUSPICIOUSFILE_EX)
//
// Writers never fail. Readers take a zero-terminated text, never read past its
// zero byte, and return the number of bytes they consumed, or -1 for a
// malformed text (DeSerializeScanInfo returns 0 on success). An item whose
// text is shorter than its length (cut at a zero byte) is read with the
// shorter text, as earlier writers relied on; an item may be of any length the
// text actually holds, so long notification texts read back whole.
#ifndef SCANNERS_KVZELKHELPER_H
#define SCANNERS_KVZELKHELPER_H

#include <cstdint>
#include <string>
#include <vector>

class KvZELKHelper {
 public:
  // Detection name of a file marked by its true file type, not by a detection.
  static const char* const kTrueTypeDetectionName;  // "42EB6346-63D0-f143-5A67-8DB9E4A757EB"
  // Items up to this length are also accepted when the text ends early.
  static constexpr int kShortItemLimit = 2048;

  // One file marked for the sandbox.
  struct TriggeredFileInfo {
    std::string fileName;       // the attachment's name as the scanner saw it
    std::string detectionName;  // engine's detection name, or kTrueTypeDetectionName
    int32_t fileSize = 0;       // as paired with the name in X_ZELK_SUSPICIOUSFILE_EX
    int32_t riskLevel = 0;      // the filter's ZELK_RiskLevel when marking
    bool operator==(const TriggeredFileInfo& other) const;
  };

  // Settings of the rule whose virus filter marked the files; notification
  // texts marked "replaced" already carry the mail's tokens and CR LF.
  struct RULE_CFG {
    std::string ruleName;
    std::string rulePriority;  // decimal
    std::string zelkAction;    // sandbox action word, decimal
    std::string adminSubject;  // replaced
    std::string adminBody;     // replaced
    std::string internalSubject;
    std::string internalBody;
    std::string externalSubject;
    std::string externalBody;
    std::string safeStampEnabled;  // "1" or "0"
    std::string subjectSafeStampMessage;
    std::string ownerSubject;  // replaced
    std::string ownerBody;     // replaced
    std::string zelkAdminMessage;
    std::string zelkInternalMessage;
    std::string zelkExternalMessage;
    std::string zelkOwnerMessage;
    bool operator==(const RULE_CFG& other) const;
  };

  // One rule's scan record (one entry of X_ZELK_RULE_SETTING).
  struct SCAN_INFO {
    RULE_CFG ruleCfg;
    std::vector<TriggeredFileInfo> files;
    std::string engineVersion;
    std::string patternVersion;
    bool operator==(const SCAN_INFO& other) const;
  };

  // Writers: each replaces Output() and returns *this.
  KvZELKHelper& SerializeItem(const std::string& text);
  KvZELKHelper& SerializeTriggeredFileInfo(const TriggeredFileInfo& info);
  KvZELKHelper& SerializeVecTriggeredFileInfo(const std::vector<TriggeredFileInfo>& list);
  KvZELKHelper& SerializeRuleCfg(const RULE_CFG& cfg);
  KvZELKHelper& SerializeScanInfo(const SCAN_INFO& info);
  // The text of the last serialization.
  const std::string& Output() const { return output_; }

  // Readers: bytes consumed from the start of text, or -1. A reader that
  // fails may leave its output partly filled.
  static int DeSerializeItem(const char* text, std::string* out);
  // The two numbers are read with strtol (base 10): no number gives 0.
  static int DeSerializeTriggeredFileInfo(const char* text, TriggeredFileInfo* info);
  // Appends each record read; records read before a failing one stay.
  static int DeSerializeVecTriggeredFileInfo(const char* text, std::vector<TriggeredFileInfo>* list);
  static int DeSerializeRuleCfg(const char* text, RULE_CFG* cfg);
  // 0 on success, -1 on failure.
  static int DeSerializeScanInfo(const char* text, SCAN_INFO* info);

 private:
  static void AppendItem(std::string* to, const std::string& text);
  static void AppendTriggeredFileInfo(std::string* to, const TriggeredFileInfo& info);
  static void AppendRuleCfg(std::string* to, const RULE_CFG& cfg);
  static void AppendFileList(std::string* to, const std::vector<TriggeredFileInfo>& list);

  std::string output_;  // the last serialization
};

// The two items of an X_ZELK_SUSPICIOUSFILE_EX entry: name, "%d" of size.
std::string EncodeFileName(const std::string& name, int32_t size);
// Reads an encoded file name. When the name item cannot be read nothing is
// set; when the size item cannot be read the size becomes 0. Returns the
// bytes consumed, or -1 when the name item could not be read.
int DecodeFileName(const char* encoded, std::string* name, int32_t* size);
// "%d" of the value.
std::string IntToString(int32_t value);

#endif  // SCANNERS_KVZELKHELPER_H
