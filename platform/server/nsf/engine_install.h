// engine_install.h - the scan engines of a fresh installation folder.
//
// "domsim setup" lays the engines out as the product's installer does:
// engine/<name>/V<version>/lib<name>.so (copied from the program folder, the
// build's bin folder), the engines' data beside them or in pattern/ (from
// data/engines of the source tree). Folders are made 0755 and files 0755
// (libraries) or 0644 (data) whatever the umask, because the tasks refuse to
// load an engine from anything group- or world-writable. An engine whose
// library was not built is left out; the tasks then run without it.
#ifndef PLATFORM_SERVER_ENGINE_INSTALL_H
#define PLATFORM_SERVER_ENGINE_INSTALL_H

#include <string>

namespace domsim {

class EngineInstall {
 public:
  // install: the installation folder; programFolder: where the libraries
  // are; dataFolder: data/engines. False with a message on a write failure.
  static bool Run(const std::string& install, const std::string& programFolder, const std::string& dataFolder,
                  std::string* error);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_ENGINE_INSTALL_H
