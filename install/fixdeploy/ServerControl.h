// ServerControl - the Domino servers and the product's tasks of one
// partition as the hotfix installer sees them: whether the server and a
// task run (lock files), and console commands handed to the running server
// through the partition's Domino server program, run as the owner of the
// partition's notes.ini.
#ifndef INSTALL_FIXDEPLOY_SERVERCONTROL_H
#define INSTALL_FIXDEPLOY_SERVERCONTROL_H

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "InstanceList.h"

// The system calls of the switch to the notes.ini owner, replaceable so
// that tests can make each one fail.
struct OwnerSwitchCalls {
  int (*stat)(const char* path, struct stat* info);
  struct passwd* (*getpwuid)(uid_t uid);
  int (*initgroups)(const char* user, gid_t group);
  int (*setgroups)(size_t count, const gid_t* groups);
  int (*setgid)(gid_t group);
  int (*setuid)(uid_t user);
};

class ServerControl {
 public:
  static const OwnerSwitchCalls& SystemCalls();
  // The whole environment of the server program run for the account (after
  // the switch to its identity): a fixed search path, the program folder as
  // library path, and the account's home and name.
  static std::vector<std::string> ProgramEnvironment(const std::string& programFolder);
  // Tests only: the calls ChangeUser makes, and what KvZRNSleep does.
  static void SetOwnerSwitchCalls(const OwnerSwitchCalls& calls);
  static void SetSleeper(void (*sleeper)(int seconds));
};

// Makes the process run as the owner of the notes.ini: its supplementary
// groups, its primary group and its user id, each step checked. A notes.ini
// that belongs to root is refused. 0 on success, 1 on failure.
int ChangeUser(const char* notesIni);
// Hands one console command to the partition's running server through
// <program folder>/server and waits until that program has ended.
void RunDominoCommand(const char* notesIni, const char* programFolder, const char* command);
// 1 when the partition's server holds its lock file ~notes.lck, else 0.
int isDominoServerRunning(const ZRKQParInfo& partition, void* unused);
// 1 when a pid file <task>{...} in <data folder>/zrntemp is locked.
int IsZRNRun(const char* dataFolder, const char* task);

// Callbacks of the partition walk; each returns 1 so that the walk goes on.
int StopAllZRN(const ZRKQParInfo& partition, void* unused);
int LoadAllZRN(const ZRKQParInfo& partition, void* unused);
int RestartAllZRN(const ZRKQParInfo& partition, void* unused);
// Adds the number of running scan tasks (zrnreal, zrndbs, zrnupd) to the
// int the argument points to.
int GetRunningZRNNum(const ZRKQParInfo& partition, void* counter);

void KvZRNSleep(int seconds);

#endif  // INSTALL_FIXDEPLOY_SERVERCONTROL_H
