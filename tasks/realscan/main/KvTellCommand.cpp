// KvTellCommand: console commands shared by every instance of the task
// through one console queue and the token that always waits in it.
//
// Messages are read without waiting; every message put back goes to the end
// of the queue with priority 1 and its text length, so each instance sees
// the token in turn.
#include "KvTellCommand.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvConsoleQueue.h"
#include "KvI18NMessage.h"
#include "KvLMBCS.h"
#include "KvServerTaskContext.h"
#include "KvString.h"
#include "notes/addin.h"
#include "notes/mq.h"

const char* const KvTellCommand::CMD_STATUS = "STATUS";
const char* const KvTellCommand::CMD_RELOAD_ENGINE = "RELOAD";
const char* const KvTellCommand::CMD_RESTART_TASK = "RESTART";
const char* const KvTellCommand::CMD_TOKEN = "KV_ZRN_#";
const char* const KvTellCommand::CMD_TEST_SERVER = "TESTSERVER";
uint32_t KvTellCommand::m_dwCmdNum = 0;

namespace {

const WORD kMessageSize = 256;
const uint16_t kNothingToDo = static_cast<uint16_t>(KV_ERR_NO_CONSOLE_CMD);
const uint16_t kShowHelp = static_cast<uint16_t>(KV_ERR_BAD_CONSOLE_CMD);
// A joining instance waits this long for the token of an existing queue
// before it writes a new one (the creator may have ended without one).
const int kTokenWaitSeconds = 10;

// Takes one message without waiting into text (kMessageSize + 1 bytes); its
// length, or 0 when nothing usable was taken.
WORD TakeMessage(MQHANDLE queue, char* text) {
  WORD length = 0;
  STATUS status = MQGet(queue, text, kMessageSize, 0, 0, &length);
  if (status != NOERROR || length == 0 || length > kMessageSize - 1) return 0;
  text[length] = 0;
  return length;
}

}  // namespace

KvTellCommand::KvTellCommand() : m_hQueue(0), m_dwQueueExisted(0), m_dwFirstInstance(0) {}

KvTellCommand::~KvTellCommand() { CloseConsoleQueue(); }

void KvTellCommand::CloseConsoleQueue() {
  if (m_hQueue != 0) MQClose(m_hQueue, 0);
  m_hQueue = 0;
}

void KvTellCommand::GetQueueName(char* out, int size, const char* taskPath) {
  GetServerTaskQueueName(out, size, taskPath);
}

uint32_t KvTellCommand::GetCmdNum(const char* text) {
  if (text == nullptr || text[0] == 0) return 0;
  size_t tokenLength = strlen(CMD_TOKEN);
  if (strncmp(text + 1, CMD_TOKEN, tokenLength) != 0) return 0;
  return static_cast<uint32_t>(strtoul(text + 1 + tokenLength, nullptr, 10));
}

int KvTellCommand::PutBack(const char* text, uint16_t length) {
  return MQPut(m_hQueue, 1, text, length, 0);
}

int KvTellCommand::InitConsoleQueue(const char* taskPath) {
  char name[256];
  GetQueueName(name, sizeof name, taskPath);
  KVLOG2("console queue: %s", name);
  m_dwQueueExisted = 0;
  m_dwFirstInstance = 0;
  STATUS status = MQCreate(name, 0, 0);
  if (status == ERR_MQ_EXISTS) m_dwQueueExisted = 1;
  if (status != NOERROR && status != ERR_MQ_EXISTS) {
    KVLOG0("KvTellCommand::InitConsoleQueue::MQCreate failed = %d", status);
    return status == ERR_MQ_QUITTING ? 0 : status;
  }
  MQHANDLE queue = 0;
  status = MQOpen(name, 0, &queue);
  if (status != NOERROR) {
    KVLOG0("KvTellCommand::InitConsoleQueue::MQOpen failed = %d", status);
    return status;
  }
  m_hQueue = queue;
  if (m_dwQueueExisted) {
    // Learn the current token number; every message read goes back at once.
    // The wait is bounded: a queue left without a token gets a new one.
    bool found = false;
    for (int second = 0; !found && second <= kTokenWaitSeconds; ++second) {
      WORD count = MQGetCount(m_hQueue);
      for (WORD i = 0; i < count && !found; ++i) {
        char text[kMessageSize + 1];
        WORD length = TakeMessage(m_hQueue, text);
        if (length == 0) break;
        PutBack(text, length);
        uint32_t number = GetCmdNum(text);
        if (number != 0) {
          m_dwCmdNum = number;
          found = true;
        }
      }
      if (!found && second < kTokenWaitSeconds && AddInIdleDelay(1000)) break;
    }
    if (found) return 0;
    KVLOG0("KvTellCommand::InitConsoleQueue: no token in %s, writing a new one", name);
  } else {
    m_dwFirstInstance = 1;
  }
  m_dwCmdNum = 1;
  char token[kMessageSize + 1];
  int length = kv_snprintf(token, sizeof token, " %s%d", CMD_TOKEN, 1);
  PutBack(token, static_cast<uint16_t>(length));
  return 0;
}

