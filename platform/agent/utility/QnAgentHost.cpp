// The agent host's object behind the host handle (see QnAgentHost.h).
#include "qn/QnAgentHost.h"

#include <string.h>

#include <chrono>

#include "QnDebugLog.h"

namespace qn {
namespace {

// Pause between two command queries that found nothing.
const auto kPollPause = std::chrono::milliseconds(200);

// Turns each byte into one wide character without decoding UTF-8, so ASCII text keeps its meaning.
// Going through unsigned char keeps bytes from 0x80 up from becoming negative.
std::wstring Widen(const std::string& text) {
  std::wstring out;
  for (unsigned char c : text) out.push_back(static_cast<wchar_t>(c));
  return out;
}

// Copies a wide text with its terminator into buffer; *size in: bytes
// offered, out: bytes written.
int CopyWide(const std::wstring& text, void* buffer, int* size) {
  size_t needed = (text.size() + 1) * sizeof(wchar_t);
  // Nothing is written and *size stays as it was, so the caller does not learn the size needed.
  if (*size < static_cast<int>(needed)) return QN_ERR_TOO_SMALL;
  memcpy(buffer, text.c_str(), needed);
  *size = static_cast<int>(needed);
  return 0;
}

bool ReadWide(const void* value, int size, std::wstring* out) {
  if (value == nullptr || size < 0) return false;
  const wchar_t* text = static_cast<const wchar_t*>(value);
  // Stops at the first zero or at the end of the given bytes, so a terminator is optional. For
  // L"ABC" with 16 bytes the limit is 4 characters and the result has 3.
  out->assign(text, wcsnlen(text, static_cast<size_t>(size) / sizeof(wchar_t)));
  return true;
}

}  // namespace

AgentHost::AgentHost(std::string agentInfoText, int workerThreads) : infoText_(std::move(agentInfoText)) {
  // Workers start with the object and sleep until the poller queues a command. The poller itself
  // starts only at the first successful log-on.
  for (int i = 0; i < workerThreads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

// Harmless after an earlier Stop, which leaves no thread joinable.
AgentHost::~AgentHost() { Stop(); }

void AgentHost::SetCommandSink(CommandSink sink) {
  std::lock_guard<std::mutex> guard(mutex_);
  sink_ = std::move(sink);
}

HgSettings AgentHost::Settings() {
  std::lock_guard<std::mutex> guard(mutex_);
  return settings_;
}

std::string AgentHost::Guid() {
  std::lock_guard<std::mutex> guard(mutex_);
  return Wire::Utf8(guid_);
}

bool AgentHost::HasSettings() {
  std::lock_guard<std::mutex> guard(mutex_);
  return haveSettings_;
}

bool AgentHost::LoggedOn() {
  std::lock_guard<std::mutex> guard(mutex_);
  return loggedOn_;
}

// Copies the sink under the lock and calls it without: commands may call back into SetInfo, which
// takes mutex_, and several workers must be able to run commands at once.
int AgentHost::RunCommand(uint32_t id, Message* message, Message* reply) {
  CommandSink sink;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    sink = sink_;
  }
  if (!sink) return QN_ERR_BAD_ARGUMENT;
  return sink(id, message, reply);
}

// Lets the plug-in fill the request: runs the command, then posts the items pushed into the
// message, followed by those pushed into the reply. The command's own result is ignored; what
// counts is the code of the exchange. Settings and GUID are read after the command, so a GUID set
// in it goes out with this request.
int AgentHost::SendCommandItems(uint32_t command, const std::string& path) {
  Message message, reply;
  RunCommand(command, &message, &reply);
  std::vector<Item> items = message.pushed();
  items.insert(items.end(), reply.pushed().begin(), reply.pushed().end());
  return HttpClient::Exchange(Settings(), "POST", path, Wire::Encode(items), Guid()).code;
}

int AgentHost::LogOn() {
  bool first;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!haveSettings_) return QN_ERR_NOT_CONNECTED;
    if (stopping_) return QN_ERR_NOT_CONNECTED;
    // Decided by success, not by attempt: if registering fails, the next log-on runs 4002 again.
    first = !everLoggedOn_;
  }
  Message none, noReply;
  if (first) RunCommand(4002, &none, &noReply);
  int result = SendCommandItems(2001, "/hg/register");
  DebugLog::Write(1, "log-on: %d", result);
  if (result != 0) return result;
  // The plug-in hears of the first log-on before the first command query.
  if (first) {
    Message after, afterReply;
    RunCommand(4003, &after, &afterReply);
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    loggedOn_ = true;
    everLoggedOn_ = true;
    // One poller serves all later log-ons; after a log-off it waits for loggedOn_ again. The check
    // of stopping_ under the lock keeps a new poller from appearing once Stop has begun.
    if (!poller_.joinable() && !stopping_) poller_ = std::thread([this] { PollLoop(); });
  }
  changed_.notify_all();
  return 0;
}

