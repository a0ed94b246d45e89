// KvZRNInit - a task's start-up state: command-line debug switches, task name,
// the zrn and zrntemp folders of the data directory, and the pid file that is
// locked for the life of the task instance (an unlocked one marks a crash).
//
// Calling order on the task's main thread: CheckParameter, InitDebugLevel,
// optionally SetDebugLevel, ... , DeletePidFile. Every other thread only reads
// the level through GetDebugLevel (a plain int, read without a lock).
#ifndef SERVERTASK_KVZRNINIT_H
#define SERVERTASK_KVZRNINIT_H

class KvZRNInit {
 public:
  KvZRNInit();
  ~KvZRNInit() {}

  // Parses "-debug [level]", sets the task name and folders, creates zrntemp.
  // Always 0.
  int CheckParameter(int argc, char** argv);
  // Settles the level (command line, or auto-debug), creates the pid file,
  // prunes old debug logs. Always 0.
  int InitDebugLevel();
  // Deletes stale (unlocked) pid files of this task; 1 when auto-debug is
  // wanted (notes.ini ZRNAutoDebug non-zero and a crashed or debug-mode
  // instance was seen), 0 when not, -1 when zrntemp cannot be listed.
  int CheckAutoDebugMode();
  // 0 created and locked, -1 not created, -2 created but not locked.
  int CreatePidFile();
  // Unlocks, closes and deletes the pid file. Always 0.
  int DeletePidFile();
  // Deletes this task's debug logs older than ZRNKeepDebugLogs days.
  void CleanupDebugFile();

  int GetDebugLevel() const { return debugLevel; }
  int SetDebugLevel(int level) {
    debugLevel = level;
    return 0;
  }
  int GetDebugMode() const { return debugMode; }
  const char* GetTaskName() const { return taskName; }

  // Fields read directly by other modules (keep this order).
  int debugLevel;      // -1 no debug log, 0..3 otherwise
  int debugMode;       // 2 with "-debug", else 0
  int pidFd;           // open pid file, -1 when none
  int argDebugLevel;   // level from the command line
  int argDebugMode;    // 2 when "-debug" was given
  char zrnDir[256];    // <data>/zrn, native
  char cwd[256];       // working directory at start
  char taskName[256];  // base name of argv[0] without ".exe"
  char tempDir[256];   // <data>/zrntemp, native
  char pidFile[256];   // full path of this instance's pid file
};

extern KvZRNInit gZRNInit;

// True when the file name belongs to a pid file of task (name begins with the
// task name ignoring case, followed directly by '{').
bool KvIsPidFileOfTask(const char* fileName, const char* taskName);

#endif  // SERVERTASK_KVZRNINIT_H
