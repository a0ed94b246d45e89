// api_settings.cpp - entry points that set and read a handle's settings,
// callbacks and file-name tables.
#include <cctype>
#include <cstring>
#include <iterator>

#include "api_support.h"
#include "scan_walker.h"

using namespace noksi;

namespace {

// Setter/getter pairs over one int field of the settings.
template <typename Field>
int SetField(NKCONTEXT h, Field EngineSettings::*field, long long value, long long low, long long high) {
  // The field is chosen by a member pointer, so one body serves the int, flag and unsigned
  // settings alike.
  NK_FIND_CONTEXT(h, context);
  // Both bounds are inclusive. The check runs on the long long value before the cast, so an
  // out-of-range number is refused instead of being truncated, and the old setting stays.
  if (value < low || value > high) return NK_ERR_BAD_PARAM;
  context->settings().*field = static_cast<Field>(value);
  return NK_OK;
}

// Returns the setting itself as the result, not through an output argument; a failed handle lookup
// uses the same return value.
template <typename Field>
int GetField(NKCONTEXT h, Field EngineSettings::*field) {
  NK_FIND_CONTEXT(h, context);
  return static_cast<int>(context->settings().*field);
}

// Brings an extension to the form the tables store: one leading dot is dropped and letters become
// upper case, so ".doc", "doc" and "DOC" are the same entry. Null gives an empty string.
std::string UpperExtension(const char* ext) {
  std::string text = ext != nullptr ? ext : "";
  if (!text.empty() && text[0] == '.') text.erase(0, 1);
  // The cast to unsigned char is required because toupper is undefined for negative values, which
  // a plain char can hold for non-ASCII bytes.
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

using ExtTable = std::set<std::string> EngineSettings::*;

// This and the following helpers serve four tables: include and exclude lists for files and for
// archive members. The table argument selects which set of the settings is used.
int AddExt(NKCONTEXT h, ExtTable table, const char* ext) {
  NK_FIND_CONTEXT(h, context);
  std::string upper = UpperExtension(ext);
  // Null, "" and "." all end up empty here. Refusing them matters because a stray entry would make
  // an include table non-empty and so change which names are processed.
  if (upper.empty()) return NK_ERR_BAD_PARAM;
  (context->settings().*table).insert(upper);
  return NK_OK;
}

// The text is normalised as in AddExt, so ".zip" removes an entry added as "ZIP". An extension
// that is not in the table gives NK_ERR_FAIL.
int DeleteExt(NKCONTEXT h, ExtTable table, const char* ext) {
  NK_FIND_CONTEXT(h, context);
  return (context->settings().*table).erase(UpperExtension(ext)) != 0 ? NK_OK : NK_ERR_FAIL;
}

// Clearing an include table widens processing: an empty one accepts every extension that is not
// excluded.
int ClearExt(NKCONTEXT h, ExtTable table) {
  NK_FIND_CONTEXT(h, context);
  (context->settings().*table).clear();
  return NK_OK;
}

int CountExt(NKCONTEXT h, ExtTable table) {
  NK_FIND_CONTEXT(h, context);
  return static_cast<int>((context->settings().*table).size());
}

// The index follows the sorted order of the set, not the order of adding: after "zip" and then
// ".doc", index 0 is "DOC". Adding or deleting an entry can shift the others, so don't change the
// table while listing it.
int ExtAt(NKCONTEXT h, ExtTable table, int index, char* buf, int size) {
  NK_FIND_CONTEXT(h, context);
  const std::set<std::string>& set = context->settings().*table;
  // The sign is tested first, because a negative index cast to size_t would become a huge number.
  // After this check std::next cannot run past the last entry.
  if (index < 0 || static_cast<size_t>(index) >= set.size()) return NK_ERR_BAD_PARAM;
  return CopyText(*std::next(set.begin(), index), buf, size);
}

// Returns 1 or 0 rather than a status, and ignores case and a leading dot like the other helpers.
int SearchExt(NKCONTEXT h, ExtTable table, const char* ext) {
  NK_FIND_CONTEXT(h, context);
  return (context->settings().*table).count(UpperExtension(ext)) != 0 ? 1 : 0;
}

// Upper bound for on/off settings. Values above 1 are refused by SetField, not taken as "on" as
// NKSetConfig does.
const int kFlagMax = 1;
// Upper bound for uint32_t arguments. It covers their full range, so those setters accept any
// value, 0 included.
const long long kU32Max = 0xFFFFFFFFLL;

}  // namespace

extern "C" {

int NKSetTempPath(NKCONTEXT h, const char* folder) {
  return Guard([&]() -> int {
    // Must come before the assignment, since building a std::string from a null pointer is
    // undefined. The folder itself is neither checked nor created here.
    if (folder == nullptr) return NK_ERR_BAD_PARAM;
    NK_FIND_CONTEXT(h, context);
    context->settings().tempPath = folder;
    return NK_OK;
  });
}

int NKGetTempPath(NKCONTEXT h, char* buf, int size) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    return CopyText(context->settings().tempPath, buf, size);
  });
}

