// program_install.h - the files the product loads by path from its program
// version folder and from its home folder, put there by "domsim setup":
//   <install>/program/V<version>/libicuuc.so.51 and libicui18n.so.51
//       symbolic links to the ICU libraries of this machine (the scan tasks
//       hand these names to the filtering library, whose binding then finds
//       the installed version's entry points);
//   <data directory>/libqxe_vxe_dll.so
//       the DLP engine's external entity validator, copied from the program
//       folder beside the entity-validation data file, mode 0755 (the
//       engine refuses a library others may change).
#ifndef PLATFORM_SERVER_PROGRAM_INSTALL_H
#define PLATFORM_SERVER_PROGRAM_INSTALL_H

#include <string>

namespace domsim {

class ProgramInstall {
 public:
  // The version folder setup makes under <install>/program.
  static const char* ProgramVersion();
  // `icuCommon` and `icuI18n` are the installed ICU libraries' paths. A
  // program folder without the validator library installs none. False with
  // a message in `error`.
  static bool Run(const std::string& programFolder, const std::string& dataDirectory, const std::string& installFolder,
                  const std::string& icuCommon, const std::string& icuI18n, std::string* error);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_PROGRAM_INSTALL_H
