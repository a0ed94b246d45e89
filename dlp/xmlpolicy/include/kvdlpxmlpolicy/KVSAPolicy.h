// Object model of the XML policy document (root "SAPolicy"): digital assets,
// compliance templates, company policies and data discoveries.
//
// Plain values; writers add string attributes only when not empty and
// numbers and booleans always; readers are lenient and leave what is missing
// at its default. Only the root's refusal of a foreign root element reaches
// callers.
#ifndef KVDLPXMLPOLICY_KVSAPOLICY_H
#define KVDLPXMLPOLICY_KVSAPOLICY_H

#include <string>
#include <vector>

#include "kvxsdrdom/XsdrDom.h"

namespace kvdlpxmlpolicy {

using kvxsdrdom::XsdrDomNode;

// Declares the two overrides that every class below needs. It has to stand in a public section,
// and it is undefined at the end of the header so that the name does not leak into files that
// include it.
#define KVDLPXMLPOLICY_DOM_OPS_                    \
  bool serializeToDOM(XsdrDomNode& node) override; \
  bool deserializeFromDOM(XsdrDomNode& node) override;

// ---- digital assets -----------------------------------------------------------

class _KVFingerprint : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _name;
  // Comes from the id of the source definition row, so unlike most references in this model it is
  // a number and not a name.
  long long _sourceId = 0;
  KVDLPXMLPOLICY_DOM_OPS_
};

// Combines the pattern of an entity with one set of length limits. Several objects may share a
// name when the policy collection holds several parameter rows for the entity.
class _KVEntity : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _name;
  std::string _validator;
  std::string _type;
  int _minLength = 0;
  int _maxLength = 0;
  int _suffixLength = 0;
  int _minLeftRadius = 0;
  int _maxLeftRadius = 0;
  int _maxRightRadius = 0;
  std::string _regularExpression;
  std::string _alphabetCharset;
  bool _caseSensitive = false;
  KVDLPXMLPOLICY_DOM_OPS_
};

class _KVKeyword : public kvxsdrdom::_KVXsdrSerializable {
 public:
  int _score = 0;
  bool _caseSensitive = false;
  std::string _keyword;
  KVDLPXMLPOLICY_DOM_OPS_
};

// A keyword list with the condition under which it counts. In the conversion from the collection
// the name is unique within the digital assets, and keywords are attached by it.
class _KVDictionary : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _name;
  std::string _type;
  // At most one of these two limits is filled by the conversion: the threshold for type
  // "Threshold", the number for type "Distance". The other stays 0.
  int _threshold = 0;
  int _number = 0;
  std::vector<_KVKeyword> _eKVKeyword;
  KVDLPXMLPOLICY_DOM_OPS_
};

class _KVFileExtension : public kvxsdrdom::_KVXsdrSerializable {
 public:
  // Names of file types, translated from their codes, while the extension below is free text taken
  // over as it is.
  std::vector<std::string> _fileType;
  std::string _extension;
  bool _exceptFlag = false;
  KVDLPXMLPOLICY_DOM_OPS_
};

// A size bound; the parent names the element "minFilesize" or "maxFilesize".
class _KVFilesize : public kvxsdrdom::_KVXsdrSerializable {
 public:
  // Defaults to -1, so a size that was never set differs from a real size of 0.
  int _size = -1;
  std::string _unit;
  KVDLPXMLPOLICY_DOM_OPS_
};

class _KVFileAttribute : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _name;
  _KVFileExtension _eKVFileExtension;
  // Lists, so that a missing bound is simply an empty list. The conversion adds an entry only if
  // the row has a unit for that side.
  std::vector<_KVFilesize> _eKVMinFilesize;
  std::vector<_KVFilesize> _eKVMaxFilesize;
  KVDLPXMLPOLICY_DOM_OPS_
};

// Everything that templates can refer to. Building blocks point to these entries by name, so
// renaming one means changing the blocks that use it.
class _KVDigitalAssets : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _command;
  std::vector<_KVFingerprint> _eKVFingerprint;
  std::vector<_KVEntity> _eKVEntity;
  std::vector<_KVDictionary> _eKVDictionary;
  std::vector<_KVFileAttribute> _eKVFileAttribute;
  KVDLPXMLPOLICY_DOM_OPS_
};

// ---- templates ------------------------------------------------------------------

class _KVBuildingBlock : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _sourceType;
  std::string _sourceName;
  // Only meaningful for fingerprints, as the hit count below is for entities; the conversion
  // leaves them at their defaults for other source types.
  std::string _fingerprintMatchType;
  int _entityHits = 0;
  std::string _operation;
  KVDLPXMLPOLICY_DOM_OPS_
};

