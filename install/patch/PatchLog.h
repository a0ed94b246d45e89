// PatchLog - the patch library's own debug log zrntemp/updzrn_<YYYYmmdd>.dbg
// of the data directory, written only while notes.ini
// ZRN_ENABLE_ZRENCY_LOG is 1.
#ifndef INSTALL_PATCH_PATCHLOG_H
#define INSTALL_PATCH_PATCHLOG_H

// Levels the steps pass (the log writes every level alike).
enum PatchLogLevel { kPatchLogFailure = 0, kPatchLogProgress = 1, kPatchLogDetail = 3 };

void LogDebugMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif  // INSTALL_PATCH_PATCHLOG_H
