// console.cpp - NSFRemoteConsole over the server's console socket (its wire
// is console_wire.h), and SECKFMGetUserName.
#include <cstring>
#include <string>

#include "console_wire.h"
#include "notes/console.h"
#include "notes/oslib.h"
#include "notes/osmem.h"
#include "os_internal.h"
#include "runtime_internal.h"

using namespace notes_sa;

namespace {

// Keeps the answer's size a DWORD.
constexpr size_t kMaxAnswerBytes = 0xFFFFFF00u;

}  // namespace

STATUS NSFRemoteConsole(const char*, const char* command, DHANDLE* hResponse) {
  if (hResponse) *hResponse = NULLHANDLE;
  // A line break would end the command early; the wire's status request
  // byte would change the answer's form.
  if (!command || std::strpbrk(command, "\r\n") || command[0] == console_wire::kStatusRequest) {
    return ERR_SA_BAD_ARGUMENT;
  }
  if (DataDirectory().empty()) return ERR_SA_NOT_INITIALIZED;
  std::string answer;
  switch (console_wire::Exchange(DataDirectory(), command, -1, kMaxAnswerBytes, &answer)) {
    case console_wire::Outcome::kAnswered:
      break;
    case console_wire::Outcome::kTooLong:
      return ERR_SA_NO_MEMORY;
    case console_wire::Outcome::kIoError:
    case console_wire::Outcome::kTimedOut:
      return ERR_SA_IO;
    default:
      return ERR_SA_NO_SERVER;
  }
  if (!hResponse) return NOERROR;
  DHANDLE handle;
  STATUS status = OSMemAlloc(0, static_cast<DWORD>(answer.size() + 1), &handle);
  if (status != NOERROR) return status;
  char* text = static_cast<char*>(OSLockObject(handle));
  std::memcpy(text, answer.data(), answer.size());
  text[answer.size()] = '\0';
  OSUnlockObject(handle);
  *hResponse = handle;
  return NOERROR;
}

STATUS SECKFMGetUserName(char* retName) {
  if (!retName) return ERR_SA_BAD_ARGUMENT;
  retName[0] = '\0';
  std::string name;
  if (!IniFile::Get("ServerName", &name)) return ERR_SA_FILE_NOT_FOUND;
  size_t n = name.size() < MAXUSERNAME - 1 ? name.size() : MAXUSERNAME - 1;
  std::memcpy(retName, name.data(), n);
  retName[n] = '\0';
  return NOERROR;
}