uint16_t KvTellCommand::GetConsoleCmd(TellCmd* cmd, KvServerTaskContext* context) {
  *cmd = 0;
  if (m_hQueue == 0) return kNothingToDo;
  char first[kMessageSize + 1];
  WORD firstLength = TakeMessage(m_hQueue, first);
  if (firstLength == 0) return kNothingToDo;
  _LMBCS_toUpperString(first, first, sizeof first);
  char second[kMessageSize + 1];
  WORD secondLength = TakeMessage(m_hQueue, second);
  if (secondLength != 0) {
    _LMBCS_toUpperString(second, second, sizeof second);
    if (GetCmdNum(first) != 0) return static_cast<uint16_t>(ParseCommand(first, second, cmd, context));
    if (GetCmdNum(second) != 0) return static_cast<uint16_t>(ParseCommand(second, first, cmd, context));
    PutBack(first, firstLength);
    PutBack(second, secondLength);
    return kNothingToDo;
  }
  uint32_t number = GetCmdNum(first);
  if (number == 0 || number == m_dwCmdNum) {
    PutBack(first, firstLength);
    return kNothingToDo;
  }
  // Another instance has handled a command: do the same here.
  m_dwCmdNum = number;
  uint16_t result = 0;
  switch (first[0]) {
    case 'A':
      *cmd = 'A';
      if (context != nullptr) context->DispStatus();
      break;
    case 'B': *cmd = 'B'; break;
    case 'C': *cmd = 'C'; break;
    default: result = kShowHelp; break;
  }
  PutBack(first, firstLength);
  return result;
}

int KvTellCommand::ParseCommand(char* token, char* command, TellCmd* cmd, KvServerTaskContext* context) {
  // "TESTSERVER <host> [<port>]": a reachability test of one cloud
  // protection server, made by the instance that took the command.
  if (strncasecmp(command, CMD_TEST_SERVER, strlen(CMD_TEST_SERVER)) == 0 &&
      (command[strlen(CMD_TEST_SERVER)] == ' ' || command[strlen(CMD_TEST_SERVER)] == 0)) {
    std::vector<std::string> words;
    StringToVector(command, " ", words);
    words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
    if (context != nullptr) context->DispSmartServerStatus(words);
    *cmd = 0;
    PutBack(token, static_cast<uint16_t>(strlen(token)));
    return 0;
  }
  char letter = 0;
  if (strcasecmp(command, CMD_STATUS) == 0) {
    letter = 'A';
    if (context != nullptr) context->DispStatus();
  } else if (strcasecmp(command, CMD_RELOAD_ENGINE) == 0) {
    letter = 'B';
  } else if (strcasecmp(command, CMD_RESTART_TASK) == 0) {
    letter = 'C';
  }
  if (letter == 0) {
    *cmd = 0;
    PutBack(token, static_cast<uint16_t>(strlen(token)));
    return KV_ERR_BAD_CONSOLE_CMD;
  }
  *cmd = letter;
  ++m_dwCmdNum;
  char next[257];
  int length = kv_snprintf(next, sizeof next, "%c%s%u", letter, CMD_TOKEN, m_dwCmdNum);
  PutBack(next, static_cast<uint16_t>(length));
  return 0;
}

void KvTellCommand::DisplayCmd() {
  for (int number = 21101; number <= 21105; ++number)
    AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(number));
}