int NKSetExtractFileSizeLimit(NKCONTEXT h, uint32_t bytes) {
  return SetField(h, &EngineSettings::extractSizeLimit, bytes, 0, kU32Max);
}
int NKGetExtractFileSizeLimit(NKCONTEXT h) { return GetField(h, &EngineSettings::extractSizeLimit); }
int NKSetExtractFileCountLimit(NKCONTEXT h, uint32_t count) {
  return SetField(h, &EngineSettings::extractCountLimit, count, 0, kU32Max);
}
int NKGetExtractFileCountLimit(NKCONTEXT h) { return GetField(h, &EngineSettings::extractCountLimit); }
// Takes 0 to 64 layers. A value outside is refused rather than clamped, so the previous limit
// remains in force.
int NKSetDecompressLayer(NKCONTEXT h, int layers) {
  return SetField(h, &EngineSettings::decompressLayer, layers, 0, 64);
}
int NKGetDecompressLayer(NKCONTEXT h) { return GetField(h, &EngineSettings::decompressLayer); }
int NKSetExtractArchiveFlag(NKCONTEXT h, int flag) {
  return SetField(h, &EngineSettings::extractArchive, flag, 0, kFlagMax);
}
int NKGetExtractArchiveFlag(NKCONTEXT h) { return GetField(h, &EngineSettings::extractArchive); }
int NKSetSmartDecompressFlag(NKCONTEXT h, int flag) {
  return SetField(h, &EngineSettings::smartDecompress, flag, 0, kFlagMax);
}
int NKGetSmartDecompressFlag(NKCONTEXT h) { return GetField(h, &EngineSettings::smartDecompress); }
int NKSetKeepDecompressFileFlag(NKCONTEXT h, int flag) {
  return SetField(h, &EngineSettings::keepDecompressFile, flag, 0, kFlagMax);
}
int NKGetKeepDecompressFileFlag(NKCONTEXT h) { return GetField(h, &EngineSettings::keepDecompressFile); }
int NKSetMemoryDecompressSize(NKCONTEXT h, uint32_t bytes) {
  return SetField(h, &EngineSettings::memoryDecompressSize, bytes, 0, kU32Max);
}
int NKGetMemoryDecompressSize(NKCONTEXT h) { return GetField(h, &EngineSettings::memoryDecompressSize); }
int NKSetCountFileFlag(NKCONTEXT h, int flag) { return SetField(h, &EngineSettings::countFile, flag, 0, kFlagMax); }
int NKSetProcessAllFileInArcFlag(NKCONTEXT h, int flag) {
  return SetField(h, &EngineSettings::processAllFileInArc, flag, 0, kFlagMax);
}
int NKGetProcessAllFileInArcFlag(NKCONTEXT h) { return GetField(h, &EngineSettings::processAllFileInArc); }
int NKSetProcessAllFileFlag(NKCONTEXT h, int flag) {
  return SetField(h, &EngineSettings::processAllFile, flag, 0, kFlagMax);
}
int NKGetProcessAllFileFlag(NKCONTEXT h) { return GetField(h, &EngineSettings::processAllFile); }
int NKSetCleanZipFlag(NKCONTEXT h, int flag) { return SetField(h, &EngineSettings::cleanZip, flag, 0, kFlagMax); }
int NKGetCleanZipFlag(NKCONTEXT h) { return GetField(h, &EngineSettings::cleanZip); }
int NKSetStripMacroFlag(NKCONTEXT h, int flag) { return SetField(h, &EngineSettings::stripMacro, flag, 0, kFlagMax); }
int NKGetStripMacroFlag(NKCONTEXT h) { return GetField(h, &EngineSettings::stripMacro); }
int NKSetScanMacroFlag(NKCONTEXT h, int flag) { return SetField(h, &EngineSettings::scanMacro, flag, 0, kFlagMax); }
int NKGetScanMacroFlag(NKCONTEXT h) { return GetField(h, &EngineSettings::scanMacro); }
int NKSetScanGenericMacroFlag(NKCONTEXT h, int flag) {
  return SetField(h, &EngineSettings::scanGenericMacro, flag, 0, kFlagMax);
}
int NKGetScanGenericMacroFlag(NKCONTEXT h) { return GetField(h, &EngineSettings::scanGenericMacro); }
// The level runs from 0 to 4. Being unsigned, the argument can break the upper bound alone.
int NKSetHeuristicLevel(NKCONTEXT h, uint16_t level) {
  return SetField(h, &EngineSettings::heuristicLevel, level, 0, 4);
}
int NKGetHeuristicLevel(NKCONTEXT h) { return GetField(h, &EngineSettings::heuristicLevel); }
int NKSetOleEmbedScanLayer(NKCONTEXT h, int layers) {
  return SetField(h, &EngineSettings::oleEmbedScanLayer, layers, 0, 64);
}
int NKGetOleEmbedScanLayer(NKCONTEXT h) { return GetField(h, &EngineSettings::oleEmbedScanLayer); }
int NKSetVirusAction(NKCONTEXT h, int action) { return SetField(h, &EngineSettings::virusAction, action, 0, 4); }
int NKGetVirusAction(NKCONTEXT h) { return GetField(h, &EngineSettings::virusAction); }

