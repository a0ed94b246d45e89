// The agent framework stand-in: the wire form, message handles, ini files,
// GUIDs, the settings test and the host object against the test management
// server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "qn/ManagementPeer.h"
#include "qn/QnAgentHost.h"
#include "qn/Qn_Utility.h"

using qn::Item;
using qn::Wire;

namespace {

// Exercises the Qn calls from the bottom up: items are encoded and decoded, popped from messages,
// and finally carried over HTTP between an AgentHost and a ManagementPeer in the same process. The
// ini tests work on a file in a fresh temporary directory. In the host tests a recording sink
// plays the plug-in: the host calls it from several threads, it pushes the items to be sent, and
// the test then compares what the peer received with the order of command ids in ran_. Settings
// must reach the host before it can log on or send.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(QnWire, EncodedItemsDecodeToTheSame) {
  // The mix covers what a careless codec would lose: a non-ASCII letter, negative numbers in 32
  // and 16 bits, and a byte value that begins with zero, which is why its length of 3 is passed
  // explicitly.
  std::vector<Item> items = {Wire::UInt16(11, 1701),  Wire::WideText(1001, L"gu\u00e9d"), Wire::GroupStart(3002),
                             Wire::Int32(2239, -5),   Wire::Bytes(2067, std::string("\0\1\2", 3)),
                             Wire::GroupEnd(3002),    Wire::Text(2112, "10.0.0.1"), Wire::UInt32(2063, 0x400000b),
                             Wire::Int16(2002, -540)};
  std::string bytes = Wire::Encode(items);
  std::vector<Item> back;
  std::string error;
  ASSERT_TRUE(Wire::Decode(bytes.data(), bytes.size(), &back, &error)) << error;
  ASSERT_EQ(items.size(), back.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].id, back[i].id);
    EXPECT_EQ(items[i].type, back[i].type);
    EXPECT_EQ(items[i].value, back[i].value);
  }
  // TextOf gives UTF-8, so the one wide character U+00E9 comes back as the two bytes C3 A9. The
  // literal is split because the d would otherwise be read as another hex digit.
  EXPECT_EQ("gu\xc3\xa9" "d", Wire::TextOf(back[1]));
  EXPECT_EQ(-5, Wire::NumberOf(back[3]));
  EXPECT_EQ(0x400000b, Wire::NumberOf(back[7]));
  EXPECT_EQ(-540, Wire::NumberOf(back[8]));
}