// Blocks with an operation of their own, held under the operation of the rule. The conversion does
// not produce rules without blocks.
class _KVMatchRule : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _operation;
  std::vector<_KVBuildingBlock> _eKVBuildingBlock;
  KVDLPXMLPOLICY_DOM_OPS_
};

// Rules are a flat list: a template tree from the collection is folded into it, root first. Scan
// policies refer to the template by its name.
class _KVTemplate : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _name;
  std::vector<_KVMatchRule> _eKVMatchRule;
  KVDLPXMLPOLICY_DOM_OPS_
};

class _KVComplianceTemplates : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _command;
  std::vector<_KVTemplate> _eKVTemplate;
  KVDLPXMLPOLICY_DOM_OPS_
};

// ---- company policies and data discoveries ----------------------------------------

// A target; the parent names the element ("target", "excludeTarget",
// "scanTarget" or "scanExcludeTarget").
class _KVTarget : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _type;
  // Its meaning depends on the type: the name of an endpoint, a group or a domain, or a directory
  // node.
  std::string _value;
  // Domain and group are additional details that the conversion fills for endpoints only; for
  // other types both stay empty.
  std::string _domainName;
  std::string _groupName;
  KVDLPXMLPOLICY_DOM_OPS_
};

class _KVChannel : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _channelname;
  std::string _whitelist;
  std::string _blacklist;
  KVDLPXMLPOLICY_DOM_OPS_
};

class _KVAction : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _agentStatus;
  std::string _action;
  std::string _customizeURL;
  KVDLPXMLPOLICY_DOM_OPS_
};

class _KVPolicy : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _name;
  int _order = 0;
  bool _applyAnyTarget = false;
  std::vector<_KVTarget> _eKVTarget;
  std::vector<_KVTarget> _eKVExcludeTarget;
  std::vector<_KVChannel> _eKVChannel;
  // Plain strings without a class of their own, unlike the targets, channels and actions around
  // them.
  std::vector<std::string> _condition;
  std::vector<_KVAction> _eKVAction;
  std::string _onlineBoundary;
  std::string _offlineBoundary;
  KVDLPXMLPOLICY_DOM_OPS_
};

class _KVCompanyPolicies : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _command;
  std::vector<_KVPolicy> _eKVPolicy;
  KVDLPXMLPOLICY_DOM_OPS_
};

class _KVScanParameters : public kvxsdrdom::_KVXsdrSerializable {
 public:
  // Id of the scan definition row the parameters come from, which ties them back to the
  // collection.
  long long _scanDefId = 0;
  std::string _includeFilter;
  std::string _excludeFilter;
  std::string _scanRoot;
  std::string _threadPriority;
  std::string _scanType;
  // The conversion from the collection sets this to 0 together with scan type "All".
  int _interval = 0;
  KVDLPXMLPOLICY_DOM_OPS_
};

// A data-at-rest rule. Targets and excluded targets share one class and differ only in the list
// that holds them, so the list decides the element name.
class _KVScanPolicy : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _name;
  bool _applyAnyTarget = false;
  std::vector<_KVTarget> _eKVScanTarget;
  std::vector<_KVTarget> _eKVScanExcludeTarget;
  // Template names, not ids; the scan actions below are names translated from codes as well.
  std::vector<std::string> _condition;
  std::vector<std::string> _scanAction;
  std::vector<_KVScanParameters> _eKVScanParameters;
  KVDLPXMLPOLICY_DOM_OPS_
};

class _KVDataDiscoveries : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _command;
  std::vector<_KVScanPolicy> _eKVScanPolicy;
  KVDLPXMLPOLICY_DOM_OPS_
};

// ---- the root -----------------------------------------------------------------------

class _KVSAPolicy : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string _name;
  std::string _version;
  std::string _command;
  // The four sections are lists, so an absent section is an empty list. The conversion from the
  // collection adds one entry to each.
  std::vector<_KVDigitalAssets> _eKVDigitalAssets;
  std::vector<_KVComplianceTemplates> _eKVComplianceTemplates;
  std::vector<_KVCompanyPolicies> _eKVCompanyPolicies;
  std::vector<_KVDataDiscoveries> _eKVDataDiscoveries;
  KVDLPXMLPOLICY_DOM_OPS_
};

#undef KVDLPXMLPOLICY_DOM_OPS_

}  // namespace kvdlpxmlpolicy

#endif  // KVDLPXMLPOLICY_KVSAPOLICY_H