// Takes no handle, so the choice is not tied to one context. The range test relies on the
// NK_CHARENV values lying between the default and the Japanese one without gaps.
int NKSetCharacterEnvType(int type) {
  if (type < NK_CHARENV_DEFAULT || type > NK_CHARENV_JAPANESE) return NK_ERR_BAD_PARAM;
  SetCharacterEnvType(type);
  return NK_OK;
}

int NKGetCharacterEnvType(void) { return CharacterEnvType(); }

// Sets options by id instead of through a function of their own. The last argument is ignored, so
// the previous value is not reported back.
int NKSetConfig(NKCONTEXT h, uint32_t id, uint32_t value, uint32_t*) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    EngineSettings& settings = context->settings();
    switch (id) {
      // For the on/off options any non-zero value means on. Turning one on twice is harmless.
      case NKCFG_PROCESS_ALL_LAYERS:
        settings.processAllLayers = value != 0;
        return NK_OK;
      case NKCFG_HEURISTIC:
        settings.heuristic = value != 0;
        return NK_OK;
      case NKCFG_AGGRESSIVE:
        settings.aggressive = value != 0;
        return NK_OK;
      case NKCFG_AFI_ENABLE:
        // The build is tested before the value, so other builds report the option as unsupported
        // whatever value is passed.
        if (!IsAdvancedThreatBuild()) return NK_ERR_NOT_SUPPORTED;
        if (value >= AFI_TYPE_COUNT) return NK_ERR_BAD_PARAM;
        // The value is a bit index, not a mask: 3 adds bit 0x8. Calls accumulate, and this option
        // has no way to clear a bit again. The range check above keeps the shift within the known
        // types.
        settings.afiMask |= 1u << value;
        return NK_OK;
      case NKCFG_MEMORY_BOUND_MB:
        if (value < 16 || value > 4095) return NK_ERR_BAD_PARAM;
        // Converts megabytes to bytes: 16 becomes 16777216. The value is widened to 64 bits before
        // the shift, so no bits are lost.
        settings.memoryBound = static_cast<uint64_t>(value) << 20;
        return NK_OK;
      case NKCFG_PLOM_AGGRESSIVE_LEVEL:
        if (!IsAdvancedThreatBuild()) return NK_ERR_NOT_SUPPORTED;
        // Unlike the memory bound, the level is stored without a range check.
        settings.aggressiveLevel = static_cast<int>(value);
        return NK_OK;
      default:
        return NK_ERR_NOT_SUPPORTED;
    }
  });
}

