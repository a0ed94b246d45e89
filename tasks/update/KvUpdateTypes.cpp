// KvUpdateTypes.cpp - the platform table and the component predicates.
#include "KvUpdateTypes.h"

#include <stdio.h>

// Answers from one constant table which engine family and platform a type code belongs to, and
// derives folders and file names from that. A family is an index into a row's engineType and into
// the folder list, so the enum, the table columns and that list must keep the same order. Lookups
// return pointers into the table, which stay valid for the whole run, or null when no row matches.
uint32_t g_option = KVU_OPT_BASE;
int bSecureFlag = 1;
// A variable, not a constant: the family test and the notifications follow whichever virus pattern
// type is set here.
uint32_t pattern_noksi_type = KV_TYPE_VIRUS_PATTERN;
// Has to be filled before KvUpdateSigningKeyFile is called, which builds its path from it.
char g_szProgramFolder[1024] = {0};

namespace {

// Letter, program platform code, NOKSI, KORVI, DELVA, PLOM, folder names.
const KvPlatform kPlatforms[KV_PLATFORMS] = {
    {'1', 1, {4, 0x22800000, 0x14000000, 0x48000125}, "Win32", "Win32"},
    {'2', 514, {0x10000, 0x8000000, 0x18000000, 0}, "Sol", "Sol"},
    {'3', 769, {1024, 0x10000010, 0, 0}, "Aix", "Aix"},
    {'4', 1025, {0x100000, 0x10000008, 0, 0}, "pser", "pser"},
    {'5', 1281, {0x80000, 0x10000002, 0, 0}, "ZOS", "ZOS"},
    {'6', 257, {0x20000, 0x28800000, 0x20000000, 0x48000127}, "Lux", "Lux"},
    {'7', 1793, {64, 0x10000004, 0, 0}, "Zlux", "Zlux"},
    {'8', 5889, {0x20000100, 0x24000010, 0x22400000, 0x48000126}, "x64", "x32"},
    {'9', 7645, {0x28800100, 0x28800080, 0x48000000, 0x48000132}, "Aix64", "Aix64"},
    {'A', KV_OWN_PROGRAM_PLATFORM, {KV_OWN_NOKSI, KV_OWN_KORVI, KV_OWN_DELVA, KV_OWN_PLOM}, "", ""},
    {'B', 8193, {0x48000010, 0, 0, 0x48000133}, "Zlux64", "Zlux64"},
};

bool InColumn(KvEngineFamily family, uint32_t type) {
  // Zero in the table marks a platform without an engine of that family; without this test type 0
  // would match such a gap.
  if (type == 0) return false;
  for (const KvPlatform& row : kPlatforms) {
    if (row.engineType[family] == type) return true;
  }
  return false;
}

}  // namespace

const KvPlatform* KvPlatformTable() { return kPlatforms; }

const KvPlatform* KvPlatformOfLetter(char letter) {
  for (const KvPlatform& row : kPlatforms) {
    if (row.letter == letter) return &row;
  }
  return nullptr;
}

const KvPlatform* KvPlatformOfEngine(uint32_t type) {
  KvEngineFamily family = KvEngineFamilyOf(type);
  for (const KvPlatform& row : kPlatforms) {
    if (row.engineType[family] == type) return &row;
  }
  return nullptr;
}

const KvPlatform* KvPlatformOfProgram(uint32_t platformCode) {
  for (const KvPlatform& row : kPlatforms) {
    if (row.programPlatform == platformCode) return &row;
  }
  return nullptr;
}

bool ISVORTANENG(uint32_t type) { return InColumn(KV_FAMILY_KORVI, type); }
bool IsDelvaEngine(uint32_t type) { return InColumn(KV_FAMILY_DELVA, type); }
bool IsPLOMEngine(uint32_t type) { return InColumn(KV_FAMILY_PLOM, type); }

KvEngineFamily KvEngineFamilyOf(uint32_t type) {
  // NOKSI is the fallback and not looked up, so an unknown type also lands there;
  // KvPlatformOfEngine then finds no row for it and returns null.
  if (ISVORTANENG(type)) return KV_FAMILY_KORVI;
  if (IsDelvaEngine(type)) return KV_FAMILY_DELVA;
  if (IsPLOMEngine(type)) return KV_FAMILY_PLOM;
  return KV_FAMILY_NOKSI;
}

const char* KvEngineFolder(KvEngineFamily family) {
  static const char* const kFolders[KV_FAMILIES] = {"engine/noksi", "engine/korvi", "engine/delva", "engine/plom"};
  return kFolders[family];
}

bool KvIsNoksiPatternFamily(uint32_t type) {
  // Of the virus pattern types only the one currently selected belongs to the family, although
  // KvNoksiPatternFile names files for both.
  return type == pattern_noksi_type || type == KV_TYPE_EXCEPTION_LIST || type == KV_TYPE_BLOCK_LIST ||
         type == KV_TYPE_SPYWARE_PATTERN;
}

std::string KvNoksiPatternFile(uint32_t type, uint32_t version) {
  const char* prefix = nullptr;
  if (type == KV_TYPE_VIRUS_PATTERN || type == KV_TYPE_LEGACY_VIRUS_PATTERN) {
    prefix = "kqz$vpn.";
  } else if (type == KV_TYPE_EXCEPTION_LIST) {
    prefix = "kvwhite.";
  } else if (type == KV_TYPE_BLOCK_LIST) {
    prefix = "kvblack.";
  } else if (type == KV_TYPE_SPYWARE_PATTERN) {
    prefix = "xwaptn.";
  } else {
    return "";
  }
  char name[32];
  // The last two digits of the version are dropped and the next three become the extension:
  // 1234500 gives 12345, then 345; 700 gives 007. Versions 100000 apart therefore share a name.
  snprintf(name, sizeof name, "%s%03u", prefix, version / 100 % 1000);
  return name;
}

// Patterns fit every platform. Engines are judged by type alone and programs by platform code
// alone; the other argument is ignored.
bool KvIsOwnComponent(uint32_t klass, uint32_t type, uint32_t platform) {
  if (klass == KV_CLASS_PATTERN) return true;
  if (klass == KV_CLASS_ENGINE)
    return type == KV_OWN_NOKSI || type == KV_OWN_KORVI || type == KV_OWN_DELVA || type == KV_OWN_PLOM;
  return klass == KV_CLASS_PROGRAM && platform == KV_OWN_PROGRAM_PLATFORM;
}

const char* KvUpdateSigningKeyFile() {
  // The path is rebuilt in the same static buffer on each call, so the caller must not free it.
  static char path[1100];
  snprintf(path, sizeof path, "%s/zrnupdate.pub", g_szProgramFolder);
  return path;
}
