// The plug-in's entry: PL_ProLibInfo hands the host the module-state
// callback, the announced command ids and the command callback; the
// module states run the start-up and stop sequences.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "CommandProcessor.h"
#include "HgConfigure.h"
#include "HostInfo.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvStatusInfo.h"
#include "KvZRNInit.h"
#include "ProductLibrary.h"
#include "ZrkqGlobals.h"
#include "ZrkqInfo.h"
#include "ZrkqThreads.h"
#include "notes/addin.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "qn/QnPlugin.h"
#include "qn/Qn_Utility.h"

// Set by PL_ProLibInfo before any module state runs here; Attach uses it to ask the host for a
// stop, and the registration code to read and store the agent GUID.
QN_HOST g_hHandle = nullptr;
// Room for the data directory plus the fixed tail "/zrn/hgagent/Product.ini", which is 24
// characters and a terminator, so the extra 32 bytes cover it.
char szProductIniPath[MAXPATH + 32] = {0};
char szCurrentHgServer[256] = {0};
// 36 characters of GUID text and the terminator.
wchar_t wszAgentGUID[37] = {0};
// This and the port below are overwritten by OnChangeServer with a memcpy of its own 1024-byte
// buffers, so the sizes there and here must stay equal.
char szKVHG_Server[1024] = {0};
char szKVHG_Server_Port[1024] = {0};
// Sent whole as message item 2067 with its sizeof as length. It holds zero bytes, so it must not
// be handled as a C string.
const unsigned char kProtocolConstant2067[14] = {'Z', 'R', 'K', 'Q', 'H', 'G', 0x05, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00};

namespace {

// The table is handed to the host without a count, so the closing 0 has to stay last.
const uint32_t cmd_tb[] = {1103, 1101, 1107, 1009, 2111, 2113, 0};
// True only between a completed Attach and the stop sequence; Detach tests it so that the sequence
// is not run a second time.
bool g_initialised = false;

// Runs from Detach, or straight from Attach when the attach monitor asks to quit. The manager is
// told to quit and joined before DeInit, because the pointer is used up to that point; the message
// catalogue goes last.
void StopSequence() {
  ZrkqHgManager* manager = ZrkqHgManager::GetInst();
  manager->SetState(ZRKQ_STOPPING);
  HgConfigure::Uninit();
  gZRNInit.DeletePidFile();
  KVLOG1("About to quit");
  manager->Quit();
  manager->Join();
  ZrkqHgManager::DeInit();
  KvI18NMessage::Release();
  g_initialised = false;
}

void Attach() {
  KvI18NMessage::Init();
  char data[MAXPATH] = {0};
  OSGetDataDirectory(data);
  char ini[MAXPATH + 32];
  snprintf(ini, sizeof ini, "%s/zrn/hgagent/Product.ini", data);
  char parameters[256] = {0};
  Qn_Get_Private_Profile_String("Execution", "Parameters", parameters, sizeof parameters, ini);
  // Four slots match the limit inside ParseArgument. The tokens point into parameters, so they are
  // valid only while this function runs.
  char* tokens[4] = {nullptr, nullptr, nullptr, nullptr};
  int count = ParseArgument(parameters, tokens);
  if (count == 0) {
    // No command line from the installation: the task's own name.
    static char task[] = "zrnhg";
    tokens[0] = task;
    count = 1;
  }
  gZRNInit.CheckParameter(count, tokens);
  gZRNInit.InitDebugLevel();
  int running = 0, crashed = 0;
  KvCommonUtil::CheckTaskStatus(gZRNInit.GetTaskName(), &running, &crashed, true, nullptr);
  KVLOG0("ZRNHg:Build %s %s %s", KvStatusInfo::kProductVersion, __DATE__, __TIME__);
  KVLOG1("Module Attach");
  // A count of 1 is accepted; from 2 upwards this instance asks the host to stop it and undoes
  // what it has set up. The manager does not exist yet, so g_initialised stays false and Detach
  // skips StopSequence.
  if (running > 1) {
    KVLOG0("Unable to run multiple ZRNhg instances.");
    Qn_Agent_DoAction(g_hHandle, QN_ACTION_STOP_AGENT, 0, 0, nullptr, nullptr);
    gZRNInit.DeletePidFile();
    KvI18NMessage::Release();
    g_initialised = false;
    return;
  }
  OpenFrameworkDebugLog(data);
  memset(&g_SysInfo, 0, sizeof g_SysInfo);
  GetOperatingSystemInfo(&g_SysInfo, static_cast<unsigned>(-1));
  snprintf(szProductIniPath, sizeof szProductIniPath, "%s%szrn%shgagent%sProduct.ini", data, "/", "/", "/");
  memset(&ProductInfo, 0, sizeof ProductInfo);
  GetZRKQInfo(nullptr);
  HMODULE module = NULLHANDLE;
  DHANDLE line = NULLHANDLE;
  AddInQueryDefaults(&module, &line);
  // The default status line is replaced by one with the agent's own name, and AddInSetDefaults
  // makes that the line later status texts go to.
  AddInDeleteStatusLine(line);
  line = AddInCreateStatusLine("ZRKQ HGAgent");
  AddInSetDefaults(module, line);
  ZrkqHgManager* manager = ZrkqHgManager::GetInst();
  manager->SetState(ZRKQ_STARTING);
  HgConfigure::GetInstance();
  ZRKQMonitorAttach attach;
  attach.Start();
  attach.Join();
  // The monitor has been joined, so its result is final. A 1 ends the start-up here, and the flag
  // stays false for Detach.
  if (attach.quitResult() == 1) {
    StopSequence();
  } else {
    g_initialised = true;
    manager->SetState(ZRKQ_REGISTERING);
    CheckZrkqStatusChange(0);
  }
  KVLOG1("Return from Module Attach");
}

}  // namespace

