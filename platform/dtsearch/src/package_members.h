// package_members.h - finding the parts of a package: numbered members in
// numeric order, and the targets of a relationships member.
#ifndef DTSEARCH_PACKAGE_MEMBERS_H
#define DTSEARCH_PACKAGE_MEMBERS_H

#include <map>
#include <string>
#include <vector>

namespace dtskit {

class Conversion;
class ZipPackage;

// Members named prefix + decimal number + suffix, by ascending number
// ("slide2.xml" before "slide10.xml").
std::vector<std::string> NumberedMembers(const ZipPackage& package, const std::string& prefix,
                                         const std::string& suffix);

// Relationship id -> member name, read from a ".rels" member; relative
// targets are resolved against `base` ("xl/"). A missing member gives an
// empty map; a damaged one records a failure.
std::map<std::string, std::string> PackageRelationships(ZipPackage* package, const std::string& member,
                                                        const std::string& base, Conversion* conversion);

}  // namespace dtskit

#endif  // DTSEARCH_PACKAGE_MEMBERS_H
