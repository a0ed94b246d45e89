// KvTaskFiles.h - what the scan tasks' entries (zrnreal, zrndbs) share of
// their surroundings: the status line text and the product folder's files.
#ifndef REALSCAN_KVTASKFILES_H
#define REALSCAN_KVTASKFILES_H

#include <string>

// Shows catalogue message `number` in the task's default status line.
void KvSetTaskStatusText(int number);

// Native path of a file in the product folder "zrn" of the data directory.
std::string KvZrnFolderFile(const char* name);

#endif  // REALSCAN_KVTASKFILES_H
