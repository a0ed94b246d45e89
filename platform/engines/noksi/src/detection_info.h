// detection_info.h - what the engine knows about a detection name: the
// recommended action, the categories, the sub-category and the display name.
//
// Pattern files describe their detections with "@info" lines; names that no
// line describes (signatures of databases an administrator dropped in, the
// engine's own heuristics) get values derived from the name.
#ifndef NOKSI_DETECTION_INFO_H
#define NOKSI_DETECTION_INFO_H

#include <string>
#include <vector>

namespace noksi {

struct DetectionInfo {
  std::string name;
  int action = 5;                       // recommended action (NK_RECOMMEND_*)
  std::vector<std::string> categories;  // "Trojan", "Spyware", ...
  std::string subcategory;
  std::string displayName;

  // Parses "@info|name|action|cat1,cat2|subcategory|display"; false when malformed.
  static bool Parse(const std::string& line, DetectionInfo* out);
  // Values for a name without an "@info" line.
  static DetectionInfo Derive(const std::string& name);
};

// Names of the engine's heuristic detections.
extern const char kHeurMacroName[];        // a macro-bearing Office document
extern const char kExplExeInArchive[];     // an executable inside an archive
extern const char kExplScriptInArchive[];  // a script inside an archive (aggressive handling)

}  // namespace noksi

#endif  // NOKSI_DETECTION_INFO_H
