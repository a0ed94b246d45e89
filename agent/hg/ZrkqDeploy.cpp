// Deploy commands: the one-shot update-settings document (form
// HGAgentUpdate) of zrn/zrconf.nsf and the run of the update task.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "CommandProcessor.h"
#include "HgConfigure.h"
#include "KvCommonUtil.h"
#include "MessageItems.h"
#include "NotesDoc.h"
#include "ZrkqGlobals.h"
#include "ZrkqInfo.h"
#include "notes/osenv.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

// Accepted next to NOERROR as a successful start of the console command.
const STATUS kConsoleHandedOver = 2483;

// The limit counts bytes including the terminator, so the default yields at most 255. Text that
// cannot be converted gives an empty string, not a partial one.
std::string NarrowOf(const wchar_t* text, size_t limit = 256) {
  std::string out(limit, '\0');
  size_t n = wcstombs(&out[0], text, limit - 1);
  if (n == static_cast<size_t>(-1)) return std::string();
  out.resize(n);
  return out;
}

STATUS SetText(NOTEHANDLE note, const char* name, const std::string& value) {
  return NSFItemSetText(note, name, value.data(), static_cast<WORD>(value.size()));
}

// Polls once a second and returns at once when the task is not running.
void WaitForUpdateTask() {
  while (IsTaskRunning(5)) KvCommonUtil::KvSleep(1000);
}

}  // namespace

// Writes the one-shot settings document, starts zrnupd through the console and waits until it has
// ended. NOERROR means that the document was saved and the command accepted; it says nothing about
// what the update itself achieved.
STATUS updateComponent(const char* source, const char* components) {
  // An update already under way must end before its settings document is replaced.
  WaitForUpdateTask();
  DBHANDLE db = NULLHANDLE;
  STATUS status = KvCommonUtil::KvDbOpen("zrn/zrconf.nsf", &db);
  if (status != NOERROR) {
    KVLOG0("Failed to open configure database, Error = %d", status);
    return status;
  }
  // Clears what earlier deploys left, so that the task finds a single HGAgentUpdate document.
  processDocEx(nullptr, removeNoteDoc, db, "Form=\"HGAgentUpdate\"", nullptr, nullptr);
  NOTEHANDLE note = NULLHANDLE;
  status = NSFNoteCreate(db, &note);
  if (status != NOERROR) {
    KVLOG0("Failed to create HgAgent update setting, Error = %d", status);
    NSFDbClose(db);
    return status;
  }
  const HgSettingsBlock& settings = HgConfigure::GetInstance()->settings();
  SetText(note, "Form", "HGAgentUpdate");
  SetText(note, "ServerTag", ProductInfo.serverName);
  // The configuration model selects this server's document by "Server".
  SetText(note, "Server", ProductInfo.serverName);
  SetText(note, "ProgramApply", "1");
  SetText(note, "UpdateSource", "2");
  SetText(note, "PXServer", "");
  // Cut to 255 characters.
  SetText(note, "PXEdit", std::string(source).substr(0, 255));
  SetText(note, "PXUser", settings.user[0] != 0 ? NarrowOf(settings.user) : std::string());
  NSFItemCreateTextList(note, "OS", "A", 1);
  // Each character becomes one list entry: "1467" gives 1, 4, 6 and 7. The first creates the item
  // and the others append to it, so an empty string creates no Components item.
  for (const char* c = components; *c != 0; ++c) {
    if (c == components) {
      NSFItemCreateTextList(note, "Components", c, 1);
    } else {
      NSFItemAppendTextList(note, "Components", c, 1, TRUE);
    }
  }
  SetText(note, "UseProxy", settings.proxyOn ? "Y" : "N");
  if (settings.proxyOn) {
    SetText(note, "Useotherproxy", std::string(1, settings.proxyChoice));
    // The address, port and protocol are written only for choice '1'; with another choice the
    // document carries just the choice itself.
    if (settings.proxyChoice == '1') {
      SetText(note, "ProxyAddress", NarrowOf(settings.proxyAddress));
      SetText(note, "ProxyPort", std::to_string(settings.proxyPort));
      // Protocol 2 is stored as "1", 3 as "2" and any other value as "0".
      SetText(note, "Protocol", settings.proxyProtocol == 2 ? "1" : settings.proxyProtocol == 3 ? "2" : "0");
      if (settings.proxyUser[0] != 0) SetText(note, "ProxyUserName", NarrowOf(settings.proxyUser));
    }
  }
  // The document has to be in the database before the console command starts the task that uses
  // it.
  status = NSFNoteUpdate(note, UPDATE_FORCE);
  if (status != NOERROR) {
    KVLOG0("Failed to save HgAgent update setting, Error = %d", status);
  } else {
    KVLOG3("Create HgAgent update setting successful, load zrnupd");
    status = KvCommonUtil::RunConsoleCommand("load zrnupd -hgagent");
    if (status != NOERROR && status != kConsoleHandedOver) {
      KVLOG0("Failed to run remote console command, Error = %d", status);
    } else {
      status = NOERROR;
      KVLOG3("Wait for zrnupd to quit");
      // Gives the task time to start. Without the pause, the wait below could find no running task
      // and return before the update had begun.
      KvCommonUtil::KvSleep(5000);
      WaitForUpdateTask();
    }
  }
  NSFNoteClose(note);
  NSFDbClose(db);
  return status;
}

