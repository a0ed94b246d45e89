// Qn_Utility.h - the management agent framework libQn_Utility: what a
// plug-in of the agent host calls.
//
// - Agent actions, information and the connection settings: the first
//   argument is the host handle the host passed to the plug-in's entry.
// - Messages: a message is a stream of typed, numbered items. An inbound
//   command is popped item by item (group markers included); an outbound
//   message is built by pushing items and handed to the host, which carries
//   it to the management server. The host also lets a command's handler push
//   reply items into the command's own message.
// - Ini files, GUIDs and the framework's own debug log.
//
// Every call returns 0 on success or a negative QN_ERR_* code, unless said
// otherwise. Texts of type QN_ITEM_WSTRING are wchar_t (32-bit) texts.
// All calls may be made from any thread.
#ifndef PLATFORM_AGENT_QN_UTILITY_H
#define PLATFORM_AGENT_QN_UTILITY_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QN_API __attribute__((visibility("default")))

typedef void* QN_HOST;    // the host handle
typedef void* QN_MSG;     // a message handle
typedef void* QN_HGINFO;  // a connection settings handle

enum QnItemType {
  QN_ITEM_STRING = 1,   // narrow text with its terminating zero
  QN_ITEM_WSTRING = 2,  // wchar_t text with its terminating zero
  QN_ITEM_BYTES = 3,
  QN_ITEM_INT16 = 4,
  QN_ITEM_UINT16 = 5,
  QN_ITEM_INT32 = 6,
  QN_ITEM_UINT32 = 7,
  QN_ITEM_GROUP_START = 100,  // the item id is the group's id
  QN_ITEM_GROUP_END = 101
};

enum QnError {
  QN_ERR_BAD_ARGUMENT = -1001,
  QN_ERR_NOT_CONNECTED = -1002,  // no connection settings handed to the host
  QN_ERR_SERVER = -1003,         // the management server refused the request
  QN_ERR_TRANSPORT = -1004,      // the management server could not be reached
  QN_ERR_DENIED = -1005,         // the server refused the credentials
  QN_ERR_NO_ITEM = -1006,        // Qn_Msg_Pop_Blob: no item left
  QN_ERR_NOT_FOUND = -1007,      // ini key or agent information absent
  QN_ERR_TOO_SMALL = -1008       // the caller's buffer is too small
};

enum QnAgentAction {
  QN_ACTION_LOGON = 201,
  QN_ACTION_LOGOFF = 202,
  QN_ACTION_UNREGISTER = 203,
  QN_ACTION_STOP_AGENT = 301
};
// Event types of the action callback: 3 the action ended (result 0 success,
// else the error), 4 the action was cancelled (the host is stopping).
enum QnActionEvent { QN_EVENT_DONE = 3, QN_EVENT_CANCELLED = 4 };
typedef void (*QN_ACTION_CALLBACK)(void* context, int eventType, int result);

// Agent information ids.
enum QnAgentInfo {
  QN_INFO_AGENT_TEXT = 2,   // wide text: "<agent version> <agent name>"
  QN_INFO_AGENT_GUID = 3,   // wide text, at most 36 characters
  QN_INFO_HGINFO = 8,       // a QN_HGINFO handle (size 8): the host copies it
  QN_INFO_PRODUCT_ID = 101, // 32-bit number
  QN_INFO_HOST_NAME = 102   // wide text
};

// Connection settings ids: numbers with size 4, wide texts with size
// (characters + 1) * 4.
enum QnHgInfoId {
  QN_HG_PROTOCOL = 1,  // 1 HTTP, 2 HTTPS
  QN_HG_SERVER = 2,
  QN_HG_PORT = 3,
  QN_HG_USER = 4,
  QN_HG_PASSWORD = 5,
  QN_HG_PROXY_ON = 101,
  QN_HG_PROXY_PROTOCOL = 102,  // 1 HTTP, 2 SOCKS4, 3 SOCKS5
  QN_HG_PROXY_ADDRESS = 103,
  QN_HG_PROXY_PORT = 104,
  QN_HG_PROXY_USER = 105,
  QN_HG_PROXY_PASSWORD = 106
};