void AgentHost::RunAction(int action, QN_ACTION_CALLBACK callback, void* context) {
  int result = 0;
  if (action == QN_ACTION_LOGON) {
    result = LogOn();
  } else {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Cleared before the request and left so even if that fails. Commands already in work_ still
      // run.
      loggedOn_ = false;  // no command is fetched for a server being left
    }
    result = SendCommandItems(action == QN_ACTION_LOGOFF ? 2002 : 2003,
                              action == QN_ACTION_LOGOFF ? "/hg/logoff" : "/hg/unregister");
    DebugLog::Write(1, "action %d: %d", action, result);
  }
  // Runs on the action's own thread with no lock held, after the server has answered or the
  // exchange has failed.
  if (callback != nullptr) callback(context, QN_EVENT_DONE, result);
}

int AgentHost::DoAction(int action, QN_ACTION_CALLBACK callback, void* context) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Handled before the check of stopping_, so a stop request is accepted at any time; its callback
  // is not called.
  if (action == QN_ACTION_STOP_AGENT) {
    stopRequested_ = true;
    changed_.notify_all();
    return 0;
  }
  if (action != QN_ACTION_LOGON && action != QN_ACTION_LOGOFF && action != QN_ACTION_UNREGISTER)
    return QN_ERR_BAD_ARGUMENT;
  if (stopping_) {
    // Called before DoAction returns and with mutex_ held, so this callback must not call the
    // host.
    if (callback != nullptr) callback(context, QN_EVENT_CANCELLED, 0);
    return 0;
  }
  // A thread for each action, so two actions do not wait for each other; a caller who needs an
  // order waits for the callback. The threads stay in actions_ until Stop joins them.
  actions_.emplace_back([this, action, callback, context] { RunAction(action, callback, context); });
  return 0;
}

int AgentHost::GetInfo(int id, void* buffer, int* size) {
  if (buffer == nullptr || size == nullptr) return QN_ERR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(mutex_);
  switch (id) {
    case QN_INFO_AGENT_TEXT: return CopyWide(Widen(infoText_), buffer, size);
    case QN_INFO_AGENT_GUID: return CopyWide(guid_, buffer, size);
    case QN_INFO_HOST_NAME: return CopyWide(hostName_, buffer, size);
    case QN_INFO_PRODUCT_ID:
      if (*size < 4) return QN_ERR_TOO_SMALL;
      memcpy(buffer, &productId_, 4);
      *size = 4;
      return 0;
    default:
      return QN_ERR_NOT_FOUND;
  }
}

int AgentHost::SetInfo(int id, const void* value, int size) {
  std::lock_guard<std::mutex> guard(mutex_);
  switch (id) {
    case QN_INFO_AGENT_GUID: return ReadWide(value, size, &guid_) ? 0 : QN_ERR_BAD_ARGUMENT;
    case QN_INFO_HOST_NAME: return ReadWide(value, size, &hostName_) ? 0 : QN_ERR_BAD_ARGUMENT;
    case QN_INFO_PRODUCT_ID:
      if (value == nullptr || size != 4) return QN_ERR_BAD_ARGUMENT;
      memcpy(&productId_, value, 4);
      return 0;
    case QN_INFO_HGINFO: {
      // The value is the settings handle itself; the plug-in closes it after.
      if (value == nullptr || size != static_cast<int>(sizeof(void*))) return QN_ERR_BAD_ARGUMENT;
      const HgSettings* settings = *static_cast<HgSettings* const*>(value);
      if (settings == nullptr) return QN_ERR_BAD_ARGUMENT;
      // A full copy of the settings object, so later requests do not depend on the handle.
      settings_ = *settings;
      haveSettings_ = true;
      return 0;
    }
    default:
      return QN_ERR_NOT_FOUND;
  }
}

