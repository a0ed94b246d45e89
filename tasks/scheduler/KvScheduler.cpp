// KvScheduler.cpp - the schedule table, the due jobs and their start.
#include "KvScheduler.h"

#include <string.h>

#include <string>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvDateTimes.h"
#include "KvI18NMessage.h"
#include "KvMemNAB.h"
#include "KvRegKey.h"
#include "KvTaskClock.h"
#include "KvText.h"
#include "notes/addin.h"
#include "notes/console.h"
#include "notes/nls.h"
#include "notes/timedate.h"

namespace {

// Turns the schedule rules into table rows, finds the rows that match a given minute, and starts
// their jobs through the server console. LoadTable rebuilds Table through LoadKind;
// ComputeSchedule then takes the minute after now and ComputeScheduleFor appends each match to
// Jobs. The caller drains Jobs through ExecuteOneJob, whose result says whether a job goes back
// into the queue. Table is replaced at each load, while Jobs is never cleared here, so delayed
// jobs carry over to the next minute.
const int kMinutesPerDay = 1440;
// Larger than any distance within a day (at most 1439 minutes), so a window without an interval is
// due only at its lower minute, where the remainder is 0.
const int kNoInterval = 9999;

bool KeyNumber(const KvRegKey* key, const char* name, int32_t* out) {
  return key->GetValue(name, out, KV_REG_NUMBER, sizeof *out, nullptr) == 0;
}

bool KeyText(const KvRegKey* key, const char* name, char* out, uint32_t size) {
  return key->GetValue(name, out, KV_REG_TEXT, size, nullptr) == 0;
}

// The cast is unchecked, so kind must be the registry type that matches T. Null means that the
// value could not be read.
template <typename T>
T* KeyObject(const KvRegKey* key, const char* name, uint32_t kind) {
  void* object = nullptr;
  if (key->GetValue(name, &object, kind, sizeof object, nullptr) != 0) return nullptr;
  return static_cast<T*>(object);
}

// Ticks are hundredths of a second, 6000 to the minute: 02:00 is 720000 ticks and gives 120.
uint16_t MinuteOfDay(const TIMEDATE& time) { return static_cast<uint16_t>(TimeExtractTicks(&time) / 6000); }

bool IsDocId(const char* text) {
  if (strlen(text) != 32) return false;
  for (const char* p = text; *p; ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) return false;
  }
  return true;
}

// The weekday bits of a "ScheduleDaysRange" list: "1" (Sunday) to "7".
uint8_t Weekdays(const KvTextList* days) {
  // Only an entry's first character counts and other entries are skipped: "2" sets bit 1, Monday.
  // A null or empty list gives 0, a row that is never due.
  uint8_t mask = 0;
  for (WORD i = 0; days != nullptr && i < days->GetCount(); ++i) {
    const std::string& entry = (*days)[i];
    if (!entry.empty() && entry[0] >= '1' && entry[0] <= '7') mask |= static_cast<uint8_t>(1u << (entry[0] - '1'));
  }
  return mask;
}

// One kind of schedule rule ("schdbscan" or "schupdate") into the table;
// false when the kind is absent or switched off.
bool LoadKind(const KvRegKey* settings, const char* kindName, KvJobKind kind, KvMemNAB* cache,
              std::vector<ScheduleEntry>* table) {
  const char* what = kind == KV_JOB_DBSCAN ? "database scan" : "update";
  const char* shortWhat = kind == KV_JOB_DBSCAN ? "DBScan" : "Update";
  KvRegKey* rules = nullptr;
  int32_t enabled = 0;
  // The kind has to be switched on explicitly: a missing or unreadable "Enabled" counts as off.
  if (settings->GetSubkey(kindName, &rules) != 0 || !KeyNumber(rules, "Enabled", &enabled) || enabled != 1)
    return false;
  char self[MAXUSERNAME] = {0};
  SECKFMGetUserName(self);
  char name[256];
  uint32_t length = 0;
  for (uint32_t index = 0; rules->EnumSubkey(index, name, sizeof name, &length) == 0; ++index) {
    KvRegKey* rule = nullptr;
    if (rules->GetSubkey(name, &rule) != 0) continue;
    int32_t ruleEnabled = 0;
    if (!KeyNumber(rule, "RuleEnabled", &ruleEnabled) || ruleEnabled != 1) {
      KVLOG2("Schedule %s rule %s is disabled.", what, name);
      continue;
    }
    char choice[8] = {0}, servers[1024] = {0};
    // A rule is skipped only when it is limited to servers, its list can be read and this server
    // is not found in it. Without a readable list it applies here.
    if (KeyText(rule, "ApplyChoice", choice, sizeof choice) && choice[0] == '1' &&
        KeyText(rule, "ServerList", servers, sizeof servers) && CheckGroupBelongsto(self, servers, cache) != 1) {
      KVLOG2("Schedule %s rule %s does not apply on this server, only on servers %s.", shortWhat, name, servers);
      continue;
    }
    char docId[50] = {0};
    KvDateTimeRange* times = KeyObject<KvDateTimeRange>(rule, "ScheduleTimeRange", KV_REG_TIMERANGE);
    KvTextList* days = KeyObject<KvTextList>(rule, "ScheduleDaysRange", KV_REG_TEXTLIST);
    if (!KeyText(rule, "DocID", docId, sizeof docId) || times == nullptr || days == nullptr) {
      KVLOG2("Schedule %s rule %s is incomplete", what, name);
      continue;
    }
    char nativeDocId[50] = {0};
    // The last byte is kept out of the output size, so the zeroed buffer stays terminated. The
    // check below runs on this native text because that is what the console command will carry.
    OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, docId, static_cast<WORD>(strlen(docId)), nativeDocId,
                sizeof nativeDocId - 1);
    if (!IsDocId(nativeDocId)) {
      KVLOG0("Schedule %s rule %s has no valid DocID (32 hexadecimal digits): not scheduled", what, name);
      continue;
    }
    ScheduleEntry row;
    row.weekdays = Weekdays(days);
    row.job.kind = kind;
    kv_strncpy(row.job.docid, nativeDocId, sizeof row.job.docid, static_cast<size_t>(-1));
    if (kind == KV_JOB_DBSCAN) {
      // A scan takes one minute, the start of the first entry, as lower = upper. With no entry the
      // row is still added but has no period and never comes due.
      if (times->GetCount() > 0) {
        const KvDateTimes& first = (*times)[0];
        uint16_t minute = MinuteOfDay(first.IsPairValue() ? first.GetPairValue().Lower : first.GetValue());
        row.periods.push_back({minute, minute});
      }
    } else {
      int32_t interval = 0;
      // A missing, zero or negative interval becomes 0, which means once per window.
      row.interval = KeyNumber(rule, "ScheduleInterval", &interval) && interval > 0 ? static_cast<uint16_t>(interval) : 0;
      for (WORD i = 0; i < times->GetCount(); ++i) {
        const KvDateTimes& entry = (*times)[i];
        if (entry.IsPairValue()) {
          row.periods.push_back({MinuteOfDay(entry.GetPairValue().Lower), MinuteOfDay(entry.GetPairValue().Upper)});
        } else {
          uint16_t minute = MinuteOfDay(entry.GetValue());
          row.periods.push_back({minute, minute});
        }
      }
    }
    table->push_back(row);
  }
  return true;
}

}  // namespace

