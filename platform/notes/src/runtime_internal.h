// runtime_internal.h - what the stand-in's modules share about the process.
#ifndef NOTES_SRC_RUNTIME_INTERNAL_H
#define NOTES_SRC_RUNTIME_INTERNAL_H

#include <string>

namespace notes_sa {

// The data directory of the started runtime (no trailing slash); empty when
// the runtime is not started.
const std::string& DataDirectory();
// "<data directory>/notes.ini".
const std::string& IniFilePath();
// Turns a path relative to the data directory ("/" or "\\" separators) into
// a native absolute path; an absolute path is returned unchanged.
std::string ResolveDataPath(const std::string& path);

// Hooks of the runtime's own start and stop, run by NotesInitExtended after
// the data directory is known and by NotesTerm before it is forgotten. The
// Extension Manager registers its loading here (em.cpp).
using RuntimeHook = void (*)();
void SetRuntimeStartHook(RuntimeHook hook);
void SetRuntimeStopHook(RuntimeHook hook);

}  // namespace notes_sa

#endif  // NOTES_SRC_RUNTIME_INTERNAL_H
