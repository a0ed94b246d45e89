// InstanceList.cpp - loading the instance list and walking partitions.
#include "InstanceList.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <strings.h>

#include "FixdeployLog.h"
#include "KvIniReader.h"
#include "SafeFiles.h"

// Reads the instance list and keeps the instances this installer serves in a global vector, then
// walks the partitions of the current one for a callback. ParseZRNInsINI drives both: while the
// vector is empty it loads, going through the ownership check, the list of names, one section for
// each instance and the notes.ini of each partition. Once the vector holds something, a call only
// walks. A caller therefore loads first, sets g_iCurIns to an index into the vector, and then
// calls again with its callback.
std::vector<ZRKQInsInfo> g_lstZRKQIns;
int g_iCurIns = 0;
char g_szZRNPatch[1024] = {0};

namespace {

// Built on first use and returned by reference, so SetPath changes the very string that the load
// reads later. It has to be set before the load, since a filled list is not read again.
std::string& ListPath() {
  static std::string path = "/etc/zrnsysV3.ini";
  return path;
}

// A key of a section, or false when it is missing.
bool Value(const KvIniReader& reader, const std::string& section, const std::string& key, std::string* value,
           int size = 1024) {
  // The length goes in as the room in the buffer and comes back as the length of the value, which
  // is why the string is built from it and not from a terminator.
  std::vector<char> buffer(static_cast<size_t>(size));
  int length = size;
  if (reader.getValue(section.c_str(), key.c_str(), buffer.data(), length) != IDD_ERR_ZERO) return false;
  value->assign(buffer.data(), static_cast<size_t>(length));
  return true;
}

// Gives 1 or 0, not the reader's codes, and a file that cannot be opened counts as a missing key.
// The file is opened anew for each key, so a partition reads its notes.ini twice.
int NotesIniValue(const char* notesIni, const char* key, char* buffer, int size) {
  KvIniReader reader;
  if (reader.open(notesIni) != IDD_ERR_ZERO) {
    LogDebugMessage(1, "Cannot open the file. (%s)", notesIni);
    return 0;
  }
  int length = size;
  return reader.getValue("Notes", key, buffer, length) == IDD_ERR_ZERO ? 1 : 0;
}

// Reads one instance section; 0 with *served telling whether it is one
// this installer serves, -1 when ProductPath is missing (the load ends
// there), or 1026.
int ReadInstance(const KvIniReader& reader, const std::string& name, ZRKQInsInfo* instance, bool* served) {
  *served = false;
  // Only the stored name is cut to 63 characters; the section is looked up below by the full name.
  instance->name = name.substr(0, 63);
  std::string value;
  if (!Value(reader, name, "ProductPath", &value)) {
    LogDebugMessage(1, "There is no 'ProductPath' in '%s'", name.c_str());
    return -1;
  }
  // Takes off one trailing separator, so that "/opt/prod/" is kept as "/opt/prod" and later joins
  // with "/" do not double it.
  if (!value.empty() && (value.back() == '/' || value.back() == '\\')) value.pop_back();
  instance->productPath = value;
  LogDebugMessage(1, "'ProductPath' in '%s' is '%s'", name.c_str(), value.c_str());
  if (!Value(reader, name, "ProductVersion", &instance->productVersion)) {
    LogDebugMessage(1, "Error: The format of zrnsys.ini is error. There is no 'ProductVersion' in '%s'", name.c_str());
    return kInstanceListMalformed;
  }
  LogDebugMessage(1, "'ProductVersion' in '%s' is '%s'", name.c_str(), instance->productVersion.c_str());
  // Compares four characters without regard to case: "v5.6.1" is served, "V5.5" is not. The test
  // stands before the remaining keys are read, so an instance of another version may lack them
  // without the list counting as malformed.
  if (strncasecmp(instance->productVersion.c_str(), "V5.6", 4) != 0) return 0;
  if (!Value(reader, name, "InstallType", &instance->installType)) {
    LogDebugMessage(1, "Error: The format of zrnsys.ini is error. There is no 'InstallType' in '%s'", name.c_str());
    return kInstanceListMalformed;
  }
  LogDebugMessage(1, "'InstallType' in '%s' is '%s'", name.c_str(), instance->installType.c_str());
  if (strcasecmp(instance->installType.c_str(), "64-bit") != 0) return 0;
  if (!Value(reader, name, "DomSvrIZRNCount", &value)) {
    LogDebugMessage(1, "Error: The format of zrnsys.ini is error. There is no 'DomSvrIZRNCount' in '%s'", name.c_str());
    return kInstanceListMalformed;
  }
  // Text that is no number gives 0. The count is only stored; the partitions loaded below come
  // from the names in DomSvrIZRNSecs.
  instance->partitionCount = static_cast<int>(strtol(value.c_str(), nullptr, 10));
  if (!Value(reader, name, "DomSvrIZRNSecs", &instance->partitionList)) {
    LogDebugMessage(1, "Error: The format of zrnsys.ini is error. There is no 'DomSvrIZRNSecs' in '%s'", name.c_str());
    return kInstanceListMalformed;
  }
  std::vector<std::string> partitions = _split(instance->partitionList, ",");
  if (partitions.empty()) {
    LogDebugMessage(1, "Error: The format of zrnsys.ini is error. There is no Domino partition in '%s'", name.c_str());
    return kInstanceListMalformed;
  }
  // Each name in the list is itself a key of the instance section, and its value is the path of
  // that partition's notes.ini. One partition that cannot be completed ends the whole load with
  // 1026, not just this instance.
  for (const std::string& partitionName : partitions) {
    ZRKQParInfo partition;
    if (!Value(reader, name, partitionName, &partition.notesIni, 1023)) {
      LogDebugMessage(1, "Error: The format of zrnsys.ini is error. There is no '%sNotesIniPath' in '%s'",
                      partitionName.c_str(), partitionName.c_str());
      return kInstanceListMalformed;
    }
    char folder[1024] = {0};
    if (!GetDominoBinFolderFromNotesINI(partition.notesIni.c_str(), folder, 1023)) {
      LogDebugMessage(1, "Error: The format of notes.ini is error. There is no 'NotesProgram'");
      return kInstanceListMalformed;
    }
    partition.programFolder = folder;
    if (!GetDominoDataFolderFromNotesINI(partition.notesIni.c_str(), folder, 1023)) {
      LogDebugMessage(1, "Error: The format of notes.ini is error. There is no 'Directory'");
      return kInstanceListMalformed;
    }
    partition.dataFolder = folder;
    instance->partitions.push_back(partition);
  }
  *served = true;
  return 0;
}

// The instance list names the folders root writes to: it must be a plain
// file that only root (or the installer's own user) may change, in folders
// only root may change.
bool IsRootsFile(const std::string& path, std::string* why) {
  // lstat looks at the name itself, so a symbolic link fails the plain file test below even when
  // its target would pass.
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return true;  // missing: the open says so
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  char real[PATH_MAX];
  // IsRootsAlone refuses a path that does not start with "/", so a relative folder is made
  // absolute first.
  if (folder[0] != '/' && realpath(folder.c_str(), real) != nullptr) folder = real;
  std::string resolved;
  if (!SafeFiles::IsRootsAlone(folder, &resolved, why)) return false;
  bool ownerTrusted = info.st_uid == 0 || info.st_uid == geteuid();
  // Group write is accepted only for group 0: mode 0664 passes with gid 0 and fails with gid 100.
  // Write for everyone fails with either group.
  bool othersWrite = (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0);
  if (!S_ISREG(info.st_mode) || !ownerTrusted || othersWrite) {
    *why = "it is no plain file of root's, or others may write it";
    return false;
  }
  return true;
}

// Fills g_lstZRKQIns in the order of ZRNInstanceList. The ownership check comes before the open,
// so nothing is parsed from a file that others could have changed. A missing ZRNInstanceList is no
// error and leaves the vector empty, while a list without a single name gives 1026.
int LoadList() {
  LogDebugMessage(1, "g_lstZRKQIns size is 0");
  KvIniReader reader;
  std::string why;
  if (!IsRootsFile(ListPath(), &why)) {
    LogDebugMessage(1, "Error: The zrnsys.ini in '%s' may be changed by others; it is not used. %s", ListPath().c_str(),
                    why.c_str());
    return kInstanceListUnreadable;
  }
  if (reader.open(ListPath().c_str()) != IDD_ERR_ZERO) {
    LogDebugMessage(1, "Error: Cannot find the zrnsys.ini in '%s' !", ListPath().c_str());
    return kInstanceListUnreadable;
  }
  std::string list;
  if (!Value(reader, "ZRNInstances", "ZRNInstanceList", &list)) {
    LogDebugMessage(1, "There is no 'ZRNInstanceList' in '%s'", "ZRNInstances");
    return 0;
  }
  std::vector<std::string> names = _split(list, ",");
  if (names.empty()) {
    LogDebugMessage(1, "Error: The format of zrnsysV2.ini is error. There is no Domino partition in 'ZRNInstanceList'");
    return kInstanceListMalformed;
  }
  for (const std::string& name : names) {
    ZRKQInsInfo instance;
    bool served = false;
    int result = ReadInstance(reader, name, &instance, &served);
    // A section without ProductPath ends the load as a success: the instances already added stay,
    // and the names after it are not read.
    if (result == -1) return 0;
    if (result != 0) return result;
    if (served) g_lstZRKQIns.push_back(instance);
  }
  return 0;
}

}  // namespace

