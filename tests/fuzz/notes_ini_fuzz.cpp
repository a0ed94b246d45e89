// Fuzz target: notes.ini as the two readers take it: the runtime's
// environment calls (OSGetEnvironment*, OSSetEnvironmentVariable) on the
// data directory's notes.ini, and the simulated server's ini file
// (load, look-ups, comma lists, save).
//
// Input: the file. A variable the runtime sets must read back as set;
// the write (which syncs the file) is made for one input size in eight to
// keep the run fast.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_data_dir.h"
#include "ini_file.h"
#include "notes/osenv.h"

namespace {

void RuntimeReads() {
  char value[256];
  for (const char* name : {"ServerName", "ServerTasks", "KeyFilename", "Notes", "="}) {
    OSGetEnvironmentString(name, value, sizeof value);
    OSGetEnvironmentLong(name);
  }
}

void ServerReads(const std::string& path, const std::string& copy) {
  domsim::IniFile ini;
  if (!ini.Load(path)) return;
  std::string tasks;
  if (ini.Get("ServerTasks", &tasks)) domsim::SplitCommaList(tasks);
  ini.GetOr("NotesProgram", "");
  ini.Set("ServerTasks", tasks + ",Router");
  ini.Save(copy);
  domsim::IniFile again;
  if (!again.Load(copy) || again.GetOr("ServerTasks", "") != tasks + ",Router") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzDataDir& dir = FuzzDataDir::Get();
  std::string path = dir.WriteFile("notes.ini", data, size);
  RuntimeReads();
  if ((size & 7) == 0) {
    if (OSSetEnvironmentVariable("FuzzSetting", "42") == NOERROR && OSGetEnvironmentLong("FuzzSetting") != 42) {
      std::abort();
    }
  }
  ServerReads(path, dir.path() + "/copy.ini");
  dir.WriteFile("notes.ini", FuzzDataDir::BaseIni(), std::string(FuzzDataDir::BaseIni()).size());
  return 0;
}
