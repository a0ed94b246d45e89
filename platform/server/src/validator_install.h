// validator_install.h - the DLP engine's external entity validator, put by
// "domsim setup" where the engine loads it:
//   <data directory>/libqxe_vxe_dll.so
//       copied from the program folder beside the entity-validation data
//       file, mode 0755 (the engine refuses a library others may change).
#ifndef PLATFORM_SERVER_VALIDATOR_INSTALL_H
#define PLATFORM_SERVER_VALIDATOR_INSTALL_H

#include <string>

namespace domsim {

class ValidatorInstall {
 public:
  // A program folder without the validator library installs none. False
  // with a message in `error`.
  static bool Run(const std::string& programFolder, const std::string& dataDirectory, std::string* error);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_VALIDATOR_INSTALL_H
