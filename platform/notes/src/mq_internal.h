// mq_internal.h - what other families of the stand-in use of the queues.
#ifndef NOTES_SRC_MQ_INTERNAL_H
#define NOTES_SRC_MQ_INTERNAL_H

#include <memory>
#include <string>

namespace notes_sa {

class SharedQueue;

// The file of a queue name: "<data directory>/.mq/<encoded name>", where the
// name is upper-cased and every byte outside [A-Z0-9_$-] is written %XX
// (so no name can reach outside the folder); empty for an invalid name.
std::string QueueFilePath(const std::string& name);

// Maps a living queue without taking a handle (a watcher that must not keep
// the queue alive or count as its creator's handle); null when none exists.
std::shared_ptr<SharedQueue> WatchQueue(const std::string& name);

// The calling thread is at an idle point (AddInIdle and its kin): the
// console command it took last, if any, is handled.
void MarkConsoleCommandsHandled();

// The calling thread is at an idle point: when, since its last one, gets
// that do not wait found exactly one queue (not a console queue) empty and
// took nothing, waits at most maxMs for a record to be put on that queue
// and returns true; otherwise returns false at once. A thread that polls
// its work queue and idles so wakes when work comes, not on a timer.
bool IdleOnEmptyQueue(int maxMs);

}  // namespace notes_sa

#endif  // NOTES_SRC_MQ_INTERNAL_H