// Needs settings but no log-on. The items are read and not removed, so the same message can be
// sent again after a failure.
int AgentHost::Send(Message* message, int sendClass, int subtype) {
  if (!HasSettings()) return QN_ERR_NOT_CONNECTED;
  std::string path = "/hg/message?class=" + std::to_string(sendClass) + "&subtype=" + std::to_string(subtype);
  return HttpClient::Exchange(Settings(), "POST", path, Wire::Encode(message->pushed()), Guid()).code;
}

bool AgentHost::StopRequested() {
  std::lock_guard<std::mutex> guard(mutex_);
  return stopRequested_;
}

bool AgentHost::WaitForStopRequest(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // False means the time ran out. Stop alone does not end the wait early, as only stopRequested_
  // is tested.
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopRequested_; });
}

void AgentHost::PollLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || loggedOn_; });
      if (stopping_) return;
    }
    Message before, beforeReply;
    // The hook runs before every query on this thread, so a slow one delays the fetching of
    // commands.
    RunCommand(4001, &before, &beforeReply);
    HttpAnswer answer = HttpClient::Exchange(Settings(), "GET", "/hg/command", "", Guid());
    if (answer.code == 0 && answer.httpStatus == 200 && !answer.commandId.empty()) {
      Work work;
      work.command = static_cast<uint32_t>(strtoul(answer.commandId.c_str(), nullptr, 10));
      work.sequence = answer.sequence;
      std::string error;
      work.message = Message::FromWire(answer.body, &error);
      // A refused message is queued all the same, with a null message, so that a worker answers
      // the server with QN_ERR_BAD_ARGUMENT.
      if (!work.message) DebugLog::Write(0, "command %u refused: %s", work.command, error.c_str());
      std::lock_guard<std::mutex> guard(mutex_);
      work_.push_back(std::move(work));
      // Wakes everyone, because workers, poller and stop waiters share changed_; waking just one
      // could pick a thread whose condition is still false.
      changed_.notify_all();
      continue;  // more may wait
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Only stopping_ cuts the pause short; other notifications leave it running.
    changed_.wait_for(lock, kPollPause, [this] { return stopping_; });
  }
}

void AgentHost::WorkerLoop() {
  for (;;) {
    Work work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      // Stopping wins over waiting work: commands still queued are dropped unanswered, while one
      // already running finishes and posts its result.
      if (stopping_) return;
      work = std::move(work_.front());
      work_.pop_front();
    }
    Message reply;
    std::vector<Item> items;
    int result = QN_ERR_BAD_ARGUMENT;
    if (work.message) {
      result = RunCommand(work.command, work.message.get(), &reply);
      items = work.message->pushed();
      items.insert(items.end(), reply.pushed().begin(), reply.pushed().end());
    }
    std::string path = "/hg/result?sequence=" + work.sequence + "&result=" + std::to_string(result);
    HttpClient::Exchange(Settings(), "POST", path, Wire::Encode(items), Guid());
  }
}

// Must be called from outside the host's own threads, because it joins them, and it waits for
// commands and actions in progress.
void AgentHost::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (poller_.joinable()) poller_.join();
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
  std::vector<std::thread> actions;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // No action can be added once stopping_ is set, so the swap gets them all. They are joined
    // without the lock, since RunAction needs it to finish.
    actions.swap(actions_);
  }
  for (std::thread& action : actions)
    if (action.joinable()) action.join();
}

}  // namespace qn