time_t KvScheduler::MinuteSync() {
  time_t now = KvTaskClock::Now();
  // On an exact boundary this gives a full minute, never 0: now = 125 gives 180 and returns 55,
  // now = 120 gives 180 and returns 60.
  TargetTime = now + 60 - now % 60;
  return TargetTime - now;
}

void KvScheduler::LoadTable(const KvRegKey* effectivePolicy, KvMemNAB* cache) {
  // Cleared before the policy is looked at, so a policy without settings leaves an empty table,
  // not the old rows.
  Table.clear();
  KvRegKey* settings = nullptr;
  if (effectivePolicy == nullptr || effectivePolicy->GetSubkey("settingdocument", &settings) != 0) return;
  LoadKind(settings, "schdbscan", KV_JOB_DBSCAN, cache, &Table);
  LoadKind(settings, "schupdate", KV_JOB_UPDATE, cache, &Table);
}

void KvScheduler::ComputeSchedule() {
  TIMEDATE next;
  OSCurrentTIMEDATE(&next);
  // The minute is added to the full date, not to the minute number, so 23:59 on Saturday becomes
  // 00:00 on Sunday with the right weekday.
  TimeDateAdjust(&next, 0, 1, 0, 0, 0, 0);
  TIME local;
  memset(&local, 0, sizeof local);
  local.GM = next;
  TimeGMToLocal(&local);
  ComputeScheduleFor(local.hour * 60 + local.minute, local.weekday);
}

// Call once per minute: a second call for the same minute appends the same jobs again. A row with
// two matching periods also appends its job twice.
void KvScheduler::ComputeScheduleFor(int m, int weekday) {
  for (const ScheduleEntry& row : Table) {
    // The weekday is that of the minute itself, so the part of a window after midnight needs the
    // bit of the new day.
    if (!(row.weekdays & (1u << (weekday - 1)))) continue;
    int step = row.interval != 0 ? row.interval : kNoInterval;
    for (const Period& period : row.periods) {
      int lower = period.lower, upper = period.upper;
      bool due = false;
      if (lower == upper) {
        due = m == lower;
      } else if (lower < upper) {
        // With 480 to 1080 and a step of 60, minute 540 is due (60 % 60 = 0) and 510 is not (30
        // left over).
        due = m >= lower && m <= upper && (m - lower) % step == 0;
      } else {
        // After midnight a day is added so that the steps still count from the window's start: for
        // 1320 to 120 by 60, minute 0 gives 0 - 1320 + 1440 = 120 and is due.
        due = (m >= lower && (m - lower) % step == 0) || (m <= upper && (m - lower + kMinutesPerDay) % step == 0);
      }
      if (!due) continue;
      KVLOG2("Will execute task %s with param %s", row.job.kind == KV_JOB_DBSCAN ? "DBSCAN" : "UPDATE",
             row.job.docid);
      Jobs.push_back(row.job);
    }
  }
}

int KvScheduler::ExecuteOneJob(const Job& job) {
  const char* task = nullptr;
  if (job.kind == KV_JOB_DBSCAN) {
    task = "ZRNdbs";
  } else if (job.kind == KV_JOB_UPDATE) {
    task = "ZRNupd";
    int running = 0, crashed = 0;
    // Only a successful check that finds a running instance holds the job back; if the check
    // itself fails, the load is still tried.
    if (KvCommonUtil::CheckTaskStatus(task, &running, &crashed, false, nullptr) == 0 && running >= 1) {
      KVLOG1("Update pending since another instance is already running");
      return 0;
    }
  } else {
    return 1;
  }
  char command[100];
  kv_snprintf(command, sizeof command, "load %s -schedule %s", task, job.docid);
  // A failed load is reported but the job still counts as done, so it is not tried again in the
  // next minute.
  if (KvCommonUtil::RunConsoleCommand(command) != NOERROR) {
    KVLOG0("Program load failed.");
    AddInLogMessageText(KvI18NMessage::GetMessage(41103), NOERROR, task);
  }
  return 1;
}
