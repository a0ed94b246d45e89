// install_tree.h - the parts of the product's installation folder the
// tasks find by name besides the engines and patterns:
//   program/V<build>/      the program version folder of the build the
//                          product databases are stamped with, holding the
//                          hotfix description zrnpatch.ini and links named
//                          as the tasks load libraries ("libicuuc.so.51",
//                          "libicui18n.so.51") to the installed ones
//   program/latest         link to that version folder
//   engine/<name>/latest   link to the newest version folder of each engine
// Folders are made 0755; nothing here is writable by group or others.
#ifndef PLATFORM_SERVER_INSTALL_TREE_H
#define PLATFORM_SERVER_INSTALL_TREE_H

#include <string>
#include <vector>

namespace domsim {

struct InstalledLibrary {
  std::string name;    // the name the tasks load ("libssl.so")
  std::string target;  // the installed library it stands for
};

class InstallTree {
 public:
  // "5.6.1.<build>": the "BuildNumber" of the help note of the product's
  // configuration database in its source folder; "" when none is found.
  static std::string ProductBuild(const std::string& productDataFolder);
  // Makes program/V<build> with zrnpatch.ini and the library links, and the
  // "latest" links. False with `error` when a folder or file cannot be made.
  static bool Complete(const std::string& installFolder, const std::string& build,
                       const std::vector<InstalledLibrary>& libraries, std::string* error);
  // Points <folder>/latest at the newest "V" folder below it (versions
  // compared number by number); nothing when there is none.
  static bool LinkLatest(const std::string& folder, std::string* error);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_INSTALL_TREE_H