void InstanceList::SetPath(const std::string& path) { ListPath() = path; }
const std::string& InstanceList::Path() { return ListPath(); }

int ParseZRNInsINI(PartitionCallback callback, void* argument) {
  LogDebugMessage(1, "Info:ParseZRNInsINI Begin.");
  // Emptiness is the only sign that nothing is loaded. A load that found no served instance is
  // therefore repeated by the next call, and a call that loads does not run its callback.
  if (g_lstZRKQIns.empty()) {
    int result = LoadList();
    if (result == 0) LogDebugMessage(1, "Info:ParseZRNInsINI END.");
    return result;
  }
  // An index outside the vector, or a null callback, walks nothing and still returns 0.
  if (callback != nullptr && g_iCurIns >= 0 && g_iCurIns < static_cast<int>(g_lstZRKQIns.size())) {
    for (const ZRKQParInfo& partition : g_lstZRKQIns[static_cast<size_t>(g_iCurIns)].partitions) {
      // A callback that returns 0 stops the walk, but the result stays 0. A caller learns of a
      // failed step only through what the callback leaves in argument.
      if (callback(partition, argument) == 0) {
        LogDebugMessage(1, "Error: The callback return FALSE, so break out.");
        break;
      }
    }
  }
  LogDebugMessage(1, "Info:ParseZRNInsINI END.");
  return 0;
}

int GetDominoBinFolderFromNotesINI(const char* notesIni, char* buffer, int size) {
  return NotesIniValue(notesIni, "NotesProgram", buffer, size);
}

int GetDominoDataFolderFromNotesINI(const char* notesIni, char* buffer, int size) {
  return NotesIniValue(notesIni, "Directory", buffer, size);
}

// Removes spaces only; tabs and line ends stay. Text made up of spaces gives an empty string,
// which _split then drops.
std::string _trim(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Each character of separators splits on its own, and empty pieces are left out. With "," the text
// "a, b,,c" gives "a", "b" and "c": the piece " b" is trimmed and the one between the two commas
// is dropped. A result can thus be empty although the text was not, which the callers here test
// for.
std::vector<std::string> _split(const std::string& text, const std::string& separators) {
  std::vector<std::string> pieces;
  if (text.empty() || separators.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find_first_of(separators, start);
    std::string piece = _trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}
