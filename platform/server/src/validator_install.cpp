// validator_install.cpp - the entity validator of the home folder.
#include "validator_install.h"

#include <unistd.h>

#include "file_copy.h"

namespace domsim {

namespace {

constexpr const char kValidatorLibrary[] = "libqxe_vxe_dll.so";

}  // namespace

bool ValidatorInstall::Run(const std::string& programFolder, const std::string& dataDirectory, std::string* error) {
  const std::string validator = programFolder + "/" + kValidatorLibrary;
  if (access(validator.c_str(), F_OK) != 0) return true;
  return CopyFileWithMode(validator, dataDirectory + "/" + kValidatorLibrary, 0755, error);
}

}  // namespace domsim