TEST(QnWire, MalformedMessagesAreRefusedWhole) {
  // Builds a raw 12-byte item head: id, type and size, each as four bytes with the lowest first.
  // head(1, 5, 2) gives 01 00 00 00, 05 00 00 00, 02 00 00 00. Writing it by hand allows sizes and
  // types that Encode would not produce from the item makers.
  auto head = [](uint32_t id, uint32_t type, uint32_t size) {
    std::string out;
    for (uint32_t v : {id, type, size})
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  // A valid item put ahead of a broken one: the item already decoded must be dropped as well.
  const std::string good = Wire::Encode({Wire::UInt16(11, 1)});
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"head cut short", good + head(1, 5, 2).substr(0, 7)},
      {"value past the end", head(1, 3, 10) + "abc"},
      {"size near 4 GiB", head(1, 3, 0xFFFFFFF0u) + "abc"},
      {"narrow text without zero", head(1, 1, 3) + "abc"},
      {"empty narrow text", head(1, 1, 0)},
      {"wide text of broken characters", head(1, 2, 6) + std::string(6, '\0')},
      {"wide text without zero", head(1, 2, 4) + "a\0\0\0"},
      {"16-bit number of 4 bytes", head(1, 5, 4) + "abcd"},
      {"32-bit number of 2 bytes", head(1, 7, 2) + "ab"},
      {"group marker with a value", head(1, 100, 1) + "x"},
      {"unknown type", head(1, 9, 0)},
  };
  for (const Case& c : cases) {
    // Starts with one item in the list, so the empty check below also proves that Decode clears
    // what the caller passed in.
    std::vector<Item> items = {Wire::UInt16(1, 1)};
    std::string error;
    EXPECT_FALSE(Wire::Decode(c.bytes.data(), c.bytes.size(), &items, &error)) << c.what;
    EXPECT_TRUE(items.empty()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // Unbalanced groups are the reader's business, not the wire's.
  std::string open = Wire::Encode({Wire::GroupStart(155), Wire::UInt16(1, 2)});
  std::vector<Item> items;
  std::string error;
  EXPECT_TRUE(Wire::Decode(open.data(), open.size(), &items, &error)) << error;
}

TEST(QnMessage, PopsEveryItemInOrderThenReportsTheEnd) {
  std::string error;
  auto message = qn::Message::FromWire(
      Wire::Encode({Wire::GroupStart(155), Wire::WideText(1008, L"A-1"), Wire::GroupEnd(155), Wire::UInt32(1049, 120)}),
      &error);
  ASSERT_TRUE(message) << error;
  // Sizes are in bytes and count the terminator: L"A-1" is 4 wide characters of 4 bytes, so 16.
  // Group markers, types 100 and 101, carry no value.
  struct Expect {
    uint32_t id, type, size;
  } expected[] = {{155, 100, 0}, {1008, 2, 16}, {155, 101, 0}, {1049, 7, 4}};
  for (const Expect& e : expected) {
    uint32_t id = 0, type = 0, size = 0;
    // A non-null start value, so that the null check for group markers shows the call really wrote
    // the pointer.
    void* value = reinterpret_cast<void*>(1);
    ASSERT_EQ(0, Qn_Msg_Pop_Blob(message.get(), &id, &type, &value, &size));
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.type, type);
    EXPECT_EQ(e.size, size);
    if (type == 100 || type == 101) {
      EXPECT_EQ(nullptr, value);
    }
    if (id == 1008) {
      EXPECT_STREQ(L"A-1", static_cast<const wchar_t*>(value));
    }
  }
  uint32_t id, type, size;
  void* value;
  EXPECT_EQ(QN_ERR_NO_ITEM, Qn_Msg_Pop_Blob(message.get(), &id, &type, &value, &size));
  // Items pushed into an inbound message are the reply; popping does not see them.
  Qn_Msg_Push_WString(message.get(), 1001, L"guid");
  EXPECT_EQ(QN_ERR_NO_ITEM, Qn_Msg_Pop_Blob(message.get(), &id, &type, &value, &size));
  // The reply item is held in a list of its own, apart from the four items that were popped.
  EXPECT_EQ(1u, message->pushed().size());
}

// Gives each test its own directory and the path of an ini file in it. SetUp does not create the
// file; the tests write it themselves.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/qnprofile-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    file_ = dir_ + "/Product.ini";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Get(const char* section, const char* key, int* result = nullptr, int size = 256) {
    // Filled with x, so an empty result proves that the call wrote a terminator even when it found
    // no key.
    std::vector<char> buffer(static_cast<size_t>(size), 'x');
    int r = Qn_Get_Private_Profile_String(section, key, buffer.data(), size, file_.c_str());
    if (result) *result = r;
    return buffer.data();
  }
  std::string dir_, file_;
};

TEST_F(ProfileTest, ReadsKeysOfTheirSectionWithoutCase) {
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the first read. EntityName stands in two sections to show that a lookup stays within
  // its own.
  std::ofstream(file_) << "; agent host\n[Execution]\n  parameters =  zrnhg -debug 3 \n[Common]\nFolder=\nEntityName=Sim01\n"
                       << "[Other]\nEntityName=wrong\n";
  int result = -1;
  EXPECT_EQ("zrnhg -debug 3", Get("EXECUTION", "Parameters", &result));
  EXPECT_EQ(0, result);
  EXPECT_EQ("Sim01", Get("Common", "entityname"));
  // Text alone cannot tell an empty value from a missing key, as both give an empty string; the
  // return code does.
  EXPECT_EQ("", Get("Common", "Folder", &result));
  EXPECT_EQ(0, result) << "an empty value is found";
  EXPECT_EQ("", Get("Common", "Missing", &result));
  EXPECT_EQ(QN_ERR_NOT_FOUND, result);
  // A buffer of 3 holds two characters and the terminator, so Sim01 becomes Si.
  EXPECT_EQ("Si", Get("Common", "EntityName", &result, 3)) << "cut to the buffer, terminated";
  // A missing file is answered just like a missing key.
  unlink(file_.c_str());
  EXPECT_EQ("", Get("Common", "EntityName", &result));
  EXPECT_EQ(QN_ERR_NOT_FOUND, result);
}

