// Process-wide settings of a scan task that the mail model reads: the folder
// for temporary MIME files and the test-mode flag. The real-time task sets
// them at start-up; they keep their defaults in every other program.
#ifndef SERVERTASK_KVTASKGLOBALS_H
#define SERVERTASK_KVTASKGLOBALS_H

// Folder for temporary MIME files (at most 511 bytes); "" until set.
extern char g_szNativeMailTempDir[512];
// Non-zero while the test mode (notes.ini ZRNEnableQATest) is on.
extern int g_mEnableQATest;

// Sets g_mEnableQATest from notes.ini ZRNEnableQATest; returns the flag.
int EnableQAEnvironment();

#endif  // SERVERTASK_KVTASKGLOBALS_H
