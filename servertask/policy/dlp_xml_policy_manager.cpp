// dlp_xml_policy_manager.cpp - the predefined DLP policy file, the
// customised template and asset fragments, and the composition of the
// "SAPolicy" XML for the selected templates (TinyXML, four-blank indent).
#include "CDLPXMLPolicyManager.h"

#include <tinyxml.h>

#include <mutex>

#include "KvCommonUtil.h"

namespace {

// Serialises a node with four-blank indent and plain line feeds. The result is what the fragment
// maps store and what AppendFragment parses again later.
std::string Print(const TiXmlNode& node) {
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  node.Accept(&printer);
  return printer.Str();
}

// An absent attribute reads as an empty string, so callers can build a std::string from the result
// without a null check. The pointer belongs to the element and dies with it.
const char* Attribute(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value != nullptr ? value : "";
}

// Appends a copy of the first node of a fragment to parent.
void AppendFragment(TiXmlElement* parent, const std::string& fragment) {
  TiXmlDocument document;
  document.Parse(fragment.c_str(), nullptr, TIXML_ENCODING_UTF8);
  // A fragment that does not parse is skipped without a log line, and the rest of the policy is
  // still composed.
  if (document.Error() || document.FirstChild() == nullptr) return;
  // The first node has to be the element itself: a fragment that started with an XML declaration
  // would add the declaration instead. InsertEndChild clones the node, so the copy outlives the
  // local document.
  parent->InsertEndChild(*document.FirstChild());
}

}  // namespace

CDLPXMLPolicyManager& CDLPXMLPolicyManager::getInstance() {
  static CDLPXMLPolicyManager dlpPolicyManagement;
  return dlpPolicyManagement;
}

// Rebuilds both predefined maps from the file. They are cleared before the file is read, so a null
// path or a parse failure returns false with both maps empty. A file that parses but has no
// SAPolicy root returns true, also with empty maps. Customised entries are left alone.
bool CDLPXMLPolicyManager::LoadPredefinedDLPPolicy(const char* filePath) {
  KVLOG(3, "Enter LoadPredefinedDLPPolicy");
  m_mapPredefinedTemplates.clear();
  m_mapPredefinedAssets.clear();
  TiXmlDocument document;
  if (filePath == nullptr || !document.LoadFile(filePath)) {
    KVLOG(3, "Fail to parse file %s", filePath ? filePath : "");
    return false;
  }
  const TiXmlElement* root = document.FirstChildElement("SAPolicy");
  if (root != nullptr) {
    if (const TiXmlElement* templates = root->FirstChildElement("complianceTemplates")) {
      for (const TiXmlElement* e = templates->FirstChildElement(); e; e = e->NextSiblingElement()) {
        std::string name = Attribute(e, "name");
        std::string text = Print(*e);
        if (!name.empty() && !text.empty()) {
          // insert keeps the first fragment when a name occurs twice in the file. The key is the
          // same name attribute that templates and building blocks are looked up by.
          m_mapPredefinedTemplates.insert({name, text});
          AddTemplateGUIDDisplayName(name, Attribute(e, "display_name"));
        } else {
          KVLOG(3, "%s does not exist", name.c_str());
        }
      }
    }
    if (const TiXmlElement* assets = root->FirstChildElement("digitalAssets")) {
      for (const TiXmlElement* e = assets->FirstChildElement(); e; e = e->NextSiblingElement()) {
        std::string name = Attribute(e, "name");
        std::string text = Print(*e);
        if (!name.empty() && !text.empty()) {
          m_mapPredefinedAssets.insert({name, text});
        } else {
          KVLOG(3, "%s does not exist", name.c_str());
        }
      }
    }
  }
  KVLOG(3, "Leave LoadPredefinedDLPPolicy");
  return true;
}

bool CDLPXMLPolicyManager::IsPredefinedTemplate(const std::string& name) const {
  return m_mapPredefinedTemplates.count(name) != 0;
}

bool CDLPXMLPolicyManager::IsPredefinedDigitalAsset(const std::string& name) const {
  return m_mapPredefinedAssets.count(name) != 0;
}

void CDLPXMLPolicyManager::AddCustomizedTemplate(const std::string& name, const std::string& fragment) {
  // Assignment replaces an earlier fragment of the same name, so inspecting a template again after
  // a configuration change brings in its new content.
  m_mapCustomizedTemplates[name] = fragment;
  KVLOG(3, "add %s to m_mapCustomizedTemplates ", name.c_str());
}

void CDLPXMLPolicyManager::AddCustomizedDigitalAsset(const std::string& name, const std::string& fragment) {
  m_mapCustomizedAssets[name] = fragment;
  KVLOG(3, "add %s to AddCustomizedDigitalAsset ", name.c_str());
}

void CDLPXMLPolicyManager::AddTemplateGUIDDisplayName(const std::string& name, const std::string& displayName) {
  // m_displayLock guards the display names: writers take it exclusively, while
  // GetTemplateDisplayName shares it with other readers.
  std::unique_lock<std::shared_mutex> guard(m_displayLock);
  m_mapDisplayNames[name] = displayName;
}

