// simhook.cpp - an Extension Manager hook library for the end-to-end tests.
//
// Named in EXTMGR_ADDINS. For every note update that carries "Recipients"
// it appends "<event> <before|after> <process name>" to simhook.log in the
// data directory; before an update in the "smtp" process it holds the mail
// (RoutingState "HOLD" and the lock "SimHold" in Mailbox_AppLock), as a
// mail-scanning hook does.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdarg>
#include <string>

#include "notes/em.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

namespace {

std::string ProcessName() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "?";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(exe.find_last_of('/') + 1);
}

void Record(const std::string& line) {
  char dir[256];
  OSGetDataDirectory(dir);
  std::string path = std::string(dir) + "/simhook.log";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
    // nothing to do: the test sees the missing line
  }
  close(fd);
}

STATUS OnUpdate(EMRECORD* record) {
  va_list args;
  va_copy(args, record->Ap);
  NOTEHANDLE note = va_arg(args, DHANDLE);
  va_end(args);
  if (!NSFItemIsPresent(note, "Recipients", 10)) return ERR_EM_CONTINUE;
  std::string process = ProcessName();
  bool before = record->NotificationType == EM_BEFORE;
  Record(std::to_string(record->EId) + (before ? " before " : " after ") + process);
  if (before && process == "smtp") {
    NSFItemSetText(note, "RoutingState", "HOLD", MAXWORD);
    NSFItemAppendTextList(note, "Mailbox_AppLock", "SimHold", MAXWORD, FALSE);
  }
  return ERR_EM_CONTINUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void) {
  WORD recursion = 0;
  EMCreateRecursionID(&recursion);
  HEMREGISTRATION registration;
  STATUS status = EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE | EM_REG_AFTER, OnUpdate, recursion, &registration);
  if (status == NOERROR) {
    status = EMRegister(EM_NSFNOTEUPDATEXTENDED, EM_REG_BEFORE | EM_REG_AFTER, OnUpdate, recursion, &registration);
  }
  return status;
}
