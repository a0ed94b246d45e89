// install_tree.cpp - program version folder and "latest" links of the
// installation folder.
#include "install_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace domsim {

namespace {

// Finishes an installation folder after the engines are in place. Complete first points each
// engine's "latest" link at its newest version folder through LinkLatest, then builds the program
// version folder with its library links and zrnpatch.ini, and links that as "latest" too.
// ProductBuild reads a build string of the kind Complete takes from the product's note files. The
// first failure ends the work, and steps already done stay.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that cannot be opened gives an empty list, so callers treat it like an empty one.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (dir) closedir(dir);
  return names;
}

// The numbers of a version folder name "V<a>.<b>.<c>.<d>".
std::vector<long> VersionOf(const std::string& name) {
  // Needs a name of at least one character, since the "V" is cut off unchecked. "V9.850" gives {9,
  // 850}; a part without digits counts as 0.
  std::vector<long> numbers;
  std::istringstream parts(name.substr(1));
  std::string part;
  while (std::getline(parts, part, '.')) numbers.push_back(std::strtol(part.c_str(), nullptr, 10));
  return numbers;
}

// Replaces a link (or makes it) pointing at target.
bool Link(const std::string& target, const std::string& path, std::string* error) {
  // symlink never replaces an existing name. The result is ignored because the name may simply not
  // exist yet.
  unlink(path.c_str());
  if (symlink(target.c_str(), path.c_str()) != 0) {
    *error = "Cannot link " + path + " to " + target + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string InstallTree::ProductBuild(const std::string& productDataFolder) {
  std::string folder = productDataFolder + "/zrconf.nsf";
  for (const std::string& name : Entries(folder)) {
    if (name.size() < 9 || name.compare(name.size() - 9, 9, "help.note") != 0) continue;
    std::ifstream in(folder + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 11, "BuildNumber") != 0) continue;
      // With a single quote mark both searches find the same place, the test below fails and the
      // next line is tried.
      size_t open = line.find('"'), close = line.rfind('"');
      if (open != std::string::npos && close > open) return line.substr(open + 1, close - open - 1);
    }
  }
  return "";
}

bool InstallTree::LinkLatest(const std::string& folder, std::string* error) {
  std::string best;
  std::vector<long> bestVersion;
  for (const std::string& name : Entries(folder)) {
    if (name.empty() || name[0] != 'V' || !IsFolder(folder + "/" + name)) continue;
    std::vector<long> version = VersionOf(name);
    // Vectors compare element by element, so {10, 2} beats {9, 850}, where a text comparison would
    // put "V9.850" first.
    if (best.empty() || version > bestVersion) {
      best = name;
      bestVersion = version;
    }
  }
  // The target is the bare folder name, so the link still holds when the whole tree is moved.
  return best.empty() || Link(best, folder + "/latest", error);
}

bool InstallTree::Complete(const std::string& installFolder, const std::string& build,
                           const std::vector<InstalledLibrary>& libraries, std::string* error) {
  for (const std::string& engine : Entries(installFolder + "/engine")) {
    std::string folder = installFolder + "/engine/" + engine;
    if (IsFolder(folder) && !LinkLatest(folder, error)) return false;
  }
  // Without a build number only the engine links are made, and that counts as success.
  if (build.empty()) return true;
  std::string program = installFolder + "/program/V" + build;
  // Makes one level only: the "program" folder must already exist.
  if (mkdir(program.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "Cannot create " + program + ": " + std::strerror(errno);
    return false;
  }
  std::string files;
  for (const InstalledLibrary& library : libraries) {
    if (!Link(library.target, program + "/" + library.name, error)) return false;
    files += (files.empty() ? "" : ",") + library.name;
  }
  std::string patch = program + "/zrnpatch.ini";
  std::ofstream ini(patch, std::ios::trunc);
  // Writes only the part after the last dot: "5.6.1.1234" gives "1234". Without a dot, npos + 1
  // wraps to 0 and the whole build is written.
  ini << "[Config]\nFiles=" << files << "\nBuildNumber=" << build.substr(build.find_last_of('.') + 1)
      << "\nDatabases=\nCreateNewFolder=1\nUpdateExt=0\n[END]\n";
  // Closing flushes the text, so a late write error shows in the test below.
  ini.close();
  if (!ini || chmod(patch.c_str(), 0644) != 0) {
    *error = "Cannot write " + patch;
    return false;
  }
  // Comes last, so "latest" moves to this version only once its folder is filled.
  return Link("V" + build, installFolder + "/program/latest", error);
}

}  // namespace domsim