// Asks the host for an action. 201 to 203 run in the background: the
// callback gets (context, 3, result) when the action ended. 301 asks the
// host to stop the agent; callback and context are ignored.
QN_API int Qn_Agent_DoAction(QN_HOST host, int action, int reserved1, int reserved2, QN_ACTION_CALLBACK callback,
                             void* context);
// Copies agent information into buffer (*size bytes offered; on return the
// bytes written). QN_ERR_NOT_FOUND for an id the host does not hold.
QN_API int Qn_Agent_GetInfo(QN_HOST host, int id, void* buffer, int* size);
QN_API int Qn_Agent_SetInfo(QN_HOST host, int id, const void* value, int size);

// A new random GUID text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (36
// characters and the zero) into buffer; QN_ERR_TOO_SMALL below 37 bytes.
QN_API int Qn_GenerateGuid(char* buffer, int size);

// Ini files: "[section]" lines and "key=value" lines; section and key
// compared without case. Get copies the value (cut to size - 1 bytes,
// always terminated; "" when absent) and answers 0 when the key was found.
// Write replaces or adds the key (and the section), keeping every other line.
QN_API int Qn_Get_Private_Profile_String(const char* section, const char* key, char* buffer, int size,
                                         const char* file);
QN_API int Qn_Write_Private_Profile_String(const char* section, const char* key, const char* value,
                                           const char* file);

// The framework's own debug log: lines of a level at most the set level are
// appended to the file (mode 2: to the file; any other mode: none).
QN_API int Qn_DebugLog_Init(const char* path, int reserved1, int reserved2);
QN_API int Qn_DebugLog_ChangeModeAndLevel(int mode, int level);

QN_API int Qn_HgInfo_CreateHandle(QN_HGINFO* handle);
QN_API int Qn_HgInfo_Set(QN_HGINFO handle, int id, const void* value, int size);
QN_API int Qn_HgInfo_CloseHandle(QN_HGINFO handle);
// Tests the settings against the management server (one request);
// 0 usable, QN_ERR_DENIED, QN_ERR_SERVER or QN_ERR_TRANSPORT.
QN_API int Qn_IsHgAvail(QN_HGINFO handle);

QN_API int Qn_Msg_CreateHandle(QN_MSG* message);
QN_API int Qn_Msg_CloseHandle(QN_MSG message);
QN_API int Qn_Msg_Push_UInt16(QN_MSG message, uint32_t id, uint16_t value);
QN_API int Qn_Msg_Push_Int16(QN_MSG message, uint32_t id, int16_t value);
QN_API int Qn_Msg_Push_UInt32(QN_MSG message, uint32_t id, uint32_t value);
QN_API int Qn_Msg_Push_Int32(QN_MSG message, uint32_t id, int32_t value);
QN_API int Qn_Msg_Push_String(QN_MSG message, uint32_t id, const char* text);
QN_API int Qn_Msg_Push_WString(QN_MSG message, uint32_t id, const wchar_t* text);
QN_API int Qn_Msg_Push_Byte(QN_MSG message, uint32_t id, const void* bytes, uint32_t size);
// open 1 starts the group, 0 ends it.
QN_API int Qn_Msg_PushGroup(QN_MSG message, uint32_t groupId, int open);
// Hands the pushed items to the host for the management server, with the
// message's send class and subtype.
QN_API int Qn_Msg_Send(QN_HOST host, QN_MSG message, int sendClass, int subtype);
// The next item of an inbound message: its id, type, a pointer to its value
// inside the message (valid while the message lives; null for group
// markers) and its size. QN_ERR_NO_ITEM when no item is left.
QN_API int Qn_Msg_Pop_Blob(QN_MSG message, uint32_t* id, uint32_t* type, void** value, uint32_t* size);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_AGENT_QN_UTILITY_H
