// Name resolver (see KVDLPPEQxeHelperImpl.h).
#include "kvdlppe/KVDLPPEQxeHelperImpl.h"

#include <vector>

#include "qfbasic/module_named_logger.h"
#include "qxe/qf_search_system.h"
#include "varnexapi/file_type_names.h"

namespace kvdlppe {

// Translates numeric codes for file classes, file types and match levels into names, and level
// names back into numbers. The two file lookups go through replaceable function pointers.
QxeCodeNameFunc pGetFileClassNameCV = &getGeneralFileClassName;
QxeCodeNameFunc pGetGeneralFileTypeNameCV = &getGeneralFileTypeName;

// Without a lookup function the name is left as it was.
bool KVDLPPEQxeHelperImpl::resolveFileClassName(std::string& name, int code) const {
  if (pGetFileClassNameCV == nullptr) return false;
  name = pGetFileClassNameCV(code);
  return true;
}

bool KVDLPPEQxeHelperImpl::resolveFileTypeName(std::string& name, int code) const {
  if (pGetGeneralFileTypeNameCV == nullptr) return false;
  name = pGetGeneralFileTypeNameCV(code);
  return true;
}

bool KVDLPPEQxeHelperImpl::resolveFileAttrName(std::string&, int) const {
  QFLOG_ERR("No longer supported function:resolveFileAttrName!");
  return false;
}

bool KVDLPPEQxeHelperImpl::resolveMatchLevelName(std::string& name, int level) const {
  std::vector<char> buffer(1024, '\0');
  // A nonzero status leaves name unchanged.
  if (getSigMatchLevelName(buffer.data(), static_cast<int32_t>(buffer.size()), level) != 0) return false;
  name = buffer.data();
  return true;
}

bool KVDLPPEQxeHelperImpl::resolveMatchLevel(int& level, const std::string& name) const {
  // The lookup's status is not checked and the method returns true regardless; level becomes -1 if
  // the lookup does not set found.
  int32_t found = -1;
  getSigMatchLevel(found, name.c_str());
  level = found;
  return true;
}

}  // namespace kvdlppe
