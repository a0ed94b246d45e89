// The name resolver: fingerprint match levels in both directions, and the
// names of file-type and file-class codes. Stateless; any thread.
#ifndef KVDLPPE_KVDLPPEQXEHELPERIMPL_H
#define KVDLPPE_KVDLPPEQXEHELPERIMPL_H

#include <string>

#include "kvdlppe/KVDLPPEImplDataTypes.h"

namespace kvdlppe {

class KVDLPPEQxeHelper : public KVDLPPEImplValidator {
 public:
  ~KVDLPPEQxeHelper() override {}
  virtual bool resolveFileClassName(std::string& name, int code) const = 0;
  virtual bool resolveFileTypeName(std::string& name, int code) const = 0;
  virtual bool resolveFileAttrName(std::string& name, int code) const = 0;
  virtual bool resolveMatchLevelName(std::string& name, int level) const = 0;
  virtual bool resolveMatchLevel(int& level, const std::string& name) const = 0;
};

typedef const char* (*QxeCodeNameFunc)(int code);
extern QxeCodeNameFunc pGetFileClassNameCV;
extern QxeCodeNameFunc pGetGeneralFileTypeNameCV;

class KVDLPPEQxeHelperImpl : public KVDLPPEQxeHelper {
 public:
  explicit KVDLPPEQxeHelperImpl(KVDLPPEContext& ctx) : ctx(ctx) {}
  bool validate() const override { return true; }
  bool resolveFileClassName(std::string& name, int code) const override;
  bool resolveFileTypeName(std::string& name, int code) const override;
  // No longer supported: an error line and false.
  bool resolveFileAttrName(std::string& name, int code) const override;
  bool resolveMatchLevelName(std::string& name, int level) const override;
  // Always true; the level is -1 for an unknown name.
  bool resolveMatchLevel(int& level, const std::string& name) const override;

 private:
  KVDLPPEContext& ctx;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPEQXEHELPERIMPL_H
