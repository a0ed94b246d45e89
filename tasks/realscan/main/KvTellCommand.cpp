// KvTellCommand: console commands shared by every instance of the task.
#include "KvTellCommand.h"

const char* const KvTellCommand::CMD_STATUS = "STATUS";
const char* const KvTellCommand::CMD_RELOAD_ENGINE = "RELOAD";
const char* const KvTellCommand::CMD_RESTART_TASK = "RESTART";
const char* const KvTellCommand::CMD_TOKEN = "KV_ZRN_#";
uint32_t KvTellCommand::m_dwCmdNum = 0;

KvTellCommand::KvTellCommand() : m_hQueue(0), m_dwQueueExisted(0), m_dwFirstInstance(0) {}
KvTellCommand::~KvTellCommand() { CloseConsoleQueue(); }
int KvTellCommand::InitConsoleQueue(const char*) { return 0; }
void KvTellCommand::CloseConsoleQueue() {}
void KvTellCommand::GetQueueName(char* out, int size, const char*) {
  if (size > 0) out[0] = 0;
}
uint16_t KvTellCommand::GetConsoleCmd(TellCmd* cmd, KvServerTaskContext*) {
  *cmd = 0;
  return static_cast<uint16_t>(-25528);
}
int KvTellCommand::ParseCommand(char*, char*, TellCmd* cmd, KvServerTaskContext*) {
  *cmd = 0;
  return -25527;
}
uint32_t KvTellCommand::GetCmdNum(const char*) { return 0; }
void KvTellCommand::DisplayCmd() {}
int KvTellCommand::PutBack(const char*, uint16_t) { return 0; }