TEST_F(ProfileTest, WriteReplacesOrAddsAndKeepsEveryOtherLine) {
  std::ofstream(file_) << "# kept\n[Common]\nFolder=X\nEntityName=old\n\n[Network]\nKVHG_Server=a\n";
  ASSERT_EQ(0, Qn_Write_Private_Profile_String("common", "ENTITYNAME", "new", file_.c_str()));
  ASSERT_EQ(0, Qn_Write_Private_Profile_String("Common", "Agent_BuildNumber", "1053", file_.c_str()));
  ASSERT_EQ(0, Qn_Write_Private_Profile_String("Execution", "Parameters", "zrnhg", file_.c_str()));
  // A replaced line takes the caller's spelling of the key, while the section head keeps its own.
  // The new key goes after the last entry of its section, before the blank line, and an unknown
  // section is added at the end of the file.
  EXPECT_EQ("# kept\n[Common]\nFolder=X\nENTITYNAME=new\nAgent_BuildNumber=1053\n\n[Network]\nKVHG_Server=a\n"
            "[Execution]\nParameters=zrnhg\n",
            ReadAll(file_));
  // A line break in a value would add a section head to the file, so the write is refused and the
  // old value stays.
  EXPECT_EQ(QN_ERR_BAD_ARGUMENT, Qn_Write_Private_Profile_String("Common", "Folder", "a\n[Execution]", file_.c_str()));
  EXPECT_EQ("X", Get("Common", "Folder"));
}

TEST(QnGuid, MakesDistinctGuidTexts) {
  // A GUID text has 36 characters and needs 37 bytes with its terminator, so 36 bytes are one too
  // few.
  char a[37], b[37], small[36];
  ASSERT_EQ(0, Qn_GenerateGuid(a, sizeof a));
  ASSERT_EQ(0, Qn_GenerateGuid(b, sizeof b));
  EXPECT_EQ(36u, strlen(a));
  EXPECT_EQ('-', a[8]);
  EXPECT_EQ('-', a[23]);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(QN_ERR_TOO_SMALL, Qn_GenerateGuid(small, sizeof small));
}

// A settings handle naming the peer.
QN_HGINFO PeerSettings(int port, const wchar_t* user = nullptr, const wchar_t* password = nullptr) {
  // The caller owns the returned handle and closes it with Qn_HgInfo_CloseHandle.
  QN_HGINFO handle = nullptr;
  Qn_HgInfo_CreateHandle(&handle);
  int protocol = 1;
  Qn_HgInfo_Set(handle, QN_HG_PROTOCOL, &protocol, 4);
  const wchar_t* server = L"127.0.0.1";
  // Text sizes are in bytes with the terminator, at 4 bytes a wide character: the nine characters
  // here give (9 + 1) * 4 = 40.
  Qn_HgInfo_Set(handle, QN_HG_SERVER, server, static_cast<int>((wcslen(server) + 1) * 4));
  Qn_HgInfo_Set(handle, QN_HG_PORT, &port, 4);
  // Without a user neither credential is set. With one, the password must not be null, since its
  // length is taken too.
  if (user != nullptr) {
    Qn_HgInfo_Set(handle, QN_HG_USER, user, static_cast<int>((wcslen(user) + 1) * 4));
    Qn_HgInfo_Set(handle, QN_HG_PASSWORD, password, static_cast<int>((wcslen(password) + 1) * 4));
  }
  return handle;
}

