// package_members.cpp - numbered members and relationship targets.
#include "package_members.h"

#include <algorithm>
#include <cstring>

#include "xml_stream.h"
#include "zip_package.h"

namespace dtskit {

namespace {

// Collects id and member name pairs into the caller's map. When an id occurs twice, the later
// entry replaces the earlier one.
class RelationshipsHandler : public XmlHandler {
 public:
  RelationshipsHandler(const std::string& base, std::map<std::string, std::string>* targets)
      : base_(base), targets_(targets) {}
  void Start(const char* name, const char** attributes) override {
    if (strcmp(name, "Relationship") != 0) return;
    const char* id = XmlAttribute(attributes, "Id");
    const char* target = XmlAttribute(attributes, "Target");
    // Package member names have no leading slash, so "/xl/worksheets/sheet1.xml" loses it, while
    // "worksheets/sheet1.xml" gets the base "xl/" in front; both give the same member.
    if (id == nullptr || target == nullptr) return;
    (*targets_)[id] = target[0] == '/' ? std::string(target + 1) : base_ + target;
  }
  void End(const char*) override {}
  void Text(const char*, int) override {}

 private:
  std::string base_;
  std::map<std::string, std::string>* targets_;
};

}  // namespace

std::vector<std::string> NumberedMembers(const ZipPackage& package, const std::string& prefix,
                                         const std::string& suffix) {
  std::vector<std::pair<unsigned long, std::string>> found;
  for (const std::string& name : package.names()) {
    // A name no longer than prefix and suffix together has no room for a digit, and the test also
    // keeps the two from overlapping in a short name.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Nine digits at most, so the value (up to 999999999) fits an unsigned long of 32 bits and
    // std::stoul cannot throw. "slide2a.xml" is refused for its letter.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    found.emplace_back(std::stoul(digits), name);
  }
  // Pairs compare by number first and by name on a tie, so "slide02.xml" comes before "slide2.xml"
  // and both are kept.
  std::sort(found.begin(), found.end());
  std::vector<std::string> members;
  for (const auto& entry : found) members.push_back(entry.second);
  return members;
}

std::map<std::string, std::string> PackageRelationships(ZipPackage* package, const std::string& member,
                                                        const std::string& base, Conversion* conversion) {
  std::map<std::string, std::string> targets;
  if (!package->Has(member)) return targets;
  RelationshipsHandler handler(base, &targets);
  // The result is not returned: a map may be partly filled after a failure, so callers must ask
  // the conversion whether it failed.
  ParseXmlMember(package, member, &handler, conversion);
  return targets;
}

}  // namespace dtskit