// Returns an empty string for an unknown name. The text is copied inside the inner block, so the
// lock is already released when the log line is written.
std::string CDLPXMLPolicyManager::GetTemplateDisplayName(const std::string& name) const {
  std::string displayName;
  {
    std::shared_lock<std::shared_mutex> guard(m_displayLock);
    auto found = m_mapDisplayNames.find(name);
    if (found == m_mapDisplayNames.end()) return displayName;
    displayName = found->second;
  }
  KVLOG(3, "Get the display name %s for template %s", displayName.c_str(), name.c_str());
  return displayName;
}

// Adds the asset names a template refers to, walking two levels: the children of the template
// element are the match rules, and their children the building blocks that carry sourceName.
// Existing entries of names stay, so one set can gather the assets of several templates.
void CDLPXMLPolicyManager::GetDigitalAssetsUsedInTemplate(const std::string& fragment, std::set<std::string>* names) {
  TiXmlDocument document;
  document.Parse(fragment.c_str(), nullptr, TIXML_ENCODING_UTF8);
  // The fragment must have template as a top-level element; otherwise names is left unchanged.
  const TiXmlNode* node = document.FirstChild("template");
  if (node == nullptr) return;
  for (const TiXmlElement* rule = node->FirstChildElement(); rule; rule = rule->NextSiblingElement()) {
    for (const TiXmlElement* block = rule->FirstChildElement(); block; block = block->NextSiblingElement()) {
      const char* source = block->Attribute("sourceName");
      if (source != nullptr) names->insert(source);
    }
  }
}

// Builds the whole policy in three steps: copy each template found and collect its asset names,
// copy those assets, then hang both sections under the root. The reference returned is to
// m_composedXML, which the next call overwrites, so a caller that needs the text longer must copy
// it.
const std::string& CDLPXMLPolicyManager::ComposeDLPPolicyXML(const std::vector<std::string>& templateNames) {
  KVLOG(3, "Enter ComposeDLPPolicyXML");
  TiXmlDocument document;
  document.Parse(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<SAPolicy template_version=\"2.0.1000\" localization_language=\"en_US\"></SAPolicy>",
      nullptr, TIXML_ENCODING_UTF8);
  TiXmlElement assets("digitalAssets");
  TiXmlElement templates("complianceTemplates");
  KVLOG(3, "ComposeDLPPolicyXML");
  // As a set, it gives each asset once and in name order: two templates that both use asset A and
  // one that also uses B yield A, B.
  std::set<std::string> used;
  for (const std::string& name : templateNames) {
    const std::string* fragment = nullptr;
    auto predefined = m_mapPredefinedTemplates.find(name);
    // A predefined template wins over a customised one of the same name; assets follow the same
    // order below.
    if (predefined != m_mapPredefinedTemplates.end()) {
      fragment = &predefined->second;
    } else {
      auto customised = m_mapCustomizedTemplates.find(name);
      if (customised != m_mapCustomizedTemplates.end()) fragment = &customised->second;
    }
    if (fragment == nullptr) {
      KVLOG(3, "template %s does not exist", name.c_str());
      // An unknown template is left out and the others are still composed.
      continue;
    }
    GetDigitalAssetsUsedInTemplate(*fragment, &used);
    AppendFragment(&templates, *fragment);
  }
  for (const std::string& name : used) {
    auto predefined = m_mapPredefinedAssets.find(name);
    if (predefined != m_mapPredefinedAssets.end()) {
      AppendFragment(&assets, predefined->second);
      continue;
    }
    auto customised = m_mapCustomizedAssets.find(name);
    if (customised != m_mapCustomizedAssets.end()) {
      AppendFragment(&assets, customised->second);
    } else {
      KVLOG(3, "digitalAsset %s does not exist", name.c_str());
    }
  }
  if (TiXmlElement* root = document.FirstChildElement("SAPolicy")) {
    // InsertEndChild copies the section, so both sections must be filled before this point; later
    // additions to the local elements would not reach the document. Assets are placed ahead of the
    // templates that refer to them.
    root->InsertEndChild(assets);
    root->InsertEndChild(templates);
  }
  m_composedXML = Print(document);
  KVLOG(3, "Leave ComposeDLPPolicyXML");
  return m_composedXML;
}

void CDLPXMLPolicyManager::ResetForTest() {
  m_mapPredefinedTemplates.clear();
  m_mapPredefinedAssets.clear();
  m_mapCustomizedTemplates.clear();
  m_mapCustomizedAssets.clear();
  {
    std::unique_lock<std::shared_mutex> guard(m_displayLock);
    m_mapDisplayNames.clear();
  }
  m_composedXML.clear();
  // KvPolicy::Refresh copies this value into m_dlpChanged, so with 0 it neither inspects templates
  // anew nor composes the XML.
  m_rebuild = 0;
}
