// mq.h - named message queues shared by every process and thread of a data
// directory.
//
// A queue holds records copied by value (a reader gets exactly the bytes
// written). Records of a higher priority number are taken first; records of
// one priority leave in the order they came (every product put uses
// priority 1). A queue exists from MQCreate until the creating process closes
// its last handle of it, or until that process is gone. Handles belong to the
// process that opened them and stay valid until MQClose.
//
// Names are up to MQ_MAX_NAME bytes and are matched without regard to ASCII
// case. A record holds at most MQ_MAX_MSGSIZE bytes; a queue holds at most
// MQ_MAX_QUEUE_BYTES of records (MQPut then answers ERR_MQ_EXCEEDED_QUOTA).
#ifndef NOTES_MQ_H
#define NOTES_MQ_H

#include "notes/global.h"

#define MQ_MAX_NAME 128
#define MQ_MAX_MSGSIZE 64000
#define MQ_MAX_QUEUE_BYTES (8u * 1024u * 1024u)
#define MQ_MAX_PRIORITY 255

// MQGet options.
#define MQ_WAIT_FOR_MSG 0x0001

// Status words of the queues besides those of global.h.
#define ERR_MQ_TIMEOUT 1119         // a waiting MQGet's time-out passed
#define ERR_MQ_EXCEEDED_QUOTA 1123  // the queue is full

NOTES_BEGIN_C

// An MQScan action routine: called for every queued record in order.
// Answer 0 to go on, ERR_MQ_DELETE_MSG to delete this record and go on; any
// other answer stops the scan and becomes MQScan's result.
typedef STATUS (*MQ_SCAN_ROUTINE)(const unsigned char* message, WORD length, WORD priority, void* context);

// Creates a queue. 0 created; ERR_MQ_EXISTS when it exists; ERR_MQ_QUITTING
// when it exists and a quit was put on it. quota and options are not used.
NOTES_API STATUS MQCreate(const char* name, WORD quota, DWORD options);
// Opens an existing queue; ERR_SA_MQ_NOT_FOUND when there is none.
NOTES_API STATUS MQOpen(const char* name, DWORD options, MQHANDLE* retQueue);
// Closes a handle. When the creating process closes its last handle of the
// queue, the queue is deleted and waiting readers end with ERR_MQ_QUITTING.
NOTES_API STATUS MQClose(MQHANDLE queue, DWORD options);

// Appends a record. ERR_SA_MQ_RECORD_TOO_BIG above MQ_MAX_MSGSIZE;
// ERR_MQ_QUITTING once a quit was put; ERR_MQ_EXCEEDED_QUOTA when full;
// ERR_SA_MQ_NOT_FOUND when the queue was deleted meanwhile (every call on a
// handle of a deleted queue answers so, a waiting MQGet ERR_MQ_QUITTING).
NOTES_API STATUS MQPut(MQHANDLE queue, WORD priority, const void* buffer, WORD length, DWORD options);
// Takes the first record. Without MQ_WAIT_FOR_MSG: ERR_MQ_EMPTY when there
// is none (a quitting queue still hands out what it holds). With it: waits up to timeoutMs (0 = no limit) and answers
// ERR_MQ_TIMEOUT when the time passed; ERR_MQ_QUITTING once a quit is put
// (also to a reader already waiting). A record longer than bufferSize is
// taken off all the same, its first bufferSize bytes are copied, *retLength
// gets its full length, a line goes to the console log and the answer is
// ERR_SA_MQ_MSG_TRUNCATED: a drain goes on and never sees it again.
NOTES_API STATUS MQGet(MQHANDLE queue, void* buffer, WORD bufferSize, DWORD options, DWORD timeoutMs, WORD* retLength);
// Calls routine for each record, oldest first (see MQ_SCAN_ROUTINE), on the
// queued bytes themselves (nothing is copied) while the queue is locked to
// every other thread and process: keep routines short. The routine may use
// the queue it scans (a wait for a record then does not wait); records it
// puts are not visited, records it takes are not visited again. Returns the routine's stopping answer, or ERR_MQ_EMPTY when the
// scan reached the end without a stop (also for a non-empty queue). When the
// scan stops and buffer is given, the stopping record is copied into it
// (bounded) and *retLength (null allowed) gets its length.
NOTES_API STATUS MQScan(MQHANDLE queue, void* buffer, WORD bufferSize, DWORD options, MQ_SCAN_ROUTINE routine,
                        void* context, WORD* retLength);
// Number of queued records (0 for an unknown handle); 65535 for 65535 or
// more (the count is a WORD: it never wraps around to a small number).
NOTES_API WORD MQGetCount(MQHANDLE queue);
// Marks the queue quitting and wakes every waiting reader.
NOTES_API STATUS MQPutQuitMsg(MQHANDLE queue);
NOTES_API BOOL MQIsQuitPending(MQHANDLE queue);

// Stand-in only: how the simulated server's console waits for a task's
// answer to a "tell" command. On a console queue ("MQ$<task>") the stand-in
// notes which thread takes each record; a taking thread is done with what
// it took when it next reaches an idle point (AddInIdle, AddInIdleDelay,
// AddInShouldTerminate, or an MQGet that finds its console queue empty).
// NotesSAMQPutCommand puts a record with priority 1 like MQPut and gives a
// ticket for it; NotesSAMQCommandDone answers TRUE once that record was
// taken and every living thread that may have taken it is done with it
// (also when the queue or the handle is gone).
NOTES_API STATUS NotesSAMQPutCommand(MQHANDLE queue, const void* buffer, WORD length, unsigned long long* retTicket);
NOTES_API BOOL NotesSAMQCommandDone(MQHANDLE queue, unsigned long long ticket);

// Stand-in only: the duplicate test's short cut. FALSE when no queued record
// holds exactly these bytes (told by an index of the queued records that
// every put and take keeps, without a walk of the queue); TRUE when one may,
// and for a handle or queue that cannot be read: MQScan then tells.
NOTES_API BOOL NotesSAMQMayHoldEqual(MQHANDLE queue, const void* buffer, WORD length);

NOTES_END_C

#endif  // NOTES_MQ_H
