// Helpers shared by the XML policy classes: lists of objects and of texts.
#ifndef KVDLPXMLPOLICY_DOMLISTHELPERS_H
#define KVDLPXMLPOLICY_DOMLISTHELPERS_H

#include <string>
#include <vector>

#include "kvxsdrdom/XsdrDom.h"

namespace kvdlpxmlpolicy {
namespace domlist {

// One child per entry, named childName, appended after the existing ones.
template <typename T>
void write(kvxsdrdom::XsdrDomNode& parent, const char* childName, std::vector<T>& entries) {
  for (T& entry : entries) {
    // The child reference lives until the next append: use it at once.
    kvxsdrdom::XsdrDomNode& child = parent.createChildElement(childName);
    entry.serializeToDOM(child);
  }
}

// Every direct child named childName, in document order, whatever its reader says.
template <typename T>
void read(kvxsdrdom::XsdrDomNode& parent, const char* childName, std::vector<T>& entries) {
  for (kvxsdrdom::XsdrDomNode& child : parent.children) {
    if (child.name != childName) continue;
    T entry;
    entry.deserializeFromDOM(child);
    entries.push_back(entry);
  }
}

// One child per text, also for empty texts.
inline void writeTexts(kvxsdrdom::XsdrDomNode& parent, const char* childName, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) parent.createChildElement(childName).text = text;
}

// A child that is written always, with empty text when the value is empty.
inline void writeTextAlways(kvxsdrdom::XsdrDomNode& parent, const char* childName, const std::string& text) {
  parent.createChildElement(childName).text = text;
}

}  // namespace domlist
}  // namespace kvdlpxmlpolicy

#endif  // KVDLPXMLPOLICY_DOMLISTHELPERS_H