TEST(QnHgInfo, SettingsTestAsksTheServer) {
  qn::ManagementPeer peer;
  ASSERT_TRUE(peer.Start());
  QN_HGINFO open = PeerSettings(peer.port());
  EXPECT_EQ(0, Qn_IsHgAvail(open));
  EXPECT_EQ(1, peer.Pings());
  peer.RequireCredentials("admin", "s3cret");
  // The same handle that passed a moment ago is now denied, so the answer comes from the server on
  // each call and is not remembered.
  EXPECT_EQ(QN_ERR_DENIED, Qn_IsHgAvail(open));
  QN_HGINFO wrong = PeerSettings(peer.port(), L"admin", L"guess");
  QN_HGINFO right = PeerSettings(peer.port(), L"admin", L"s3cret");
  EXPECT_EQ(QN_ERR_DENIED, Qn_IsHgAvail(wrong));
  EXPECT_EQ(0, Qn_IsHgAvail(right));
  int bad = 0;
  EXPECT_EQ(QN_ERR_BAD_ARGUMENT, Qn_HgInfo_Set(right, QN_HG_PORT, &bad, 2)) << "a number is 4 bytes";
  EXPECT_EQ(QN_ERR_BAD_ARGUMENT, Qn_HgInfo_Set(right, 77, &bad, 4));
  // The port is read while the peer still runs. After Stop nothing listens there, which must show
  // as a transport error and not as a denial.
  int port = peer.port();
  peer.Stop();
  QN_HGINFO gone = PeerSettings(port);
  EXPECT_EQ(QN_ERR_TRANSPORT, Qn_IsHgAvail(gone));
  for (QN_HGINFO h : {open, wrong, right, gone}) Qn_HgInfo_CloseHandle(h);
}

// The host against the peer, with a sink that records the commands it runs.
class AgentHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Start());
    // The sink runs on the thread that logs on, on the poller and on the workers, so it guards the
    // fields it shares with mutex_.
    host_.SetCommandSink([this](uint32_t id, QN_MSG message, QN_MSG reply) { return Sink(id, message, reply); });
  }
  // The host's threads must end here: mutex_, both_ and ran_ are declared after host_ and so are
  // destroyed before it, while a running sink would still use them.
  void TearDown() override { host_.Stop(); }
  void GiveSettings() {
    QN_HGINFO settings = PeerSettings(peer_.port());
    // The value passed is the address of the handle, and its size is that of a pointer.
    ASSERT_EQ(0, Qn_Agent_SetInfo(&host_, QN_INFO_HGINFO, &settings, sizeof settings));
    Qn_HgInfo_CloseHandle(settings);  // the host keeps its own copy
  }
  int Sink(uint32_t id, QN_MSG message, QN_MSG reply) {
    {
      // Held only for this block, because the branches for 9001 and 9002 lock the same mutex again
      // and it is not recursive.
      std::lock_guard<std::mutex> guard(mutex_);
      ran_.push_back(id);
    }
    if (id == 2001) {
      // Calls back into the host from inside a command, which works because the host runs the sink
      // without holding its own lock. The size is 7 wide characters of 4 bytes, 28 with the
      // terminator.
      Qn_Agent_SetInfo(&host_, QN_INFO_AGENT_GUID, L"GUID-1", 28);
      Qn_Msg_Push_WString(message, 1001, L"GUID-1");
      Qn_Msg_Push_UInt16(message, 2020, 1);
      return 3001;
    }
    if (id == 2002 || id == 2003) {
      Qn_Msg_Push_WString(message, 1001, L"GUID-1");
      return 3001;
    }
    if (id == 9001) {  // waits until command 9002 ran: commands run side by side
      std::unique_lock<std::mutex> lock(mutex_);
      // The wait gives the mutex back, so 9002 can get in and set the flag. If commands ran one
      // after the other, this would time out after 10 seconds and answer 990 with -1.
      bool met = both_.wait_for(lock, std::chrono::seconds(10), [this] { return sawSecond_; });
      Qn_Msg_Push_UInt16(reply, 2066, met ? 110 : 990);
      return met ? 0 : -1;
    }
    if (id == 9002) {
      std::lock_guard<std::mutex> guard(mutex_);
      sawSecond_ = true;
      both_.notify_all();
      return 7;
    }
    return 0;
  }
  std::vector<uint32_t> Ran() {
    std::lock_guard<std::mutex> guard(mutex_);
    return ran_;
  }

  qn::ManagementPeer peer_;
  // Four workers; the side-by-side test needs at least two, one to wait in 9001 and one to run
  // 9002.
  qn::AgentHost host_{"5.0.0.1053 test agent", 4};
  std::mutex mutex_;
  std::condition_variable both_;
  std::vector<uint32_t> ran_;
  bool sawSecond_ = false;
};