int NKSetConfigEx(NKCONTEXT h, uint32_t id, void* value, void*) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    // The id decides what value points to, so it must be checked before the cast below. One id is
    // supported, and just in the advanced threat build.
    if (!IsAdvancedThreatBuild() || id != NKCFG_PLOM_RULE_FLAG) return NK_ERR_NOT_SUPPORTED;
    const auto* rule = static_cast<const NKCONFIGEX_RULE*>(value);
    if (rule == nullptr || rule->name == nullptr) return NK_ERR_BAD_PARAM;
    // The name must match exactly, including case. Another rule name is reported as unsupported,
    // not as a bad parameter.
    if (strcmp(rule->name, "HEUR_HAS_MACRO") != 0) return NK_ERR_NOT_SUPPORTED;
    // Any non-zero value switches the rule on; the number itself is not kept.
    context->settings().macroRule = rule->value != 0;
    return NK_OK;
  });
}

// Stores the callback in the context's settings without calling it. A later call replaces the
// earlier callback, so there is one per context and kind. The setters below work the same way.
int NKSetProcessFileCallBackFunc(NKCONTEXT h, NKPROCESSFILECB cb) {
  NK_FIND_CONTEXT(h, context);
  context->settings().processFile = cb;
  return NK_OK;
}

int NKSetPreExtractArchFunc(NKCONTEXT h, NKPREEXTRACTCB cb) {
  NK_FIND_CONTEXT(h, context);
  context->settings().preExtract = cb;
  return NK_OK;
}

int NKSetPostExtractArchFunc(NKCONTEXT h, NKPOSTEXTRACTCB cb) {
  NK_FIND_CONTEXT(h, context);
  context->settings().postExtract = cb;
  return NK_OK;
}

int NKSetOleEmbedCallBackFunc(NKCONTEXT h, NKOLEEMBEDCB cb) {
  NK_FIND_CONTEXT(h, context);
  context->settings().oleEmbed = cb;
  return NK_OK;
}

int NKSetAdvFileInfoCallBackFunc(NKCONTEXT h, NKAFICB cb) {
  NK_FIND_CONTEXT(h, context);
  // The handle is checked first, so a bad handle is reported as such in all builds, while a valid
  // one gets NK_ERR_NOT_SUPPORTED outside the advanced threat build.
  if (!IsAdvancedThreatBuild()) return NK_ERR_NOT_SUPPORTED;
  context->settings().afi = cb;
  return NK_OK;
}

