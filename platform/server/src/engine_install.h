// engine_install.h - puts the scan engines and their shipped data into a
// product installation folder, laid out as the product finds them:
//   <install>/engine/<name>/V<version>/lib<name>.so   (from the program folder's engine tree)
//   <install>/pattern/<name>/...                       (from data/engines/<name>)
// Folders are made 0755 and files 0755 (libraries) or 0644 (data): the
// engine loaders refuse anything writable by group or others.
#ifndef PLATFORM_SERVER_ENGINE_INSTALL_H
#define PLATFORM_SERVER_ENGINE_INSTALL_H

#include <string>

namespace domsim {

class EngineInstall {
 public:
  // Copies `programFolder`/engine into `installFolder`/engine and every
  // folder of `dataFolder` into `installFolder`/pattern. A missing source is
  // skipped (a build without engines). False with `error` on a copy failure.
  static bool Run(const std::string& programFolder, const std::string& dataFolder, const std::string& installFolder,
                  std::string* error);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_ENGINE_INSTALL_H