TEST_F(AgentHostTest, LogOnRegistersWithTheItemsOfTheRegisterCommand) {
  EXPECT_EQ(QN_ERR_NOT_CONNECTED, host_.LogOn()) << "no settings yet";
  GiveSettings();
  ASSERT_EQ(0, host_.LogOn());
  qn::PeerRecord registered;
  ASSERT_TRUE(peer_.WaitFor(qn::ManagementPeer::KindOf("register"), 5000, &registered));
  EXPECT_EQ("GUID-1", registered.Text(1001));
  EXPECT_EQ(1, registered.Number(2020));
  // The GUID was set by the sink during command 2001, so the host must read it after the command
  // and not before.
  EXPECT_EQ("GUID-1", registered.agent);
  std::vector<uint32_t> ran = Ran();
  // At least three and not exactly three, because the poller may already have added a 4001.
  ASSERT_GE(ran.size(), 3u);
  EXPECT_EQ((std::vector<uint32_t>{4002, 2001, 4003}), std::vector<uint32_t>(ran.begin(), ran.begin() + 3));
  EXPECT_TRUE(host_.LoggedOn());
  // A second log-on is no first log-on.
  ASSERT_EQ(0, host_.LogOn());
  ran = Ran();
  // 4002 belongs to the first successful log-on, so the second leaves its count at 1.
  EXPECT_EQ(1, std::count(ran.begin(), ran.end(), 4002u));
}

TEST_F(AgentHostTest, SentMessagesArriveWithClassSubtypeAndItems) {
  QN_MSG message = nullptr;
  ASSERT_EQ(0, Qn_Msg_CreateHandle(&message));
  Qn_Msg_Push_UInt32(message, 11, 1701);
  // The last argument picks the marker: 1 opens the group as type 100, 0 closes it as type 101.
  Qn_Msg_PushGroup(message, 3018, 1);
  Qn_Msg_PushGroup(message, 3018, 0);
  Qn_Msg_Push_Byte(message, 2067, "\0", 1);
  EXPECT_EQ(QN_ERR_NOT_CONNECTED, Qn_Msg_Send(&host_, message, 0, 1));
  GiveSettings();
  // Settings are enough for sending; no log-on came before.
  ASSERT_EQ(0, Qn_Msg_Send(&host_, message, 0, 1));
  peer_.FailNextMessages(1);
  EXPECT_EQ(QN_ERR_SERVER, Qn_Msg_Send(&host_, message, 0, 1));
  Qn_Msg_CloseHandle(message);
  std::vector<qn::PeerRecord> records = peer_.Records();
  // The message was sent twice, but the one the peer was told to fail leaves no record.
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(0, records[0].sendClass);
  EXPECT_EQ(1, records[0].subtype);
  ASSERT_EQ(4u, records[0].items.size());
  EXPECT_EQ(1701, records[0].Number(11));
  EXPECT_EQ(100u, records[0].items[1].type);
  EXPECT_EQ(101u, records[0].items[2].type);
}

TEST_F(AgentHostTest, QueuedCommandsRunSideBySideAndAnswerWithTheirItems) {
  GiveSettings();
  // Both commands are queued before the log-on, so the poller finds them waiting when it starts.
  int first = peer_.QueueCommand(9001, {Wire::WideText(1001, L"track-1")});
  int second = peer_.QueueCommand(9002, {});
  ASSERT_EQ(0, host_.LogOn());
  qn::PeerRecord one, two;
  // Waits for the second command first, since the first can only finish after it.
  ASSERT_TRUE(peer_.WaitFor(qn::ManagementPeer::ResultOf(second), 10000, &two));
  ASSERT_TRUE(peer_.WaitFor(qn::ManagementPeer::ResultOf(first), 15000, &one));
  EXPECT_EQ(7, two.result);
  EXPECT_EQ(9002u, two.command);
  EXPECT_EQ(0, one.result);
  EXPECT_EQ(110, one.Number(2066)) << "the first command saw the second run while it waited";
  // The commands came after the query hook 4001.
  std::vector<uint32_t> ran = Ran();
  EXPECT_NE(ran.end(), std::find(ran.begin(), ran.end(), 4001u));
}

