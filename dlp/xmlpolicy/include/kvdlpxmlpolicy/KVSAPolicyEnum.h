// Object model of the policy-enum XML document (root "SAPolicyEnum").
//
// Every value is an attribute; readers are lenient and leave what is missing
// at its default. Only the "fileTypeEnums" reader checks its element's name.
#ifndef KVDLPXMLPOLICY_KVSAPOLICYENUM_H
#define KVDLPXMLPOLICY_KVSAPOLICYENUM_H

#include <string>
#include <vector>

#include "kvxsdrdom/XsdrDom.h"

namespace kvdlpxmlpolicy {

// One row of an enumeration table: element "enum" inside "enums".
class _KVEnum : public kvxsdrdom::_KVXsdrSerializable {
 public:
  unsigned long long _id = 0;
  std::string _name;
  int _code = 0;
  int _isActive = 0;
  bool serializeToDOM(kvxsdrdom::XsdrDomNode& node) override;
  bool deserializeFromDOM(kvxsdrdom::XsdrDomNode& node) override;
};

// One enumeration table: element "enums".
class _KVEnums : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _tableName;
  std::vector<_KVEnum> _eKVEnum;
  bool serializeToDOM(kvxsdrdom::XsdrDomNode& node) override;
  bool deserializeFromDOM(kvxsdrdom::XsdrDomNode& node) override;
};

// One file type: element "enum" inside "fileTypeEnums".
class _KVFileType : public kvxsdrdom::_KVXsdrSerializable {
 public:
  unsigned long long _id = 0;
  std::string _name;
  int _code = 0;
  int _typeCode = 0;
  int _isActive = 0;
  bool serializeToDOM(kvxsdrdom::XsdrDomNode& node) override;
  bool deserializeFromDOM(kvxsdrdom::XsdrDomNode& node) override;
};

// The file-type table: element "fileTypeEnums".
class _KVFileTypeEnums : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _tableName;
  std::vector<_KVFileType> _eKVFileType;
  bool serializeToDOM(kvxsdrdom::XsdrDomNode& node) override;
  bool deserializeFromDOM(kvxsdrdom::XsdrDomNode& node) override;
};

// One activity: element "activity".
class _KVActivity : public kvxsdrdom::_KVXsdrSerializable {
 public:
  int _id = 0;
  std::string _name;
  int _code = 0;
  int _parentCode = 0;
  int _isActive = 0;
  bool serializeToDOM(kvxsdrdom::XsdrDomNode& node) override;
  bool deserializeFromDOM(kvxsdrdom::XsdrDomNode& node) override;
};

// The activity table: element "activityEnums" (never part of the document).
class _KVActivityEnums : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _tableName;
  std::vector<_KVActivity> _eKVActivity;
  bool serializeToDOM(kvxsdrdom::XsdrDomNode& node) override;
  bool deserializeFromDOM(kvxsdrdom::XsdrDomNode& node) override;
};

// The document root: element "SAPolicyEnum".
class _KVSAPolicyEnum : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _version;
  std::vector<_KVEnums> _eKVEnums;
  _KVFileTypeEnums _eKVFileTypeEnums;
  _KVActivityEnums _eKVActivityEnums;  // neither written nor read
  bool serializeToDOM(kvxsdrdom::XsdrDomNode& node) override;
  bool deserializeFromDOM(kvxsdrdom::XsdrDomNode& node) override;
};

}  // namespace kvdlpxmlpolicy

#endif  // KVDLPXMLPOLICY_KVSAPOLICYENUM_H
