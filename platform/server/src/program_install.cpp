// program_install.cpp - the ICU names of the program version folder and the
// entity validator of the home folder.
#include "program_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_copy.h"

namespace domsim {

namespace {

// Sets up the files that are loaded by path: two links in the version folder and a copy of this
// library in the data directory. Run makes the folder first, since the links go into it, and stops
// at the first failure with what was done so far left in place.
constexpr const char kValidatorLibrary[] = "libqxe_vxe_dll.so";

bool Link(const std::string& target, const std::string& name, std::string* error) {
  // symlink fails on an existing name, so an old link goes first. A missing one is normal, hence
  // the ignored result.
  unlink(name.c_str());
  if (symlink(target.c_str(), name.c_str()) != 0) {
    *error = "Cannot link " + name + " to " + target + ": " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

const char* ProgramInstall::ProgramVersion() { return "V5.6.1.4751"; }

bool ProgramInstall::Run(const std::string& programFolder, const std::string& dataDirectory,
                         const std::string& installFolder, const std::string& icuCommon, const std::string& icuI18n,
                         std::string* error) {
  const std::string version = installFolder + "/program/" + ProgramVersion();
  // An existing folder is accepted, which lets setup run again.
  if (mkdir(version.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "Cannot create folder " + version + ": " + strerror(errno);
    return false;
  }
  if (!Link(icuCommon, version + "/libicuuc.so.51", error) || !Link(icuI18n, version + "/libicui18n.so.51", error))
    return false;
  const std::string validator = programFolder + "/" + kValidatorLibrary;
  if (access(validator.c_str(), F_OK) == 0 &&
      !CopyFileWithMode(validator, dataDirectory + "/" + kValidatorLibrary, 0755, error))
    return false;
  return true;
}

}  // namespace domsim