// Adding the first entry to this include table narrows processing: from then on NKFileNeedProcess
// turns down extensions that are not listed.
int NKAddProcessExtName(NKCONTEXT h, const char* ext) {
  return Guard([&]() -> int { return AddExt(h, &EngineSettings::processExt, ext); });
}
int NKDeleteProcessExtName(NKCONTEXT h, const char* ext) { return DeleteExt(h, &EngineSettings::processExt, ext); }
int NKClearProcessExtNameTable(NKCONTEXT h) { return ClearExt(h, &EngineSettings::processExt); }
int NKGetProcessExtNumber(NKCONTEXT h) { return CountExt(h, &EngineSettings::processExt); }
// The size is the number of entries, the same value as NKGetProcessExtNumber, and not a byte
// count. Valid indexes for NKGetProcessExtName run from 0 to one less.
int NKGetProcessExtTableSize(NKCONTEXT h) { return CountExt(h, &EngineSettings::processExt); }
int NKGetProcessExtName(NKCONTEXT h, int i, char* buf, int size) {
  return ExtAt(h, &EngineSettings::processExt, i, buf, size);
}
// Entries here win over the include table, so an extension listed in both is not processed.
int NKAddProcessExcludeExtName(NKCONTEXT h, const char* ext) {
  return Guard([&]() -> int { return AddExt(h, &EngineSettings::processExcludeExt, ext); });
}
int NKDeleteProcessExcludeExtName(NKCONTEXT h, const char* ext) {
  return DeleteExt(h, &EngineSettings::processExcludeExt, ext);
}
int NKClearProcessExcludeExtNameTable(NKCONTEXT h) { return ClearExt(h, &EngineSettings::processExcludeExt); }
int NKGetProcessExcludeExtNumber(NKCONTEXT h) { return CountExt(h, &EngineSettings::processExcludeExt); }
int NKGetProcessExcludeExtName(NKCONTEXT h, int i, char* buf, int size) {
  return ExtAt(h, &EngineSettings::processExcludeExt, i, buf, size);
}
int NKSearchProcessExcludeExtName(NKCONTEXT h, const char* ext) {
  return SearchExt(h, &EngineSettings::processExcludeExt, ext);
}
// The archive tables are separate from the file tables: an extension added here affects
// NKArchFileNeedProcess and leaves NKFileNeedProcess unchanged.
int NKAddArchProcessExtName(NKCONTEXT h, const char* ext) {
  return Guard([&]() -> int { return AddExt(h, &EngineSettings::archExt, ext); });
}
int NKDeleteArchProcessExtName(NKCONTEXT h, const char* ext) { return DeleteExt(h, &EngineSettings::archExt, ext); }
int NKClearArchProcessExtNameTable(NKCONTEXT h) { return ClearExt(h, &EngineSettings::archExt); }
int NKGetArchProcessExtNumber(NKCONTEXT h) { return CountExt(h, &EngineSettings::archExt); }
int NKGetArchProcessExtTableSize(NKCONTEXT h) { return CountExt(h, &EngineSettings::archExt); }
int NKGetArchProcessExtName(NKCONTEXT h, int i, char* buf, int size) {
  return ExtAt(h, &EngineSettings::archExt, i, buf, size);
}
int NKSearchArchProcessExtName(NKCONTEXT h, const char* ext) { return SearchExt(h, &EngineSettings::archExt, ext); }
int NKAddArchProcessExcludeExtName(NKCONTEXT h, const char* ext) {
  return Guard([&]() -> int { return AddExt(h, &EngineSettings::archExcludeExt, ext); });
}
int NKDeleteArchProcessExcludeExtName(NKCONTEXT h, const char* ext) {
  return DeleteExt(h, &EngineSettings::archExcludeExt, ext);
}
int NKClearArchProcessExcludeExtNameTable(NKCONTEXT h) { return ClearExt(h, &EngineSettings::archExcludeExt); }
int NKGetArchProcessExcludeExtNumber(NKCONTEXT h) { return CountExt(h, &EngineSettings::archExcludeExt); }
int NKGetArchProcessExcludeExtName(NKCONTEXT h, int i, char* buf, int size) {
  return ExtAt(h, &EngineSettings::archExcludeExt, i, buf, size);
}
int NKSearchArchProcessExcludeExtName(NKCONTEXT h, const char* ext) {
  return SearchExt(h, &EngineSettings::archExcludeExt, ext);
}

// A file is processed unless its extension is excluded or an include table
// exists that does not name it.
int NKFileNeedProcess(NKCONTEXT h, const char* name) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    if (name == nullptr) return NK_ERR_BAD_PARAM;
    const EngineSettings& settings = context->settings();
    // Exclusion is tested first and ends the decision. With DOC in both tables, "a.doc" gives 0.
    if (ExtensionIn(name, settings.processExcludeExt)) return 0;
    // The condition binds as (empty or listed) ? 1 : 0. An empty include table thus means no
    // restriction, not "process nothing".
    return settings.processExt.empty() || ExtensionIn(name, settings.processExt) ? 1 : 0;
  });
}

// Applies the rule of NKFileNeedProcess to the two archive tables. The answer is 1 or 0, and error
// codes use the same return value, so compare with 1 rather than testing for non-zero.
int NKArchFileNeedProcess(NKCONTEXT h, const char* name) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    if (name == nullptr) return NK_ERR_BAD_PARAM;
    const EngineSettings& settings = context->settings();
    if (ExtensionIn(name, settings.archExcludeExt)) return 0;
    return settings.archExt.empty() || ExtensionIn(name, settings.archExt) ? 1 : 0;
  });
}

}  // extern "C"
