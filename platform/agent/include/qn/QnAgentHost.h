// QnAgentHost.h - the agent host's side of libQn_Utility: the object behind
// the host handle that a plug-in passes to every Qn_Agent_* and Qn_Msg_Send
// call, and the messages the host hands to the plug-in's command callback.
//
// The host speaks HTTP to the management server whose settings the plug-in
// handed over (Qn_Agent_SetInfo with QN_INFO_HGINFO):
//   GET  /hg/ping                           settings test (Qn_IsHgAvail)
//   POST /hg/register|logoff|unregister     the items the plug-in's register,
//                                           log-off or unregister command put
//                                           into its message (X-Qn-Agent: GUID)
//   POST /hg/message?class=C&subtype=S      a message of Qn_Msg_Send
//   GET  /hg/command                        the next queued command: 200 with
//                                           X-Qn-Command and X-Qn-Sequence and
//                                           the command's items, 204 when none
//   POST /hg/result?sequence=N&result=R     the items a command's handler
//                                           pushed into its message and reply
// Bodies are item streams in the wire form (QnWire.h). User and password of
// the settings travel as HTTP basic authentication.
//
// Life: the host program makes the object, gives it the command sink (the
// plug-in's command callback), runs the plug-in's states, and calls LogOn
// once after the init state; from then on the object polls for commands
// while logged on and runs each on one of its worker threads, several at
// once. Stop() ends polling, cancels pending actions and joins the workers.
#ifndef PLATFORM_AGENT_QNAGENTHOST_H
#define PLATFORM_AGENT_QNAGENTHOST_H

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qn/QnWire.h"
#include "qn/Qn_Utility.h"

namespace qn {

#define QN_CLASS __attribute__((visibility("default")))

// The connection settings of a QN_HGINFO handle.
struct QN_CLASS HgSettings {
  int protocol = 1;
  std::wstring server;
  int port = 0;
  std::wstring user, password;
  int proxyOn = 0;
  int proxyProtocol = 1;
  std::wstring proxyAddress;
  int proxyPort = 0;
  std::wstring proxyUser, proxyPassword;

  // "http://server:port" or "https://..."
  std::string BaseUrl() const;
};

// A message: the items an inbound command brought (popped in order) and
// the items pushed into it (sent, or returned as a command's reply).
class QN_CLASS Message {
 public:
  Message() = default;
  explicit Message(std::vector<Item> inbound) : inbound_(std::move(inbound)) {}
  // Null, with `error`, for bytes that are no well-formed message.
  static std::unique_ptr<Message> FromWire(const std::string& bytes, std::string* error);

  bool Pop(const Item** item);
  void Push(Item item) { pushed_.push_back(std::move(item)); }
  const std::vector<Item>& pushed() const { return pushed_; }

 private:
  std::vector<Item> inbound_;
  size_t next_ = 0;
  std::vector<Item> pushed_;
};

// The outcome of one HTTP exchange with the management server.
struct QN_CLASS HttpAnswer {
  int code = 0;         // QN error code (0 when the server answered 2xx)
  long httpStatus = 0;  // 0 when no answer came
  std::string body;
  std::string commandId, sequence;  // X-Qn-Command, X-Qn-Sequence
};

class QN_CLASS HttpClient {
 public:
  // One request to the settings' server; body empty for GET.
  static HttpAnswer Exchange(const HgSettings& settings, const std::string& method, const std::string& pathAndQuery,
                             const std::string& body, const std::string& agentGuid);
};

class QN_CLASS AgentHost {
 public:
  // sink runs one command: (command id, message, reply) -> result.
  typedef std::function<int(uint32_t, QN_MSG, QN_MSG)> CommandSink;

  AgentHost(std::string agentInfoText, int workerThreads);
  ~AgentHost();
  AgentHost(const AgentHost&) = delete;
  AgentHost& operator=(const AgentHost&) = delete;

  void SetCommandSink(CommandSink sink);
  // Registers with the server the settings name (commands 4002 before the
  // first log-on, 2001 for the registration items, 4003 after it); polling
  // starts on success. 0 or the error.
  int LogOn();
  int DoAction(int action, QN_ACTION_CALLBACK callback, void* context);
  int GetInfo(int id, void* buffer, int* size);
  int SetInfo(int id, const void* value, int size);
  int Send(Message* message, int sendClass, int subtype);

  // Whether the plug-in asked to stop the agent (action 301); Wait... blocks
  // until it did or the time passed.
  bool StopRequested();
  bool WaitForStopRequest(int milliseconds);
  void Stop();

  bool HasSettings();
  bool LoggedOn();

 private:
  struct Work {
    uint32_t command = 0;
    std::string sequence;
    std::unique_ptr<Message> message;
  };
  int RunCommand(uint32_t id, Message* message, Message* reply);
  // Runs the command and posts its items to `path` of the server.
  int SendCommandItems(uint32_t command, const std::string& path);
  void RunAction(int action, QN_ACTION_CALLBACK callback, void* context);
  void PollLoop();
  void WorkerLoop();
  HgSettings Settings();
  std::string Guid();

  const std::string infoText_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  CommandSink sink_;
  bool haveSettings_ = false;
  HgSettings settings_;
  std::wstring guid_, hostName_;
  uint32_t productId_ = 0;
  bool loggedOn_ = false;
  bool everLoggedOn_ = false;
  bool stopping_ = false;
  bool stopRequested_ = false;
  std::deque<Work> work_;
  std::vector<std::thread> workers_;
  std::vector<std::thread> actions_;
  std::thread poller_;
};

}  // namespace qn

#endif  // PLATFORM_AGENT_QNAGENTHOST_H
