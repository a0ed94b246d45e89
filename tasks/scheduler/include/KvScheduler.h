// KvScheduler.h - the scheduler's schedule: the rows it reads every minute
// from the schedule rules of the effective policy (scheduled database scans
// "schdbscan" and scheduled updates "schupdate"), the jobs due in the coming
// minute, and the start of one job by the console command
// "load <task> -schedule <DocID>". An update job waits while the update
// task runs.
//
// A row holds the rule's weekdays (bit 0 Sunday ... bit 6 Saturday), its
// periods in minutes after midnight (lower = upper: one time; lower >
// upper: a window across midnight), its interval in minutes (0 none) and
// the job. A database scan rule has one period, at the first time of its
// time range; an update rule one per entry, a pair giving a window. Only
// DocIDs of 32 hexadecimal digits are taken: the DocID goes into a console
// command.
#ifndef SCHEDULER_KVSCHEDULER_H
#define SCHEDULER_KVSCHEDULER_H

#include <stdint.h>
#include <time.h>

#include <deque>
#include <vector>

#include "notes/global.h"

class KvRegKey;
struct KvMemNAB;

enum KvJobKind : int16_t { KV_JOB_DBSCAN = 0, KV_JOB_UPDATE = 1 };

struct Job {
  int16_t kind = KV_JOB_DBSCAN;
  char docid[50] = {0};  // native text
};

struct Period {
  uint16_t lower = 0;
  uint16_t upper = 0;
};

struct ScheduleEntry {
  uint8_t weekdays = 0;
  std::vector<Period> periods;
  uint16_t interval = 0;
  Job job;
};

class KvScheduler {
 public:
  // TargetTime = the next minute boundary of the task clock; the seconds
  // until then.
  time_t MinuteSync();
  // Rebuilds the table from the effective policy's schedule rules.
  void LoadTable(const KvRegKey* effectivePolicy, KvMemNAB* cache);
  // Appends the jobs due in the minute after now (task clock, local time).
  void ComputeSchedule();
  // The same for a given minute of the day (0..1439) and weekday (1 Sunday
  // .. 7 Saturday).
  void ComputeScheduleFor(int minuteOfDay, int weekday);
  // 1 when the job is done with (started, failed, or of another kind),
  // 0 when it is to be tried again (an update while the update task runs).
  int ExecuteOneJob(const Job& job);

  time_t TargetTime = 0;
  std::vector<ScheduleEntry> Table;
  std::deque<Job> Jobs;
};

#endif  // SCHEDULER_KVSCHEDULER_H
