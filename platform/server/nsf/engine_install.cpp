// engine_install.cpp - copying the engines and their data into place.
#include "engine_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace domsim {

namespace {

// One file to install: from the program folder (a library) or from the data
// folder, to a folder below the installation folder.
struct EngineFile {
  const char* source;       // file name in the program folder, or path below data/engines
  bool library;
  const char* destination;  // folder below the installation folder
  const char* name;         // file name there
};

const EngineFile kEngineFiles[] = {
    {"libkorvi.so", true, "engine/korvi/V1.2.0.1013", "libkorvi.so"},
    {"korvi/pattern/V1.0.0.1057/korvi.rules", false, "pattern/korvi/V1.0.0.1057", "korvi.rules"},
    {"libdelva.so", true, "engine/delva/V1.3.0.2048", "libdelva.so"},
    {"delva/delva.ratings", false, "engine/delva/V1.3.0.2048", "delva.ratings"},
};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool MakeFolders(const std::string& base, const std::string& relative, std::string* error) {
  std::string folder = base;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    folder += "/" + relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "Cannot create folder " + folder + ": " + std::strerror(errno);
      return false;
    }
    chmod(folder.c_str(), 0755);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

bool CopyFile(const std::string& from, const std::string& to, mode_t mode, std::string* error) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  if (!in || !out || chmod(to.c_str(), mode) != 0) {
    *error = "Cannot copy " + from + " to " + to;
    return false;
  }
  return true;
}

}  // namespace

bool EngineInstall::Run(const std::string& install, const std::string& programFolder, const std::string& dataFolder,
                        std::string* error) {
  for (const EngineFile& file : kEngineFiles) {
    std::string source = (file.library ? programFolder : dataFolder) + "/" + file.source;
    if (!Exists(source)) continue;
    if (!MakeFolders(install, file.destination, error)) return false;
    std::string target = install + "/" + file.destination + "/" + file.name;
    if (!CopyFile(source, target, file.library ? 0755 : 0644, error)) return false;
  }
  // Folders made earlier by setup: the engines' trust stops at the first
  // writable one.
  for (const char* folder : {"", "/engine", "/pattern"}) chmod((install + folder).c_str(), 0755);
  return true;
}

}  // namespace domsim