int OpenFrameworkDebugLog(const char* dataDirectory) {
  long hgDebug = OSGetEnvironmentLong("HGDebug");
  if (hgDebug <= 0) return -1;
  // HGDebug 1, 2 and 3 become levels 0, 1 and 2, and 4 or more becomes 3. Unset, zero or negative
  // leaves the log closed and returns -1.
  int level = hgDebug == 1 ? 0 : hgDebug == 2 ? 1 : hgDebug == 3 ? 2 : 3;
  std::string log = std::string(dataDirectory) + "/zrntemp/zrnhg.dbg";
  Qn_DebugLog_Init(log.c_str(), 0, 0);
  Qn_DebugLog_ChangeModeAndLevel(2, level);
  return level;
}

// Splits the line in place at spaces into at most four tokens, which point into the caller's
// buffer. For example, -a "b c" gives -a and b c: the quotes are dropped and the space between
// them does not split.
int ParseArgument(char* line, char** tokens) {
  if (line == nullptr || *line == 0) return 0;
  char* const end = line + strlen(line);
  int count = 0;
  char* start = line;
  char* p = line;
  while (p < end && count < 4) {
    if (*p == '"') {
      start = p + 1;
      char* close = strchr(start, '"');
      // Without a closing quote, the rest of the line after the opening one becomes the last
      // token.
      if (close == nullptr) {
        p = end;
        break;
      }
      *close = 0;
      p = close + 1;
      continue;
    }
    if (*p == ' ') {
      *p = 0;
      tokens[count++] = start;
      start = p + 1;
    }
    ++p;
  }
  // The last token has no space behind it and is added here, unless four are already taken.
  if (count < 4 && start < end && *start != 0) tokens[count++] = start;
  return count;
}

// Each thread that calls the Notes API needs its own init and term pair, so the commander is
// created and deleted between the two.
void ZrkqProcessor::Run() {
  NotesInitThread();
  ZrkqCommander* commander = new ZrkqCommander();
  result_ = commander->ProcessCommand(command_, message_, reply_);
  delete commander;
  NotesTermThread();
}

extern "C" {

long Mod_Main(uint16_t state, void*) {
  switch (state) {
    case QN_STATE_ATTACH: Attach(); break;
    case QN_STATE_INIT: KVLOG1("Module_Init"); break;
    case QN_STATE_ACTIVE: {
      KVLOG1("Module_Active");
      ZrkqHgManager* manager = ZrkqHgManager::GetInst();
      manager->SetState(ZRKQ_IDLE);
      // The monitor lives on the stack, so it must be joined and taken off the manager's list
      // before this block ends.
      ZRKQMonitorActive active;
      active.Start();
      manager->AddManagedThread(&active);
      active.Join();
      manager->RemoveManagedThread(&active);
      KVLOG1("Quit from Module_Active");
      break;
    }
    case QN_STATE_DEINIT: KVLOG1("Module_DeInit"); break;
    case QN_STATE_DETACH:
      KVLOG1("Module_Detach");
      if (g_initialised) StopSequence();
      KVLOG1("Quit from Module_Detach");
      break;
    default: KVLOG1("Unknown status: %d", state); break;
  }
  return 0;
}

// Runs the command on a thread of its own but waits for it, so the host gets the result
// synchronously. The result may be read only after Join and before the delete.
int Cmd_Handler(uint32_t command, void* message, void* reply) {
  ZrkqProcessor* processor = new ZrkqProcessor(static_cast<int32_t>(command), message, reply);
  processor->Start();
  processor->Join();
  int result = processor->result();
  delete processor;
  return result;
}

__attribute__((visibility("default"))) long PL_ProLibInfo(void* hostHandle, ProLibInfo* info) {
  g_hHandle = hostHandle;
  info->modMain = Mod_Main;
  info->commandTable = cmd_tb;
  info->cmdHandler = Cmd_Handler;
  info->reserved = nullptr;
  return 0;
}

}  // extern "C"
