// pattern_file.h - one pattern file of the pattern folder, read and checked.
//
// A pattern file is named "<prefix><nnn>" (prefix "kqz$vpn." for the main
// virus pattern, "xwaptn.", "kvblack." or "kvwhite."; nnn a decimal file
// number, the highest being the newest). Its first line is the header
//     #NOKSI-PATTERN version=<u32> [crc32=<8 hex digits>]
// where crc32, when present, is the CRC-32 of every byte after the header
// line. The other lines are ClamAV signatures in their own text formats,
// sorted here by format so that libclamav can load them:
//   hash signatures  <md5|sha1|sha256>:<size|*>:<name>[:<flevel>]
//   body signatures  <name>:<target>:<offset>:<hex>[:<min>[:<max>]]
//   logical          <name>;<target description>;<expression>;<subsigs...>
// In the "kvwhite." pattern hash lines are allow-list entries (.fp/.sfp).
// Lines starting with "#" are comments; "@info|name|action|categories|
// subcategory|display name" lines describe a detection (detection_info.h).
// A file without a valid header, with a wrong CRC or with a line of no known
// format is corrupt.
#ifndef NOKSI_PATTERN_FILE_H
#define NOKSI_PATTERN_FILE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "detection_info.h"

namespace noksi {

// The four patterns and their file-name prefixes.
enum class PatternKind { kMain = 0, kSpyware = 1, kBlack = 2, kWhite = 3 };
constexpr int kPatternKinds = 4;
const char* PatternPrefix(PatternKind kind);
// Maps a caller's prefix (null or empty = main) to a kind; false when unknown.
bool PatternKindOf(const char* prefix, PatternKind* kind);

struct PatternFileName {
  std::string name;     // file name without folder
  uint32_t number = 0;  // the <nnn>
};

class PatternFile {
 public:
  // Reads and checks `folder`/`name`. Returns 0, NK_ERR_PATTERN_CORRUPT or
  // NK_ERR_IO.
  int Load(const std::string& folder, const std::string& name, PatternKind kind);

  // The files of one pattern in `folder`, newest (highest number) first.
  static std::vector<PatternFileName> List(const std::string& folder, PatternKind kind);
  // Reads only the header's version of a file; false when it has none.
  static bool ReadVersion(const std::string& path, uint32_t* version);

  PatternKind kind() const { return kind_; }
  uint32_t version() const { return version_; }
  uint32_t number() const { return number_; }
  const std::string& name() const { return name_; }
  // Signature text per ClamAV database extension ("hdb", "ndb", ...).
  const std::map<std::string, std::string>& databases() const { return databases_; }
  const std::vector<DetectionInfo>& infos() const { return infos_; }
  size_t signatureCount() const { return signatureCount_; }

 private:
  bool AddLine(const std::string& line);

  PatternKind kind_ = PatternKind::kMain;
  uint32_t version_ = 0;
  uint32_t number_ = 0;
  std::string name_;
  std::map<std::string, std::string> databases_;
  std::vector<DetectionInfo> infos_;
  size_t signatureCount_ = 0;
};

}  // namespace noksi

#endif  // NOKSI_PATTERN_FILE_H