namespace {

// Shared body of the deploy commands: runs the update and turns its status into the text and code
// of the track log. The outcome travels only through that log, as the return value is always 0.
// The pattern flag affects nothing but the debug messages.
int Deploy(void* message, int command, const char* components, bool pattern) {
  if (message == nullptr) return 0;
  const uint32_t wanted[] = {1001, 12, 1002, 1003, 1004, 1005, 1138, 1006, 1007, 0};
  ItemMap map;
  Pro_PopAllData(wanted, map, message);
  ItemReader items(map);
  std::string source = items.Narrow(1003, 256);
  STATUS status = updateComponent(source.c_str(), components);
  std::wstring text;
  int16_t code = kCommandFinished;
  if (status == NOERROR) {
    text = L"Finish";
    if (pattern) KVLOG2("Update pattern successful");
  } else if (status == 65535) {
    text = L"Failed";
    code = kCommandFailed;
    if (pattern) KVLOG2("Update pattern failed");
  } else {
    char error[256] = {0};
    OSLoadString(NULLHANDLE, status, error, sizeof error - 1);
    wchar_t wide[256] = {0};
    // Converts up to 255 characters and leaves room for the terminator. If the message cannot be
    // converted the text is empty, but the code still says failed.
    size_t n = mbstowcs(wide, error, 255);
    if (n == static_cast<size_t>(-1)) n = 0;
    wide[n] = 0;
    text = wide;
    code = kCommandFailed;
    if (pattern) KVLOG2("Update pattern failed [%s]", error);
  }
  CommandProcessor::SendTrackIDLog(items.Wide(1001).c_str(), items.Wide(12).c_str(), items.Wide(1005).c_str(),
                                   static_cast<int16_t>(command), text.c_str(), code);
  return 0;
}

}  // namespace

int ZrkqCommander::OnDeployAVPatternAndSpamRule(void* message, int command, const char* components) {
  KVLOG1("Process command: Deploy Pattern and Rule");
  return Deploy(message, command, components, true);
}

// The string is a set of one-character component codes, here four of them, which updateComponent
// splits into list entries.
int ZrkqCommander::OnDeployAVPattern(void* message, int command) {
  return OnDeployAVPatternAndSpamRule(message, command, "1467");
}

int ZrkqCommander::OnDeploySpamRule(void* message, int command) {
  return OnDeployAVPatternAndSpamRule(message, command, "5");
}

// Takes no command id from the caller, so 1103 is fixed here for the track log.
int ZrkqCommander::OnDeployAVEngine(void* message) {
  KVLOG1("Process command: Deploy Engine");
  return Deploy(message, 1103, "2389", false);
}