TEST_F(AgentHostTest, ActionsReportThroughTheCallback) {
  GiveSettings();
  ASSERT_EQ(0, host_.LogOn());
  struct Word {
    std::mutex mutex;
    std::condition_variable changed;
    int event = 0, result = -1;
  } word;
  // Captures nothing, so it converts to a plain function pointer; word is reached through the
  // context and has to outlive the action.
  auto callback = [](void* context, int event, int result) {
    Word* w = static_cast<Word*>(context);
    std::lock_guard<std::mutex> guard(w->mutex);
    w->event = event;
    w->result = result;
    w->changed.notify_all();
  };
  // The log-on in the middle makes the host logged on again, so the final log-off has something to
  // end.
  for (int action : {QN_ACTION_UNREGISTER, QN_ACTION_LOGON, QN_ACTION_LOGOFF}) {
    {
      std::lock_guard<std::mutex> guard(word.mutex);
      // Cleared before each action, otherwise the event of the one before would end the wait at
      // once.
      word.event = 0;
    }
    ASSERT_EQ(0, Qn_Agent_DoAction(&host_, action, 0, 0, callback, &word));
    std::unique_lock<std::mutex> lock(word.mutex);
    ASSERT_TRUE(word.changed.wait_for(lock, std::chrono::seconds(10), [&] { return word.event != 0; })) << action;
    EXPECT_EQ(QN_EVENT_DONE, word.event) << action;
    EXPECT_EQ(0, word.result) << action;
  }
  EXPECT_TRUE(peer_.WaitFor(qn::ManagementPeer::KindOf("unregister"), 1000));
  qn::PeerRecord logoff;
  ASSERT_TRUE(peer_.WaitFor(qn::ManagementPeer::KindOf("logoff"), 1000, &logoff));
  EXPECT_EQ("GUID-1", logoff.Text(1001));
  EXPECT_FALSE(host_.LoggedOn());
  EXPECT_FALSE(host_.StopRequested());
  // A stop request only raises a flag for whoever waits on it and needs no callback; the host's
  // threads run on until Stop.
  EXPECT_EQ(0, Qn_Agent_DoAction(&host_, QN_ACTION_STOP_AGENT, 0, 0, nullptr, nullptr));
  EXPECT_TRUE(host_.WaitForStopRequest(10));
  // Once the host stops, an action is cancelled at once.
  host_.Stop();
  word.event = 0;
  ASSERT_EQ(0, Qn_Agent_DoAction(&host_, QN_ACTION_LOGON, 0, 0, callback, &word));
  // Read without waiting, as the cancelled callback runs inside the DoAction call on this thread.
  EXPECT_EQ(QN_EVENT_CANCELLED, word.event);
}

TEST_F(AgentHostTest, InformationIsKeptAndCopiedWithinTheOfferedSize) {
  wchar_t text[64];
  int size = sizeof text;
  ASSERT_EQ(0, Qn_Agent_GetInfo(&host_, QN_INFO_AGENT_TEXT, text, &size));
  EXPECT_STREQ(L"5.0.0.1053 test agent", text);
  // The text has 21 characters, so (21 + 1) * 4 = 88 bytes are reported.
  EXPECT_EQ(static_cast<int>((wcslen(text) + 1) * 4), size);
  // Offered anew before the next call, because a successful call replaces size with the bytes
  // written.
  size = sizeof text;
  ASSERT_EQ(0, Qn_Agent_GetInfo(&host_, QN_INFO_AGENT_GUID, text, &size));
  EXPECT_STREQ(L"", text) << "no GUID before the first registration";
  ASSERT_EQ(0, Qn_Agent_SetInfo(&host_, QN_INFO_AGENT_GUID, L"ABC", 16));
  // ABC needs 16 bytes with its terminator, so 8 are refused.
  size = 8;
  EXPECT_EQ(QN_ERR_TOO_SMALL, Qn_Agent_GetInfo(&host_, QN_INFO_AGENT_GUID, text, &size));
  uint32_t product = 155;
  ASSERT_EQ(0, Qn_Agent_SetInfo(&host_, QN_INFO_PRODUCT_ID, &product, 4));
  uint32_t back = 0;
  size = 4;
  ASSERT_EQ(0, Qn_Agent_GetInfo(&host_, QN_INFO_PRODUCT_ID, &back, &size));
  EXPECT_EQ(155u, back);
  EXPECT_EQ(QN_ERR_NOT_FOUND, Qn_Agent_GetInfo(&host_, 99, text, &size));
}

}  // namespace
