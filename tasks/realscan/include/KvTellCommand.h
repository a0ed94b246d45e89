// KvTellCommand - reads "tell <task> <word>" commands from the task's console
// queue, shared by every instance of the task on the server. A token message
// always waits in the queue: the instance that takes a command replaces it by
// a token naming the command with a higher number, and every other instance,
// seeing a number it has not seen, performs the same command.
// Token bytes (no terminating zero): a letter ('A' STATUS, 'B' RELOAD,
// 'C' RESTART, ' ' for the first token), "KV_ZRN_#", the number in decimal.
#ifndef REALSCAN_KVTELLCOMMAND_H
#define REALSCAN_KVTELLCOMMAND_H

#include <stdint.h>

class KvServerTaskContext;

// Command taken or seen: 0 none, 'A', 'B' or 'C'.
typedef int TellCmd;

class KvTellCommand {
 public:
  static const char* const CMD_STATUS;         // "STATUS"
  static const char* const CMD_RELOAD_ENGINE;  // "RELOAD"
  static const char* const CMD_RESTART_TASK;   // "RESTART"
  static const char* const CMD_TEST_SERVER;    // "TESTSERVER <host> [<port>]"
  static const char* const CMD_TOKEN;          // "KV_ZRN_#"

  KvTellCommand();
  ~KvTellCommand();
  KvTellCommand(const KvTellCommand&) = delete;
  KvTellCommand& operator=(const KvTellCommand&) = delete;

  // Creates or joins the console queue; 0, or the Domino status of a failed
  // create or open. A queue that cannot be created for lack of room leaves
  // the task without console commands (0).
  int InitConsoleQueue(const char* taskPath);
  void CloseConsoleQueue();
  static void GetQueueName(char* out, int size, const char* taskPath);
  // At most one command per call: 0 (a command taken or seen, *cmd set),
  // -25528 (nothing to do) or -25527 (an unknown word: show the help).
  uint16_t GetConsoleCmd(TellCmd* cmd, KvServerTaskContext* context);
  // Handles a command taken from the queue together with the token.
  int ParseCommand(char* token, char* command, TellCmd* cmd, KvServerTaskContext* context);
  // The token number of a message text, 0 when the text is no token.
  static uint32_t GetCmdNum(const char* text);
  // The help: catalogue messages 21101 to 21105.
  static void DisplayCmd();

  uint32_t GetQueueHandle() const { return m_hQueue; }
  // 1 when this instance created the console queue: no other instance runs.
  uint32_t IsFirstInstance() const { return m_dwFirstInstance; }

  static uint32_t m_dwCmdNum;  // the last token number this process has seen

 private:
  int PutBack(const char* text, uint16_t length);

  uint32_t m_hQueue;         // 0 while not open
  uint32_t m_dwQueueExisted;  // another instance created the queue
  uint32_t m_dwFirstInstance;
};

#endif  // REALSCAN_KVTELLCOMMAND_H
