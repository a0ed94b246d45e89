// InstanceList - the installed instances of the product and their Domino
// partitions, from /etc/zrnsysV3.ini and each partition's notes.ini.
#ifndef INSTALL_FIXDEPLOY_INSTANCELIST_H
#define INSTALL_FIXDEPLOY_INSTANCELIST_H

#include <string>
#include <vector>

struct ZRKQParInfo {
  std::string dataFolder;     // notes.ini Directory
  std::string programFolder;  // notes.ini NotesProgram
  std::string notesIni;       // the path /etc/zrnsysV3.ini gives
};

struct ZRKQInsInfo {
  std::string name;  // at most 63 characters
  std::string productPath;
  std::string productVersion;
  std::string installType;
  std::string partitionList;
  int partitionCount = 0;
  std::vector<ZRKQParInfo> partitions;
};

// Called for each partition of the current instance: non-zero goes on.
typedef int (*PartitionCallback)(const ZRKQParInfo& partition, void* argument);

extern std::vector<ZRKQInsInfo> g_lstZRKQIns;
extern int g_iCurIns;
extern char g_szZRNPatch[1024];

const int kInstanceListUnreadable = 1025;
const int kInstanceListMalformed = 1026;

class InstanceList {
 public:
  // The instance list file; "/etc/zrnsysV3.ini" unless a test moves it.
  static void SetPath(const std::string& path);
  static const std::string& Path();
};

// Loads the list on the first call (0, 1025 or 1026); later calls walk the
// partitions of g_iCurIns with the callback.
int ParseZRNInsINI(PartitionCallback callback, void* argument);
int GetDominoBinFolderFromNotesINI(const char* notesIni, char* buffer, int size);
int GetDominoDataFolderFromNotesINI(const char* notesIni, char* buffer, int size);
std::vector<std::string> _split(const std::string& text, const std::string& separators);
std::string _trim(const std::string& text);

#endif  // INSTALL_FIXDEPLOY_INSTANCELIST_H
